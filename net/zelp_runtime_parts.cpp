/*
 * Drives a ZELP server and two client links from the runtime's steps, and passes what they report
 * back to the runtime context. For the server, initialise() only copies settings; scriptStarted()
 * then starts it and attaches the variable table, and disconnect() has to run before that table is
 * freed. The links are configured in initialise() and get their variable lists at script start.
 * Each part keeps the context in ctx_, and reports that come while it is still null are dropped.
 */
#include "net/zelp_runtime_parts.h"

#include <QHostAddress>
#include <QNetworkInterface>

#include "core/script.h"
#include "net/address_allow_list.h"
#include "runtime/settings.h"

namespace kivo {

namespace {
// The address shown as the server's "HostAddress : ": the first IPv4 address of an interface
// that is up and not the loopback, else the loopback.
std::string localAddressText() {
    for (const QNetworkInterface& nic : QNetworkInterface::allInterfaces()) {
        const auto flags = nic.flags();
        if (!(flags & QNetworkInterface::IsUp) || (flags & QNetworkInterface::IsLoopBack)) continue;
        for (const QNetworkAddressEntry& e : nic.addressEntries()) {
            if (e.ip().protocol() == QAbstractSocket::IPv4Protocol)
                return e.ip().toString().toStdString();
        }
    }
    // Also reached when the interfaces that are up carry only IPv6 addresses, so the label always
    // has an address to show.
    return "127.0.0.1";
}

// While ZELP_ALLOW names no host the server answers only this PC: the panel says so rather than
// show a network address that the other PCs of the cockpit could not connect to.
std::string hostAddressText(const std::string& allow) {
    if (AddressAllowList::parse(allow).allowsEveryHost()) return "127.0.0.1 (this PC only)";
    return localAddressText();
}
}  // namespace

// --- server ------------------------------------------------------------------------------------

ZelpServerPart::ZelpServerPart() : server_(std::make_unique<ZelpServer>(*this)) {}
ZelpServerPart::~ZelpServerPart() = default;

void ZelpServerPart::initialise(RuntimeContext& ctx) {
    ctx_ = &ctx;
    const Settings& s = ctx.settings();
    config_.port = s.zelpPort;
    config_.timeoutMs = s.zelpTimeout;
    config_.allow = s.zelpAllow;
    config_.settingsFile = s.fileName;
}

// Attaching comes after the start because lines from clients that are already connected wait in
// their connections until then; attaching handles them. Both calls block until the network thread
// has done its work.
void ZelpServerPart::scriptStarted(RuntimeContext& ctx, Script& script) {
    ctx_ = &ctx;
    ctx.setStatusText("zelp.host", hostAddressText(config_.allow));
    ctx.setStatusText("zelp.port", std::to_string(config_.port));
    server_->start(config_);
    server_->attachScript(script);
    ctx.setStatusText("zelp.clients", std::to_string(server_->clientCount()));
}

// Leaves the listening socket open: clients may reconnect before the next scriptStarted(), and
// their lines wait for the new table.
void ZelpServerPart::disconnect(RuntimeContext&) {
    server_->disconnectAll();
}

void ZelpServerPart::shutdown(RuntimeContext&) {
    server_->stop();
}

// The network thread calls this directly, with no hop to the main thread, so the context's log
// must accept calls from both. The same holds for the reload and exit requests below.
void ZelpServerPart::log(std::string_view line) {
    if (ctx_ != nullptr) ctx_->log().log(line);
}
void ZelpServerPart::reloadRequested() {
    if (ctx_ != nullptr) ctx_->requestReload();
}
void ZelpServerPart::exitRequested() {
    if (ctx_ != nullptr) ctx_->requestExit();
}
void ZelpServerPart::clientCountChanged(int count) {
    if (ctx_ != nullptr) ctx_->setStatusText("zelp.clients", std::to_string(count));
}

// --- client links ------------------------------------------------------------------------------

ZelpClientPart::ZelpClientPart() {
    // The index given here comes back as the link number in linkStatus(), where 1 becomes
    // "client1.status"; it must match the position in links_.
    for (int i = 0; i < 2; ++i)
        links_[i] = std::make_unique<ZelpClientLink>(i, *this);
}
ZelpClientPart::~ZelpClientPart() = default;

void ZelpClientPart::initialise(RuntimeContext& ctx) {
    ctx_ = &ctx;
    const Settings& s = ctx.settings();
    // A slave runtime mirrors nothing: its client links are off.
    const ZelpClientLinkConfig configs[2] = {
        {s.zelpClient0Disable || s.vdevicesSlave, s.zelpClient0Host, s.zelpClient0Port},
        {s.zelpClient1Disable || s.vdevicesSlave, s.zelpClient1Host, s.zelpClient1Port},
    };
    for (int i = 0; i < 2; ++i) {
        const std::string prefix = "client" + std::to_string(i);
        ctx.setStatusText(prefix + ".host", configs[i].host);
        ctx.setStatusText(prefix + ".port", std::to_string(configs[i].port));
        links_[i]->configure(configs[i]);
    }
}

// The lists belong to this script's table, so both links need them again after each reload.
void ZelpClientPart::scriptStarted(RuntimeContext& ctx, Script& script) {
    ctx_ = &ctx;
    links_[0]->setLinkedVariables(script, script.zelpLink0);
    links_[1]->setLinkedVariables(script, script.zelpLink1);
}

void ZelpClientPart::everySecond(RuntimeContext&) {
    for (auto& l : links_) {
        if (l->reconnectWanted()) l->retryTick();
    }
}

void ZelpClientPart::disconnect(RuntimeContext&) {
    for (auto& l : links_)
        l->end();
}

void ZelpClientPart::shutdown(RuntimeContext&) {
    for (auto& l : links_)
        l->end();
}

// Each number other than 0 selects the second link, so no index can leave the array. The caller
// holds the variable lock: blocking here would hold up other changes.
void ZelpClientPart::sendToZelpLink(int link, int remoteNumber, int32_t value) {
    links_[link == 0 ? 0 : 1]->send(remoteNumber, value);
}

void ZelpClientPart::log(std::string_view line) {
    if (ctx_ != nullptr) ctx_->log().log(line);
}
void ZelpClientPart::linkStatus(int link, std::string_view status) {
    if (ctx_ != nullptr) ctx_->setStatusText("client" + std::to_string(link) + ".status", status);
}
// Either link arms the same refresh, so its number is not used.
void ZelpClientPart::linkConnected(int) {
    // ZELPINI_DELAY 0 means no refresh after a connect.
    if (ctx_ != nullptr && ctx_->settings().zelpIniDelay > 0) ctx_->armInitialValueRefresh();
}

}  // namespace kivo

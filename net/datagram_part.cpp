/*
 * Connects the runtime's lifecycle calls to the socket and the server. Received text goes from the
 * socket's callback into the server; the server's log lines and requests come back here and are
 * passed to the runtime context. The context pointer is the shared state: initialise sets it and
 * shutdown clears it, and without it log lines and requests are dropped. initialise has to open
 * the socket before either start takes effect.
 */
#include "net/datagram_part.h"

#include <memory>

#include "core/hooks.h"
#include "core/script.h"
#include "net/peer_filter.h"
#include "runtime/runtime.h"
#include "runtime/settings.h"

namespace kivo::datagram {

DatagramPart::DatagramPart(devices::DeviceLayer* layer) {
    // The callback uses server_, which is assigned after it; the socket is opened in initialise,
    // when both objects exist.
    socket_ = std::make_unique<DatagramSocket>(
        [this](std::string_view text, const std::string& address, int32_t port) {
            server_->receive(text, address, port);
        },
        [this](std::string_view line) { log(line); });
    server_ = std::make_unique<DatagramServer>(*socket_, *this, layer);
}

DatagramPart::~DatagramPart() {
    // The server holds a reference to the socket as its sender, so it goes first.
    server_.reset();
    socket_.reset();
}

DatagramServerConfig DatagramPart::configFrom(const RuntimeContext& ctx) {
    const Settings& s = ctx.settings();
    DatagramServerConfig c;
    c.name = s.name;
    c.version = kVersionText;
    c.monitorTime = s.monitorTime;
    if (!s.monitorHost.empty()) c.announcementHost = s.monitorHost;
    if (s.monitorPort > 0) c.announcementPort = s.monitorPort;
    c.slave = s.vdevicesSlave;
    c.masterHost = s.vdevicesHost;
    c.masterPort = s.vdevicesPort;
    // The bad entries of ZELP_ALLOW are reported by the ZELP server, which reads the same line.
    auto peers = std::make_shared<PeerFilter>(s.zelpAllow, s.fileName);
    // The lambda shares ownership of the filter, so the list read from these settings lives as
    // long as the config that uses it.
    c.refusal = [peers](const std::string& address) {
        return peers->refusal(QHostAddress(QString::fromStdString(address)),
                              PeerFilter::Service::Datagrams);
    };
    return c;
}

void DatagramPart::initialise(RuntimeContext& ctx) {
    ctx_ = &ctx;
    // Closed first so that a reload takes up a changed port, and so that monitorDisable leaves no
    // open socket behind.
    socket_->close();
    if (ctx.settings().monitorDisable) return;
    if (!socket_->open(ctx.settings().zelpPort)) return;
    server_->start(configFrom(ctx));
}

void DatagramPart::scriptStarted(RuntimeContext& ctx, Script&) {
    if (ctx.settings().monitorDisable || !socket_->isOpen()) return;
    server_->start(configFrom(ctx));
}

void DatagramPart::everySecond(RuntimeContext& ctx) {
    if (ctx.settings().monitorDisable) return;
    server_->period();
}

void DatagramPart::stop(RuntimeContext&) {
    server_->stop();
}

void DatagramPart::shutdown(RuntimeContext&) {
    server_->stop();
    socket_->close();
    // The Runtime may be gone before this part is destroyed (the program's statics end last).
    ctx_ = nullptr;
}

void DatagramPart::log(std::string_view line) {
    if (ctx_ != nullptr) ctx_->log().log(line);
}

void DatagramPart::requestReload() {
    if (ctx_ != nullptr) ctx_->requestReload();
}

void DatagramPart::requestEmptyScript() {
    if (ctx_ != nullptr) ctx_->requestEmptyScript();
}

void DatagramPart::requestExit() {
    if (ctx_ != nullptr) ctx_->requestExit();
}

std::array<std::string, kInfoReplyCount> DatagramPart::infoTexts() {
    std::array<std::string, kInfoReplyCount> t{};
    if (ctx_ == nullptr) return t;
    static constexpr std::array<std::string_view, kInfoReplyCount - 1> kKeys{
        "cards.status", "fsuipc.status", "fsuipc.version", "fsuipc.simulator",
        "zelp.clients", "client0.host",  "client0.port",   "client0.status",
        "client1.host", "client1.port",  "client1.status"};
    t[0] = kVersionText;
    // The version takes index 0, so each key lands one place later: kKeys[0] goes out as "INFO2:",
    // kKeys[10] as "INFOC:".
    for (std::size_t i = 0; i < kKeys.size(); ++i)
        t[i + 1] = ctx_->currentStatusText(kKeys[i]);
    return t;
}

ReentrantLock* DatagramPart::variableLock() {
    if (ctx_ == nullptr) return nullptr;
    Script* s = ctx_->script();
    return s != nullptr ? &s->variableLock() : nullptr;
}

}  // namespace kivo::datagram

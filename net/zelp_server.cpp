#include "net/zelp_server.h"

#include <sys/socket.h>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <set>
#include <vector>

#include "core/log_text.h"
#include "core/script.h"
#include "net/address_allow_list.h"
#include "net/peer_filter.h"
#include "net/zelp_codec.h"
#include "net/zelp_connection.h"

namespace kivo {

namespace {
// The largest listen queue the system grants (net.core.somaxconn); listen() caps larger values
// there anyway, so asking for it means the system's maximum whatever it is set to.
int systemListenBacklog() {
    int backlog = SOMAXCONN;
    std::ifstream in("/proc/sys/net/core/somaxconn");
    int configured = 0;
    if (in >> configured && configured > backlog) backlog = configured;
    return backlog;
}
}  // namespace

// The part of the server on the network thread: the listening socket and the connections.
class ZelpNetwork : public QObject, public ZelpConnectionHost {
public:
    explicit ZelpNetwork(ZelpServer& front) : front_(front) {}
    ~ZelpNetwork() override { closeAll(); }

    bool start(const ZelpServerConfig& config) {
        config_ = config;
        std::vector<std::string> errors;
        peers_ =
            std::make_unique<PeerFilter>(config.allow, config.settingsFile, &errors, config.thisPc);
        for (const std::string& e : errors)
            log("ZELP_ALLOW: " + e + " (left out)");
        refusals_.forgetHosts();
        if (summaryTimer_ == nullptr) {
            // The count of refusals left out of the log is written once their minute is over.
            summaryTimer_ = new QTimer(this);
            connect(summaryTimer_, &QTimer::timeout, this, [this] { refusals_.flush(); });
            summaryTimer_->start(10000);
        }
        if (server_ != nullptr && server_->isListening()) return true;
        if (server_ == nullptr) {
            server_ = new QTcpServer(this);
            // A burst of clients (every panel PC reconnecting after a reload) must not overflow
            // the queue of connections not yet accepted: each overflow costs a client a second
            // of SYN retries.
            server_->setListenBacklogSize(systemListenBacklog());
            connect(server_, &QTcpServer::newConnection, this, &ZelpNetwork::accept);
        }
        if (!server_->listen(QHostAddress::Any, static_cast<quint16>(config.port))) {
            log("ZELP server cannot listen on port " + std::to_string(config.port) + ": " +
                server_->errorString().toStdString());
            return false;
        }
        return true;
    }

    int port() const { return server_ && server_->isListening() ? server_->serverPort() : 0; }

    void attach(Script* script) {
        script_ = script;
        // Lines that arrived while no table was attached are handled now.
        for (ZelpConnection* c : std::vector<ZelpConnection*>(connections_))
            c->processInput();
    }

    void detachAndCloseAll() {
        closeAll();
        script_ = nullptr;
    }

    void stopListening() {
        closeAll();
        if (server_ != nullptr) server_->close();
    }

    // --- ZelpConnectionHost ----------------------------------------------------------------
    Script* attachedScript() override { return script_; }
    void log(std::string_view line) override { front_.observer_.log(line); }
    void requestReload() override { front_.observer_.reloadRequested(); }
    void requestExit() override { front_.observer_.exitRequested(); }

    void scheduleFlush(ZelpConnection& c) override {
        bool post = false;
        {
            std::lock_guard lock(dirtyMutex_);
            dirty_.push_back(&c);
            post = !flushPosted_;
            flushPosted_ = true;
        }
        // One posted event drains every queue that filled since the last drain.
        if (post) QMetaObject::invokeMethod(this, &ZelpNetwork::flushDirty, Qt::QueuedConnection);
    }

    void connectionClosed(ZelpConnection& c) override {
        {
            std::lock_guard lock(dirtyMutex_);
            std::erase(dirty_, &c);
        }
        std::erase(connections_, &c);
        front_.clientCount_.store(static_cast<int>(connections_.size()));
        front_.postClientCount();
    }

private:
    void accept() {
        while (QTcpSocket* socket = server_->nextPendingConnection()) {
            const QHostAddress peer = socket->peerAddress();
            const std::string host = AddressAllowList::plain(peer).toString().toStdString();
            if (auto refusal = peers_->refusal(peer, PeerFilter::Service::Zelp)) {
                refusals_.refused(host, *refusal);
                socket->abort();
                socket->deleteLater();
                continue;
            }
            auto* c = new ZelpConnection(socket, *this, config_.timeoutMs, config_.limits);
            c->setParent(this);
            connections_.push_back(c);
            log("ZELP client connected: " + host + ":" + std::to_string(socket->peerPort()));
            front_.clientCount_.store(static_cast<int>(connections_.size()));
            front_.postClientCount();
            c->processInput();  // bytes may have come with the connection
        }
    }

    void flushDirty() {
        std::vector<ZelpConnection*> batch;
        {
            std::lock_guard lock(dirtyMutex_);
            batch.swap(dirty_);
            flushPosted_ = false;
        }
        for (ZelpConnection* c : batch)
            c->flush();
    }

    void closeAll() {
        // A graceful close lets the last queued lines go out; nothing refers to the table after.
        for (ZelpConnection* c : std::vector<ZelpConnection*>(connections_)) {
            c->close(ZelpConnection::CloseMode::Graceful);
        }
    }

    ZelpServer& front_;
    ZelpServerConfig config_;
    std::unique_ptr<PeerFilter> peers_;  // from the last start
    RefusalLog refusals_{[this](const std::string& line) { log(line); },
                         "ZELP connections refused (hosts ZELP_ALLOW does not let in)"};
    QTimer* summaryTimer_ = nullptr;
    QTcpServer* server_ = nullptr;
    Script* script_ = nullptr;
    std::vector<ZelpConnection*> connections_;

    std::mutex dirtyMutex_;
    std::vector<ZelpConnection*> dirty_;
    bool flushPosted_ = false;
};

ZelpServer::ZelpServer(ZelpServerObserver& observer, QObject* parent)
    : QObject(parent), observer_(observer), thread_(new QThread(this)) {
    thread_->setObjectName(QStringLiteral("zelp-server"));
    network_ = new ZelpNetwork(*this);
    network_->moveToThread(thread_);
    thread_->start();
}

ZelpServer::~ZelpServer() {
    stop();
    // The network object (and every connection) is deleted on its own thread.
    QMetaObject::invokeMethod(
        network_, [this] { delete network_; }, Qt::BlockingQueuedConnection);
    thread_->quit();
    thread_->wait();
}

bool ZelpServer::start(const ZelpServerConfig& config) {
    bool listening = false;
    QMetaObject::invokeMethod(
        network_, [&] { listening = network_->start(config); }, Qt::BlockingQueuedConnection);
    return listening;
}

bool ZelpServer::isListening() const {
    return listeningPort() != 0;
}

int ZelpServer::listeningPort() const {
    int port = 0;
    QMetaObject::invokeMethod(
        network_, [&] { port = network_->port(); }, Qt::BlockingQueuedConnection);
    return port;
}

void ZelpServer::attachScript(Script& script) {
    QMetaObject::invokeMethod(
        network_, [&] { network_->attach(&script); }, Qt::BlockingQueuedConnection);
}

void ZelpServer::disconnectAll() {
    QMetaObject::invokeMethod(
        network_, [this] { network_->detachAndCloseAll(); }, Qt::BlockingQueuedConnection);
    observer_.clientCountChanged(clientCount_.load());
}

void ZelpServer::stop() {
    QMetaObject::invokeMethod(
        network_, [this] { network_->stopListening(); }, Qt::BlockingQueuedConnection);
}

void ZelpServer::announce(const TVariable& v, int32_t value) {
    if (v.subscribers.empty()) return;
    const std::string text = zelp::respLine(v.numberText, value);
    for (VariableSubscriber* s : v.subscribers)
        static_cast<ZelpConnection*>(s)->enqueueChange(v.number, value, text);
}

void ZelpServer::postClientCount() {
    // Coalesced: the owner's thread reads the latest count when it gets to it.
    if (countPosted_.exchange(true)) return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            countPosted_.store(false);
            observer_.clientCountChanged(clientCount_.load());
        },
        Qt::QueuedConnection);
}

}  // namespace kivo

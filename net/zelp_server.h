// The runtime's ZELP server: accepts any number of clients, lets them subscribe to variables and
// set them, and sends them every change (the server is the script's Announcer).
//
// Threads: the ZelpServer object lives on the thread that creates it (the main thread) and its
// public members are called there, except announce(), which set-variable calls from any thread
// with the variable lock held. The listening socket and every connection live on one network
// thread of the server's own (a QThread running its own event loop); announce() only appends the
// text to each subscriber's send queue, and the network thread writes the queues to the sockets.
#pragma once

#include <QObject>
#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "core/hooks.h"
#include "net/local_addresses.h"
#include "net/zelp_connection.h"

class QThread;

namespace kivo {

class Script;
class ZelpNetwork;

struct ZelpServerConfig {
    int port = 8092;                // ZELP_PORT; 0 picks a free port (tests)
    int timeoutMs = 4000;           // ZELP_TIMEOUT; 0 or less: no keep-alive probes
    std::string allow;              // ZELP_ALLOW; empty: this PC only
    ZelpSendLimits limits;          // what a client that reads slowly or not at all may cost
    std::string settingsFile;       // named in the lines about refused clients
    LocalAddresses::Source thisPc;  // this PC's addresses; empty: the system's (tests set it)
};

// What the server reports to its owner.
class ZelpServerObserver {
public:
    virtual ~ZelpServerObserver() = default;
    // Any thread.
    virtual void log(std::string_view line) = 0;
    virtual void reloadRequested() = 0;
    virtual void exitRequested() = 0;
    // The owner's thread: the number of open connections changed.
    virtual void clientCountChanged(int count) = 0;
};

class ZelpServer : public QObject, public Announcer {
public:
    explicit ZelpServer(ZelpServerObserver& observer, QObject* parent = nullptr);
    ~ZelpServer() override;

    // The start step of each script start. The first call that manages to listen switches the
    // server on (all interfaces, config.port); later calls keep the port it listens on and take
    // only the time-out, the allow list and the bound for new connections. Returns whether the
    // server is listening.
    bool start(const ZelpServerConfig& config);
    bool isListening() const;
    int listeningPort() const;  // 0 when not listening

    // Lines of the clients act on this table; until one is attached, received lines wait.
    void attachScript(Script& script);
    // Before a reload frees the table: detaches it and closes every connection; returns when no
    // connection refers to the table any more. The count is then 0.
    void disconnectAll();
    // At exit: stops listening and closes every connection.
    void stop();

    int clientCount() const { return clientCount_.load(); }

    // Announcer: queues "Arn.Resp:<n>=<value>:" once per subscription of v.
    void announce(const TVariable& v, int32_t value) override;

private:
    friend class ZelpNetwork;
    void postClientCount();

    ZelpServerObserver& observer_;
    QThread* thread_;
    ZelpNetwork* network_;  // lives on thread_
    std::atomic<int> clientCount_{0};
    std::atomic<bool> countPosted_{false};
};

}  // namespace kivo

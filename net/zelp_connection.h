// One client connection of the ZELP server: its record (Tdd: probe state and subscriptions), its
// send queue, its line framing and the handling of each received line.
//
// A ZelpConnection is created, used and destroyed on the server's network thread; only enqueue()
// is called from other threads (by the server's announce(), with the variable lock held).
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/script.h"
#include "net/zelp_codec.h"

class QTcpSocket;

namespace kivo {

class ZelpConnection;

// The connection record.
struct Tdd {
    enum ProbeState : std::uint8_t { Idle = 0, ProbeOutstanding = 1, Closing = 9 };
    std::uint8_t probeState = Idle;
    // Subscribed variables in subscription order, one entry per subscription.
    std::vector<TVariable*> subscribed;
};

// What a connection needs of its server. Called on the network thread unless noted.
class ZelpConnectionHost {
public:
    virtual ~ZelpConnectionHost() = default;
    // The variable table lines act on; nullptr while none is attached (lines then wait).
    virtual Script* attachedScript() = 0;
    virtual void log(std::string_view line) = 0;
    virtual void requestReload() = 0;
    virtual void requestExit() = 0;
    // Any thread: the connection has queued text to send.
    virtual void scheduleFlush(ZelpConnection& c) = 0;
    // The connection has run its closed handling; the host forgets and deletes it.
    virtual void connectionClosed(ZelpConnection& c) = 0;
};

class ZelpConnection : public QObject, public VariableSubscriber {
public:
    // Takes ownership of the connected socket. timeoutMs <= 0 switches keep-alive probes off.
    ZelpConnection(QTcpSocket* socket, ZelpConnectionHost& host, int timeoutMs,
                   std::size_t maxUnsentBytes);
    ~ZelpConnection() override;

    // Any thread: appends whole lines to the send queue. When the unsent data would pass the
    // bound, the connection is marked overflowed, stops queueing and is closed by the network
    // thread.
    void enqueue(std::string_view text);

    // Network thread.
    void flush();
    void processInput();
    enum class CloseMode { Graceful, Abort };
    // The closed handling (runs once): unsubscribes under the variable lock, closes the socket
    // (gracefully: what is queued still goes out), tells the host and deletes itself later.
    void close(CloseMode mode);

    const QString& peerName() const { return peer_; }
    const Tdd& record() const { return dd_; }
    bool isClosed() const { return closed_; }
    std::size_t unsentBytes() const;

private:
    // One step of the line loop for a received line; false when the connection was closed.
    bool handleLine(Script& script, const std::string& line);
    void keepAlive();
    bool subscribe(Script& script, std::string_view body);
    bool applyPairs(Script& script, std::string_view body);
    void onOverflow();

    QTcpSocket* socket_;
    ZelpConnectionHost& host_;
    QString peer_;
    Tdd dd_;
    zelp::ServerFramer framer_;
    QTimer probeTimer_;
    bool closed_ = false;
    bool overflowReported_ = false;

    // The send queue, shared with the threads that announce.
    const std::size_t maxUnsent_;
    mutable std::mutex queueMutex_;
    std::string queue_;
    bool queueOpen_ = true;
    std::atomic<std::size_t> socketBacklog_{0};  // bytes the socket still holds, last seen
};

}  // namespace kivo

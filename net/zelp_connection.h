// One client connection of the ZELP server: its socket, its send queue and its session (the
// connection record and the line loop, see zelp_session.h).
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

#include "core/script.h"
#include "net/zelp_session.h"

class QTcpSocket;

namespace kivo {

class ZelpConnection;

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
    // The connection has run its closed handling; the host forgets it (it deletes itself).
    virtual void connectionClosed(ZelpConnection& c) = 0;
};

class ZelpConnection : public QObject, public VariableSubscriber, private ZelpSessionSink {
public:
    // Takes ownership of the connected socket. timeoutMs <= 0 switches keep-alive probes off.
    ZelpConnection(QTcpSocket* socket, ZelpConnectionHost& host, int timeoutMs,
                   std::size_t maxUnsentBytes);
    ~ZelpConnection() override;

    // Any thread: appends whole lines to the send queue. When the unsent data would pass the
    // bound, the connection stops queueing and the network thread closes it.
    void enqueue(std::string_view text);

    // Network thread.
    void flush();
    void processInput();
    enum class CloseMode { Graceful, Abort };
    // The closed handling (runs once): unsubscribes under the variable lock, closes the socket
    // (gracefully: what is queued still goes out), tells the host and deletes itself later.
    void close(CloseMode mode);

    const QString& peerName() const { return peer_; }
    const Tdd& record() const { return session_.record(); }
    bool isClosed() const { return closed_; }

private:
    // ZelpSessionSink
    void send(std::string_view lines) override { enqueue(lines); }
    void log(std::string_view line) override { host_.log(line); }
    void requestReload() override { host_.requestReload(); }
    void requestExit() override { host_.requestExit(); }

    void keepAlive();
    void onOverflow();

    QTcpSocket* socket_;
    ZelpConnectionHost& host_;
    QString peer_;
    ZelpSession session_;
    QTimer probeTimer_;
    bool closed_ = false;

    // The send queue, shared with the threads that announce.
    const std::size_t maxUnsent_;
    std::mutex queueMutex_;
    std::string queue_;
    bool queueOpen_ = true;
    std::atomic<std::size_t> socketBacklog_{0};  // bytes the socket still holds, last seen
};

}  // namespace kivo

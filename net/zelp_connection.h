// One client connection of the ZELP server: its socket, its send queue and its session (the
// connection record and the line loop, see zelp_session.h).
//
// A reader that falls behind: once more than the soft bound of unsent data waits for it (queue
// plus what the socket still holds), its notifications are conflated: each variable keeps only
// its latest value, and the lines go out when the socket has drained to half the bound. Its
// memory is then bounded by the variables it subscribed to; it may miss intermediate values but
// never a variable's latest value, and each variable's values still arrive in order. A reader
// that takes nothing at all for the stall time while it is behind is dropped, as is one for
// which other text (replies to its own requests) would pass the hard bound.
//
// A ZelpConnection is created, used and destroyed on the server's network thread; only enqueue()
// and enqueueChange() are called from other threads (by the server's announce(), with the
// variable lock held).
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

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

// How much a connection may hold back for a client, and how long a client that is behind may
// take nothing at all.
struct ZelpSendLimits {
    std::size_t maxUnsentBytes = 8 * 1024 * 1024;  // hard bound: the connection is dropped
    std::size_t conflateBytes = 1024 * 1024;       // soft bound: changes are conflated
    int stallMs = 30000;                           // behind and no progress: dropped
};

class ZelpConnection : public QObject, public VariableSubscriber, private ZelpSessionSink {
public:
    // Takes ownership of the connected socket. timeoutMs <= 0 switches keep-alive probes off.
    ZelpConnection(QTcpSocket* socket, ZelpConnectionHost& host, int timeoutMs,
                   ZelpSendLimits limits);
    ~ZelpConnection() override;

    // Any thread: appends whole lines to the send queue (after any conflated changes, so that
    // a reply never overtakes an older value). When the unsent data would pass the hard bound,
    // the connection stops queueing and the network thread closes it.
    void enqueue(std::string_view text);
    // Any thread: the "Arn.Resp:" line of one change of `number`; conflated while the client
    // is behind.
    void enqueueChange(std::int32_t number, std::int32_t value, std::string_view line);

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
    void onBytesWritten();
    void onStall();
    // Under queueMutex_: the conflated changes become lines at the end of the queue.
    void releaseConflatedLocked();
    enum class Queued { Appended, FlushNeeded, Overflow, Conflating };
    Queued appendLocked(std::string_view text);
    // Outside the lock: schedules the flush, the overflow close or the stall watch.
    void afterQueueing(Queued queued);

    QTcpSocket* socket_;
    ZelpConnectionHost& host_;
    QString peer_;
    ZelpSession session_;
    QTimer probeTimer_;
    bool closed_ = false;

    // The send queue, shared with the threads that announce.
    const ZelpSendLimits limits_;
    std::mutex queueMutex_;
    std::string queue_;
    bool queueOpen_ = true;
    bool conflating_ = false;
    // Latest value per variable while conflating, in the order the variables first changed.
    std::vector<std::pair<std::int32_t, std::int32_t>> latest_;
    std::unordered_map<std::int32_t, std::size_t> latestSlot_;
    std::atomic<std::size_t> socketBacklog_{0};  // bytes the socket still holds, last seen

    // Network thread: runs while the client is behind; restarted by each sign of progress.
    QTimer stallTimer_;
};

}  // namespace kivo

#include "net/zelp_connection.h"

#include <QTcpSocket>
#include <algorithm>

#include "net/address_allow_list.h"
#include "net/zelp_codec.h"

namespace kivo {

namespace {
// The socket keeps at most this much received data; beyond it TCP flow control holds the client
// back, so a client that floods while the table is being rebuilt cannot grow the server.
constexpr qint64 kReadBufferSize = 256 * 1024;
// How long a gracefully closed socket may take to send its last lines.
constexpr int kLingerMs = 5000;

QString peerText(const QTcpSocket& s) {
    return AddressAllowList::plain(s.peerAddress()).toString() + QLatin1Char(':') +
           QString::number(s.peerPort());
}
}  // namespace

ZelpConnection::ZelpConnection(QTcpSocket* socket, ZelpConnectionHost& host, int timeoutMs,
                               ZelpSendLimits limits)
    : socket_(socket),
      host_(host),
      peer_(peerText(*socket)),
      session_(*this, *this, peer_.toStdString()),
      limits_(limits) {
    socket_->setParent(this);
    socket_->setReadBufferSize(kReadBufferSize);
    socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    connect(socket_, &QTcpSocket::readyRead, this, &ZelpConnection::processInput);
    connect(socket_, &QTcpSocket::bytesWritten, this, &ZelpConnection::onBytesWritten);
    stallTimer_.setSingleShot(true);
    stallTimer_.setInterval(std::max(1, limits_.stallMs));
    connect(&stallTimer_, &QTimer::timeout, this, &ZelpConnection::onStall);
    connect(socket_, &QTcpSocket::disconnected, this, [this] {
        processInput();  // what arrived before the end still counts
        close(CloseMode::Abort);
    });
    connect(socket_, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError e) {
        if (e == QAbstractSocket::RemoteHostClosedError) return;  // disconnected() follows
        close(CloseMode::Abort);
    });
    if (timeoutMs > 0) {
        probeTimer_.setInterval(timeoutMs);
        connect(&probeTimer_, &QTimer::timeout, this, &ZelpConnection::keepAlive);
        probeTimer_.start();
    }
}

ZelpConnection::~ZelpConnection() = default;

void ZelpConnection::releaseConflatedLocked() {
    for (const auto& [number, value] : latest_)
        queue_ += zelp::respLine(std::to_string(number), value);
    latest_.clear();
    latestSlot_.clear();
}

// Under queueMutex_: appends whole lines unless the hard bound would be passed.
ZelpConnection::Queued ZelpConnection::appendLocked(std::string_view text) {
    const bool wasEmpty = queue_.empty();
    releaseConflatedLocked();
    if (queue_.size() + socketBacklog_.load() + text.size() > limits_.maxUnsentBytes) {
        queueOpen_ = false;
        queue_.clear();
        return Queued::Overflow;
    }
    queue_.append(text);
    return wasEmpty ? Queued::FlushNeeded : Queued::Appended;
}

void ZelpConnection::afterQueueing(Queued queued) {
    if (queued == Queued::Overflow) {
        // Closing touches the socket and the table, so the network thread does it.
        QMetaObject::invokeMethod(this, &ZelpConnection::onOverflow, Qt::QueuedConnection);
    } else if (queued == Queued::FlushNeeded) {
        host_.scheduleFlush(*this);
    } else if (queued == Queued::Conflating) {
        // The lines wait until the socket drains; a client that takes nothing meanwhile is
        // dropped when the stall time has passed.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (!closed_) stallTimer_.start();
            },
            Qt::QueuedConnection);
    }
}

void ZelpConnection::enqueue(std::string_view text) {
    Queued queued = Queued::Appended;
    {
        std::lock_guard lock(queueMutex_);
        if (!queueOpen_) return;
        queued = appendLocked(text);
    }
    afterQueueing(queued);
}

void ZelpConnection::enqueueChange(std::int32_t number, std::int32_t value, std::string_view line) {
    Queued queued = Queued::Appended;
    {
        std::lock_guard lock(queueMutex_);
        if (!queueOpen_) return;
        if (!conflating_ &&
            queue_.size() + socketBacklog_.load() + line.size() > limits_.conflateBytes) {
            conflating_ = true;
            queued = Queued::Conflating;
        }
        if (!conflating_) {
            queued = appendLocked(line);
        } else {
            auto [slot, added] = latestSlot_.try_emplace(number, latest_.size());
            if (added) {
                latest_.emplace_back(number, value);
            } else {
                latest_[slot->second].second = value;
            }
        }
    }
    afterQueueing(queued);
}

void ZelpConnection::onBytesWritten() {
    const auto backlog = static_cast<std::size_t>(socket_->bytesToWrite());
    socketBacklog_.store(backlog);
    bool release = false;
    {
        std::lock_guard lock(queueMutex_);
        if (!conflating_) return;
        if (backlog + queue_.size() <= limits_.conflateBytes / 2) {
            // Drained far enough: the latest values go out and changes queue as lines again.
            releaseConflatedLocked();
            conflating_ = false;
            release = true;
        }
    }
    if (release) {
        stallTimer_.stop();
        flush();
    } else {
        stallTimer_.start();  // the client took something: it is behind, not stalled
    }
}

void ZelpConnection::onStall() {
    if (closed_) return;
    host_.log("ZELP client " + peer_.toStdString() + " dropped: it read nothing for " +
              std::to_string((limits_.stallMs + 999) / 1000) + " s while " +
              std::to_string(socketBacklog_.load()) + " bytes waited for it");
    close(CloseMode::Abort);
}

void ZelpConnection::flush() {
    std::string out;
    {
        std::lock_guard lock(queueMutex_);
        out.swap(queue_);
    }
    if (out.empty() || socket_->state() != QAbstractSocket::ConnectedState) return;
    socket_->write(out.data(), static_cast<qint64>(out.size()));
    socketBacklog_.store(static_cast<std::size_t>(socket_->bytesToWrite()));
}

void ZelpConnection::onOverflow() {
    if (closed_) return;
    host_.log("ZELP client " + peer_.toStdString() + " dropped: more than " +
              std::to_string(limits_.maxUnsentBytes) + " bytes of replies it did not read");
    close(CloseMode::Abort);
}

void ZelpConnection::keepAlive() {
    if (!closed_) session_.silentPeriod();
}

void ZelpConnection::processInput() {
    if (closed_) return;
    Script* script = host_.attachedScript();
    if (script == nullptr) return;  // the table is being rebuilt; the data waits in the socket
    while (!closed_ && socket_->bytesAvailable() > 0) {
        const QByteArray bytes = socket_->readAll();
        const auto outcome = session_.receive(
            *script, std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
        if (outcome == ZelpSession::Outcome::Close) {
            close(CloseMode::Graceful);
            return;
        }
        // The wait for the next line starts after the last line taken.
        if (session_.tookLine() && probeTimer_.isActive()) probeTimer_.start();
    }
}

void ZelpConnection::close(CloseMode mode) {
    if (closed_) return;
    closed_ = true;
    probeTimer_.stop();
    stallTimer_.stop();
    // Subscriptions exist only while a table is attached: detaching closes every connection
    // first.
    if (Script* script = host_.attachedScript()) session_.unsubscribeAll(*script);
    if (mode == CloseMode::Graceful) {
        {
            std::lock_guard lock(queueMutex_);
            releaseConflatedLocked();
            conflating_ = false;
        }
        flush();
        {
            std::lock_guard lock(queueMutex_);
            queueOpen_ = false;
        }
        socket_->disconnectFromHost();
    } else {
        {
            std::lock_guard lock(queueMutex_);
            queueOpen_ = false;
            queue_.clear();
            latest_.clear();
            latestSlot_.clear();
        }
        socket_->abort();
    }
    host_.connectionClosed(*this);
    // The object goes once the socket has let go; a graceful close first sends what is queued.
    if (socket_->state() == QAbstractSocket::UnconnectedState) {
        deleteLater();
    } else {
        connect(socket_, &QTcpSocket::disconnected, this, &QObject::deleteLater);
        QTimer::singleShot(kLingerMs, this, &QObject::deleteLater);
    }
}

}  // namespace kivo

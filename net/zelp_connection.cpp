#include "net/zelp_connection.h"

#include <QTcpSocket>

namespace kivo {

namespace {
// The socket keeps at most this much received data; beyond it TCP flow control holds the client
// back, so a client that floods while the table is being rebuilt cannot grow the server.
constexpr qint64 kReadBufferSize = 256 * 1024;
// How long a gracefully closed socket may take to send its last lines.
constexpr int kLingerMs = 5000;

QString peerText(const QTcpSocket& s) {
    QHostAddress a = s.peerAddress();
    bool isV4 = false;
    const quint32 v4 = a.toIPv4Address(&isV4);
    if (isV4) a = QHostAddress(v4);
    return a.toString() + QLatin1Char(':') + QString::number(s.peerPort());
}
}  // namespace

ZelpConnection::ZelpConnection(QTcpSocket* socket, ZelpConnectionHost& host, int timeoutMs,
                               std::size_t maxUnsentBytes)
    : socket_(socket),
      host_(host),
      peer_(peerText(*socket)),
      session_(*this, *this, peer_.toStdString()),
      maxUnsent_(maxUnsentBytes) {
    socket_->setParent(this);
    socket_->setReadBufferSize(kReadBufferSize);
    socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    connect(socket_, &QTcpSocket::readyRead, this, &ZelpConnection::processInput);
    connect(socket_, &QTcpSocket::bytesWritten, this, [this](qint64) {
        socketBacklog_.store(static_cast<std::size_t>(socket_->bytesToWrite()));
    });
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

void ZelpConnection::enqueue(std::string_view text) {
    bool schedule = false;
    bool overflowNow = false;
    {
        std::lock_guard lock(queueMutex_);
        if (!queueOpen_) return;
        if (queue_.size() + socketBacklog_.load() + text.size() > maxUnsent_) {
            queueOpen_ = false;
            overflowNow = true;
            queue_.clear();
        } else {
            schedule = queue_.empty();
            queue_.append(text);
        }
    }
    if (overflowNow) {
        // Closing touches the socket and the table, so the network thread does it.
        QMetaObject::invokeMethod(this, &ZelpConnection::onOverflow, Qt::QueuedConnection);
    } else if (schedule) {
        host_.scheduleFlush(*this);
    }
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
              std::to_string(maxUnsent_) + " bytes of notifications it did not read");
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
    // Subscriptions exist only while a table is attached: detaching closes every connection
    // first.
    if (Script* script = host_.attachedScript()) session_.unsubscribeAll(*script);
    if (mode == CloseMode::Graceful) {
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

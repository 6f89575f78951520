#include "net/zelp_connection.h"

#include <QTcpSocket>
#include <algorithm>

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
    : socket_(socket), host_(host), peer_(peerText(*socket)), maxUnsent_(maxUnsentBytes) {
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

std::size_t ZelpConnection::unsentBytes() const {
    std::lock_guard lock(queueMutex_);
    return queue_.size() + socketBacklog_.load();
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
    if (closed_ || overflowReported_) return;
    overflowReported_ = true;
    host_.log("ZELP client " + peer_.toStdString() + " dropped: more than " +
              std::to_string(maxUnsent_) + " bytes of notifications it did not read");
    close(CloseMode::Abort);
}

void ZelpConnection::processInput() {
    if (closed_) return;
    Script* script = host_.attachedScript();
    if (script == nullptr) return;  // the table is being rebuilt; the data waits in the socket
    while (socket_->bytesAvailable() > 0) {
        const QByteArray bytes = socket_->readAll();
        framer_.feed(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
        std::string line;
        bool tookLine = false;
        for (;;) {
            const auto r = framer_.next(line);
            if (r == zelp::ServerFramer::Result::NeedMore) break;
            if (r == zelp::ServerFramer::Result::TooLong) {
                host_.log("ZELP client " + peer_.toStdString() + ": line longer than " +
                          std::to_string(zelp::kMaxServerLine) + " characters, connection closed");
                close(CloseMode::Graceful);
                return;
            }
            tookLine = true;
            if (!handleLine(*script, line)) return;
        }
        // The wait for the next line starts after the last line taken.
        if (tookLine && probeTimer_.isActive()) probeTimer_.start();
    }
}

bool ZelpConnection::handleLine(Script& script, const std::string& line) {
    const std::string_view l(line);
    if (l.empty()) {
        keepAlive();
    } else if (l == zelp::kVivo) {
        dd_.probeState = Tdd::Idle;
    } else if (l == zelp::kFin) {
        dd_.probeState = Tdd::Closing;
        enqueue(zelp::line(zelp::kFin));
        close(CloseMode::Graceful);
        return false;
    } else if (l.starts_with(zelp::kInicio)) {
        return subscribe(script, l.substr(zelp::kInicio.size()));
    } else if (l.starts_with(zelp::kResp)) {
        return applyPairs(script, l.substr(zelp::kResp.size()));
    } else if (l.starts_with(zelp::kReset)) {
        host_.requestReload();
    } else if (l.starts_with(zelp::kDown)) {
        host_.requestExit();
    } else {
        dd_.probeState = Tdd::ProbeOutstanding;
        enqueue(zelp::line(zelp::kVivo));
    }
    return true;
}

void ZelpConnection::keepAlive() {
    if (closed_ || dd_.probeState != Tdd::Idle) return;
    dd_.probeState = Tdd::ProbeOutstanding;
    enqueue(zelp::line(zelp::kVivo));
}

bool ZelpConnection::subscribe(Script& script, std::string_view body) {
    enqueue(zelp::line(zelp::kVivo));
    std::string reply(zelp::kResp);
    {
        // Subscribing and reading the values under the lock, and queueing the reply before it is
        // released, puts every later change of these variables after the reply.
        std::lock_guard lock(script.variableLock());
        for (const zelp::NumberItem& item : zelp::parseNumberList(body)) {
            TVariable* v = item.valid ? script.variable(item.number) : nullptr;
            if (v == nullptr) {
                host_.log(
                    "ZELP client " + peer_.toStdString() + ": \"" + std::string(item.text) +
                    "\" in Arn.Inicio: is not a variable number 0 to 9999, connection closed");
                close(CloseMode::Graceful);
                return false;
            }
            v->subscribers.push_back(this);
            dd_.subscribed.push_back(v);
            if (v->lastPropagated != kNeverPropagated) zelp::appendPair(reply, item.text, v->value);
        }
        reply.append(zelp::kLineEnd);
        enqueue(reply);
    }
    return true;
}

bool ZelpConnection::applyPairs(Script& script, std::string_view body) {
    for (const zelp::PairItem& p : zelp::parsePairList(body)) {
        if (p.status == zelp::PairStatus::NoEquals) continue;
        if (p.status != zelp::PairStatus::Ok) {
            const bool badNumber = p.status == zelp::PairStatus::BadNumber;
            host_.log("ZELP client " + peer_.toStdString() + ": \"" +
                      std::string(badNumber ? p.numberText : p.valueText) +
                      "\" in Arn.Resp: is not " +
                      (badNumber ? "a variable number 0 to 9999" : "a 32-bit signed value") +
                      ", connection closed");
            close(CloseMode::Graceful);
            return false;
        }
        TVariable* v = script.variable(p.number);
        script.setVariable(*v, p.value);
        if (closed_) return false;  // the change ended this connection (its queue overflowed)
    }
    return true;
}

void ZelpConnection::close(CloseMode mode) {
    if (closed_) return;
    closed_ = true;
    probeTimer_.stop();
    if (!dd_.subscribed.empty()) {
        Script* script = host_.attachedScript();
        // Subscriptions exist only while a table is attached: detaching closes every
        // connection first.
        if (script != nullptr) {
            std::lock_guard lock(script->variableLock());
            for (auto it = dd_.subscribed.rbegin(); it != dd_.subscribed.rend(); ++it) {
                auto& subs = (*it)->subscribers;
                auto found = std::find(subs.rbegin(), subs.rend(), this);
                if (found != subs.rend()) subs.erase(std::next(found).base());
            }
        }
        dd_.subscribed.clear();
    }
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

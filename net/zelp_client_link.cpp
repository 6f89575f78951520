#include "net/zelp_client_link.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <QThread>
#include <charconv>

#include "core/log_text.h"
#include "core/script.h"

namespace kivo {

namespace {

// A connection attempt that has no answer after this long is given up and made anew after the
// pause: a server PC that is off or unplugged drops the attempt's packets, and the system would
// otherwise go on resending them for minutes, long after the PC is back.
constexpr std::chrono::seconds kConnectAttemptLimit{3};

// A connection that held this long was a success: the pauses start again from the first. One
// that a server ends at once (it refuses this PC, or it is shutting down) counts as a failure.
constexpr std::chrono::seconds kConnectionHeld{2};

// A server PC that dies or loses its cable while the link is idle sends nothing, and the system
// would keep the connection for hours. Keep-alive probes after 2 s of silence, one a second, and
// at most 6 s for anything sent to be acknowledged: a dead peer is noticed within a few seconds
// (a restarted one at the first probe, which it answers with a reset), and the link reconnects.
void detectDeadPeer(qintptr descriptor) {
    if (descriptor < 0) return;
    const int fd = static_cast<int>(descriptor);
    const int on = 1, idleS = 2, intervalS = 1, probes = 3;
    const unsigned int userTimeoutMs = 6000;
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idleS, sizeof idleS);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &intervalS, sizeof intervalS);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
    ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &userTimeoutMs, sizeof userTimeoutMs);
}

}  // namespace

ZelpClientLink::ZelpClientLink(int index, ZelpClientLinkObserver& observer, QObject* parent)
    : QObject(parent), index_(index), observer_(observer) {
    connect(&socket_, &QTcpSocket::connected, this, &ZelpClientLink::onConnected);
    connect(&socket_, &QTcpSocket::disconnected, this, &ZelpClientLink::onDisconnected);
    connect(&socket_, &QTcpSocket::errorOccurred, this, &ZelpClientLink::onError);
    connect(&socket_, &QTcpSocket::readyRead, this, &ZelpClientLink::onReadyRead);
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &ZelpClientLink::onTimer);
}

ZelpClientLink::~ZelpClientLink() {
    socket_.disconnect(this);
    socket_.abort();
}

void ZelpClientLink::configure(const ZelpClientLinkConfig& config) {
    config_ = config;
    reconnectWanted_ = !config.disabled;
    backoff_.reset();
    if (phase_ != Phase::Connected) {
        timer_.stop();
        phase_ = Phase::Idle;
    }
    observer_.linkStatus(index_, config.disabled ? kLinkDisabled : kLinkNotConnected);
}

void ZelpClientLink::setLinkedVariables(Script& script, const std::vector<TVariable*>& linked) {
    script_ = &script;
    linked_.clear();
    for (TVariable* v : linked) {
        const VariableRecord* def = v->definition;
        if (def == nullptr) continue;
        const auto remote = zelp::parseVariableNumber(def->offsetText);
        if (!remote) {
            observer_.log("ZELP client #" + std::to_string(index_) + ": variable " + v->numberText +
                          " names remote variable \"" + def->offsetText +
                          "\", not a number 0 to 9999; it is not linked");
            continue;
        }
        std::optional<int32_t> initial;
        if (def->hasInitialValue) initial = def->initialValue;
        linked_.push_back({v, *remote, initial});
    }
}

void ZelpClientLink::retryTick() {
    if (config_.disabled) return;
    if (socket_.state() == QAbstractSocket::ConnectedState) {
        reconnectWanted_ = false;
        return;
    }
    // Later attempts follow the link's own timer.
    if (phase_ == Phase::Idle) attempt();
}

void ZelpClientLink::attempt() {
    // Pausing while the old socket closes, so that its signals are not taken for a loss.
    phase_ = Phase::Pausing;
    closeSocket();
    phase_ = Phase::Attempting;
    timer_.start(kConnectAttemptLimit);
    socket_.connectToHost(QString::fromStdString(config_.host), static_cast<quint16>(config_.port));
}

// The attempt failed or the connection ended: the next attempt after the pause.
void ZelpClientLink::lost() {
    if (phase_ != Phase::Attempting && phase_ != Phase::Connected) return;
    if (phase_ == Phase::Connected &&
        std::chrono::steady_clock::now() - connectedAt_ >= kConnectionHeld)
        backoff_.reset();
    phase_ = Phase::Pausing;
    reconnectWanted_ = !config_.disabled;
    timer_.start(backoff_.next());
}

void ZelpClientLink::onTimer() {
    if (config_.disabled) return;
    if (phase_ == Phase::Attempting) {
        // No answer at all: the attempt is given up.
        phase_ = Phase::Pausing;
        closeSocket();
        timer_.start(backoff_.next());
    } else if (phase_ == Phase::Pausing) {
        attempt();
    }
}

void ZelpClientLink::end() {
    // Idle before the close, so that its signals start no new attempt.
    timer_.stop();
    phase_ = Phase::Idle;
    if (socket_.state() == QAbstractSocket::ConnectedState) {
        connected_.store(false);
        flushOutbox();
        socket_.write(zelp::kFin.data(), static_cast<qint64>(zelp::kFin.size()));
        // Hands the bytes to the system now; the close below must not discard them.
        socket_.flush();
        socket_.disconnectFromHost();
    }
    if (socket_.state() != QAbstractSocket::ClosingState) closeSocket();
    reconnectWanted_ = false;
    script_ = nullptr;
    linked_.clear();
    if (!config_.disabled) observer_.linkStatus(index_, kLinkNotConnected);
}

void ZelpClientLink::send(int remoteNumber, int32_t value) {
    if (!connected_.load()) return;
    char digits[8];
    const auto res = std::to_chars(digits, digits + sizeof digits, remoteNumber);
    const std::string text =
        zelp::respLine(std::string_view(digits, static_cast<std::size_t>(res.ptr - digits)), value);
    bool first = false;
    {
        std::lock_guard lock(outboxMutex_);
        first = outbox_.empty();
        outbox_.append(text);
    }
    if (QThread::currentThread() == thread()) {
        flushOutbox();
    } else if (first) {
        QMetaObject::invokeMethod(this, &ZelpClientLink::flushOutbox, Qt::QueuedConnection);
    }
}

void ZelpClientLink::flushOutbox() {
    std::string out;
    {
        std::lock_guard lock(outboxMutex_);
        out.swap(outbox_);
    }
    if (out.empty() || socket_.state() != QAbstractSocket::ConnectedState) return;
    socket_.write(out.data(), static_cast<qint64>(out.size()));
}

void ZelpClientLink::onConnected() {
    timer_.stop();
    phase_ = Phase::Connected;
    connectedAt_ = std::chrono::steady_clock::now();
    detectDeadPeer(socket_.socketDescriptor());
    // Each change goes out at once, as the server's do, instead of waiting for the
    // acknowledgement of the one before: on a slow line that wait is a round trip.
    socket_.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    observer_.log("ZELP client #" + std::to_string(index_) + " Connected");
    observer_.linkStatus(index_, kLinkConnected);
    reconnectWanted_ = false;
    framer_ = zelp::ClientFramer();
    std::string subscribe(zelp::kInicio);
    std::string initial(zelp::kResp);
    for (const Linked& l : linked_) {
        subscribe.append(std::to_string(l.remoteNumber));
        subscribe.push_back(':');
        if (l.initialValue)
            zelp::appendPair(initial, std::to_string(l.remoteNumber), *l.initialValue);
    }
    subscribe.append(zelp::kLineEnd);
    initial.append(zelp::kLineEnd);
    socket_.write(subscribe.data(), static_cast<qint64>(subscribe.size()));
    socket_.write(initial.data(), static_cast<qint64>(initial.size()));
    {
        // Changes made while the link was down are not kept.
        std::lock_guard lock(outboxMutex_);
        outbox_.clear();
    }
    connected_.store(true);
    observer_.linkConnected(index_);
}

void ZelpClientLink::onDisconnected() {
    connected_.store(false);
    observer_.linkStatus(index_, kLinkNotConnected);
    lost();
    closeSocket();
}

void ZelpClientLink::onError() {
    // Errors never reach the user: the socket is closed and the next attempt follows the pause.
    // A lost connection also reports disconnected(), which does the same.
    if (socket_.state() != QAbstractSocket::ConnectedState) {
        connected_.store(false);
        lost();
        closeSocket();
    }
}

void ZelpClientLink::closeSocket() {
    connected_.store(false);
    socket_.abort();
    std::lock_guard lock(outboxMutex_);
    outbox_.clear();
}

void ZelpClientLink::onReadyRead() {
    const QByteArray bytes = socket_.readAll();
    framer_.feed(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    std::string line;
    while (framer_.next(line))
        applyLine(line);
}

void ZelpClientLink::applyLine(const std::string& line) {
    const std::string_view l(line);
    if (l == zelp::kVivo) {
        const std::string answer = zelp::line(zelp::kVivo);
        socket_.write(answer.data(), static_cast<qint64>(answer.size()));
        return;
    }
    if (!l.starts_with(zelp::kResp) || script_ == nullptr) return;
    for (const zelp::PairItem& p : zelp::parsePairList(l.substr(zelp::kResp.size()))) {
        // The line end belongs to the last item on this side, so only pairs ended by ":" count.
        if (!p.terminated || p.status == zelp::PairStatus::NoEquals) continue;
        if (p.status != zelp::PairStatus::Ok) {
            // A pair that does not parse is skipped; the others of the line still apply.
            if (p.status == zelp::PairStatus::BadValue && !badValueLogged_) {
                badValueLogged_ = true;
                observer_.log("ZELP client #" + std::to_string(index_) + ": value \"" +
                              logText(p.valueText) + "\" of remote variable " +
                              logText(p.numberText) + " is not a 32-bit number; ignored");
            }
            continue;
        }
        for (const Linked& linked : linked_) {
            if (linked.remoteNumber == p.number) {
                script_->setVariable(*linked.variable, p.value,
                                     ChangeSource::clientLink(index_, p.number),
                                     /*fromLink=*/true);
                break;
            }
        }
    }
}

}  // namespace kivo

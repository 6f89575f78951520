/*
 * Runs one TCP connection as a small state machine driven by the socket's signals. open() moves it
 * to Connecting, onConnected() to Connected with the subscription sent, and finish() is the single
 * way back to Disconnected. In between, onReadyRead() feeds the receiver and sends its answers
 * back.
 */
#include "tools/console/console_client.h"

namespace kivo::console {

namespace {
// The socket's own buffer; beyond it the server waits (TCP flow control) instead of the console
// growing.
constexpr qint64 kSocketBuffer = 1 << 20;
}  // namespace

ConsoleClient::ConsoleClient(ConsoleTable& table, StateHandler onState, EventHandler onEvent)
    : receiver_(table), onState_(std::move(onState)), onEvent_(std::move(onEvent)) {
    socket_.setReadBufferSize(kSocketBuffer);
    QObject::connect(&socket_, &QTcpSocket::connected, &socket_, [this] { onConnected(); });
    QObject::connect(&socket_, &QTcpSocket::readyRead, &socket_, [this] { onReadyRead(); });
    QObject::connect(&socket_, &QTcpSocket::errorOccurred, &socket_, [this] { onError(); });
    QObject::connect(&socket_, &QTcpSocket::disconnected, &socket_, [this] { finish(); });
    // An ending can be signalled more than once, here and by the two connections above. That does
    // no harm, as finish() returns at once when the state is already Disconnected.
    QObject::connect(&socket_, &QTcpSocket::stateChanged, &socket_,
                     [this](QAbstractSocket::SocketState s) {
                         if (s == QAbstractSocket::UnconnectedState) finish();
                     });
}

// The signals are cut before abort(), which could otherwise call finish() and through it the
// owner's handler during destruction.
ConsoleClient::~ConsoleClient() {
    QObject::disconnect(&socket_, nullptr, &socket_, nullptr);
    socket_.abort();
}

void ConsoleClient::open(const QString& host, const QString& portText) {
    if (state_ != State::Disconnected) return;
    bool ok = false;
    const uint port = portText.trimmed().toUInt(&ok);
    if (!ok || port == 0 || port > 65535) {
        onState_(State::Disconnected, "port \"" + portText + "\" is not a number 1 to 65535");
        return;
    }
    // Set before connectToHost(), because onError() and finish() act only on a state other than
    // Disconnected.
    state_ = State::Connecting;
    onState_(state_, {});
    socket_.connectToHost(host.trimmed(), static_cast<quint16>(port));
}

void ConsoleClient::close() {
    if (state_ == State::Connected) {
        write(std::string(zelp::kFin));
        socket_.flush();
        // Closes only after pending bytes are written. Until then the socket is in ClosingState,
        // which finish() respects by not aborting it.
        socket_.disconnectFromHost();
    } else {
        socket_.abort();
    }
    finish();
}

bool ConsoleClient::sendValue(const QString& numberText, const QString& valueText) {
    if (state_ != State::Connected) return false;
    // The constants are read through data() up to a NUL, so they must stay NUL-terminated.
    const QByteArray line = (QString(zelp::kResp.data()) + numberText + "=" + valueText + ":" +
                             QString(zelp::kLineEnd.data()))
                                .toLatin1();
    socket_.write(line);
    // Typed by hand: out at once, not at the next turn of the event loop.
    socket_.flush();
    return true;
}

void ConsoleClient::write(const std::string& bytes) {
    if (!bytes.empty()) socket_.write(bytes.data(), static_cast<qint64>(bytes.size()));
}

void ConsoleClient::onConnected() {
    state_ = State::Connected;
    // Must come before subscribe(): start() empties the list of awaited replies that subscribe()
    // fills.
    receiver_.start();
    onState_(state_, {});
    write(receiver_.subscribe(firstThousandOnly_));
}

void ConsoleClient::onReadyRead() {
    // Reads until nothing is left, since readyRead announces new arrivals and not bytes left over
    // from an earlier call.
    while (socket_.bytesAvailable() > 0) {
        const QByteArray bytes = socket_.read(kSocketBuffer);
        const ConsoleReceiver::Received got = receiver_.receive(
            std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
        for (const std::string& e : receiver_.takeEvents())
            onEvent_(QString::fromStdString(e));
        if (got.overflow) {
            onEvent_("Server " + socket_.peerName() + " sent a line longer than " +
                     QString::number(zelp::kMaxClientLine) +
                     " characters without a line end: connection closed");
            // The pending answer is dropped with the connection. The state is still Connected
            // here, so finish() gives no reason and the event line above is the explanation.
            socket_.abort();
            finish();
            return;
        }
        write(got.answer);
    }
}

void ConsoleClient::onError() {
    if (state_ == State::Connecting) finish();
}

void ConsoleClient::finish() {
    if (state_ == State::Disconnected) return;
    // A connection that was never made reports why (the socket's error comes before or after its
    // state change, so both call here); a lost one just ends.
    QString reason;
    if (state_ == State::Connecting && socket_.error() != QAbstractSocket::UnknownSocketError)
        reason = socket_.errorString();
    // Changed before abort(), whose signals may re-enter finish(); the nested call then returns at
    // the first check and the handler hears of the end once.
    state_ = State::Disconnected;
    // A socket still sending its "Arn.Fin:" closes by itself.
    if (socket_.state() != QAbstractSocket::ClosingState) socket_.abort();
    onState_(state_, reason);
}

}  // namespace kivo::console

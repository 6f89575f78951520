/*
 * Runs the bus link on a UDP socket and a one-second timer of the Qt event loop. initialise()
 * binds the socket, finds the controller's address and starts the link, which sends its datagrams
 * back through this object. Arriving datagrams reach the link only if they come from the
 * controller's address. The socket is used on this object's own thread, so sends from other
 * threads are queued to it. Stop, shutdown, the off command and a new initialise() all go through
 * close().
 */
#include "devices/canbus/can_bus_part.h"

#include <QHostInfo>
#include <QThread>

#include "core/hooks.h"
#include "runtime/settings.h"

namespace kivo::canbus {

namespace {

// A literal address, or the first IPv4 address of a host name.
QHostAddress resolve(const std::string& host) {
    QHostAddress a(QString::fromStdString(host));
    if (!a.isNull()) return a;
    // Blocks the calling thread until the lookup has ended.
    const QHostInfo info = QHostInfo::fromName(QString::fromStdString(host));
    for (const QHostAddress& candidate : info.addresses()) {
        if (candidate.protocol() == QAbstractSocket::IPv4Protocol) return candidate;
    }
    // A null address stands for "not found"; readPending() and writeNow() test for it and let
    // nothing through.
    return {};
}

}  // namespace

CanBusPart::CanBusPart(devices::DeviceLayer& layer, LogSink* log)
    : ctl_(layer, log),
      log_(log),
      strangers_(
          [log](const std::string& line) {
              if (log != nullptr) log->log(line);
          },
          "CANBus datagrams dropped (not from the controller)") {
    timer_.setInterval(1000);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] {
        strangers_.flush();
        ctl_.everySecond();
    });
}

CanBusPart::~CanBusPart() {
    close();
}

bool CanBusPart::listening() const {
    return socket_ && socket_->state() == QAbstractSocket::BoundState;
}

void CanBusPart::initialise(RuntimeContext& ctx) {
    // Drops the cards of an earlier run and frees the port before it is bound again; it also
    // covers the return for a disabled bus.
    close();
    const Settings& s = ctx.settings();
    if (s.canbusDisable || s.zelcardDisable) {
        ctx.setStatusText(kStatusKey, "Disabled");
        return;
    }
    socket_ = std::make_unique<QUdpSocket>();
    if (!socket_->bind(QHostAddress::AnyIPv4, static_cast<quint16>(s.canbusRport))) {
        ctx.log().log("CANBus: cannot listen on UDP port " + std::to_string(s.canbusRport) + ": " +
                      socket_->errorString().toStdString());
        ctx.setStatusText(kStatusKey, "Error - port in use");
        socket_.reset();
        return;
    }
    host_ = resolve(s.canbusHost);
    port_ = static_cast<quint16>(s.canbusPort);
    strangers_.forgetHosts();
    if (host_.isNull()) {
        ctx.log().log("CANBus: controller host \"" + logText(s.canbusHost) +
                      "\" not found; nothing is sent and nothing received is taken");
    }
    QObject::connect(socket_.get(), &QUdpSocket::readyRead, this, [this] { readPending(); });
    ctx.setStatusText(kStatusKey, "Enabled");
    // Must follow the bind and the setting of host_ and port_: start() sends its request at once,
    // and writeNow() would drop it without them.
    ctl_.start(devices::CanBusConfig{s.canbusNet, s.canbusTimeout}, *this);
    timer_.start();
}

void CanBusPart::close() {
    timer_.stop();
    // Stops the link before its socket goes, so the cards and their device records are removed
    // first.
    ctl_.stop();
    if (socket_) {
        socket_->close();
        socket_.reset();
    }
}

void CanBusPart::stop(RuntimeContext&) {
    close();
}

void CanBusPart::shutdown(RuntimeContext&) {
    close();
}

void CanBusPart::command(RuntimeContext& ctx, std::string_view name) {
    if (name != "canbus.off") return;
    close();
    ctx.setStatusText(kStatusKey, "Disabled");
}

void CanBusPart::readPending() {
    // Reads until nothing is waiting, as readyRead is not emitted again for datagrams left unread.
    // socket_ is tested on each round, so a close() within the loop ends it.
    while (socket_ && socket_->hasPendingDatagrams()) {
        // Read the whole datagram so that a long one is seen as long (and dropped), not cut to
        // a valid-looking 36 bytes.
        const qint64 size = socket_->pendingDatagramSize();
        // The size is -1 when no datagram can be read; the lower bound turns that into an empty
        // buffer.
        QByteArray bytes(static_cast<qsizetype>(std::max<qint64>(size, 0)), '\0');
        QHostAddress sender;
        const qint64 got = socket_->readDatagram(bytes.data(), bytes.size(), &sender);
        // The second test is needed when both size and result are -1 and so compare equal.
        if (got != size || got < 0) continue;
        // The controller is the one peer the bus takes datagrams from: anyone else could
        // announce cards or drive the script's variables.
        if (host_.isNull() || !sender.isEqual(host_, QHostAddress::ConvertV4MappedToIPv4)) {
            const std::string from = sender.toString().toStdString();
            strangers_.refused(from, "CANBus: datagrams from " + from +
                                         " dropped: not the controller " +
                                         host_.toString().toStdString() + " (CANBUS_HOST)");
            continue;
        }
        ctl_.receive(std::span(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                               static_cast<std::size_t>(got)));
    }
}

void CanBusPart::sendDatagram(const devices::BusDatagram& datagram) {
    // A deep copy, because the caller's datagram may be gone when the queued call runs.
    QByteArray bytes(reinterpret_cast<const char*>(datagram.data()),
                     static_cast<qsizetype>(datagram.size()));
    if (QThread::currentThread() == thread()) {
        writeNow(bytes);
    } else {
        // With this object as context, Qt discards calls still queued when it is destroyed.
        QMetaObject::invokeMethod(
            this, [this, bytes] { writeNow(bytes); }, Qt::QueuedConnection);
    }
}

void CanBusPart::writeNow(const QByteArray& bytes) {
    // Tested at the time of writing, since a queued call can arrive after close() has removed the
    // socket.
    if (!listening() || host_.isNull() || port_ == 0) return;
    socket_->writeDatagram(bytes, host_, port_);
}

}  // namespace kivo::canbus

#include "tools/monitor/monitor_endpoint.h"

#include <sys/socket.h>

#include <array>

namespace kivo::monitor {

namespace {
// Datagrams read in one turn of the event loop before the rest waits for the next turn, so that
// a flood cannot starve the windows.
constexpr int kReadsPerTurn = 256;
}  // namespace

MonitorEndpoint::MonitorEndpoint(QObject* parent) : QObject(parent), monitor_(*this) {
    connect(&socket_, &QUdpSocket::readyRead, this, [this] { readPending(); });
    ageing_.setInterval(kAgeingMs);
    connect(&ageing_, &QTimer::timeout, this, [this] { monitor_.age(); });
    ageing_.start();
}

MonitorEndpoint::~MonitorEndpoint() {
    monitor_.setView(nullptr);
    socket_.close();
}

bool MonitorEndpoint::open(const QHostAddress& address, quint16 port, QString& error) {
    socket_.close();
    if (!socket_.bind(address, port, QUdpSocket::DontShareAddress)) {
        error = "Cannot listen on " + address.toString() + ":" + QString::number(port) + ": " +
                socket_.errorString();
        return false;
    }
    // Qt allows broadcast on every UDP socket; the monitor answers single runtimes only.
    const int off = 0;
    ::setsockopt(static_cast<int>(socket_.socketDescriptor()), SOL_SOCKET, SO_BROADCAST, &off,
                 sizeof off);
    return true;
}

const std::string& MonitorEndpoint::addressText(const QHostAddress& address) {
    const quint32 v4 = address.toIPv4Address();
    if (v4 != lastAddress_ || lastAddressText_.empty()) {
        lastAddress_ = v4;
        lastAddressText_ = QHostAddress(v4).toString().toStdString();
    }
    return lastAddressText_;
}

void MonitorEndpoint::readPending() {
    readQueued_ = false;
    std::array<char, datagram::kMaxDatagram> buffer;
    for (int i = 0; i < kReadsPerTurn && socket_.hasPendingDatagrams(); ++i) {
        QHostAddress from;
        quint16 port = 0;
        // A longer datagram is cut to the buffer's size by the read.
        const qint64 n =
            socket_.readDatagram(buffer.data(), static_cast<qint64>(buffer.size()), &from, &port);
        if (n < 0) continue;
        ++received_;
        monitor_.receive(std::string_view(buffer.data(), static_cast<std::size_t>(n)),
                         addressText(from), port);
    }
    if (socket_.hasPendingDatagrams() && !readQueued_) {
        readQueued_ = true;
        QMetaObject::invokeMethod(
            this, [this] { readPending(); }, Qt::QueuedConnection);
    }
}

void MonitorEndpoint::send(std::string_view text, const std::string& address, int32_t port) {
    if (!isOpen() || !unicastAddress(address) || port <= 0 || port > 65535) return;
    socket_.writeDatagram(text.data(), static_cast<qint64>(text.size()),
                          QHostAddress(QString::fromStdString(address)),
                          static_cast<quint16>(port));
}

}  // namespace kivo::monitor

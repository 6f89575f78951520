/*
 * Waits for a simulator to announce itself by multicast, blocking the calling thread until a
 * suitable beacon arrives or the time is up. Each datagram goes through parseBeacon(), and those
 * that are malformed or come from another kind of host are passed over. The error text is set only
 * when nothing is returned.
 */
#include "net/simbridge/xplane_discovery.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QUdpSocket>
#include <vector>

#include "net/simbridge/xplane_codec.h"

namespace kivo::simbridge {

std::optional<DiscoveredSimulator> discoverXPlane(std::chrono::milliseconds timeout,
                                                  std::string& error) {
    QUdpSocket socket;
    // The port is shared so that the bind can succeed while another program on this machine
    // listens for the beacon too.
    if (!socket.bind(QHostAddress(QHostAddress::AnyIPv4), 49707,
                     QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint) ||
        !socket.joinMulticastGroup(QHostAddress(QStringLiteral("239.255.1.1")))) {
        error = "cannot listen for X-Plane's beacon: " + socket.errorString().toStdString();
        return std::nullopt;
    }
    QElapsedTimer clock;
    clock.start();
    std::vector<std::uint8_t> buffer;
    while (clock.elapsed() < timeout.count()) {
        if (!socket.waitForReadyRead(static_cast<int>(timeout.count() - clock.elapsed()))) break;
        while (socket.hasPendingDatagrams()) {
            buffer.resize(
                static_cast<std::size_t>(std::max<qint64>(socket.pendingDatagramSize(), 0)));
            QHostAddress from;
            const qint64 n = socket.readDatagram(reinterpret_cast<char*>(buffer.data()),
                                                 static_cast<qint64>(buffer.size()), &from);
            if (n <= 0) continue;
            auto beacon = xplane::parseBeacon({buffer.data(), static_cast<std::size_t>(n)});
            if (!beacon || beacon->hostId != 1) continue;
            // The host is the datagram's sender, as the beacon carries no address; the port is the
            // one the beacon names, not the sender's.
            return DiscoveredSimulator{from.toString().toStdString(), beacon->port,
                                       beacon->computerName};
        }
    }
    error = "no X-Plane beacon within " + std::to_string(timeout.count() / 1000) + " s";
    return std::nullopt;
}

}  // namespace kivo::simbridge

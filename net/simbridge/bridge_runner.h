// kivo_simbridge's event loop part: owns the offset client, the mirror, the back end and the
// simulator's sockets (a UDP socket for X-Plane; for FlightGear a UDP socket that takes its
// generic output and a TCP connection to its telnet port) and drives the cycles.
//
// A cycle (one Process exchange) runs at the map's rate and, in between, as soon as simulator
// data changed an offset, so a value reaches kivo_simserver without waiting for the next
// period. The offset server and FlightGear's telnet port are (re)connected once a second while
// they are away; X-Plane heals itself through the back end's resubscription. X-Plane's datagrams
// are taken only from the map's address and port (X-Plane answers from the port it receives
// on). FlightGear's generic output comes from a port of FlightGear's choosing: it is taken from
// the map's address, and once a line of the map's protocol came from one port, only from that
// port until it has been silent for 3 s (FlightGear restarted). Others are dropped with one log
// line per period.
//
// Lives on the main thread (Qt event loop); the offset client blocks it during an exchange.
#pragma once

#include <QHostAddress>
#include <QObject>
#include <QTcpSocket>
#include <QTimer>
#include <QUdpSocket>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "net/sim/offset_client.h"
#include "net/simbridge/bridge_map.h"
#include "net/simbridge/fg_generic_backend.h"
#include "net/simbridge/log_limiter.h"
#include "net/simbridge/offset_mirror.h"
#include "net/simbridge/xplane_backend.h"

namespace kivo::simbridge {

struct BridgeOptions {
    BridgeMap map;
    sim::SimEndpoint server;  // kivo_simserver
};

class BridgeRunner : public QObject {
public:
    using Log = std::function<void(const std::string&)>;
    BridgeRunner(BridgeOptions options, Log log);
    ~BridgeRunner() override;

    // Resolves the simulator's address and opens its socket; false with a message when it
    // cannot. The offset server need not be running yet.
    bool start(std::string& error);
    // Unsubscribes from the simulator and closes everything (also called by the destructor).
    void stop();

    // The local UDP port (X-Plane; FlightGear's generic output) of the bridge, for tests.
    quint16 localPort() const { return udp_ ? udp_->localPort() : 0; }

private:
    void cycle();
    void scheduleCycle();
    void everySecond();
    void openServer();
    // The next pending datagram, read into datagram_: its size; nullopt when none is left.
    std::optional<std::size_t> nextDatagram(QHostAddress& from, quint16& fromPort);
    // A datagram that is not the simulator's: one log line per stranger, a few a minute.
    void dropStranger(Clock::time_point now, const QHostAddress& from, quint16 fromPort,
                      const std::string& why);
    void readDatagrams();
    void readGeneric();
    void readTelnet();
    std::string countText(const char* variables) const;
    void setServerStatus(const std::string& status);
    void sendToSimulator(const std::vector<OffsetMirror::ToSimulator>& changes);

    BridgeOptions options_;
    Log log_;
    OffsetMirror mirror_;
    sim::OffsetClient client_;
    std::unique_ptr<SimBackend> backend_;
    XPlaneBackend* xplane_ = nullptr;  // the back end, when it is X-Plane's
    FgGenericBackend* flightgear_ = nullptr;
    std::unique_ptr<QUdpSocket> udp_;
    std::unique_ptr<QTcpSocket> tcp_;
    QHostAddress simulator_;
    QTimer rateTimer_;
    QTimer secondTimer_;
    bool cycleQueued_ = false;
    bool stopped_ = true;
    std::string serverStatus_;
    bool telnetErrorLogged_ = false;  // the current outage was logged
    std::vector<OffsetMirror::ToSimulator> changes_;
    std::vector<std::uint8_t> datagram_;
    std::optional<quint16> genericPeerPort_;  // where FlightGear's generic output comes from
    Clock::time_point lastGeneric_{};
    LogLimiter strangers_;
};

}  // namespace kivo::simbridge

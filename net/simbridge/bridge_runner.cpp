/*
 * Moves values between the simulator's sockets and the offset server on one Qt event loop.
 * Datagrams that pass the sender check go to the back end, whose value event stores them in the
 * mirror; a cycle then exchanges the mirror with the server, and the changes that come back are
 * written or fired through the same back end. Cycles come from the rate timer and, between its
 * ticks, from one queued shot after simulator data arrived. The constructor only wires things up:
 * sockets and timers start in start(), and stopped_ keeps cycles from running before that and
 * after stop().
 */
#include "net/simbridge/bridge_runner.h"

#include <QHostInfo>
#include <chrono>
#include <thread>

#include "core/log_text.h"

namespace kivo::simbridge {

namespace {

sim::OffsetClientOptions clientOptions(const sim::SimEndpoint& endpoint) {
    sim::OffsetClientOptions o;
    o.endpoint = endpoint;
    // A bridge should notice a hung server quickly and keep serving the simulator's socket.
    o.processTries = 2;
    o.tryTimeout = std::chrono::milliseconds(500);
    return o;
}

}  // namespace

BridgeRunner::BridgeRunner(BridgeOptions options, Log log)
    : options_(std::move(options)),
      log_(std::move(log)),
      mirror_(options_.map, log_),
      client_(clientOptions(options_.server)) {
    BackendEvents events;
    // The variable number is an index into mirror_.variables(), the same list the back end is
    // built with below, so both sides must keep its order.
    events.value = [this](std::size_t variable, double value) {
        mirror_.simulatorValue(variable, value, Clock::now());
    };
    events.log = log_;
    if (options_.map.backend == BackendKind::XPlaneUdp) {
        // The sender checks udp_ on every call because the back end exists before start() opens
        // the socket, and a failed bind takes the socket away again. Subscriptions leave through
        // the socket that also receives, so X-Plane's answers come back to it.
        auto backend = std::make_unique<XPlaneBackend>(
            mirror_.variables(), static_cast<int>(std::lround(options_.map.rate)),
            [this](std::span<const std::uint8_t> d) {
                if (udp_)
                    udp_->writeDatagram(reinterpret_cast<const char*>(d.data()),
                                        static_cast<qint64>(d.size()), simulator_,
                                        options_.map.port);
            },
            events);
        // The typed pointer is taken before ownership moves to backend_. Just one of xplane_ and
        // flightgear_ is set, and start() chooses its sockets by testing xplane_.
        xplane_ = backend.get();
        backend_ = std::move(backend);
    } else {
        auto backend = std::make_unique<FgGenericBackend>(
            mirror_.variables(), options_.map.genericPort,
            [this](std::string_view line) {
                if (!tcp_) return;
                tcp_->write(line.data(), static_cast<qint64>(line.size()));
                // The back end hands over lines without their ending; this is the one place that
                // adds it.
                tcp_->write("\r\n", 2);
            },
            events);
        flightgear_ = backend.get();
        backend_ = std::move(backend);
    }
    rateTimer_.setTimerType(Qt::PreciseTimer);
    // The period is rounded to whole milliseconds: a rate of 20 gives 50 ms, a rate of 30 gives 33
    // ms. The precise timer type matters at such short periods, as Qt's default type may be off by
    // some percent.
    rateTimer_.setInterval(static_cast<int>(std::lround(1000.0 / options_.map.rate)));
    connect(&rateTimer_, &QTimer::timeout, this, [this] {
        // The back end's own timeouts and repeats run on every period, even while the offset
        // server is away, when cycle() returns without doing anything.
        backend_->tick(Clock::now());
        cycle();
    });
    secondTimer_.setInterval(1000);
    connect(&secondTimer_, &QTimer::timeout, this, &BridgeRunner::everySecond);
}

// stopped_ is true until start() succeeds, so this does nothing for a runner that never started or
// was already stopped.
BridgeRunner::~BridgeRunner() {
    stop();
}

// Only an unknown host or a UDP port that cannot be opened counts as failure, and both return
// before the timers start. FlightGear's telnet port or the offset server being away is no failure,
// since everySecond() keeps trying them.
bool BridgeRunner::start(std::string& error) {
    const QString host = QString::fromStdString(options_.map.host);
    // setAddress() takes only a literal address; anything else is a name, and its lookup blocks
    // until it is answered.
    if (!simulator_.setAddress(host)) {
        const QHostInfo info = QHostInfo::fromName(host);
        for (const QHostAddress& a : info.addresses()) {
            if (a.protocol() == QAbstractSocket::IPv4Protocol || simulator_.isNull())
                simulator_ = a;
        }
        if (simulator_.isNull()) {
            error = "cannot find the simulator's host " + options_.map.host;
            return false;
        }
    }
    const std::string where = options_.map.host + ":" + std::to_string(options_.map.port);
    // Beside the simulator the bridge listens on the loopback address only.
    const QHostAddress local = simulator_.isLoopback()
                                   ? simulator_
                                   : (simulator_.protocol() == QAbstractSocket::IPv6Protocol
                                          ? QHostAddress(QHostAddress::AnyIPv6)
                                          : QHostAddress(QHostAddress::AnyIPv4));
    udp_ = std::make_unique<QUdpSocket>();
    // Port 0 lets the system pick a free port, which is enough for X-Plane because it answers the
    // sender. FlightGear sends to a port fixed when it was started, so there the map's port must
    // be had.
    const quint16 udpPort = xplane_ != nullptr ? 0 : options_.map.genericPort;
    if (!udp_->bind(local, udpPort)) {
        error =
            (udpPort == 0 ? std::string("cannot open a UDP socket")
                          : "cannot take FlightGear's generic output on UDP " +
                                local.toString().toStdString() + ":" + std::to_string(udpPort)) +
            ": " + udp_->errorString().toStdString();
        udp_.reset();
        return false;
    }
    if (xplane_ != nullptr) {
        connect(udp_.get(), &QUdpSocket::readyRead, this, &BridgeRunner::readDatagrams);
        log_("X-Plane at " + where + " (xplane-udp), " + countText("datarefs") +
             ", from UDP port " + std::to_string(udp_->localPort()));
    } else {
        connect(udp_.get(), &QUdpSocket::readyRead, this, &BridgeRunner::readGeneric);
        tcp_ = std::make_unique<QTcpSocket>();
        tcp_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        // The handlers copy the address text because they run long after start() has returned.
        // Clearing telnetErrorLogged_ on success lets the next outage be logged again.
        connect(tcp_.get(), &QTcpSocket::connected, this, [this, where] {
            log_("FlightGear at " + where + ": connected");
            telnetErrorLogged_ = false;
            flightgear_->connected(Clock::now());
        });
        connect(tcp_.get(), &QTcpSocket::disconnected, this, [this, where] {
            log_("FlightGear at " + where + ": connection lost; trying again every second");
            flightgear_->disconnected();
        });
        connect(tcp_.get(), &QTcpSocket::readyRead, this, &BridgeRunner::readTelnet);
        // A connection closed by FlightGear is left out here because the disconnected handler
        // above already logs it.
        connect(tcp_.get(), &QTcpSocket::errorOccurred, this,
                [this, where](QAbstractSocket::SocketError e) {
                    // One line per outage; the connection is tried again every second.
                    if (e == QAbstractSocket::RemoteHostClosedError || telnetErrorLogged_) return;
                    telnetErrorLogged_ = true;
                    log_("FlightGear at " + where + ": " + tcp_->errorString().toStdString() +
                         "; trying again every second");
                });
        log_("FlightGear at " + where + " (fg-generic), " + countText("properties") +
             "; generic output taken on UDP " + local.toString().toStdString() + ":" +
             std::to_string(udp_->localPort()));
        // The call returns at once and its outcome arrives through the signals, so the handlers
        // are connected first.
        tcp_->connectToHost(simulator_, options_.map.port);
    }
    // This has to come before openServer(), whose first cycle would return at once while stopped_
    // is still true.
    stopped_ = false;
    openServer();
    rateTimer_.start();
    secondTimer_.start();
    return true;
}

// The order matters: the timers stop first so that nothing reconnects, then the back end says its
// goodbyes while the sockets are still open, and only then do the sockets and the offset client
// close.
void BridgeRunner::stop() {
    if (stopped_) return;
    stopped_ = true;
    rateTimer_.stop();
    secondTimer_.stop();
    backend_->stop([] { std::this_thread::sleep_for(std::chrono::milliseconds(50)); });
    if (udp_) udp_->close();
    if (tcp_) {
        // Lines still buffered are pushed out before closing. The wait of at most 500 ms stands in
        // for the event loop, which may not run again after this call.
        tcp_->flush();
        tcp_->disconnectFromHost();
        if (tcp_->state() != QAbstractSocket::UnconnectedState) tcp_->waitForDisconnected(500);
    }
    client_.close();
}

// Only a change of status is logged, so a server that stays away for a minute of retries gives one
// line and not sixty.
void BridgeRunner::setServerStatus(const std::string& status) {
    if (status == serverStatus_) return;
    serverStatus_ = status;
    log_("offset server " + options_.server.text() + ": " + status);
}

void BridgeRunner::openServer() {
    const sim::SimResult r = client_.open();
    setServerStatus(std::string(sim::resultText(r)) +
                    (r == sim::SimResult::NoServer ? " (is kivo_simserver running?)" : ""));
    if (r != sim::SimResult::Ok) return;
    // The mirror learns of the new link before the first exchange on it, and that exchange runs
    // right away instead of waiting for the rate timer.
    mirror_.linkOpened();
    cycle();
}

void BridgeRunner::everySecond() {
    if (!client_.isOpen()) openServer();
    // Only a fully unconnected socket is dialled again; an attempt still in progress is left to
    // finish.
    if (tcp_ && tcp_->state() == QAbstractSocket::UnconnectedState)
        tcp_->connectToHost(simulator_, options_.map.port);
}

// The zero timer runs the cycle once control is back in the event loop, and cycleQueued_ folds
// further requests into it, so a burst of socket reads costs one exchange.
void BridgeRunner::scheduleCycle() {
    if (cycleQueued_ || stopped_) return;
    cycleQueued_ = true;
    QTimer::singleShot(0, this, [this] { cycle(); });
}

void BridgeRunner::cycle() {
    // Cleared before the early return, because a flag left set would keep scheduleCycle() from
    // ever queuing again.
    cycleQueued_ = false;
    if (stopped_ || !client_.isOpen()) return;
    changes_.clear();
    const sim::SimResult r = mirror_.cycle(client_, Clock::now(), changes_);
    if (r != sim::SimResult::Ok) {
        // The server's own words, escaped like any text from a peer.
        const std::string detail = logText(client_.lastServerError());
        setServerStatus(std::string(sim::resultText(r)) +
                        (detail.empty() ? "" : " (" + detail + ")"));
        // The server's error text was read above, before closing. A closed client is what makes
        // everySecond() open the link again.
        client_.close();
        return;
    }
    sendToSimulator(changes_);
}

// With five variables of which two are commands, the text reads "3 datarefs, 2 commands".
std::string BridgeRunner::countText(const char* variables) const {
    std::size_t commands = 0;
    for (const SimVariable& v : mirror_.variables())
        if (v.command) ++commands;
    const std::size_t others = mirror_.variables().size() - commands;
    return std::to_string(others) + " " + variables + ", " + std::to_string(commands) +
           (commands == 1 ? " command" : " commands");
}

void BridgeRunner::sendToSimulator(const std::vector<OffsetMirror::ToSimulator>& changes) {
    const auto now = Clock::now();
    for (const OffsetMirror::ToSimulator& c : changes) {
        if (c.command)
            backend_->fire(c.variable, now);
        else
            backend_->write(c.variable, c.value, now);
    }
}

void BridgeRunner::dropStranger(Clock::time_point now, const QHostAddress& from, quint16 fromPort,
                                const std::string& why) {
    strangers_.report(now,
                      "dropped a datagram from " + logText(from.toString().toStdString(), 64) +
                          ":" + std::to_string(fromPort) + ", " + why,
                      log_);
}

std::optional<std::size_t> BridgeRunner::nextDatagram(QHostAddress& from, quint16& fromPort) {
    if (!udp_ || !udp_->hasPendingDatagrams()) return std::nullopt;
    // The whole datagram, however long, so that a long one is seen as long.
    const qint64 size = udp_->pendingDatagramSize();
    datagram_.resize(static_cast<std::size_t>(std::max<qint64>(size, 0)));
    const qint64 n = udp_->readDatagram(reinterpret_cast<char*>(datagram_.data()),
                                        static_cast<qint64>(datagram_.size()), &from, &fromPort);
    // A failed read ends the caller's loop just like an empty queue. A datagram of zero bytes does
    // not: it returns a size of 0, which still counts as a result.
    if (n < 0) return std::nullopt;
    return static_cast<std::size_t>(n);
}

void BridgeRunner::readDatagrams() {
    const auto now = Clock::now();
    QHostAddress from;
    quint16 fromPort = 0;
    // The loop empties the socket, because Qt does not signal readyRead again for datagrams left
    // unread.
    while (const std::optional<std::size_t> n = nextDatagram(from, fromPort)) {
        // Only the simulator named in the map may feed the offsets: its address, and the port
        // the bridge sends to, which is the one X-Plane answers from. On a shared PC (the
        // loopback address above all) any program has the simulator's address; only X-Plane
        // holds its port.
        const bool simulatorHost = from.isEqual(simulator_, QHostAddress::TolerantConversion);
        if (!simulatorHost || fromPort != options_.map.port) {
            const std::string why = simulatorHost
                                        ? "which is the simulator's address but not its port " +
                                              std::to_string(options_.map.port)
                                        : std::string("which is not the simulator");
            dropStranger(now, from, fromPort, why);
            continue;
        }
        xplane_->received({datagram_.data(), *n}, now);
    }
    // Checked once after the whole batch, so that many datagrams lead to one exchange.
    if (mirror_.hasPendingWrites()) scheduleCycle();
}

void BridgeRunner::readGeneric() {
    const auto now = Clock::now();
    QHostAddress from;
    quint16 fromPort = 0;
    while (const std::optional<std::size_t> n = nextDatagram(from, fromPort)) {
        const bool simulatorHost = from.isEqual(simulator_, QHostAddress::TolerantConversion);
        // Suppose a good line came from port 50000 at 0 s. A datagram from port 50001 is dropped
        // at 2 s but considered at 3 s, provided port 50000 stayed quiet.
        const bool otherPort = genericPeerPort_ && fromPort != *genericPeerPort_ &&
                               now - lastGeneric_ < FgGenericBackend::kSilence;
        if (!simulatorHost || otherPort) {
            const std::string why = simulatorHost
                                        ? "which is the simulator's address but not the port " +
                                              std::to_string(*genericPeerPort_) +
                                              " its generic output comes from"
                                        : std::string("which is not the simulator");
            dropStranger(now, from, fromPort, why);
            continue;
        }
        // Only a line of this map's protocol claims the port or renews its time. Foreign datagrams
        // can therefore neither take the port over nor prolong its hold.
        if (flightgear_->genericReceived({datagram_.data(), *n}, now)) {
            genericPeerPort_ = fromPort;
            lastGeneric_ = now;
        }
    }
    if (mirror_.hasPendingWrites()) scheduleCycle();
}

void BridgeRunner::readTelnet() {
    // TCP keeps no line boundaries, so the bytes may end in the middle of a line; the back end
    // puts the lines together.
    const QByteArray bytes = tcp_->readAll();
    flightgear_->telnetReceived({reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                 static_cast<std::size_t>(bytes.size())},
                                Clock::now());
}

}  // namespace kivo::simbridge

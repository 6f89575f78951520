/*
 * Plays the controller over one loopback UDP socket. start() binds it, announces the cards and
 * starts the timer; after that the event loop drives the object through timer ticks and arriving
 * datagrams, while the owner passes typed commands to command(). These paths share the card vector
 * in options_, so a new address or a changed silent flag shows in the next announce or alive round
 * without further steps.
 */
#include "tools/bussim/bus_simulator.h"

#include <QNetworkDatagram>

namespace kivo::bussim {

using namespace kivo::devices;

BusSimulator::BusSimulator(SimOptions options, std::function<void(const std::string&)> print)
    : options_(std::move(options)), print_(std::move(print)) {
    // The floor of 10 ms covers callers that fill SimOptions themselves; an interval of 0 would
    // fire on every pass of the event loop.
    alive_.setInterval(std::max(options_.aliveMs, 10));
    QObject::connect(&alive_, &QTimer::timeout, this, [this] { sendAlive(); });
    QObject::connect(&socket_, &QUdpSocket::readyRead, this, [this] { readPending(); });
}

std::string BusSimulator::describe(const SimCard& c) const {
    return "card " + std::to_string(c.address) + " kind " + std::to_string(c.kind) + " net " +
           std::to_string(c.net) + " signature " + std::to_string(c.signature) +
           (c.silent ? " (silent)" : "");
}

bool BusSimulator::start(std::string& error) {
    if (!socket_.bind(QHostAddress::LocalHost, options_.listenPort)) {
        error = "cannot listen on 127.0.0.1:" + std::to_string(options_.listenPort) + ": " +
                socket_.errorString().toStdString();
        return false;
    }
    // localPort() rather than listenPort: with port 0 the system picks a free one, and this line
    // tells which.
    print_("controller on 127.0.0.1:" + std::to_string(socket_.localPort()) +
           ", cards report to 127.0.0.1:" + std::to_string(options_.toPort));
    for (const SimCard& c : options_.cards)
        print_(describe(c));
    announceAll(0);
    alive_.start();
    // Printed last, when the socket is bound and the first announces are out, so a script can wait
    // for this line before it sends requests.
    print_("ready");
    return true;
}

void BusSimulator::send(const BusDatagram& d, quint16 port) {
    socket_.writeDatagram(reinterpret_cast<const char*>(d.data()), static_cast<qint64>(d.size()),
                          QHostAddress::LocalHost, port);
}

// extraPort is the port of whoever asked, 0 when nobody did. With toPort 50000, a request from
// 50010 sends each announce to both ports, and one from 50000 sends it once.
void BusSimulator::announceAll(quint16 extraPort) {
    for (const SimCard& c : options_.cards) {
        if (c.silent) continue;
        const BusDatagram d = encodeBusAnnounce(c.address, c.kind, c.net, c.signature);
        send(d, options_.toPort);
        if (extraPort != 0 && extraPort != options_.toPort) send(d, extraPort);
    }
}

// The silent flag is read on each tick, so silencing or waking a card needs no change to the
// timer.
void BusSimulator::sendAlive() {
    for (const SimCard& c : options_.cards) {
        if (!c.silent) send(encodeBusAlive(c.address, c.kind, c.net), options_.toPort);
    }
}

// Returns the first match, or nullptr. The pointer leads into options_.cards, which keeps its size
// after construction; adding cards later could leave such a pointer dangling.
SimCard* BusSimulator::find(std::uint16_t address) {
    for (SimCard& c : options_.cards) {
        if (c.address == address) return &c;
    }
    return nullptr;
}

void BusSimulator::readPending() {
    // One readyRead may stand for several datagrams, so the queue is emptied each time.
    while (socket_.hasPendingDatagrams()) {
        const QNetworkDatagram d = socket_.receiveDatagram();
        // Only local peers are served; anything else is not looked at.
        if (!d.senderAddress().isLoopback()) continue;
        const QByteArray bytes = d.data();
        const auto m =
            decodeBusDatagram(std::span(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                        static_cast<std::size_t>(bytes.size())));
        if (!m) {
            print_("dropped a datagram of " + std::to_string(bytes.size()) + " bytes");
            continue;
        }
        handle(*m, static_cast<quint16>(d.senderPort()));
    }
}

void BusSimulator::handle(const BusMessage& m, quint16 fromPort) {
    if (m.messageClass == kClassStart) {
        print_("request from port " + std::to_string(fromPort) + ": announcing the cards");
        announceAll(fromPort);
    } else if (m.messageClass == kClassSetAddress) {
        // The signature travels low byte first: data[3] = 0x34 and data[4] = 0x12 give 0x1234.
        const std::uint16_t signature = static_cast<std::uint16_t>(m.data[3] | (m.data[4] << 8));
        for (SimCard& c : options_.cards) {
            // Address, kind and signature must all match, since cards may share an address until
            // they are renumbered.
            if (c.address != m.address || c.kind != m.kind || c.signature != signature) continue;
            print_("set card " + std::to_string(c.address) + " kind " + std::to_string(c.kind) +
                   " to address " + std::to_string(m.data[2]) + " net " +
                   std::to_string(m.data[1]));
            // No announce follows from here: the sender sees the new values in the next alive
            // message, or when it asks for the cards again.
            c.address = m.data[2];
            c.net = m.data[1];
            return;
        }
        print_("set address for no such card: " + std::to_string(m.address) + " kind " +
               std::to_string(m.kind) + " signature " + std::to_string(signature));
    } else if (m.messageClass == kClassData) {
        const SimCard* c = find(m.address);
        print_("output " + std::to_string(m.address) + " kind " + std::to_string(m.kind) + ": " +
               hexBytes(m.data.data(), m.data.size()) +
               (c == nullptr || c->kind != m.kind ? " (no such card)" : ""));
    } else {
        print_("ignored a datagram of class " + std::to_string(m.messageClass));
    }
}

// An unknown card address is reported and still returns true; only Quit returns false, so a typing
// mistake does not end the simulator.
bool BusSimulator::command(const SimCommand& c) {
    using V = SimCommand::Verb;
    SimCard* card = nullptr;
    if (c.verb == V::Input || c.verb == V::Silent || c.verb == V::Wake) {
        card = find(c.address);
        if (card == nullptr) {
            print_("no card " + std::to_string(c.address));
            return true;
        }
    }
    switch (c.verb) {
        case V::Input:
            // Sent for a silent card as well: the flag holds back announces and alive messages,
            // not input.
            send(encodeBusCardData(card->address, card->kind, c.data), options_.toPort);
            print_("input " + std::to_string(card->address) + " kind " +
                   std::to_string(card->kind) + ": " + hexBytes(c.data.data(), c.data.size()));
            break;
        case V::Silent:
            card->silent = true;
            print_(describe(*card));
            break;
        case V::Wake:
            card->silent = false;
            // Announced at once instead of waiting for a request. A card that was not silent is
            // simply announced again.
            send(encodeBusAnnounce(card->address, card->kind, card->net, card->signature),
                 options_.toPort);
            print_(describe(*card));
            break;
        case V::Announce:
            announceAll(0);
            print_("announced");
            break;
        case V::List:
            for (const SimCard& s : options_.cards)
                print_(describe(s));
            break;
        case V::Help:
            print_(
                "commands: input ADDRESS b0 .. b7 | silent ADDRESS | wake ADDRESS | announce | "
                "list | quit");
            break;
        case V::Quit:
            return false;
        case V::Empty:
            break;
    }
    return true;
}

}  // namespace kivo::bussim

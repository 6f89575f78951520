// kivo_bussim's controller: plays the CAN bus controller on 127.0.0.1 for a set of simulated
// cards. It announces the cards to the runtime's receive port, reports them alive at a fixed
// period, announces them again when asked (start or refresh request), takes new addresses and
// nets from set-address datagrams, sends a card's input bytes on command and prints the output
// data it receives. Main thread only.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <QUdpSocket>
#include <functional>
#include <string>
#include <vector>

#include "devices/canbus/can_bus_codec.h"
#include "tools/bussim/sim_cards.h"

namespace kivo::bussim {

struct SimOptions {
    quint16 listenPort = 8300;  // the controller's port (CANBUS_PORT)
    quint16 toPort = 50000;     // the runtime's receive port (CANBUS_RPORT)
    int aliveMs = 1000;
    std::vector<SimCard> cards;
};

class BusSimulator : public QObject {
public:
    // print receives every line the simulator reports (standard output in the program).
    BusSimulator(SimOptions options, std::function<void(const std::string&)> print);

    // Binds 127.0.0.1:listenPort and announces the cards; false with a message when it cannot.
    bool start(std::string& error);
    // One command typed on standard input; false when it asks to quit.
    bool command(const SimCommand& c);

    const std::vector<SimCard>& cards() const { return options_.cards; }

private:
    void readPending();
    void handle(const devices::BusMessage& m, quint16 fromPort);
    void announceAll(quint16 extraPort);
    void sendAlive();
    void send(const devices::BusDatagram& d, quint16 port);
    SimCard* find(std::uint16_t address);
    std::string describe(const SimCard& c) const;

    SimOptions options_;
    std::function<void(const std::string&)> print_;
    QUdpSocket socket_;
    QTimer alive_;
};

}  // namespace kivo::bussim

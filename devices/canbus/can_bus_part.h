// The CAN bus link as a part of the runtime: the UDP endpoint on CANBUS_RPORT, the one-second bus
// timer and the "«CANBus» Module" status, around the socket-free link logic (tcbusctl).
//
// Initialise (after the card layer) opens the endpoint, shows "Enabled", sends the start request
// to CANBUS_HOST:CANBUS_PORT and starts the timer; it does nothing but show "Disabled" when
// CANBUS_DISABLE is YES or the card layer is off. Stop, exit and the window command
// "canbus.off" close the endpoint, stop the timer and remove every bus card.
//
// Only datagrams from the controller's address (CANBUS_HOST) are taken; others are dropped, with
// one log line per sending host (throttled).
//
// Lives on the main thread: received datagrams and the timer are handled there. Datagrams sent
// for the drivers from the tick thread are handed to the main thread, which writes them.
#pragma once

#include <QObject>
#include <QTimer>
#include <QUdpSocket>
#include <memory>

#include "core/log_text.h"
#include "devices/canbus/can_bus_link.h"
#include "runtime/runtime_part.h"

namespace kivo::canbus {

class CanBusPart : public QObject, public RuntimePart, private devices::BusDatagramSender {
public:
    // layer: the card layer's device layer (the part registered before this one).
    CanBusPart(devices::DeviceLayer& layer, LogSink* log);
    ~CanBusPart() override;

    std::string_view partName() const override { return "canbus"; }
    void initialise(RuntimeContext& ctx) override;
    void stop(RuntimeContext& ctx) override;
    void shutdown(RuntimeContext& ctx) override;
    void command(RuntimeContext& ctx, std::string_view name) override;

    devices::tcbusctl& controller() { return ctl_; }
    bool listening() const;

    static constexpr std::string_view kStatusKey = "canbus.status";

private:
    void sendDatagram(const devices::BusDatagram& datagram) override;
    void writeNow(const QByteArray& bytes);
    void readPending();
    void close();

    devices::tcbusctl ctl_;
    LogSink* log_;
    RefusalLog strangers_;
    std::unique_ptr<QUdpSocket> socket_;
    QTimer timer_;
    QHostAddress host_;
    quint16 port_ = 0;
};

}  // namespace kivo::canbus

// The runtime's link to the CAN bus controller: the controller object tcbusctl with its list of
// announced cards (tcbusDevice), the start request, the data sent for the drivers instead of a
// USB write, the handling of received datagrams (announce, alive, data) and the one-second
// time-out step. No sockets and no clock here: the datagrams leave through a BusDatagramSender
// and everySecond() is the clock, so the whole link runs in tests with fakes.
//
// Threads: start, stop, receive and everySecond run on the main thread and are the only code
// that changes the card list. sendData comes from the drivers, also on the 10 ms tick thread,
// always with the device lock held; it touches only the card it is given (an atomic last-seen)
// and the sender. A card's device records are destroyed (under the device lock) before the card
// leaves the list, so no driver can still be sending to a card that is being freed. The link
// takes no lock of its own, so it adds nothing to the device layer's lock order.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/log_text.h"
#include "devices/canbus/can_bus_codec.h"
#include "devices/device_layer.h"

namespace kivo {
class LogSink;
}

namespace kivo::devices {

class tcbusctl;

inline constexpr int kBusDeviceNumberBase = 5000;
// The most cards one bus holds: the link listens to one net, and the set-up command gives a card
// a one-byte address on its net. Announces beyond it are refused, so a flood of announces cannot
// grow the device list without end.
inline constexpr std::size_t kMaxBusCards = 256;

// One announced card.
struct tcbusDevice {
    std::uint16_t deviceNumber = 0;  // bus address + 5000
    std::uint8_t kindCode = 0;
    std::uint8_t net = 0;
    tcbusctl* owner = nullptr;
    std::atomic<int32_t> lastSeen{0};  // controller ticks at the last message to or from it
    std::array<std::uint8_t, 8> data{};

    std::uint16_t address() const {
        return static_cast<std::uint16_t>(deviceNumber - kBusDeviceNumberBase);
    }
};

// Where the link's datagrams go: the controller's host and port. Called from any thread; must
// not block.
class BusDatagramSender {
public:
    virtual ~BusDatagramSender() = default;
    virtual void sendDatagram(const BusDatagram& datagram) = 0;
};

struct CanBusConfig {
    int net = 0;      // CANBUS_NET
    int timeout = 5;  // CANBUS_TIMEOUT, seconds of silence
};

class tcbusctl : public BusDataSink {
public:
    // Registers itself as the layer's bus sink. log may be nullptr.
    tcbusctl(DeviceLayer& layer, LogSink* log);
    ~tcbusctl() override;
    tcbusctl(const tcbusctl&) = delete;
    tcbusctl& operator=(const tcbusctl&) = delete;

    // Sends the start request through `sender` and accepts datagrams from now on.
    void start(const CanBusConfig& config, BusDatagramSender& sender);
    // Removes every card (their device records first) and sends nothing more.
    void stop();
    bool running() const { return sender_.load() != nullptr; }

    // One received datagram (main thread). Anything malformed is dropped silently.
    void receive(std::span<const std::uint8_t> datagram);
    // The one-second step (main thread): advances the tick counter and drops silent cards.
    void everySecond();

    // BusDataSink: the eight report bytes for a card (any thread, device lock held).
    void sendData(tcbusDevice& device, std::span<const std::uint8_t> eightBytes) override;

    int32_t ticks() const { return ticks_.load(); }
    // The card list, main thread only.
    const std::vector<std::unique_ptr<tcbusDevice>>& cards() const { return cards_; }

private:
    tcbusDevice* findCard(std::uint16_t address, std::uint8_t kind);
    void announce(const BusMessage& m);
    void removeCard(std::size_t index, const char* why);
    void log(const std::string& line);

    DeviceLayer& layer_;
    LogSink* log_;
    // One line a minute about announces refused for a full bus; the rest are counted.
    LogThrottle refusals_{1, std::chrono::minutes(1)};
    CanBusConfig config_;
    std::atomic<BusDatagramSender*> sender_{nullptr};
    std::atomic<int32_t> ticks_{0};
    std::vector<std::unique_ptr<tcbusDevice>> cards_;
};

}  // namespace kivo::devices

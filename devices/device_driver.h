// The base of every card driver owned by a device record (c_exp here; c_key, c_ser, c_stp, c_rel
// and c_dcm with their c_ad later), and the services the device layer offers to drivers.
//
// Threads: drivers live on the main thread and are shared with the 10 ms tick thread; input
// reports come with the device lock held, the outputs with the variable lock, the tick and the
// poll with both (see device_layer.h).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/card_driver.h"

namespace kivo {
class Script;
}

namespace kivo::devices {

class c_device;

// The card emulator's outside library: the four calls of the master card emulator. A missing
// library is a CardEmulator that does nothing.
class CardEmulator {
public:
    virtual ~CardEmulator() = default;
    virtual void start() = 0;                        // dll_arranca
    virtual int input(int group) = 0;                // dll_entrada: bits 0 to 8 of a group
    virtual void output(int output, int value) = 0;  // dll_salida
    virtual void display(int digit, int code) = 0;   // dll_display
};

// What drivers reach outside their card: the transport of their output reports and the log.
class DriverServices {
public:
    virtual ~DriverServices() = default;
    // Sends one output report (byte 0 = report id 0): to a USB card with its output report
    // length, to a bus card its bytes 1 to 8. Never blocks.
    virtual void writeReport(c_device& device, std::span<const std::uint8_t> report) = 0;
    virtual void log(std::string_view line) = 0;
    // nullptr when no emulator library is present.
    virtual CardEmulator* emulator() = 0;
};

// What one step of the device tick or of the poll timer gets. script is nullptr while no script
// runs; the variable lock is held when it is not.
struct DriverStep {
    Script* script = nullptr;
    int32_t tickCount = 0;  // the device layer's 10 ms tick counter
    int divisorAd = 1;      // analogue scan on every n-th tick
};

class DeviceDriver : public CardDriver {
public:
    explicit DeviceDriver(c_device& owner) : owner_(owner) {}
    c_device& owner() const { return owner_; }

    // An input report of the card (data bytes after the report id), main thread.
    virtual void inputReport(std::span<const std::uint8_t> data) = 0;
    // The 10 ms tick: flushes and input scans, tick thread.
    virtual void tick(const DriverStep& step) = 0;
    // The poll timer: key rings and queues flushed there, main thread.
    virtual void poll(const DriverStep&) {}
    // The companion analogue driver (c_ad) of the auxiliary cards.
    virtual CardDriver* analogDriver() { return nullptr; }
    // After a script's bindings: stepper cards send their initial report.
    virtual void initialiseSteppers() {}

private:
    c_device& owner_;
};

}  // namespace kivo::devices

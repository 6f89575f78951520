// The card layer as a part of the runtime's lifecycle: Initialise starts the devices with the
// device lines of kivo.ini, the script loader finds drivers through cardDirectory(), the 10 ms
// tick runs the drivers' device steps and input scans, the poll timer drains the key rings, and
// Stop stops the devices (unlinking every variable that used them).
//
// Owned by the program's main(); lives on the main thread, tick() runs on the tick thread.
// The main window's "Devices" list is published through RuntimeContext::setDeviceList (one line
// per card, in list order) whenever it changes, and the device list generation as the status
// text "devices.generation".
#pragma once

#include <cstdint>
#include <memory>

#include "devices/card_emulator_library.h"
#include "devices/device_layer.h"
#include "runtime/runtime_part.h"

namespace kivo::devices {

class DevicesPart : public RuntimePart {
public:
    // hid may be nullptr (no USB access). seed starts the device list generation.
    DevicesPart(hid::HidBackend* hid, LogSink* log, std::uint32_t seed);

    std::string_view partName() const override { return "devices"; }
    void initialise(RuntimeContext& ctx) override;
    CardDirectory* cardDirectory() override;
    void scriptStarted(RuntimeContext& ctx, Script& script) override;
    void poll(RuntimeContext& ctx) override;
    void tick(Script& script) override;
    void stop(RuntimeContext& ctx) override;
    void shutdown(RuntimeContext& ctx) override;

    DeviceLayer& layer() { return layer_; }

    static constexpr std::string_view kGenerationKey = "devices.generation";

private:
    void publishList();

    void loadEmulator(RuntimeContext& ctx);

    std::unique_ptr<CardEmulatorLibrary> emulator_;  // before layer_: it outlives the drivers
    bool emulatorTried_ = false;
    DeviceLayer layer_;
    RuntimeContext* ctx_ = nullptr;
};

}  // namespace kivo::devices

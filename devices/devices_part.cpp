/*
 * Ties the device layer to the runtime's life cycle: start-up, script start, the periodic steps
 * and stopping are passed on to the layer, and its list changes are published through the runtime
 * context. The stored context pointer, set on initialising and cleared on shutdown, decides
 * whether publishing is possible.
 */
#include "devices/devices_part.h"

#include <algorithm>
#include <filesystem>

#include "core/script.h"
#include "runtime/settings.h"

namespace kivo::devices {

DevicesPart::DevicesPart(hid::HidBackend* hid, LogSink* log, std::uint32_t seed)
    : layer_(hid, log, seed) {
    layer_.setListChanged([this] { publishList(); });
}

void DevicesPart::publishList() {
    // Without a context, before initialising or after shutdown, list changes are dropped.
    if (ctx_ == nullptr) return;
    std::vector<std::string> lines = layer_.listLines();
    std::sort(lines.begin(), lines.end());  // the panel shows its lines sorted
    ctx_->setDeviceList(lines);
    ctx_->setStatusText(kGenerationKey, std::to_string(layer_.generation()));
}

void DevicesPart::loadEmulator(RuntimeContext& ctx) {
    if (emulatorTried_) return;
    // Set before the attempt, so a missing or unusable library is not tried again on a later
    // initialise.
    emulatorTried_ = true;
    const std::string path = ctx.programDirectory() + "/libkivodll.so";
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return;
    std::string error;
    emulator_ = CardEmulatorLibrary::open(path, error);
    if (emulator_ == nullptr) {
        ctx.log().log("Card emulator library " + path + " not used: " + error);
        return;
    }
    // The layer gets a plain pointer; the library object stays owned here.
    layer_.setEmulator(emulator_.get());
}

void DevicesPart::initialise(RuntimeContext& ctx) {
    // Stored first, so that list changes while the devices start can be published.
    ctx_ = &ctx;
    loadEmulator(ctx);
    const Settings& s = ctx.settings();
    layer_.configure(DeviceLayerConfig{s.zelcardDisable, s.deviceLines, s.divisorAd});
    layer_.startDevices();
}

CardDirectory* DevicesPart::cardDirectory() {
    // The table is built by now: bindings and removals refer to it from here on.
    if (ctx_ != nullptr) layer_.attachScript(ctx_->script());
    return &layer_;
}

void DevicesPart::scriptStarted(RuntimeContext&, Script& script) {
    layer_.attachScript(&script);
    layer_.setExpServicing(script.cardInputProcessing);
}

void DevicesPart::poll(RuntimeContext& ctx) {
    layer_.poll(ctx.script());
}

void DevicesPart::tick(Script& script) {
    layer_.tick(&script);
}

void DevicesPart::stop(RuntimeContext&) {
    // The script is detached last, because the layer needs its variable table to unlink variables
    // as drivers go.
    layer_.setExpServicing(false);
    layer_.stopDevices();
    layer_.attachScript(nullptr);
}

void DevicesPart::shutdown(RuntimeContext& ctx) {
    stop(ctx);
    // Cleared after the stop, so list changes during it are still published.
    ctx_ = nullptr;
}

}  // namespace kivo::devices

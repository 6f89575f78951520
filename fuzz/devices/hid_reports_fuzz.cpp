// libFuzzer target: HID input reports of every card kind decoded by the device layer's drivers,
// followed by the device tick and the input scans, and report descriptors read for their output
// report length. Input: one byte choosing the card kind, then reports, each a length byte and
// that many data bytes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/script.h"
#include "devices/c_device.h"
#include "devices/cards/c_exp.h"
#include "platform/hid/report_descriptor.h"

namespace {

using namespace kivo;
using namespace kivo::devices;

class NullServices : public DriverServices {
public:
    void writeReport(c_device&, std::span<const std::uint8_t>) override {}
    void log(std::string_view) override {}
    CardEmulator* emulator() override { return nullptr; }
};

constexpr int kTypes[] = {4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    static Script script;
    NullServices services;
    c_device record;
    const int type = kTypes[data[0] % std::size(kTypes)];
    record.deviceType = static_cast<std::uint16_t>(type);
    record.modules = static_cast<std::uint16_t>(1 + (data[0] >> 6));
    record.idx = 0;
    record.caps = capabilitiesFor(*cardKindByType(type), record.modules);
    c_exp card(record, services);
    card.bindSwitch(9, 0, *script.variable(1));
    card.bindSwitch(10, 1, *script.variable(2));
    card.bindEncoder(18, "2", 3, *script.variable(3));
    card.bindEncoder(27, "", 3, *script.variable(4));
    card.bindAnalog(2, 10, 128, 250, *script.variable(5));
    card.bindKeyVariable(*script.variable(6));

    std::size_t p = 1;
    int32_t tick = 0;
    while (p < size) {
        const std::size_t length = data[p];
        ++p;
        const std::size_t n = std::min<std::size_t>(length, size - p);
        card.inputReport(std::span<const std::uint8_t>(data + p, n));
        p += n;
        const DriverStep step{&script, ++tick, 1};
        card.tick(step);
        card.poll(step);
    }
    hid::outputReportLength(std::span<const std::uint8_t>(data, size));
    return 0;
}

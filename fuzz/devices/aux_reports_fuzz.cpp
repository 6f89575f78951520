// libFuzzer target: HID input reports of the auxiliary cards (keys, servos in both layouts,
// stepper, relays, DC motors) decoded by their drivers, mixed with output values, each followed
// by the 10 ms tick and the poll timer. Input: one byte choosing the card kind, then chunks of a
// length byte and that many data bytes; the first bytes of each chunk also serve as an output
// channel and value.
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/script.h"
#include "devices/cards/aux_drivers.h"
#include "devices/cards/c_ad.h"

namespace {

using namespace kivo;
using namespace kivo::devices;

class NullServices : public DriverServices {
public:
    void writeReport(c_device&, std::span<const std::uint8_t>) override {}
    void log(std::string_view) override {}
    CardEmulator* emulator() override { return nullptr; }
};

constexpr int kCodes[] = {1, 2, 3, 5, 6, 27};

int32_t word(const std::uint8_t* p, std::size_t n) {
    int32_t v = 0;
    for (std::size_t i = 0; i < n && i < 4; ++i)
        v = static_cast<int32_t>(static_cast<std::uint32_t>(v) << 8 | p[i]);
    return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    static Script script;
    NullServices services;
    c_device record;
    const CardKind* kind = cardKindByCode(kCodes[data[0] % std::size(kCodes)]);
    record.deviceType = static_cast<std::uint16_t>(recordedType(kind->deviceType));
    record.caps = capabilitiesFor(*kind, 1);
    record.isVirtual = (data[0] & 0x80) != 0 ? 1 : 0;
    record.driver = makeAuxDriver(kind->driver, record, services);
    DeviceDriver& card = *record.driver;
    record.analogDriver = card.analogDriver();
    card.bindKeyVariable(*script.variable(1));
    card.bindStepper(1, 1, 10, 200, 20);
    card.bindStepper(2, 0, 0, 0, 300);
    card.bindStepper(3, 0, 130, -7, 5);
    if (record.analogDriver != nullptr) {
        for (int ch = 0; ch <= 8; ++ch)
            record.analogDriver->bindAnalog(ch, 0, 0, 0, *script.variable(10 + ch));
    }
    card.initialiseSteppers();

    std::size_t p = 1;
    int32_t tick = 0;
    while (p < size) {
        const std::size_t length = data[p];
        ++p;
        const std::size_t n = std::min<std::size_t>(length, size - p);
        card.inputReport(std::span<const std::uint8_t>(data + p, n));
        if (n >= 1) {
            const int channel = static_cast<std::int8_t>(data[p]);
            const int32_t value = word(data + p + 1, n - 1);
            card.setUsbServo(channel, value, "");
            card.setStepperTarget(channel, value);
            card.setRelay(channel, value != 0);
            card.setDcMotor(channel, value);
            if (record.analogDriver != nullptr) {
                static_cast<c_ad*>(record.analogDriver)->setAnalogValue(channel, value);
            }
        }
        p += n;
        const DriverStep step{&script, ++tick, 1};
        card.tick(step);
        card.poll(step);
    }
    return 0;
}

#include "devices/cards/c_ser.h"

#include <algorithm>

#include "devices/c_device.h"
#include "devices/cards/servo_packing.h"

namespace kivo::devices {

namespace {

constexpr int32_t kMaxPosition = 1023;

}  // namespace

c_ser::c_ser(c_device& owner, DriverServices& services, int layout)
    : AuxDriver(owner, services),
      layout_(layout == 2 ? 2 : 1),
      ad_(std::make_unique<c_ad>(owner, owner.caps.analogInputs)) {}

int32_t c_ser::servoValue(int servo) const {
    return (servo >= 1 && servo <= kMaxServos) ? values_[static_cast<std::size_t>(servo)] : 0;
}

void c_ser::setServo(int servo, int position) {
    if (isVirtual()) {
        owner().sendToSessions(
            [&](int32_t s) { return peer_report::setServo(s, servo, position); });
        return;
    }
    dirty_ = true;
    if (servo < 1 || servo > kMaxServos) return;
    values_[static_cast<std::size_t>(servo)] = position;
    // Positions outside 0 to 1023 would spill into the neighbours' bits; they count as 0.
    const int32_t v = (position < 0 || position > kMaxPosition) ? 0 : position;
    if (layout_ == 1) {
        packLayout1(servo, v);
    } else {
        packLayout2(servo, v);
    }
}

// Bytes 1 to 6 hold the low bytes of 1023 - v; the two high bits of servos 1 to 4 share byte 7
// and those of servos 5 and 6 byte 8, servo 1 (and 5) in the top bits.
void c_ser::packLayout1(int servo, int32_t v) {
    if (servo > 6) return;
    const int32_t w = kMaxPosition - v;
    report_[static_cast<std::size_t>(servo)] = static_cast<std::uint8_t>(w & 0xFF);
    const std::size_t byte = servo <= 4 ? 7 : 8;
    const int shift = 6 - 2 * ((servo - 1) % 4);
    const auto mask = static_cast<std::uint8_t>(3u << shift);
    const auto high = static_cast<std::uint8_t>(((w >> 8) & 3) << shift);
    report_[byte] = static_cast<std::uint8_t>((report_[byte] & ~mask) | high);
}

// Byte 1 (the servo card's command byte) is 0: positions; bytes 2 to 19 as servo_packing.h says.
void c_ser::packLayout2(int servo, int32_t v) {
    report_[1] = 0;
    packSixteenServo(report_, servo, v);
}

void c_ser::inputReport(std::span<const std::uint8_t> data) {
    if (layout_ == 1) {
        // d0 to d3; a short report keeps the channels it does not carry.
        const std::size_t n = std::min<std::size_t>(data.size(), 4);
        for (std::size_t i = 0; i < n; ++i)
            ad_->setChannel(static_cast<int>(i + 1), data[i]);
        ad_->setChannel(5, 0);
    } else if (!data.empty() && data[0] == 0) {
        // Little-endian words (d1, d2) to (d13, d14); a short report keeps the missing channels.
        for (std::size_t ch = 1; ch <= 7; ++ch) {
            const std::size_t lo = 2 * ch - 1;
            if (lo + 1 >= data.size()) break;
            ad_->setChannel(static_cast<int>(ch), data[lo] | (data[lo + 1] << 8));
        }
    }
    ad_->markChanged();
}

void c_ser::tick(const DriverStep&) {
    if (!dirty_) return;
    send(report_);
    dirty_ = false;
}

}  // namespace kivo::devices

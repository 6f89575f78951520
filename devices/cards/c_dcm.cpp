/*
 * Keeps the value and the report byte of six motors and passes the card's analogue inputs to its
 * c_ad. Setting a motor tells the sessions at once but only marks the card dirty. The next tick
 * sends one report with all six bytes, so changes between two ticks share it.
 */
#include "devices/cards/c_dcm.h"

#include "devices/c_device.h"
#include "devices/cards/c_rel.h"

namespace kivo::devices {

namespace {

bool validMotor(int m) {
    return m >= 1 && m <= c_dcm::kMotors;
}

}  // namespace

c_dcm::c_dcm(c_device& owner, DriverServices& services)
    : AuxDriver(owner, services), ad_(std::make_unique<c_ad>(owner, owner.caps.analogInputs)) {}

int32_t c_dcm::motorValue(int motor) const {
    return validMotor(motor) ? values_[static_cast<std::size_t>(motor)] : 0;
}

std::uint8_t c_dcm::motorByte(int motor) const {
    return validMotor(motor) ? bytes_[static_cast<std::size_t>(motor)] : 0;
}

void c_dcm::setDcMotor(int motor, int32_t value) {
    // Wraps to signed 16 bits: 40000 becomes -25536, whose low byte is 64.
    const int32_t v = static_cast<std::int16_t>(static_cast<std::uint16_t>(value & 0xFFFF));
    owner().sendToSessions([&](int32_t s) { return peer_report::setDcMotor(s, motor, v); });
    if (isVirtual()) return;
    if (validMotor(motor)) {
        values_[static_cast<std::size_t>(motor)] = v;
        bytes_[static_cast<std::size_t>(motor)] = static_cast<std::uint8_t>(v & 0xFF);
    }
    dirty_ = true;
}

void c_dcm::inputReport(std::span<const std::uint8_t> data) {
    decodeFiveChannels(*ad_, data);
}

void c_dcm::tick(const DriverStep&) {
    if (!dirty_) return;
    // Byte 0 and the bytes behind the motors stay 0.
    std::array<std::uint8_t, 9> report{};
    for (int m = 1; m <= kMotors; ++m)
        report[static_cast<std::size_t>(m)] = bytes_[static_cast<std::size_t>(m)];
    send(report);
    dirty_ = false;
}

}  // namespace kivo::devices

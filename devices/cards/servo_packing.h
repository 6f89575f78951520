// How the 16-servo card (kind code 27) takes sixteen values of 0 to 1023 in one report: each value
// v becomes w = v div 2 (9 bits); report byte 3 + s holds the low 8 bits of servo s's w (bytes 4
// to 19), and bit 8 goes to byte 2 bit s - 1 for servos 1 to 8 and to byte 3 bit s - 9 for servos
// 9 to 16. A value outside 0 to 1023 would spill into its neighbours' bits, so it counts as 0.
// The runtime's position report (c_ser) and servodesk's position and limit commands share it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kivo::devices {

inline constexpr int kSixteenServos = 16;
inline constexpr int32_t kMaxServoPosition = 1023;

// Packs servo `servo` (1 to 16; other numbers change nothing) into `report` (byte 0 the report
// id, at least 20 bytes).
inline void packSixteenServo(std::span<std::uint8_t> report, int servo, int32_t value) {
    if (servo < 1 || servo > kSixteenServos || report.size() < 20) return;
    const int32_t v = (value < 0 || value > kMaxServoPosition) ? 0 : value;
    const int32_t w = v / 2;
    report[static_cast<std::size_t>(3 + servo)] = static_cast<std::uint8_t>(w & 0xFF);
    const std::size_t byte = servo <= 8 ? 2 : 3;
    const auto bit = static_cast<std::uint8_t>(1u << ((servo - 1) % 8));
    if ((w & 0x100) != 0) {
        report[byte] = static_cast<std::uint8_t>(report[byte] | bit);
    } else {
        report[byte] = static_cast<std::uint8_t>(report[byte] & ~bit);
    }
}

// The value servo `servo` (1 to 16) has in a packed report: w x 2, 0 to 1022.
inline int32_t unpackSixteenServo(std::span<const std::uint8_t> report, int servo) {
    if (servo < 1 || servo > kSixteenServos || report.size() < 20) return 0;
    const std::size_t byte = servo <= 8 ? 2 : 3;
    const int high = (report[byte] >> ((servo - 1) % 8)) & 1;
    return (report[static_cast<std::size_t>(3 + servo)] + 256 * high) * 2;
}

}  // namespace kivo::devices

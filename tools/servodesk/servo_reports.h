// The 16-servo card's set-up commands and its limit replies, on bytes.
//
// Commands (byte 0 = report id 0, byte 1 = the command, bytes that a command does not use are 0):
//   0 positions, 1 minimum limits, 2 maximum limits: sixteen values packed as the position report
//     (devices/cards/servo_packing.h) in bytes 2 to 19;
//   3 read limits, 4 (sent before each read), 5 store limits: nothing more;
//   6 reverse mask: byte 2 = mask bits 0 to 7, byte 3 = bits 8 to 15 (bit s - 1 = servo s).
// Replies (data bytes d0, d1, ... after the report id): d0 = 1 minimums of servos 1 to 8, 2
// minimums of 9 to 16, 3 maximums of 1 to 8, 4 maximums of 9 to 16; d1 bit k holds bit 8 of the
// (k + 1)-th value, d2 to d9 the low 8 bits, each value is (low + 256 x bit) x 2; reply 1 also
// carries the reverse mask in d10 (low byte) and d11. The card's ordinary input report (its
// analogue channels) has d0 = 0.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace kivo::servodesk {

inline constexpr int kServos = 16;
inline constexpr std::size_t kReportSize = 21;  // report id and bytes 1 to 20
using Report = std::array<std::uint8_t, kReportSize>;
using ServoValues = std::array<int32_t, kServos>;  // servo s at index s - 1

enum class Command : std::uint8_t {
    Positions = 0,
    Minimums = 1,
    Maximums = 2,
    ReadLimits = 3,
    BeforeRead = 4,
    StoreLimits = 5,
    ReverseMask = 6,
};

// Commands 0, 1 and 2 with their sixteen values.
Report valuesReport(Command command, const ServoValues& values);
// Commands 3, 4 and 5.
Report plainReport(Command command);
// Command 6.
Report reverseMaskReport(std::uint16_t mask);

// The sixteen values of a command 0, 1 or 2 report (as the card reads them: value div 2 x 2).
ServoValues valuesOf(std::span<const std::uint8_t> report);

// Replies are at most this long (hidraw reads one report of at most 64 data bytes).
inline constexpr std::size_t kMaxReplySize = 64;

struct LimitReply {
    int kind = 0;           // 1 to 4
    int firstServo = 0;     // 1 or 9
    bool maximums = false;  // replies 3 and 4
    std::array<int32_t, 8> values{};
    std::optional<std::uint16_t> reverseMask;  // reply 1 only
};

struct DecodedReply {
    enum class Status {
        Limits,    // a limit reply
        Analogue,  // the card's ordinary report (d0 = 0): not for servodesk
        Short,     // too few bytes for its kind
        Long,      // more than kMaxReplySize bytes
        Unknown,   // d0 names no reply
    };
    Status status = Status::Unknown;
    LimitReply reply;  // meaningful for Limits
};
DecodedReply decodeReply(std::span<const std::uint8_t> data);

// A reply as the card sends it (data bytes after the report id, 20 bytes): kind 1 to 4, the eight
// values of its servos, and for kind 1 the reverse mask.
std::array<std::uint8_t, 20> encodeReply(int kind, std::span<const int32_t, 8> values,
                                         std::uint16_t reverseMask);

// The mask of sixteen reverse flags (bit s - 1 = servo s).
std::uint16_t reverseMaskOf(const std::array<bool, kServos>& reversed);

}  // namespace kivo::servodesk

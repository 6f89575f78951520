// Conversions between a script value (signed 32-bit) and the bytes of a simulator offset, by
// the offset's length: 1 and 2 bytes as unsigned or (type "1") signed integers, 4 bytes as a
// 32-bit integer, 8 bytes as a double scaled by 10 to the power of the decimals. Offsets are
// little-endian.
#pragma once

#include <array>
#include <cstdint>

namespace kivo::sim {

inline constexpr bool isSupportedLength(std::int32_t length) {
    return length == 1 || length == 2 || length == 4 || length == 8;
}

// Bytes written for `value`: 1 byte the low 8 bits, 2 bytes the low 16 bits, 4 bytes the value,
// 8 bytes the double value / 10^decimals. Only the first `length` bytes are meaningful.
std::array<std::uint8_t, 8> toSimulatorBytes(std::int32_t value, std::int32_t length,
                                             std::int32_t decimals);

// The value read from `bytes`: 1 byte 0..255 or -128..127 when signed; 2 bytes 0..65535 or
// -32768..32767; 4 bytes the 32-bit value; 8 bytes the double * 10^decimals rounded to the
// nearest integer (ties to even), keeping the low 32 bits. A double that is not finite gives 0
// (the conversion of a NaN or an infinity to an integer has no value).
std::int32_t fromSimulatorBytes(const std::uint8_t* bytes, std::int32_t length, bool isSigned,
                                std::int32_t decimals);

}  // namespace kivo::sim

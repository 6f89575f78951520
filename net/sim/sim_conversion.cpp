/*
 * Converts a signed 32-bit value to offset bytes and back, with the length choosing the form.
 * Integers are taken apart and joined by shifts, while 8-byte values are copied as doubles and
 * scaled by powerOfTen(), divided on the way out and multiplied on the way in.
 */
#include "net/sim/sim_conversion.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace kivo::sim {

namespace {

static_assert(std::endian::native == std::endian::little, "offsets hold little-endian doubles");

// Powers of ten up to 10^22 are exact doubles; beyond, pow is as good as anything.
double powerOfTen(std::int32_t decimals) {
    static constexpr double kExact[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    // Negative decimals must not index the table; they go to pow, so -2 gives about 0.01.
    if (decimals >= 0 && decimals <= 22) return kExact[decimals];
    return std::pow(10.0, decimals);
}

}  // namespace

std::array<std::uint8_t, 8> toSimulatorBytes(std::int32_t value, std::int32_t length,
                                             std::int32_t decimals) {
    std::array<std::uint8_t, 8> out{};
    if (length == 8) {
        // The value 12345 with 2 decimals becomes 123.45.
        double d = static_cast<double>(value) / powerOfTen(decimals);
        std::memcpy(out.data(), &d, 8);
        return out;
    }
    // All four bytes are filled for any length but 8, and the caller's length does the cutting:
    // 70000 sent as 2 bytes arrives as 4464.
    auto u = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i)
        out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(u >> (8 * i));
    return out;
}

std::int32_t fromSimulatorBytes(const std::uint8_t* bytes, std::int32_t length, bool isSigned,
                                std::int32_t decimals) {
    switch (length) {
        case 1:
            // The byte 0xFF gives -1 when signed and 255 otherwise.
            return isSigned ? static_cast<std::int32_t>(static_cast<std::int8_t>(bytes[0]))
                            : static_cast<std::int32_t>(bytes[0]);
        case 2: {
            auto u = static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
            return isSigned ? static_cast<std::int32_t>(static_cast<std::int16_t>(u))
                            : static_cast<std::int32_t>(u);
        }
        case 4: {
            std::uint32_t u = 0;
            for (int i = 3; i >= 0; --i)
                u = (u << 8) | bytes[i];
            return static_cast<std::int32_t>(u);
        }
        case 8: {
            double d = 0;
            std::memcpy(&d, bytes, 8);
            // nearbyint rounds in the default mode, to nearest with ties to even.
            double r = std::nearbyint(d * powerOfTen(decimals));
            // Also catches a finite double whose scaling overflowed to infinity.
            if (!std::isfinite(r)) return 0;
            // Low 32 bits of the integer: reduce modulo 2^32 first so the conversion is defined
            // for any magnitude.
            double m = std::fmod(r, 4294967296.0);
            // fmod keeps the sign of its first operand, and converting a negative double to
            // unsigned is undefined. So -1 becomes 4294967295 here and ends as -1 again, while
            // 5000000000 ends as 705032704.
            if (m < 0) m += 4294967296.0;
            return static_cast<std::int32_t>(static_cast<std::uint32_t>(m));
        }
        default:
            return 0;
    }
}

}  // namespace kivo::sim

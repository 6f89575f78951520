/*
 * Converts between simulator values and offset bits in both directions. toOffsetBits() applies
 * scale and bias, then stores the result with storeNumber() or, for digit codes, toNibbles().
 * toSimValue() masks the word, reads it with readNumber() or fromNibbles(), and undoes bias and
 * scale in reverse order. The functions share no state, and a value that cannot be represented
 * comes back as nullopt, so the caller decides what to keep.
 */
#include "net/simbridge/item_format.h"

#include <bit>
#include <cmath>
#include <limits>

namespace kivo::simbridge {

namespace {

// Plain values of the offset's type: what the encodings store and read.
std::uint64_t storeNumber(OffsetType type, double x) {
    if (x == 0) x = 0;  // -0 becomes +0, so a sign of zero never counts as a change
    switch (type) {
        // The 32 float bits are widened with zeros, so nothing is set outside the item's mask.
        case OffsetType::F32:
            return std::bit_cast<std::uint32_t>(static_cast<float>(x));
        case OffsetType::F64:
            return std::bit_cast<std::uint64_t>(x);
        default:
            break;
    }
    const int bits = 8 * typeSize(type);
    // Limits of the integer type: S16 gives -32768 to 32767, U8 gives 0 to 255.
    const double low = isSignedType(type) ? -std::ldexp(1.0, bits - 1) : 0.0;
    const double high =
        isSignedType(type) ? std::ldexp(1.0, bits - 1) - 1 : std::ldexp(1.0, bits) - 1;
    // Rounding comes before clamping: for U8, 255.5 rounds to 256 and is then cut to 255.
    const double r = std::fmin(std::fmax(std::nearbyint(x), low), high);
    const std::uint64_t mask = bits == 64 ? ~0ULL : (1ULL << bits) - 1;
    // Going through int64 keeps negative numbers defined, and the mask cuts the result to the
    // type's width: -1 as S16 becomes 0xFFFF.
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(r)) & mask;
}

// The cast to the narrow type restores the sign: 0xFFFF reads as -1 for S16 and as 65535 for U16.
double readNumber(OffsetType type, std::uint64_t word) {
    switch (type) {
        case OffsetType::U8:
            return static_cast<std::uint8_t>(word);
        case OffsetType::S8:
            return static_cast<std::int8_t>(word);
        case OffsetType::U16:
            return static_cast<std::uint16_t>(word);
        case OffsetType::S16:
            return static_cast<std::int16_t>(word);
        case OffsetType::U32:
            return static_cast<std::uint32_t>(word);
        case OffsetType::S32:
            return static_cast<std::int32_t>(word);
        case OffsetType::F32:
            return std::bit_cast<float>(static_cast<std::uint32_t>(word));
        case OffsetType::F64:
            return std::bit_cast<double>(word);
    }
    return 0;
}

// Decimal digits of n, one per nibble; every digit must be at most maxDigit.
std::optional<std::uint64_t> toNibbles(std::int64_t n, int nibbles, int maxDigit) {
    if (n < 0) return std::nullopt;
    std::uint64_t out = 0;
    // Works from the lowest digit up: 345 places 5, then 4 shifted by 4, then 3 shifted by 8,
    // giving 0x345. Nibbles left over stay zero.
    for (int i = 0; i < nibbles; ++i, n /= 10) {
        const int digit = static_cast<int>(n % 10);
        if (digit > maxDigit) return std::nullopt;
        out |= static_cast<std::uint64_t>(digit) << (4 * i);
    }
    if (n != 0) return std::nullopt;  // more digits than nibbles
    return out;
}

std::optional<std::int64_t> fromNibbles(std::uint64_t word, int nibbles, int maxDigit) {
    std::int64_t n = 0;
    // Starts at the highest nibble, so 0x1852 builds 1, 18, 185, 1852. One digit above maxDigit
    // rejects the whole word.
    for (int i = nibbles - 1; i >= 0; --i) {
        const int digit = static_cast<int>((word >> (4 * i)) & 0xF);
        if (digit > maxDigit) return std::nullopt;
        n = n * 10 + digit;
    }
    return n;
}

// The sign does not matter: -0.7 is on, 0.4 is off.
bool isOn(double x) {
    return std::fabs(x) >= 0.5;
}

}  // namespace

int typeSize(OffsetType type) {
    switch (type) {
        case OffsetType::U8:
        case OffsetType::S8:
            return 1;
        case OffsetType::U16:
        case OffsetType::S16:
            return 2;
        case OffsetType::U32:
        case OffsetType::S32:
        case OffsetType::F32:
            return 4;
        case OffsetType::F64:
            return 8;
    }
    return 4;
}

bool isIntegerType(OffsetType type) {
    return type != OffsetType::F32 && type != OffsetType::F64;
}

bool isSignedType(OffsetType type) {
    return type == OffsetType::S8 || type == OffsetType::S16 || type == OffsetType::S32;
}

std::optional<OffsetType> offsetTypeFromName(std::string_view name) {
    static constexpr std::pair<std::string_view, OffsetType> kNames[] = {
        {"u8", OffsetType::U8},   {"s8", OffsetType::S8},   {"u16", OffsetType::U16},
        {"s16", OffsetType::S16}, {"u32", OffsetType::U32}, {"s32", OffsetType::S32},
        {"f32", OffsetType::F32}, {"f64", OffsetType::F64},
    };
    for (const auto& [text, type] : kNames)
        if (name == text) return type;
    return std::nullopt;
}

// Writes bit only for a valid bit name; for the other results the caller's value stays untouched.
std::optional<Encoding> encodingFromName(std::string_view name, int& bit) {
    if (name == "none" || name == "-") return Encoding::None;
    if (name == "bcd") return Encoding::Bcd;
    if (name == "bool") return Encoding::Bool;
    if (name == "freq-bcd") return Encoding::FreqBcd;
    if (name == "squawk-bcd") return Encoding::SquawkBcd;
    // One or two digits may follow "bit", so n stays below 100: "bit7" gives 7, while "bit64" is
    // refused below.
    if (name.starts_with("bit") && name.size() > 3 && name.size() <= 5) {
        int n = 0;
        for (char c : name.substr(3)) {
            if (c < '0' || c > '9') return std::nullopt;
            n = n * 10 + (c - '0');
        }
        if (n > 63) return std::nullopt;
        bit = n;
        return Encoding::Bit;
    }
    return std::nullopt;
}

// Bit 3 gives 0x8 and a plain S16 gives 0xFFFF. Eight bytes are a case of their own because
// shifting by 64 is undefined. format.bit must lie in 0 to 63.
std::uint64_t itemMask(const ItemFormat& format) {
    if (format.encoding == Encoding::Bit) return 1ULL << format.bit;
    const int bytes = typeSize(format.type);
    return bytes == 8 ? ~0ULL : (1ULL << (8 * bytes)) - 1;
}

std::optional<std::uint64_t> toOffsetBits(const ItemFormat& format, double simValue) {
    const double x = simValue * format.scale + format.bias;
    // Infinity and NaN stop here, before the conversions to integers below.
    if (!std::isfinite(x)) return std::nullopt;
    // Two digits fit in a byte, so a two-byte type holds four.
    const int nibbles = 2 * typeSize(format.type);
    switch (format.encoding) {
        case Encoding::None:
            return storeNumber(format.type, x);
        case Encoding::Bool:
            // Stored through the type, so an F32 offset receives the bits of 1.0 and not the
            // integer 1.
            return storeNumber(format.type, isOn(x) ? 1.0 : 0.0);
        case Encoding::Bit:
            return isOn(x) ? itemMask(format) : 0;
        case Encoding::Bcd:
            // The cap keeps a huge positive number within int64. It still has 16 digits, too many
            // for a type of four bytes or fewer, so it is refused and not shortened.
            return toNibbles(static_cast<std::int64_t>(std::nearbyint(std::fmin(x, 1e15))), nibbles,
                             9);
        case Encoding::SquawkBcd:
            return toNibbles(static_cast<std::int64_t>(std::nearbyint(std::fmin(x, 1e15))), nibbles,
                             7);
        case Encoding::FreqBcd: {
            // kHz above 100 MHz; a channel off the 25 kHz raster (an 8.33 kHz channel such as
            // 118.505 or 118.515) does not fit four digits and is written as the 25 kHz channel
            // of its block (118.500). The last digit 2 or 7 stands for x.x25 and x.x75.
            if (x < 100 || x >= 200) return std::nullopt;
            // 118.525 gives 18525; rounding removes the binary error of the subtraction.
            const auto kHz = static_cast<std::int64_t>(std::nearbyint((x - 100) * 1000));
            // A value just below 200, such as 199.9996, rounds up to 100000.
            if (kHz > 99999) return std::nullopt;
            // 18525 is on the raster and becomes 1852, stored as 0x1852; 18505 drops to 18500 and
            // becomes 1850.
            return toNibbles((kHz - kHz % 25) / 10, 4, 9);
        }
    }
    return std::nullopt;
}

std::optional<double> toSimValue(const ItemFormat& format, std::uint64_t word) {
    // Clears the bits of other items in a shared word, so the Bit case only has to test for
    // nonzero.
    word &= itemMask(format);
    const int nibbles = 2 * typeSize(format.type);
    double x = 0;
    switch (format.encoding) {
        case Encoding::None:
            x = readNumber(format.type, word);
            if (!std::isfinite(x)) return std::nullopt;
            break;
        case Encoding::Bool:
            x = readNumber(format.type, word) != 0 ? 1 : 0;
            break;
        case Encoding::Bit:
            x = word != 0 ? 1 : 0;
            break;
        case Encoding::Bcd:
        case Encoding::SquawkBcd: {
            auto n = fromNibbles(word, nibbles, format.encoding == Encoding::Bcd ? 9 : 7);
            if (!n) return std::nullopt;
            x = static_cast<double>(*n);
            break;
        }
        case Encoding::FreqBcd: {
            auto n = fromNibbles(word, 4, 9);
            if (!n) return std::nullopt;
            const std::int64_t last = *n % 10;
            // Puts back the 5 kHz that the four digits cannot show: 1852 ends in 2, so 18520
            // becomes 18525 and x becomes 118.525.
            const std::int64_t kHz = *n * 10 + (last == 2 || last == 7 ? 5 : 0);
            x = 100 + static_cast<double>(kHz) / 1000;
            break;
        }
    }
    double sim = (x - format.bias) / format.scale;
    // Also catches a scale of 0, where the division gives infinity or NaN.
    if (!std::isfinite(sim)) return std::nullopt;
    // Zero divided by a negative scale would give -0.
    return sim == 0 ? 0.0 : sim;
}

}  // namespace kivo::simbridge

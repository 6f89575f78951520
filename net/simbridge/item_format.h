// How one mapped item turns a simulator value into the bytes of its offset and back: the
// offset's type (u8 ... f64), the scale and offset of the linear conversion (offset value =
// simulator value x scale + offset), and the encoding (none, bcd, bool, freq-bcd, squawk-bcd,
// or one bit of a shared flags word). Plain functions on values; no I/O.
//
// Offset bytes are handled as the low bytes of a little-endian 64-bit word; an item owns the
// bits of `itemMask` (all bytes of its type, or its one bit), so several bit items can share
// the word of one offset.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace kivo::simbridge {

enum class OffsetType { U8, S8, U16, S16, U32, S32, F32, F64 };

enum class Encoding {
    None,       // the number itself, rounded (ties to even) and clamped for integer types
    Bcd,        // decimal digits, one per 4-bit nibble (0345 for 345)
    Bool,       // 1 when the value is 0.5 or more away from 0, else 0
    FreqBcd,    // a radio frequency in MHz as four digits without the leading 1 (118.525 -> 0x1852)
    SquawkBcd,  // a transponder code of four digits 0 to 7 (7000 -> 0x7000)
    Bit,        // one bit of a flags word (lights), set like Bool
};

struct ItemFormat {
    OffsetType type = OffsetType::S32;
    Encoding encoding = Encoding::None;
    int bit = 0;  // Encoding::Bit: 0 is the lowest bit
    double scale = 1;
    double bias = 0;  // the mapping file's "offset" column
};

int typeSize(OffsetType type);
bool isIntegerType(OffsetType type);
bool isSignedType(OffsetType type);
std::optional<OffsetType> offsetTypeFromName(std::string_view name);
std::optional<Encoding> encodingFromName(std::string_view name, int& bit);

// The bits of the offset word that belong to the item.
std::uint64_t itemMask(const ItemFormat& format);

// The offset bits for a simulator value (only bits of itemMask set), or nothing when the value
// has no offset form: not finite, a BCD number outside its digits, a transponder digit above 7,
// a frequency outside 100 to 199.995 MHz. -0 is stored as 0.
std::optional<std::uint64_t> toOffsetBits(const ItemFormat& format, double simValue);

// The simulator value that the item's bits of `word` stand for, or nothing when they are no
// value of the encoding (a BCD nibble above 9, a float that is not finite). Never -0.
std::optional<double> toSimValue(const ItemFormat& format, std::uint64_t word);

}  // namespace kivo::simbridge

/*
 * Maps the outputs, digits and input reports of the panel cards to bytes and bits, driven by
 * tables instead of a class per panel. For output, a lookup turns a device type and a number into
 * a bank, byte and mask, and writeDigit uses such a target to change the image. For input,
 * decodePanelReport picks the decoder of the type, which reads through Reader and writes through
 * Out. Nothing is kept between calls; the caller owns the banks and the decoded result.
 */
#include "devices/cards/exp_tables.h"

#include <cstddef>

namespace kivo::devices::exp {

namespace {

// Packs device types into a mask with one bit each, so that one row can serve several panels:
// types 5 and 15 give 0x8020. Only types 0 to 31 fit; in the constexpr tables a larger one does
// not compile.
constexpr std::uint32_t types(std::initializer_list<int> list) {
    std::uint32_t m = 0;
    for (int t : list)
        m |= 1u << t;
    return m;
}

constexpr bool hasType(std::uint32_t mask, int type) {
    // The range test comes first because shifting by 32 or more is undefined; types such as 90 or
    // 192 therefore match no row.
    return type >= 0 && type < 32 && (mask & (1u << type)) != 0;
}

// A run of outputs from..to on consecutive bits starting at (bank, byte, bit); nibble rows name
// one output each.
struct OutputRow {
    // Panels that share this row, as a mask made by types().
    std::uint32_t types;
    int from, to;
    int bank, byte, bit;
    std::uint8_t nibble;  // 0 for bit rows, else 0x0F or 0xF0
    // Handed unchanged to the caller in OutputTarget; nothing here acts on them.
    std::uint8_t flags;
};

constexpr std::uint8_t LO = 0x0F;
constexpr std::uint8_t HI = 0xF0;

// clang-format off
constexpr OutputRow kOutputRows[] = {
    // Autopilot panel A (5) and B (15)
    {types({5}),      20, 20, 0, 6, 7, 0, kKeepLowNibbleAndBit7},
    {types({15}),     20, 20, 0, 7, 4, 0, kAllBanks},
    {types({5, 15}),  21, 21, 2, 2, 1, 0, 0},
    {types({5, 15}),  22, 22, 2, 1, 7, 0, 0},
    {types({5, 15}),  23, 23, 2, 2, 2, 0, 0},
    {types({5, 15}),  24, 24, 2, 2, 4, 0, 0},
    {types({5, 15}),  25, 25, 2, 2, 3, 0, 0},
    {types({5, 15}),  26, 26, 2, 2, 5, 0, 0},
    {types({5, 15}),  27, 27, 2, 1, 0, 0, 0},
    {types({5, 15}),  28, 28, 2, 2, 7, 0, 0},
    {types({5, 15}),  29, 29, 2, 2, 6, 0, 0},
    {types({5, 15}),  30, 30, 2, 1, 1, 0, 0},
    {types({5, 15}),  31, 31, 2, 1, 2, 0, 0},
    {types({5, 15}),  32, 32, 2, 1, 4, 0, 0},
    {types({5, 15}),  33, 33, 2, 1, 3, 0, 0},
    {types({5, 15}),  34, 34, 2, 1, 6, 0, 0},
    {types({5, 15}),  35, 35, 2, 1, 5, 0, 0},
    {types({15}),     36, 36, 2, 2, 0, 0, 0},
    {types({15}),     37, 37, 2, 3, 0, 0, 0},
    // COM, NAV (8, 9) and ADF (10) radio panels
    {types({8, 9, 10}), 20, 20, 0, 7, 0, LO, 0},
    {types({8, 9, 10}), 21, 21, 0, 7, 0, HI, 0},
    {types({10}),     22, 25, 0, 6, 0, 0, 0},
    // Transponder panel (11)
    {types({11}),     20, 20, 0, 7, 2, 0, 0},
    {types({11}),     21, 21, 0, 7, 0, 0, 0},
    {types({11}),     22, 22, 0, 7, 1, 0, 0},
    {types({11}),     23, 23, 0, 1, 0, 0, 0},
    // Radio management panel (12)
    {types({12}),     20, 23, 0, 7, 0, 0, kCopyByte7ToBank1},
    {types({12}),     24, 31, 1, 1, 0, 0, kCopyByte7ToBank1},
    // Keyboard display unit (13), motor and servo card (14)
    {types({13}),      0,  9, 0, 1, 0, 0, 0},
    {types({14}),      0,  7, 0, 10, 0, 0, 0},
    // Clock panel A (16)
    {types({16}),     20, 20, 0, 6, 6, 0, 0},
    {types({16}),     21, 21, 0, 6, 7, 0, 0},
    {types({16}),     22, 22, 0, 6, 5, 0, 0},
    // Audio panel (18), fire panel (19), clock panel B (21)
    {types({18}),      0, 23, 0, 1, 0, 0, 0},
    {types({19}),      0, 15, 0, 1, 0, 0, 0},
    {types({21}),     20, 23, 0, 8, 4, 0, 0},
};

// A run of digits from..to on consecutive nibbles (low nibble first) starting at (bank, byte,
// high?); whole-byte rows put one digit in each byte.
struct DigitRow {
    std::uint32_t types;
    int from, to;
    int bank, byte;
    // The first digit goes into the high nibble of the first byte, and the next one into the low
    // nibble of the byte after it.
    bool startHigh;
    bool wholeByte;
};

constexpr DigitRow kDigitRows[] = {
    {types({5, 15}),     0,  8, 0, 1, false, false},
    {types({5, 15}),     9, 11, 1, 1, false, false},
    {types({5, 15}),    12, 13, 0, 5, true,  false},
    {types({5, 15}),    14, 18, 1, 4, false, false},
    {types({5, 15}),    19, 21, 1, 2, true,  false},
    {types({15}),       22, 22, 0, 6, true,  false},
    {types({8, 9, 12}),  0, 11, 0, 1, false, false},
    {types({10}),        0,  9, 0, 1, false, false},
    {types({11}),        0,  4, 0, 2, false, true},
    {types({16}),        0,  7, 0, 1, false, false},
    {types({21}),        0, 13, 0, 1, false, false},
};
// clang-format on

// Reads the data bytes of a panel report; "inv" is 255 - byte.
struct Reader {
    // Neither at nor inv checks the index, so each decoder asks has first. A short report then
    // leaves out the groups or channels it does not carry.
    std::span<const std::uint8_t> d;
    bool has(std::size_t i) const { return i < d.size(); }
    int at(std::size_t i) const { return d[i]; }
    int inv(std::size_t i) const { return 255 - d[i]; }
};

struct Out {
    PanelInput& p;
    void group(int g, int value) {
        // The mask keeps a group to one byte even when a decoder's subtraction goes below zero: 7
        // - 9 is stored as 254.
        p.groups[static_cast<std::size_t>(g)] = value & 0xFF;
        // The valid bit tells a group that was decoded from one that merely holds its initial
        // value; group 2 sets 0x04.
        p.groupValid = static_cast<std::uint8_t>(p.groupValid | (1u << g));
    }
    void analog(int ch, int value) {
        p.analog[static_cast<std::size_t>(ch)] = value;
        p.analogValid = static_cast<std::uint16_t>(p.analogValid | (1u << ch));
    }
};

// Autopilot panel A and radio panels share the first three groups.
void decodeAutopilotLike(const Reader& r, Out& o) {
    if (r.has(0)) o.group(0, r.inv(0));
    // The XOR undoes the inversion of bits 5 and 7, so those two keep the level of the report
    // while the other six are inverted.
    if (r.has(1)) o.group(1, r.inv(1) ^ 0xA0);
    if (r.has(2)) o.group(2, r.inv(2));
}

void decode5(const Reader& r, Out& o) {
    decodeAutopilotLike(r, o);
    // Bit 7 of the report is dropped and always reads 1 in the group; bit 6 keeps its level and
    // bits 0 to 5 are inverted. A byte of 0 gives 0xBF.
    if (r.has(3)) o.group(3, (255 - (r.at(3) & 0x7F)) ^ 0x40);
}
void decode6(const Reader& r, Out& o) {
    // Channels 3 and 4 are crossed: channel 3 comes from d3 and channel 4 from d2. Index 0 is a
    // filler because channels count from 1.
    constexpr int byteOf[] = {0, 0, 1, 3, 2, 4};  // channel 1 to 5
    for (int ch = 1; ch <= 5; ++ch) {
        if (r.has(static_cast<std::size_t>(byteOf[ch]))) {
            o.analog(ch, r.at(static_cast<std::size_t>(byteOf[ch])));
        }
    }
}
void decode7(const Reader& r, Out& o) {
    // The first two bytes are crossed: d1 feeds group 0 and d0 feeds group 1.
    if (r.has(1)) o.group(0, r.inv(1));
    if (r.has(0)) o.group(1, r.inv(0));
    if (r.has(2)) o.group(2, r.inv(2));
    if (r.has(3)) o.group(3, r.inv(3));
    // Inverts three bits only: a byte of 2 gives 5.
    if (r.has(4)) o.group(4, 7 - r.at(4));
}
void decodeRadio(const Reader& r, Out& o) {
    decodeAutopilotLike(r, o);
    // Unlike panel A, bit 7 is a real input here and is inverted; only bit 6 keeps its level.
    if (r.has(3)) o.group(3, r.inv(3) ^ 0x40);
}
void decodeTransponder(const Reader& r, Out& o) {
    if (r.has(0)) o.group(0, r.inv(0));
    if (r.has(1)) o.group(1, r.inv(1));
    // These groups carry no report data: they are set to all ones and marked valid even for an
    // empty report.
    o.group(2, 255);
    o.group(3, 255);
}
void decode14(const Reader& r, Out& o) {
    constexpr int byteOf[] = {0, 0, 1, 3, 2, 4, 5, 6, 7};  // channel 1 to 8
    for (int ch = 1; ch <= 8; ++ch) {
        if (r.has(static_cast<std::size_t>(byteOf[ch]))) {
            o.analog(ch, r.at(static_cast<std::size_t>(byteOf[ch])));
        }
    }
    // The two input groups follow the eight analogue bytes. The second inverts two bits only: a d9
    // of 1 gives 2.
    if (r.has(8)) o.group(0, r.inv(8));
    if (r.has(9)) o.group(1, 3 - r.at(9));
}
void decode15(const Reader& r, Out& o) {
    decodeRadio(r, o);
    if (r.has(4)) {
        // Starts from all ones and clears one bit per set input, in swapped order: bit 7 of d4
        // clears bit 0 and bit 6 clears bit 1. With both set the group is 252.
        int g4 = 255;
        if (r.at(4) & 0x80) g4 -= 1;
        if (r.at(4) & 0x40) g4 -= 2;
        o.group(4, g4);
    }
}
void decode16(const Reader& r, Out& o) {
    if (r.has(0)) o.group(0, r.inv(0));
}
void decode18(const Reader& r, Out& o) {
    for (int g = 0; g < 3; ++g) {
        if (r.has(static_cast<std::size_t>(g))) o.group(g, r.inv(static_cast<std::size_t>(g)));
    }
    // Bit 7 of the last group is forced to 0, whatever the report holds.
    if (r.has(3)) o.group(3, r.inv(3) & 0x7F);
}
void decode19(const Reader& r, Out& o) {
    for (int g = 0; g < 3; ++g) {
        if (r.has(static_cast<std::size_t>(g))) o.group(g, r.inv(static_cast<std::size_t>(g)));
    }
}
void decode21(const Reader& r, Out& o) {
    if (r.has(0)) o.group(0, r.inv(0));
    if (r.has(1)) o.group(1, r.inv(1));
}

struct PanelKind {
    int type;
    // Must match the groups the decoder can set, since panelGroupCount reports it; 0 for type 6,
    // which has analogue channels only.
    int groupCount;
    void (*decode)(const Reader&, Out&);
};

// clang-format off
constexpr PanelKind kPanelKinds[] = {
    { 5, 4, decode5},
    { 6, 0, decode6},
    { 7, 5, decode7},
    { 8, 4, decodeRadio},
    { 9, 4, decodeRadio},
    {10, 4, decodeRadio},
    {11, 4, decodeTransponder},
    {12, 4, decodeTransponder},
    {14, 2, decode14},
    {15, 5, decode15},
    {16, 1, decode16},
    {18, 4, decode18},
    {19, 3, decode19},
    {21, 2, decode21},
};
// clang-format on

const PanelKind* panelKind(int type) {
    // Types 13 and 17 have no entry, so their reports are not decoded here.
    for (const PanelKind& k : kPanelKinds) {
        if (k.type == type) return &k;
    }
    return nullptr;
}

}  // namespace

std::optional<OutputTarget> outputTarget(int deviceType, int output) {
    for (const OutputRow& row : kOutputRows) {
        // The first matching row wins, so rows for the same type must not overlap in their output
        // numbers.
        if (!hasType(row.types, deviceType) || output < row.from || output > row.to) continue;
        OutputTarget t;
        t.bank = row.bank;
        t.flags = row.flags;
        if (row.nibble != 0) {
            t.byte = row.byte;
            t.mask = row.nibble;
        } else {
            // The run may cross bytes: output 10 of type 18 has bit index 10 from byte 1, which is
            // byte 2 with mask 0x04.
            const int bitIndex = row.bit + (output - row.from);
            t.byte = row.byte + bitIndex / 8;
            t.mask = static_cast<std::uint8_t>(1u << (bitIndex % 8));
        }
        return t;
    }
    return std::nullopt;
}

std::optional<DigitTarget> digitTarget(int deviceType, int digit) {
    for (const DigitRow& row : kDigitRows) {
        if (!hasType(row.types, deviceType) || digit < row.from || digit > row.to) continue;
        DigitTarget t;
        t.bank = row.bank;
        if (row.wholeByte) {
            t.byte = row.byte + (digit - row.from);
            t.mask = 0xFF;
        } else {
            // Counts nibbles from the row's first byte. Digit 13 of type 5 is nibble 1 + 1 = 2
            // from byte 5, so it lands in the low nibble of byte 6.
            const int nibble = (row.startHigh ? 1 : 0) + (digit - row.from);
            t.byte = row.byte + nibble / 2;
            t.mask = (nibble % 2) != 0 ? 0xF0 : 0x0F;
        }
        return t;
    }
    return std::nullopt;
}

void writeDigit(Banks& banks, const DigitTarget& t, int code) {
    // Bank and byte are not checked, so the target should come from digitTarget.
    std::uint8_t& b = banks[static_cast<std::size_t>(t.bank)][static_cast<std::size_t>(t.byte)];
    const auto c = static_cast<std::uint8_t>(code);
    switch (t.mask) {
        case 0xFF:
            b = c;
            break;
        case 0xF0:
            // Only the addressed nibble changes, since its neighbour holds another digit: code 7
            // written over 0x35 gives 0x75.
            b = static_cast<std::uint8_t>((b & 0x0F) | ((c & 0x0F) << 4));
            break;
        default:
            b = static_cast<std::uint8_t>((b & 0xF0) | (c & 0x0F));
            break;
    }
}

int panelGroupCount(int deviceType) {
    const PanelKind* k = panelKind(deviceType);
    // A result of 0 does not mean an unknown type, as type 6 has an entry with no groups.
    return k != nullptr ? k->groupCount : 0;
}

bool decodePanelReport(int deviceType, std::span<const std::uint8_t> data, PanelInput& out) {
    const PanelKind* k = panelKind(deviceType);
    if (k == nullptr) return false;
    // Clears values and valid bits, so nothing from an earlier report survives a short one. An
    // unknown type returns before this and leaves the caller's data as it was.
    out = PanelInput{};
    Reader r{data};
    Out o{out};
    k->decode(r, o);
    return true;
}

}  // namespace kivo::devices::exp

// The per-kind tables of the expansion card and panel driver (c_exp): where each output and each
// display digit lives in the output banks, how each panel's input report decodes into input
// groups and analogue channels, and how many input groups each panel compares. Every kind's
// wiring is here and nowhere else.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace kivo::devices::exp {

inline constexpr int kBankCount = 3;
inline constexpr int kBankBytes = 33;
using Banks = std::array<std::array<std::uint8_t, kBankBytes>, kBankCount>;

// Special handling of a few outputs.
enum OutputFlag : std::uint8_t {
    kPlainBit = 0,
    kKeepLowNibbleAndBit7 = 1,  // type 5 output 20: the byte keeps only bits 0 to 3 (and 7)
    kAllBanks = 2,              // type 15 output 20: the bit is written into all three banks
    kCopyByte7ToBank1 = 4,      // type 12: bank 1 byte 7 follows bank 0 byte 7
};

struct OutputTarget {
    int bank = 0;
    int byte = 0;
    std::uint8_t mask = 0;  // one bit, or 0x0F / 0xF0 for a lamp on a nibble
    std::uint8_t flags = kPlainBit;
};

// The bank bit of an output of a panel type, or nothing when the type does not map it.
std::optional<OutputTarget> outputTarget(int deviceType, int output);

struct DigitTarget {
    int bank = 0;
    int byte = 0;
    std::uint8_t mask = 0x0F;  // 0x0F low nibble, 0xF0 high nibble, 0xFF whole byte
};

// Where a display digit of a panel type lives, or nothing when the type does not map it.
std::optional<DigitTarget> digitTarget(int deviceType, int digit);

// Writes a digit code into its target.
void writeDigit(Banks& banks, const DigitTarget& t, int code);

// Number of 8-bit input groups a panel compares on each tick (0 for kinds without inputs).
int panelGroupCount(int deviceType);

inline constexpr int kMaxPanelGroups = 5;
inline constexpr int kMaxAnalog = 8;

// A decoded panel input report. Only the groups and channels the report carried are valid.
struct PanelInput {
    std::array<int32_t, kMaxPanelGroups> groups{};
    std::uint8_t groupValid = 0;                   // bit g: groups[g] was decoded
    std::array<int32_t, kMaxAnalog + 1> analog{};  // channels 1 to 8
    std::uint16_t analogValid = 0;                 // bit c: analog[c] was decoded
};

// Decodes the data bytes of an input report of a panel type (not 4, 13, 20); false when the type
// has no input decoder. Bytes missing from a short report leave their groups undecoded.
bool decodePanelReport(int deviceType, std::span<const std::uint8_t> data, PanelInput& out);

}  // namespace kivo::devices::exp

// A chain of MAX7219 display drivers as the board's DIN, CLK and CS pins see it.
//
// Each chip has a 16-bit shift register; while CS is low, every rising CLK edge shifts DIN into
// chip 0 (the one nearest the board) and each chip's top bit into the next chip. The rising edge
// of CS latches every chip's word into the register its top byte addresses (0 is no-op). The
// model knows nothing of the firmware: it only keeps the registers the chips would hold.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kivo::boardsim {

class Max7219Chain {
public:
    static constexpr std::uint8_t kDecodeMode = 0x09;
    static constexpr std::uint8_t kIntensity = 0x0A;
    static constexpr std::uint8_t kScanLimit = 0x0B;
    static constexpr std::uint8_t kShutdown = 0x0C;
    static constexpr std::uint8_t kDisplayTest = 0x0F;

    explicit Max7219Chain(int chips) : chips_(static_cast<std::size_t>(chips)) {}

    void din(bool level) { din_ = level; }
    void clk(bool level);
    void cs(bool level);

    int chipCount() const { return static_cast<int>(chips_.size()); }
    std::uint8_t reg(int chip, int address) const {
        return chips_[static_cast<std::size_t>(chip)].reg[address & 0x0F];
    }
    // The glyph a seven-segment digit shows for `segments` (bit 7 DP, 6 A .. 0 G): '0'-'9', '-',
    // 'E', 'H', 'L', 'P', '_' for blank, '?' for any other pattern.
    static char glyph(std::uint8_t segments);
    // "<DIG0..DIG7 glyphs>:<shutdown>:<intensity>:<scan limit>:<decode>:<display test>"
    std::string describe(int chip) const;

private:
    struct Chip {
        std::uint16_t shift = 0;
        std::uint8_t reg[16] = {};
    };
    std::vector<Chip> chips_;
    bool din_ = false;
    bool clk_ = false;
    bool cs_ = true;
};

}  // namespace kivo::boardsim

/*
 * Models the chain one pin change at a time. Each clock or select call compares the new level with
 * the remembered one, so only a real rising edge shifts or latches and a repeated level does
 * nothing. The latched registers are then read back as text through the glyph table.
 */
#include "max7219_model.h"

namespace kivo::boardsim {

void Max7219Chain::clk(bool level) {
    const bool rising = level && !clk_;
    clk_ = level;
    if (!rising || cs_) return;
    // Runs from the far end so that each chip takes its neighbour's old top bit; the other
    // direction would pass on a bit that had already been shifted.
    for (std::size_t k = chips_.size(); k-- > 1;) {
        chips_[k].shift =
            static_cast<std::uint16_t>((chips_[k].shift << 1) | (chips_[k - 1].shift >> 15));
    }
    chips_[0].shift = static_cast<std::uint16_t>((chips_[0].shift << 1) | (din_ ? 1 : 0));
}

void Max7219Chain::cs(bool level) {
    const bool rising = level && !cs_;
    cs_ = level;
    if (!rising) return;
    for (Chip& chip : chips_) {
        const int address = (chip.shift >> 8) & 0x0F;
        if (address != 0) chip.reg[address] = static_cast<std::uint8_t>(chip.shift & 0xFF);
    }
}

char Max7219Chain::glyph(std::uint8_t segments) {
    // Segments lit for each glyph: A top, B top right, C bottom right, D bottom, E bottom left,
    // F top left, G middle.
    struct Glyph {
        const char* lit;
        char shown;
    };
    static constexpr Glyph kGlyphs[] = {
        {"ABCDEF", '0'},  {"BC", '1'},     {"ABDEG", '2'},  {"ABCDG", '3'},
        {"BCFG", '4'},    {"ACDFG", '5'},  {"ACDEFG", '6'}, {"ABC", '7'},
        {"ABCDEFG", '8'}, {"ABCDFG", '9'}, {"", '_'},       {"G", '-'},
        {"ADEFG", 'E'},   {"BCEFG", 'H'},  {"DEF", 'L'},    {"ABEFG", 'P'},
    };
    for (const Glyph& g : kGlyphs) {
        std::uint8_t bits = 0;
        // 'A' gives 0x40 and 'G' gives 0x01, so "BC" makes 0x30, shown as '1'. No entry sets bit
        // 7, so a digit with its DP lit ends as '?'.
        for (const char* s = g.lit; *s; ++s)
            bits = static_cast<std::uint8_t>(bits | (0x40 >> (*s - 'A')));
        if (bits == segments) return g.shown;
    }
    return '?';
}

std::string Max7219Chain::describe(int chip) const {
    std::string text;
    for (int position = 0; position < 8; ++position)
        text += glyph(reg(chip, 1 + position));
    for (int address : {kShutdown, kIntensity, kScanLimit, kDecodeMode, kDisplayTest})
        text += ":" + std::to_string(reg(chip, address));
    return text;
}

}  // namespace kivo::boardsim

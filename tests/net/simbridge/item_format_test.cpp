// The encodings between simulator values and offset bytes, on a table of cases in both
// directions.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "net/simbridge/item_format.h"

namespace kivo::simbridge {
namespace {

ItemFormat format(OffsetType type, Encoding encoding = Encoding::None, double scale = 1,
                  double bias = 0, int bit = 0) {
    return ItemFormat{type, encoding, bit, scale, bias};
}

struct Case {
    const char* what;
    ItemFormat format;
    double sim;                         // the simulator's value
    std::optional<std::uint64_t> bits;  // the offset bits it gives (nothing: refused)
    std::optional<double> back;         // the simulator value read back from those bits
};

TEST(ItemFormat, EncodesAndDecodesTheTableOfCases) {
    const double kTurn = 4294967296.0 / 360;  // 32-bit angle units per degree
    const Case cases[] = {
        // BCD radio frequencies: four digits without the leading 1; 2 and 7 stand for x25/x75.
        {"COM 118.500", format(OffsetType::U16, Encoding::FreqBcd), 118.5, 0x1850, 118.5},
        {"COM 118.525", format(OffsetType::U16, Encoding::FreqBcd), 118.525, 0x1852, 118.525},
        {"COM 136.975", format(OffsetType::U16, Encoding::FreqBcd), 136.975, 0x3697, 136.975},
        {"COM from kHz", format(OffsetType::U16, Encoding::FreqBcd, 0.001), 121500, 0x2150, 121500},
        {"NAV from 10 kHz", format(OffsetType::U16, Encoding::FreqBcd, 0.01), 11030, 0x1030, 11030},
        // 8.33 kHz channels off the 25 kHz raster do not fit: the 25 kHz channel of the block.
        {"8.33 118.505", format(OffsetType::U16, Encoding::FreqBcd), 118.505, 0x1850, 118.5},
        {"8.33 118.515", format(OffsetType::U16, Encoding::FreqBcd), 118.515, 0x1850, 118.5},
        {"8.33 118.530", format(OffsetType::U16, Encoding::FreqBcd), 118.530, 0x1852, 118.525},
        {"8.33 in kHz", format(OffsetType::U16, Encoding::FreqBcd, 0.001), 132510, 0x3250, 132500},
        {"frequency below 100", format(OffsetType::U16, Encoding::FreqBcd), 99.9, std::nullopt, {}},
        {"frequency of 200", format(OffsetType::U16, Encoding::FreqBcd), 200, std::nullopt, {}},
        // Transponder codes: decimal digits of an octal code, digit for digit.
        {"squawk 7000", format(OffsetType::U16, Encoding::SquawkBcd), 7000, 0x7000, 7000},
        {"squawk 1200", format(OffsetType::U16, Encoding::SquawkBcd), 1200, 0x1200, 1200},
        {"squawk 7777", format(OffsetType::U16, Encoding::SquawkBcd), 7777, 0x7777, 7777},
        {"squawk 0017", format(OffsetType::U16, Encoding::SquawkBcd), 17, 0x0017, 17},
        {"squawk digit 8", format(OffsetType::U16, Encoding::SquawkBcd), 7080, std::nullopt, {}},
        {"squawk five digits",
         format(OffsetType::U16, Encoding::SquawkBcd),
         17000,
         std::nullopt,
         {}},
        {"bcd ADF 345", format(OffsetType::U16, Encoding::Bcd), 345, 0x0345, 345},
        {"bcd negative", format(OffsetType::U16, Encoding::Bcd), -1, std::nullopt, {}},
        // float32 carries 24 bits: integers above 2^24 arrive rounded, and stay exact after.
        {"2^24 + 1 as float", format(OffsetType::S32), static_cast<float>(16777217), 16777216,
         16777216},
        {"2^24 + 2", format(OffsetType::S32), 16777218, 16777218, 16777218},
        {"f32 offset", format(OffsetType::F32), 16777217, std::bit_cast<std::uint32_t>(16777216.0f),
         16777216},
        {"f64 offset keeps a double", format(OffsetType::F64), 16777217.25,
         std::bit_cast<std::uint64_t>(16777217.25), 16777217.25},
        // Negative zero is stored as zero, and read back as zero.
        {"-0 into s16", format(OffsetType::S16), -0.0, 0, 0.0},
        {"-0 into f64", format(OffsetType::F64), -0.0, 0, 0.0},
        {"-0 into f32", format(OffsetType::F32), -0.0, 0, 0.0},
        {"-0 from a negative scale", format(OffsetType::S32, Encoding::None, -kTurn), 0.0, 0, 0.0},
        // Scale, offset and rounding (ties to even), clamped to the type.
        {"IAS x128", format(OffsetType::U32, Encoding::None, 128), 120.4, 15411, 15411.0 / 128},
        {"heading as a 32-bit angle", format(OffsetType::U32, Encoding::None, kTurn), 90,
         1073741824, 90},
        {"pitch up is negative", format(OffsetType::S32, Encoding::None, -kTurn), 10,
         static_cast<std::uint32_t>(-119304647), -119304647 / -kTurn},
        {"tie rounds to even", format(OffsetType::S16), 2.5, 2, 2},
        {"tie rounds to even, up", format(OffsetType::S16), 3.5, 4, 4},
        {"bias", format(OffsetType::S16, Encoding::None, 1, 100), -40, 60, -40},
        {"clamped high", format(OffsetType::U8), 300, 255, 255},
        {"clamped low", format(OffsetType::S8), -300, 0x80, -128},
        {"gear 0..16383", format(OffsetType::U32, Encoding::None, 16383), 1, 16383, 1},
        {"not finite", format(OffsetType::S32), std::nan(""), std::nullopt, {}},
        // Bool and bits.
        {"bool of a status 2", format(OffsetType::U32, Encoding::Bool), 2, 1, 1},
        {"bool below one half", format(OffsetType::U8, Encoding::Bool), 0.3, 0, 0},
        {"bit 2 on", format(OffsetType::U16, Encoding::Bit, 1, 0, 2), 1, 4, 1},
        {"bit 9 off", format(OffsetType::U16, Encoding::Bit, 1, 0, 9), 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto bits = toOffsetBits(c.format, c.sim);
        EXPECT_EQ(bits, c.bits);
        if (!bits) continue;
        const auto back = toSimValue(c.format, *bits);
        ASSERT_TRUE(back.has_value());
        EXPECT_NEAR(*back, *c.back, std::fabs(*c.back) * 1e-12);
        EXPECT_FALSE(std::signbit(*back) && *back == 0) << "negative zero read back";
        // Writing the value read back gives the same bits again (a fixed point).
        EXPECT_EQ(toOffsetBits(c.format, *back), bits);
    }
}

TEST(ItemFormat, RefusesBitsThatAreNoValueOfTheEncoding) {
    EXPECT_FALSE(toSimValue(format(OffsetType::U16, Encoding::Bcd), 0x12A4));
    EXPECT_FALSE(toSimValue(format(OffsetType::U16, Encoding::SquawkBcd), 0x7008));
    EXPECT_FALSE(toSimValue(format(OffsetType::U16, Encoding::FreqBcd), 0x18F0));
    EXPECT_FALSE(toSimValue(format(OffsetType::F64),
                            std::bit_cast<std::uint64_t>(std::numeric_limits<double>::infinity())));
    // A bit item looks only at its own bit of the shared word.
    EXPECT_EQ(toSimValue(format(OffsetType::U16, Encoding::Bit, 1, 0, 3), 0xFFF7), 0.0);
    EXPECT_EQ(itemMask(format(OffsetType::U16, Encoding::Bit, 1, 0, 3)), 0x8u);
    EXPECT_EQ(itemMask(format(OffsetType::F64)), ~0ULL);
}

}  // namespace
}  // namespace kivo::simbridge

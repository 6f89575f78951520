// The input side of c_exp: reassembly of the master card's input report sequences, the panel
// input decoders and the keyboard ring.
#include <gtest/gtest.h>

#include "device_test_support.h"
#include "devices/cards/exp_tables.h"

namespace kivo::devices {
namespace {

using testing::Bytes;
using testing::ExpCard;

TEST(MasterInput, OneReportChangesAGroup) {
    ExpCard card(4);
    // Byte 0 selects module 0, byte 1 (0x02) group 1, then come the low eight bits 0x05 and the
    // ninth bit 1. A group covers nine inputs from group * 9, so value 0x105 sets bits 0, 2 and 8:
    // inputs 9, 11 and 17.
    card.feed({0x01, 0x02, 0x05, 0x01, 0, 0, 0, 0});
    EXPECT_TRUE(card.exp->inputsChanged());
    for (int input : {9, 11, 17})
        EXPECT_EQ(card.exp->inputState(input), 1) << input;
    for (int input : {10, 12, 13, 14, 15, 16})
        EXPECT_EQ(card.exp->inputState(input), 0) << input;
    // Inputs 8 and 18 are the direct neighbours, the last of group 0 and the first of group 2, and
    // catch an offset error of one.
    EXPECT_EQ(card.exp->inputState(8), 0);
    EXPECT_EQ(card.exp->inputState(18), 0);
}

TEST(MasterInput, AnalogueHeaderCarriesNoInputs) {
    ExpCard card(4);
    // The upper digit of 0x20 names analogue channel 2 and the lower digit selects no module, so
    // byte 1 is the channel value and the 0xFF bytes must not be read as inputs.
    card.feed({0x20, 200, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    EXPECT_EQ(card.exp->analogValue(2), 200);
    EXPECT_FALSE(card.exp->inputsChanged());
}

TEST(MasterInput, NinthBitsInALaterReportApplyOnlyThen) {
    ExpCard card(4, 2);
    // Module 0: all eight groups; module 1: groups 0 to 2 (groups 8 to 10): eleven values.
    card.feed({0x03, 0xFF, 0x07, 1, 2, 3, 4, 5});
    // The first report had room for the values of groups 0 to 4. These six bytes complete groups 5
    // to 10, which leaves no room for the ninth bits.
    card.feed({0xB0, 77, 6, 7, 8, 9, 10, 11});  // continuation with analogue channel 3
    EXPECT_EQ(card.exp->analogValue(3), 77);
    EXPECT_FALSE(card.exp->inputsChanged()) << "the ninth bits are still to come";
    // One byte of ninth bits follows per module: 0x01 is group 0 of module 0, and 0x04 is group 2
    // of module 1, which is group 10 overall.
    card.feed({0x80, 0x01, 0x04, 0, 0, 0, 0, 0});  // ninth bits: group 0 and group 10
    ASSERT_TRUE(card.exp->inputsChanged());
    EXPECT_EQ(card.exp->inputState(0), 1);      // group 0 value 1
    EXPECT_EQ(card.exp->inputState(8), 1);      // its ninth bit
    EXPECT_EQ(card.exp->inputState(9 + 1), 1);  // group 1 value 2
    EXPECT_EQ(card.exp->inputState(17), 0);
    // Group 10 starts at input 90. Its value 11 sets bits 0, 1 and 3, and the ninth bit adds bit
    // 8.
    for (int bit : {0, 1, 3, 8})
        EXPECT_EQ(card.exp->inputState(90 + bit), 1) << bit;  // 11
    EXPECT_EQ(card.exp->inputState(92), 0);
}

TEST(MasterInput, HeaderRestartsASequenceAndStrayContinuationsAreIgnored) {
    ExpCard card(4);
    card.feed({0x80, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});  // nothing in progress
    EXPECT_FALSE(card.exp->inputsChanged());
    card.feed({0x01, 0xFF, 1, 1, 1, 1, 1, 1});        // eight groups, six values read
    card.feed({0x01, 0x01, 0x03, 0x00, 0, 0, 0, 0});  // a new header: group 0 only
    EXPECT_TRUE(card.exp->inputsChanged());
    EXPECT_EQ(card.exp->inputState(0), 1);
    EXPECT_EQ(card.exp->inputState(1), 1);
    // The abandoned sequence had already delivered value 1 for group 1, which would have turned
    // input 9 on. Values therefore have to be held back until their sequence is complete.
    EXPECT_EQ(card.exp->inputState(9), 0) << "the abandoned sequence changed nothing";
}

TEST(MasterInput, ShortAndEmptyReportsAreHarmless) {
    ExpCard card(4);
    card.feed({});
    card.feed({0x10});
    card.feed({0x0F});
    // Group 0 gets its low bits 0x07 here, but the ninth bits are missing, so the sequence stays
    // open. The bare 0x80 that follows must neither finish nor drop it; 0x80, 0x01 then completes
    // the value 0x107.
    card.feed({0x01, 0x01, 0x07});
    card.feed({0x80});
    EXPECT_FALSE(card.exp->inputsChanged());
    card.feed({0x80, 0x01});
    EXPECT_EQ(card.exp->inputState(0), 1);
    EXPECT_EQ(card.exp->inputState(8), 1);
}

TEST(PanelInput, DecodersOfEveryKind) {
    struct Case {
        int type;
        Bytes data;
        std::vector<int> groups;  // expected group values, in order
    };
    // In many rows a cleared bit means an input that is on: type 21 turns 0xFE, 0xFD into 1 and 2.
    // Type 7 also swaps the two lowest bits, so 0xFE gives 0x02 and 0xFD gives 0x01.
    const Case cases[] = {
        {5, {0xFE, 0xFF, 0x00, 0x80}, {0x01, 0xA0, 0xFF, 0xBF}},
        {5, {0xFF, 0x5F, 0xFF, 0x7F}, {0x00, 0x00, 0x00, 0xC0}},
        {7, {0xFE, 0xFD, 0xFF, 0xFF, 5}, {0x02, 0x01, 0, 0, 2}},
        {8, {0xFF, 0xFF, 0xFF, 0xFF}, {0, 0xA0, 0, 0x40}},
        {10, {0x0F, 0x0F, 0x0F, 0xBF}, {0xF0, 0x50, 0xF0, 0x00}},
        {11, {0xFE, 0x7F}, {0x01, 0x80, 0xFF, 0xFF}},
        {12, {0xFF, 0xFF}, {0, 0, 0xFF, 0xFF}},
        {14, {1, 2, 3, 4, 5, 6, 7, 8, 0xFE, 1}, {0x01, 2}},
        {15, {0xFF, 0xFF, 0xFF, 0xFF, 0xC0}, {0, 0xA0, 0, 0x40, 252}},
        {15, {0xFF, 0xFF, 0xFF, 0xFF, 0x40}, {0, 0xA0, 0, 0x40, 253}},
        {16, {0xF0}, {0x0F}},
        {18, {0xFF, 0xFE, 0xFF, 0x00}, {0, 1, 0, 0x7F}},
        {19, {0x00, 0xFF, 0x7F}, {0xFF, 0, 0x80}},
        {21, {0xFE, 0xFD}, {1, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type));
        ExpCard card(c.type);
        card.feed(c.data);
        card.exp->deviceTick();
        // This has to stop the test on a mismatch, because the loop below indexes the inputs by
        // the expected number of groups.
        ASSERT_EQ(exp::panelGroupCount(c.type), static_cast<int>(c.groups.size()));
        for (std::size_t g = 0; g < c.groups.size(); ++g) {
            int value = 0;
            for (int k = 0; k < 9; ++k) {
                // Rebuilds the group value from its nine single inputs, the reverse of the
                // numbering group * 9 + bit.
                value |= card.exp->inputState(static_cast<int>(g) * 9 + k) << k;
            }
            EXPECT_EQ(value, c.groups[g]) << "group " << g;
        }
    }
}

TEST(PanelInput, AnalogueChannelsOfTheOutputsAndMotorCards) {
    ExpCard outputs(6);
    outputs.feed({10, 20, 30, 40, 50});
    EXPECT_EQ(outputs.exp->analogValue(1), 10);
    // Channels 3 and 4 are crossed: the third byte, 30, belongs to channel 4 and the fourth, 40,
    // to channel 3. The motor card below does the same.
    EXPECT_EQ(outputs.exp->analogValue(2), 20);
    EXPECT_EQ(outputs.exp->analogValue(3), 40);
    EXPECT_EQ(outputs.exp->analogValue(4), 30);
    EXPECT_EQ(outputs.exp->analogValue(5), 50);

    ExpCard motors(14);
    motors.feed({1, 2, 3, 4, 5, 6, 7, 8});  // a short report: no d8, d9; groups unchanged
    EXPECT_EQ(motors.exp->analogValue(3), 4);
    EXPECT_EQ(motors.exp->analogValue(4), 3);
    EXPECT_EQ(motors.exp->analogValue(8), 8);
    motors.exp->deviceTick();
    EXPECT_FALSE(motors.exp->inputsChanged());
}

TEST(PanelInput, GroupsCompareOnTheTickAndSettle) {
    ExpCard card(21);
    card.feed({0xFE, 0xFF});
    EXPECT_FALSE(card.exp->inputsChanged()) << "compared on the next tick";
    card.exp->deviceTick();
    EXPECT_TRUE(card.exp->inputsChanged());
    // After a scan, a second tick without a new report compares equal values, so the change must
    // not be reported again.
    card.exp->switchScan(DriverStep{});
    card.exp->deviceTick();
    EXPECT_FALSE(card.exp->inputsChanged()) << "same values: no change";
}

TEST(KeyboardRing, NonZeroBytesAreKeysAndAFullRingDropsTheOldest) {
    ExpCard card(13);
    card.feed({0, 5, 0, 7, 0, 0, 0, 0, 9});  // the ninth byte is not looked at
    EXPECT_EQ(card.exp->keysPending(), 2);
    // These 80 keys overrun the ring. One slot always stays free, so the count stops at the ring
    // size minus one.
    for (int i = 0; i < 20; ++i)
        card.feed({1, 2, 3, 4});
    EXPECT_EQ(card.exp->keysPending(), c_exp::kKeyRingSize - 1);
}

TEST(VirtualCard, PeerInputBitsAndAnalogueValues) {
    ExpCard card(4, 1, true);
    // A virtual card gets its inputs through these setters instead of a report, but the change
    // still shows only after deviceTick.
    card.exp->setInputBit(10, 1);
    card.exp->setInputBit(300, 1);  // no such input
    card.exp->setAnalogValue(4, 99);
    card.exp->setAnalogValue(9, 99);
    card.exp->deviceTick();
    EXPECT_TRUE(card.exp->inputsChanged());
    EXPECT_EQ(card.exp->inputState(10), 1);
    EXPECT_EQ(card.exp->analogValue(4), 99);
}

}  // namespace
}  // namespace kivo::devices

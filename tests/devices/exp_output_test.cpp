// The output side of c_exp: the master card's command queue and report packing, display numbers,
// the panels' output and digit maps, servos, motors, configuration bytes and the report sending
// rules of every panel kind.
#include <gtest/gtest.h>

#include <map>

#include "device_test_support.h"

namespace kivo::devices {
namespace {

using testing::Bytes;
using testing::ExpCard;

Bytes report(std::initializer_list<int> bytes) {
    Bytes r;
    for (int b : bytes)
        r.push_back(static_cast<std::uint8_t>(b));
    // Unused pairs of a master card report are filled with 0xFF up to the fixed nine bytes, so the
    // tests below list only the bytes that matter.
    while (r.size() < 9)
        r.push_back(0xFF);
    return r;
}

TEST(MasterOutputs, InitialisationQueuesModeCommandsThenBlanksEveryDigit) {
    ExpCard card(4, 2);
    card.tick();
    ASSERT_EQ(card.services.reports.size(), 1u);
    // After the leading 0 come pairs of code and target. The three command pairs leave room for
    // one more, the blank code 10 for digit 0. With two modules of 64 digits, 131 pairs are queued
    // in all, which takes 33 reports.
    EXPECT_EQ(card.services.reports[0], report({0, 61, 0, 58, 2, 57, 4, 10, 0}));
    // 3 command pairs and 128 blank digits, four pairs per report.
    card.flush();
    EXPECT_EQ(card.exp->queuedEntries(), 0);
}

TEST(MasterOutputs, OutputsElevenToThirteenGoOutAsOneGroup) {
    ExpCard card(4);
    card.flush();
    card.exp->setOutput(11, true);
    card.exp->setOutput(12, true);
    card.exp->setOutput(13, true);
    card.tick();
    ASSERT_EQ(card.services.reports.size(), 1u);
    // A group is a base output followed by the states of eight outputs, lowest bit first. Outputs
    // 12 and 13 fall within 11 to 18, so they join the waiting group and no further pair is
    // needed.
    EXPECT_EQ(card.services.reports[0], report({0, 11, 0x07}));
    // A later change opens a group at its own output, carrying the state of the seven above.
    card.exp->setOutput(12, false);
    card.tick();
    // With base 12 the cleared output is bit 0 and output 13, still on, is bit 1, which gives
    // 0x02.
    EXPECT_EQ(card.services.reports[1], report({0, 12, 0x02}));
    card.tick();
    EXPECT_EQ(card.services.reports.size(), 2u) << "an empty queue sends nothing";
}

TEST(MasterOutputs, PackingCases) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> outputs;  // output, value (output -1: digit pair)
        std::vector<Bytes> reports;
    };
    // An output joins the most recent group if it lies within its eight outputs. After 11, output
    // 19 is one too far and opens its own group; 12 lies below that one and opens a third, whose
    // byte 0x81 holds 12 as bit 0 and 19 as bit 7. Fixed bases count differently: 50 and 49 become
    // bits 2 and 1 of base 48, and 180 becomes bit 4 of base 176.
    const Case cases[] = {
        {"two groups", {{11, 1}, {20, 1}}, {report({0, 11, 1, 20, 1})}},
        {"outside the group opens a new one",
         {{11, 1}, {19, 1}, {12, 1}},
         {report({0, 11, 1, 19, 1, 12, 0x81})}},
        {"five groups need two reports",
         {{11, 1}, {21, 1}, {31, 1}, {41, 1}, {100, 1}},
         {report({0, 11, 1, 21, 1, 31, 1, 41, 1}), report({0, 100, 1})}},
        {"48 to 55 always open at 48", {{50, 1}, {49, 1}}, {report({0, 48, 0x06})}},
        {"the base output itself opens its group once",
         {{48, 1}, {55, 1}},
         {report({0, 48, 0x81})}},
        {"module 2 group base", {{180, 1}}, {report({0, 176, 0x10})}},
        {"a digit pair between groups", {{11, 1}, {-1, 0}, {12, 1}}, {report({0, 11, 3, 5, 7})}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpCard card(4, 4);
        card.flush();
        for (auto [o, v] : c.outputs) {
            if (o < 0) {
                // The digit is queued as code 5 for digit 7. It does not close the open group:
                // output 12 still lands in the byte of base 11, making it 3.
                card.exp->setDigit(7, 5);
            } else {
                card.exp->setOutput(o, v != 0);
            }
        }
        // One tick per expected report; the queue must then be empty, so a packing that needs more
        // reports fails as well.
        for (std::size_t i = 0; i < c.reports.size(); ++i)
            card.tick();
        EXPECT_EQ(card.services.reports, c.reports);
        EXPECT_EQ(card.exp->queuedEntries(), 0);
    }
}

TEST(MasterOutputs, RingOfFiveHundredThirteenKeepsTheNewestWhenOverrun) {
    ExpCard card(4);
    card.flush();
    // 513 digit pairs wrap the ring once: the queue looks empty and nothing is lost beyond it.
    for (int i = 0; i < 512; ++i)
        card.exp->setDigit(i % 64, 1);
    // 512 is the highest count a ring of 513 slots can give. One more entry brings the write
    // position round to the read position, and equal positions count as empty.
    EXPECT_EQ(card.exp->queuedEntries(), 512);
    card.exp->setDigit(3, 2);
    EXPECT_EQ(card.exp->queuedEntries(), 0);
}

// Decodes the digit pairs of a master card's reports into the codes the card shows.
std::map<int, int> shownDigits(const std::vector<Bytes>& reports) {
    std::map<int, int> shown;
    for (const Bytes& r : reports) {
        // Starts after the leading 0 and ends at the 0xFF filling. The caller must flush the
        // initialisation first, since its command pairs would be taken for digits.
        for (std::size_t p = 1; p + 1 < r.size() && r[p] != 0xFF; p += 2) {
            // Codes above 10 travel as code - 19 in one byte: minus, 11, is sent as 248, and 248 +
            // 19 - 256 gives 11 again.
            const int code = r[p] <= 10 ? r[p] : r[p] + 19 - 256;
            // A later pair for the same digit replaces an earlier one, so the map holds what the
            // card shows in the end.
            shown[r[p + 1]] = code;
        }
    }
    return shown;
}

TEST(DisplayNumbers, MasterCardCases) {
    struct Case {
        int32_t value;
        int count;
        std::map<int, int> shown;  // digit: code (10 blank, 11 minus)
    };
    // Digit 0 is the rightmost. A number that is too long loses its low digits: 1234 on three
    // digits shows 123, and -123 shows -12 because the minus takes one place. Positive numbers are
    // filled with zeros on the left, negative ones with blanks left of the minus.
    const Case cases[] = {
        {1234, 3, {{0, 3}, {1, 2}, {2, 1}}},
        {-5, 3, {{0, 5}, {1, 11}, {2, 10}}},
        {-123, 3, {{0, 2}, {1, 1}, {2, 11}}},
        {7, 4, {{0, 7}, {1, 0}, {2, 0}, {3, 0}}},
        {0, 2, {{0, 0}, {1, 0}}},
        {-40, 4, {{0, 0}, {1, 4}, {2, 11}, {3, 10}}},
        {-999995, 6, {{0, 5}, {1, 9}, {2, 9}, {3, 9}, {4, 9}, {5, 9}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        ExpCard card(4);
        card.flush();
        card.exp->showNumber(0, c.count, c.value);
        card.flush();
        // The flush above dropped the reports of the first call, so the decoded digits come from
        // this one alone. An unchanged number must therefore be queued again in full.
        card.exp->showNumber(0, c.count, c.value);
        for (int i = 0; i < 10; ++i)
            card.tick();
        EXPECT_EQ(shownDigits(card.services.reports), c.shown);
    }
}

TEST(DisplayNumbers, MinusSignGoesOutAsCode248) {
    ExpCard card(4);
    card.flush();
    card.exp->showNumber(4, 2, -3);
    card.tick();
    // Digits go out from the highest down. Digit 5 is blanked first and then gets the minus, and
    // digit 4 gets the 3.
    EXPECT_EQ(card.services.reports[0], report({0, 10, 5, 248, 5, 3, 4}));
}

TEST(DisplayNumbers, SpecialValuesFillTheLink) {
    // -999999 blanks the link's digits, -999998 fills them with code 11 (set-variable turns the
    // value into the code).
    ExpCard card(8);
    // The digits are already blank after initialisation. Showing 888 first makes sure that the
    // 0xAA below comes from showSpecial.
    card.exp->showNumber(0, 3, 888);
    card.exp->showSpecial(0, 3, 10);
    EXPECT_EQ(card.exp->banks()[0][1], 0xAA);
    // The upper half of byte 2 belongs to digit 3, outside this link of three digits, so it is
    // masked off.
    EXPECT_EQ(card.exp->banks()[0][2] & 0x0F, 0x0A);
    card.exp->showSpecial(0, 3, 11);
    EXPECT_EQ(card.exp->banks()[0][1], 0xBB);
    EXPECT_EQ(card.exp->banks()[0][2] & 0x0F, 0x0B);
}

TEST(DisplayNumbers, PanelShowsCutNumbersInItsNibbles) {
    ExpCard card(8);  // COM radio: digits 0 to 11 on bank 0 bytes 1 to 6, low nibble first
    card.exp->showNumber(0, 3, 1234);
    // 1234 is cut to 123: digit 0 is 3 in the low half and digit 1 is 2 in the high half. For -5
    // below, the same byte holds 5 and the minus code 0xB, and digit 2 is the blank 0xA.
    EXPECT_EQ(card.exp->banks()[0][1], 0x23);
    EXPECT_EQ(card.exp->banks()[0][2] & 0x0F, 0x1);
    card.exp->showNumber(0, 3, -5);
    EXPECT_EQ(card.exp->banks()[0][1], 0xB5);
    EXPECT_EQ(card.exp->banks()[0][2] & 0x0F, 0xA);
    EXPECT_TRUE(card.exp->bankDirty(0));
}

TEST(DisplayNumbers, HugeDigitCountsAreCutToWhatACardCanShow) {
    ExpCard card(4);
    card.flush();
    card.exp->showNumber(0, 2000000000, 5);
    // Every digit shown costs one queue entry. The count is cut to 256, four modules of 64 digits,
    // which stays below the 512 entries the ring can count.
    EXPECT_EQ(card.exp->queuedEntries(), 256);
}

TEST(PanelOutputMap, EveryKindsOutputs) {
    struct Case {
        int type, output, bank, byte, mask;
    };
    // An output is not always a single bit. Mask 0x0F or 0xF0 means that it drives half a byte, as
    // output 20 of kinds 8 and 10 does. On kind 12 the outputs run on into another bank: 23 is in
    // bank 0, 24 in bank 1.
    const Case cases[] = {
        {5, 21, 2, 2, 0x02},  {5, 22, 2, 1, 0x80},  {5, 27, 2, 1, 0x01},  {5, 35, 2, 1, 0x20},
        {5, 29, 2, 2, 0x40},  {15, 21, 2, 2, 0x02}, {15, 36, 2, 2, 0x01}, {15, 37, 2, 3, 0x01},
        {8, 20, 0, 7, 0x0F},  {9, 21, 0, 7, 0xF0},  {10, 20, 0, 7, 0x0F}, {10, 21, 0, 7, 0xF0},
        {10, 22, 0, 6, 0x01}, {10, 25, 0, 6, 0x08}, {11, 20, 0, 7, 0x04}, {11, 21, 0, 7, 0x01},
        {11, 22, 0, 7, 0x02}, {11, 23, 0, 1, 0x01}, {12, 23, 0, 7, 0x08}, {12, 24, 1, 1, 0x01},
        {12, 31, 1, 1, 0x80}, {13, 0, 0, 1, 0x01},  {13, 7, 0, 1, 0x80},  {13, 9, 0, 2, 0x02},
        {14, 0, 0, 10, 0x01}, {14, 7, 0, 10, 0x80}, {16, 20, 0, 6, 0x40}, {16, 21, 0, 6, 0x80},
        {16, 22, 0, 6, 0x20}, {18, 0, 0, 1, 0x01},  {18, 15, 0, 2, 0x80}, {18, 23, 0, 3, 0x80},
        {19, 8, 0, 2, 0x01},  {19, 15, 0, 2, 0x80}, {21, 20, 0, 8, 0x10}, {21, 23, 0, 8, 0x80},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type) + " output " + std::to_string(c.output));
        ExpCard card(c.type);
        auto byte = [&] { return card.exp->banks()[c.bank][c.byte]; };
        // Switching off first gives a known start, so the test sees both directions. Only the
        // masked bits are compared, because the rest of the byte may belong to other outputs or
        // digits.
        card.exp->setOutput(c.output, false);
        EXPECT_EQ(byte() & c.mask, 0);
        card.exp->setOutput(c.output, true);
        EXPECT_EQ(byte() & c.mask, c.mask);
        EXPECT_TRUE(card.exp->bankDirty(c.bank));
        EXPECT_EQ(card.exp->outputState(c.output), 1);
        card.exp->setOutput(c.output, false);
        EXPECT_EQ(byte() & c.mask, 0);
    }
}

TEST(PanelOutputMap, SpecialOutputs) {
    {
        ExpCard card(5);  // output 20 keeps bits 0 to 3 of bank 0 byte 6 and drives bit 7
        card.exp->setOutput(20, true);
        // The low half, 0xA, is the blank code of digit 13, which shares this byte; the output
        // adds 0x80.
        EXPECT_EQ(card.exp->banks()[0][6], 0x8A);
        card.exp->setOutput(20, false);
        EXPECT_EQ(card.exp->banks()[0][6], 0x0A);
    }
    {
        ExpCard card(15);  // output 20: bit 4 of byte 7 in all three banks
        card.exp->setOutput(20, true);
        // The low bits of byte 7 hold the bank number, so the three banks read 0x10, 0x11 and
        // 0x12. Setting the output must leave that number intact.
        for (int b = 0; b < 3; ++b)
            EXPECT_EQ(card.exp->banks()[b][7], 0x10 | b);
        EXPECT_TRUE(card.exp->bankDirty(0));
    }
    {
        ExpCard card(12);  // bank 1 byte 7 follows bank 0 byte 7
        card.exp->setOutput(21, true);
        EXPECT_EQ(card.exp->banks()[1][7], 0x02);
    }
    {
        ExpCard card(7);  // the display selector has no outputs
        card.exp->setOutput(20, true);
        EXPECT_FALSE(card.exp->bankDirty(0));
    }
    {
        ExpCard card(13);  // outputs a kind does not map are ignored
        card.exp->setOutput(10, true);
        EXPECT_EQ(card.exp->banks()[0][2], 0);
    }
}

TEST(PanelDigitMap, EveryKindsDigits) {
    struct Case {
        int type, digit, bank, byte, mask;
    };
    // Digits do not simply follow the bytes. On kind 5, digit 8 is in bank 0, 9 to 11 are in bank
    // 1, and 12 and 13 are back in bank 0. Kind 11 gives each digit a whole byte, hence the mask
    // 0xFF.
    const Case cases[] = {
        {5, 0, 0, 1, 0x0F},  {5, 1, 0, 1, 0xF0},  {5, 8, 0, 5, 0x0F},   {5, 9, 1, 1, 0x0F},
        {5, 10, 1, 1, 0xF0}, {5, 11, 1, 2, 0x0F}, {5, 12, 0, 5, 0xF0},  {5, 13, 0, 6, 0x0F},
        {5, 14, 1, 4, 0x0F}, {5, 17, 1, 5, 0xF0}, {5, 18, 1, 6, 0x0F},  {5, 19, 1, 2, 0xF0},
        {5, 20, 1, 3, 0x0F}, {5, 21, 1, 3, 0xF0}, {15, 21, 1, 3, 0xF0}, {15, 22, 0, 6, 0xF0},
        {8, 0, 0, 1, 0x0F},  {9, 11, 0, 6, 0xF0}, {12, 5, 0, 3, 0xF0},  {10, 9, 0, 5, 0xF0},
        {11, 0, 0, 2, 0xFF}, {11, 4, 0, 6, 0xFF}, {16, 7, 0, 4, 0xF0},  {21, 13, 0, 7, 0xF0},
        {21, 0, 0, 1, 0x0F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type) + " digit " + std::to_string(c.digit));
        ExpCard card(c.type);
        card.exp->setDigit(c.digit, 7);
        const int byte = card.exp->banks()[c.bank][c.byte];
        const int expected = c.mask == 0xFF ? 7 : (c.mask == 0xF0 ? 0x70 : 0x07);
        EXPECT_EQ(byte & c.mask, expected);
        EXPECT_TRUE(card.exp->bankDirty(c.bank));
    }
    ExpCard unmapped(5);
    const auto before = unmapped.exp->banks();
    // Digit 22 exists on kind 15 but not on kind 5, whose digits end at 21. Numbers outside the
    // map must leave every bank as it was.
    unmapped.exp->setDigit(22, 7);
    unmapped.exp->setDigit(-1, 7);
    EXPECT_EQ(unmapped.exp->banks(), before);
}

TEST(PanelBrightness, HighDigitsSetBrightness) {
    ExpCard radio(8);
    // Digit 16 of this kind is no display position but selects the brightness. The value is taken
    // whole and not cut to the digit count, as 60 with a count of 1 shows further down.
    radio.exp->showNumber(16, 2, 77);
    EXPECT_EQ(radio.exp->brightness(), 77);
    ExpCard outputs(6);
    outputs.exp->showNumber(0, 1, 500);
    // Brightness is limited to 0 to 126, so 500 becomes 126 and -4 becomes 0.
    EXPECT_EQ(outputs.exp->brightness(), 126);
    outputs.exp->showNumber(0, 1, -4);
    EXPECT_EQ(outputs.exp->brightness(), 0);
    ExpCard autopilot(15);
    autopilot.exp->showNumber(32, 1, 60);
    EXPECT_EQ(autopilot.exp->brightness(), 60);
    EXPECT_TRUE(autopilot.exp->bankDirty(1));
}

TEST(PanelServoMotorConfig, MotorAndServoCard) {
    ExpCard card(14);
    // A servo position has ten bits and is stored inverted: 0 gives all ones and 1023 all zeros.
    // Eight bits go to the servo's own byte and two to byte 5, where servo 1 uses bits 6 and 7 and
    // servo 4 bits 0 and 1.
    card.exp->setServo(1, 0);
    EXPECT_EQ(card.exp->banks()[0][1], 0xFF);
    EXPECT_EQ(card.exp->banks()[0][5] & 0xC0, 0xC0);
    card.exp->setServo(1, 1023);
    EXPECT_EQ(card.exp->banks()[0][1], 0x00);
    EXPECT_EQ(card.exp->banks()[0][5] & 0xC0, 0x00);
    card.exp->setServo(4, 1024);  // taken as 0
    EXPECT_EQ(card.exp->banks()[0][4], 0xFF);
    EXPECT_EQ(card.exp->banks()[0][5] & 0x03, 0x03);
    const auto before = card.exp->banks();
    card.exp->setServo(5, 100);  // no servo 5: nothing changes
    card.exp->setServo(0, 100);
    EXPECT_EQ(card.exp->banks(), before);

    card.exp->setMotor(2, 0x1A5, 0);
    // Byte 8 takes the low eight bits of 0x1A5.
    EXPECT_EQ(card.exp->banks()[0][8], 0xA5);
    card.exp->setConfigByte(6, 99);
    EXPECT_EQ(card.exp->banks()[0][16], 99);
    // Configuration byte 6 went to bank byte 16. Byte 17 would be next, but 7 is out of range and
    // must not be written.
    card.exp->setConfigByte(7, 99);
    EXPECT_EQ(card.exp->banks()[0][17], 0);
}

TEST(PanelServoMotorConfig, ClockMotorDimmerAndBankArea) {
    ExpCard clock(16);
    clock.exp->setMotor(1, 0x1234, 7);
    EXPECT_EQ(clock.exp->banks()[0][5], 7);
    // The position 0x1234 is split into 0x12 here and 0x34 in byte 7. Only five bits belong to the
    // motor; bits 5 to 7 are the outputs 20 to 22.
    EXPECT_EQ(clock.exp->banks()[0][6] & 0x1F, 0x12);
    EXPECT_EQ(clock.exp->banks()[0][7], 0x34);

    ExpCard dimmer(17);
    dimmer.exp->setConfigByte(7, 42);
    EXPECT_EQ(dimmer.exp->banks()[0][7], 42);

    ExpCard autopilot(5);
    autopilot.exp->setConfigByte(34, 9);  // bank 1 byte 1
    EXPECT_EQ(autopilot.exp->banks()[1][1], 9);
    // Numbers count from 1 through banks of 32 bytes: 34 is bank 1 byte 1, and 64 would be bank 1
    // byte 31. That last one is refused and stays 0.
    autopilot.exp->setConfigByte(64, 9);
    EXPECT_EQ(autopilot.exp->banks()[1][31], 0);
}

TEST(PanelReports, FirstReportOfEveryKind) {
    struct Case {
        int type;
        Bytes first;
    };
    const Bytes aa3 = {0xAA, 0xAA, 0xAA};
    // The initialisation blanks every digit (code 10), so digit bytes start as 0xAA.
    const Case cases[] = {
        {5, {0, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0x0A, 0, 121}},  // banks 0, 1, 2 dirty: bank 0
        {7, {0, 0, 0, 0, 0, 0, 0, 2, 121}},                    // no digits: bank 2 only
        {15, {0, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0, 121}},
        {8, {0, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0, 121}},
        {11, {0, 0, 10, 10, 10, 10, 10, 0, 121}},  // whole-byte digits
        {12, {0, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0x00, 126}},
        {13, {0, 0, 0, 0xAA, 0xAA, 0xAA, 0x0A, 0, 126}},
        {16, {0, 0xAA, 0xAA, 0xAA, 0xAA, 200, 0, 0, 50}},
        {17, {0, 0, 0, 0, 0, 0, 0, 0, 121}},
        {21, {0, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 15}},
        {14, {0, 255, 255, 255, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {18, {0, 0, 0, 0, 0xAA, 0xAA, 0x0A, 0, 121, 0, 0, 0, 0, 0, 0, 0, 0}},
        {19, {0, 0, 0, 99, 0xAA, 0xAA, 0x0A, 0, 121, 0, 0, 0, 0, 0, 0, 0, 0}},
        {6, {0, 1, 126, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type));
        ExpCard card(c.type);
        card.tick();
        ASSERT_EQ(card.services.reports.size(), 1u);
        EXPECT_EQ(card.services.reports[0], c.first);
        // Initialisation can leave more than one bank or half to send, and one report goes out per
        // tick. Four more ticks clear them, so the tick after that has to stay silent.
        for (int i = 0; i < 4; ++i)
            card.tick();
        const std::size_t sent = card.services.reports.size();
        card.tick();
        EXPECT_EQ(card.services.reports.size(), sent) << "nothing dirty, nothing sent";
    }
    ExpCard management(12);
    management.tick();
    management.tick();
    EXPECT_EQ(management.services.reports[1], (Bytes{0, 0, 0, 0xAA, 0xAA, 0xAA, 0x0A, 0x80, 126}))
        << "bank 1 is sent with bit 7 of byte 7 set";
    ExpCard fire(19);
    fire.tick();
    // The first report of kind 19 carries 99 in byte 3, as the table expects. The value must not
    // stay in the bank, or later reports would repeat it.
    EXPECT_EQ(fire.exp->banks()[0][3], 0) << "the fire panel clears byte 3 after each send";
}

TEST(PanelReports, RoundRobinOverDirtyBanks) {
    ExpCard card(15);
    for (int i = 0; i < 3; ++i)
        card.tick();  // the three banks of the initialisation
    card.services.reports.clear();
    card.exp->setDigit(0, 1);  // bank 0
    card.exp->setDigit(9, 2);  // bank 1
    card.tick();
    card.tick();
    // Two banks are dirty, so the third tick has nothing to send and the count stays at two.
    card.tick();
    ASSERT_EQ(card.services.reports.size(), 2u);
    EXPECT_EQ(card.services.reports[0][7], 0x00 + 0);  // (byte 7 and 0xF0) + bank number
    // Digit 0 is the low half, now 1; the high half is still the blank 0xA of digit 1. Digit 9
    // does the same in bank 1.
    EXPECT_EQ(card.services.reports[0][1], 0xA1);
    EXPECT_EQ(card.services.reports[1][7], 0x00 + 1);
    EXPECT_EQ(card.services.reports[1][1], 0xA2);
    EXPECT_EQ(card.services.reports[1][8], 121) << "brightness";
}

TEST(PanelReports, OutputsCardSendsHalvesAlternately) {
    ExpCard card(6);
    card.tick();
    card.tick();  // both halves from the initialisation
    card.services.reports.clear();
    card.exp->setOutput(0, true);
    card.exp->setOutput(33, true);
    card.exp->setOutput(62, true);
    card.tick();
    card.tick();
    card.tick();
    ASSERT_EQ(card.services.reports.size(), 2u);
    // Byte 1 tells the halves apart: 1 for the one with output 0, 0 for the one with 33 and 62.
    // Output 0 is the top bit of the last byte, while 33 is bit 1 of byte 3 and 62 is bit 6 of
    // byte 6.
    EXPECT_EQ(card.services.reports[0], (Bytes{0, 1, 126, 0, 0, 0, 0x80}));
    EXPECT_EQ(card.services.reports[1], (Bytes{0, 0, 126, 0x02, 0, 0, 0x40}));
    card.exp->setOutput(0, true);  // already on: nothing to send
    card.tick();
    card.tick();
    EXPECT_EQ(card.services.reports.size(), 2u);
}

TEST(VirtualCard, OutputsGoToSessionsOnly) {
    ExpCard card(4, 1, true);
    testing::CapturedSession s(7);
    card.record.sessions.push_back(&s);
    card.exp->setOutput(12, true);
    card.exp->setDigit(3, 11);
    card.tick();
    // Each text carries the session number 7, then output and state or digit and code. The minus
    // code travels as plain 11 here, not as the 248 of a master card report.
    EXPECT_EQ(s.texts(), (std::vector<std::string>{"SD:7:12,1;", "DDP:7:3,11;"}));
    EXPECT_TRUE(card.services.reports.empty());
}

}  // namespace
}  // namespace kivo::devices

// Configurations the runtime sends: accepted ones answered by CONFIG_DONE and the state of every
// switch and analogue channel, refused ones by the status and index of the first bad item, with
// nothing started. The real ELF runs in kivo_boardsim on each board.
#include <gtest/gtest.h>

#include "board_sim.h"

namespace kivo::test {
namespace {

using namespace kivo_board;
using Items = std::vector<std::vector<std::uint8_t>>;

// The skip in SetUp keeps the test body from running when something the simulator needs for this
// board's ELF is missing. The fixture holds no board itself: each test builds its own
// ConnectedBoard, so no configuration carries over from one test to another.
class FirmwareConfig : public ::testing::TestWithParam<BoardCase> {
protected:
    void SetUp() override {
        const std::string missing = boardsimMissing(GetParam().elf);
        if (!missing.empty()) GTEST_SKIP() << missing;
    }
    static std::string pin(int p) { return std::to_string(p); }
};

TEST_P(FirmwareConfig, AcceptedConfigurationIsAnsweredByDoneThenEveryInputState) {
    const BoardCase& board = GetParam();
    ConnectedBoard b(board);
    ASSERT_TRUE(b.connected());
    // The second switch is closed and the analogue input at 300 before the board learns of them.
    ASSERT_EQ(b.sim.command("drive " + pin(board.switchPin2) + " 0"), "ok");
    ASSERT_EQ(b.sim.ok("adc " + pin(board.analogPin) + " 300").size(), 2u);

    // The mark is taken before the configuration is sent, so the frames looked at below include
    // any report that came too early.
    const std::size_t from = b.peer.mark();
    const auto done = b.configure({
        switchItem(board.switchPin, 11),
        switchItem(board.switchPin2, 12),
        analogItem(board.analogPin, 3),
        encoderItem(board.encoderA, board.encoderB, 40, 4),
        outputItem(board.outputPin, 5, false),
        servoItem(board.servoPin, 1, 1000, 2000),
        displayItem(board.din, board.clk, board.cs, 1, 0, 4),
    });
    ASSERT_TRUE(done.has_value());
    EXPECT_EQ(done->payload, (std::vector<std::uint8_t>{kConfigOk, 0}));

    // There is no bound check here: the loop relies on the ASSERT above, which shows that a
    // CONFIG_DONE was received. doneAt then splits the frames into those before the answer and
    // those after it.
    std::size_t doneAt = from;
    while (b.peer.frames()[doneAt].code != kConfigDone)
        ++doneAt;
    // An input frame carries its number as 16 bits at offset 0 and its state at offset 2. The
    // search starts at doneAt, so a report sent ahead of CONFIG_DONE cannot satisfy it.
    auto input = [&](std::uint16_t number) {
        return b.peer.waitFor(
            [number](const Frame& f) { return f.code == kInput && f.u16(0) == number; }, doneAt);
    };
    const auto open = input(11);
    const auto closed = input(12);
    const auto analog = b.peer.waitForCode(kAnalog, doneAt);
    ASSERT_TRUE(open && closed && analog);
    EXPECT_EQ(open->payload.at(2), 0);
    // Closed is reported as 1 although the pin is low: the switch pulls its pin to 0 against the
    // pull-up.
    EXPECT_EQ(closed->payload.at(2), 1);
    EXPECT_EQ(analog->payload.at(0), 3);
    EXPECT_EQ(analog->u16(1), 300);
    // Nothing reported before CONFIG_DONE.
    for (std::size_t i = from; i < doneAt; ++i)
        EXPECT_NE(b.peer.frames()[i].code, kInput);

    EXPECT_EQ(b.hello()->payload.at(10), 1) << "IDENT says configured";
    // The idle state of each pin before any command: inputs are held high by their pull-ups, the
    // output is off and not inverted, so low, the servo line rests low, and the display's chip
    // select rests high.
    const std::vector<std::pair<int, std::string>> pins = {
        {board.switchPin, "1 pullup"}, {board.encoderA, "1 pullup"}, {board.outputPin, "0 out"},
        {board.servoPin, "0 out"},     {board.cs, "1 out"},
    };
    for (const auto& [p, expected] : pins)
        EXPECT_EQ(b.sim.command("level " + pin(p)), "ok " + expected) << "pin " << p;
}

struct RefusedConfig {
    std::string name;
    Items items;  // after a good first item
    std::uint8_t status;
    // Counted from 0 over the whole configuration. The good first item is 0, so the first entry of
    // `items` is 1.
    std::uint8_t index;
};

std::vector<RefusedConfig> refusedConfigs(const BoardCase& board) {
    // Distinct digital pins other than the first item's.
    std::vector<std::uint8_t> free;
    // Starts at 2 because 0 and 1 are the serial pins, and collects 15 because five display chains
    // need three pins each. With switchPin 4 the list is 2, 3, 5 and on to 17.
    for (std::uint8_t p = 2; free.size() < 15; ++p)
        if (p != board.switchPin) free.push_back(p);
    // All pins and servo numbers differ, so only the count can be refused. Servos one to eight
    // have to pass for the ninth, at index 9, to be the one reported.
    Items nineServos;
    for (std::uint8_t k = 0; k < 9; ++k)
        nineServos.push_back(servoItem(free[k], k, 1000, 2000));
    // Each chain gets three pins of its own and starts 8 digits after the one before (0, 8, 16,
    // 24, 32), so no overlap can be refused before the fifth chain is.
    Items fiveChains;
    for (std::uint8_t k = 0; k < 5; ++k)
        fiveChains.push_back(displayItem(free[3 * k], free[3 * k + 1], free[3 * k + 2], 1,
                                         static_cast<std::uint16_t>(8 * k), 8));
    const std::uint8_t a = board.encoderA;
    const std::uint8_t bb = board.encoderB;
    // Each case is meant to break one rule, with valid pins elsewhere, so the status shows which
    // check refused it. The last case holds two faults: serial pin 0 at index 2 and a repeated
    // output pin at index 3. The answer must be bad pin at 2, not pin twice at 3.
    std::vector<RefusedConfig> cases = {
        {"no such pin", {switchItem(board.noSuchPin, 2)}, kConfigBadPin, 1},
        {"serial receive pin", {switchItem(0, 2)}, kConfigBadPin, 1},
        {"serial transmit pin", {outputItem(1, 2, false)}, kConfigBadPin, 1},
        {"encoder pin without pin-change interrupt",
         {encoderItem(a, board.noPcintPin, 5, 4)},
         kConfigBadPin,
         1},
        {"pin used twice", {outputItem(board.switchPin, 2, false)}, kConfigPinTwice, 1},
        {"encoder on one pin", {encoderItem(a, a, 5, 4)}, kConfigPinTwice, 1},
        {"display pins overlap", {displayItem(a, bb, a, 1, 0, 8)}, kConfigPinTwice, 1},
        {"nine servos", nineServos, kConfigTooMany, 9},
        {"five display chains", fiveChains, kConfigTooMany, 5},
        {"unknown item kind", {{9, 5, 1, 0}}, kConfigBadItem, 1},
        {"empty item", {{}}, kConfigBadItem, 1},
        {"switch item too short", {{kItemSwitch, 5}}, kConfigBadItem, 1},
        {"output item too long", {{kItemOutput, 5, 1, 0, 0, 0}}, kConfigBadItem, 1},
        {"three transitions per detent", {encoderItem(a, bb, 5, 3)}, kConfigBadItem, 1},
        {"chain of no chip", {displayItem(a, bb, board.din, 0, 0, 8)}, kConfigBadItem, 1},
        {"chain of nine chips", {displayItem(a, bb, board.din, 9, 0, 8)}, kConfigBadItem, 1},
        {"intensity 16", {displayItem(a, bb, board.din, 1, 0, 16)}, kConfigBadItem, 1},
        {"servo range reversed", {servoItem(board.servoPin, 1, 2000, 1000)}, kConfigBadItem, 1},
        {"analogue input on a digital pin",
         {analogItem(board.notAnalogPin, 1)},
         kConfigNotAnalog,
         1},
        {"the first refusal is the one reported",
         {outputItem(board.outputPin, 1, false), switchItem(0, 2),
          outputItem(board.outputPin, 3, 0)},
         kConfigBadPin,
         2},
    };
    // Pin 20 is A6 on this board, which has an ADC channel but no digital input. The Mega's pin 20
    // is an ordinary digital pin, so the case would not be refused there.
    if (board.kind == kKindUno)
        cases.push_back({"analogue-only pin as a switch", {switchItem(20, 2)}, kConfigBadPin, 1});
    return cases;
}

// One board takes all the cases in turn, so each refusal is also tried on the state left by the
// one before it.
TEST_P(FirmwareConfig, RefusedItemIsReportedAndNothingStarts) {
    const BoardCase& board = GetParam();
    ConnectedBoard b(board);
    ASSERT_TRUE(b.connected());
    for (const RefusedConfig& c : refusedConfigs(board)) {
        SCOPED_TRACE(c.name);
        Items items = {switchItem(board.switchPin, 1)};
        items.insert(items.end(), c.items.begin(), c.items.end());
        const auto done = b.configure(items);
        ASSERT_TRUE(done.has_value());
        EXPECT_EQ(done->payload, (std::vector<std::uint8_t>{c.status, c.index}));
        EXPECT_EQ(b.hello()->payload.at(10), 0) << "IDENT says configured";
        // Word 2 of the answer is the pin's mode, after "ok" and the level. "in" rather than
        // "pullup" shows that item 0, though valid, was not applied.
        EXPECT_EQ(b.sim.ok("level " + pin(board.switchPin)).at(2), "in")
            << "the good item's pull-up is on";
    }
    // The refusals leave nothing behind: a good configuration after them runs.
    const std::size_t from = b.peer.mark();
    const auto done = b.configure({switchItem(board.switchPin, 1)});
    ASSERT_TRUE(done.has_value());
    EXPECT_EQ(done->payload[0], kConfigOk);
    EXPECT_TRUE(b.peer.waitForCode(kInput, from).has_value());
}

TEST_P(FirmwareConfig, NewConfigurationReleasesThePinsOfTheOldOne) {
    const BoardCase& board = GetParam();
    ConnectedBoard b(board);
    ASSERT_TRUE(b.connected());
    ASSERT_EQ(b.configure({outputItem(board.outputPin, 1, true)})->payload[0], kConfigOk);
    EXPECT_EQ(b.sim.command("level " + pin(board.outputPin)), "ok 1 out");  // inverted: off = high

    std::size_t from = b.peer.mark();
    // The same pin changes role from output to switch. This is accepted only if the old
    // configuration's claim on it is gone; otherwise it would count as used twice.
    ASSERT_EQ(b.configure({switchItem(board.outputPin, 8)})->payload[0], kConfigOk);
    EXPECT_EQ(b.sim.command("level " + pin(board.outputPin)), "ok 1 pullup");
    const auto input = b.peer.waitForCode(kInput, from);
    ASSERT_TRUE(input.has_value());
    EXPECT_EQ(input->u16(0), 8);

    // SET_OUTPUT for the old output no longer touches the pin.
    b.peer.send(kSetOutput, {1, 0, 1});
    // Gives the firmware time to handle the frame before the pin is read. Output 1 was inverted,
    // so if it were still live, switching it on would drive the pin low and the answer would be
    // "ok 0 out".
    ASSERT_EQ(b.sim.command("wait 5"), "ok");
    EXPECT_EQ(b.sim.command("level " + pin(board.outputPin)), "ok 1 pullup");

    // An empty configuration is valid and serves as a stop: the pin falls back to a plain input
    // with its pull-up off.
    ASSERT_EQ(b.configure({})->payload[0], kConfigOk);
    EXPECT_EQ(b.sim.ok("level " + pin(board.outputPin)).at(2), "in");
}

// Runs every test above once per board. The name becomes part of the test's name, so it must be
// unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Boards, FirmwareConfig, ::testing::ValuesIn(boardCases()),
                         [](const ::testing::TestParamInfo<BoardCase>& c) { return c.param.name; });

}  // namespace
}  // namespace kivo::test

// What the firmware does with a running configuration: switches and encoders reported, outputs,
// digits and servos driven, analogue inputs filtered and reported. The real ELF runs in
// kivo_boardsim on each board, and the harness's models stand for the hardware.
#include <gtest/gtest.h>

#include <cstdlib>

#include "board_sim.h"

namespace kivo::test {
namespace {

using namespace kivo_board;

// Exercises one simulated board per test over two separate paths: text commands to the simulator,
// which set and read pins and attached models, and a serial peer, which carries protocol frames. A
// test connects, sends a configuration and requires kConfigOk before it judges any behaviour.
// Incoming frames collect in the peer's log, and a mark taken before an action separates the
// reports it causes from older ones. The two paths are not synchronised, so a simulator wait
// stands between sending a frame and reading its effect on a pin. If the board's simulator or ELF
// is reported missing, SetUp skips the test instead of failing it.
class FirmwareIo : public ::testing::TestWithParam<BoardCase> {
protected:
    void SetUp() override {
        const std::string missing = boardsimMissing(GetParam().elf);
        if (!missing.empty()) GTEST_SKIP() << missing;
    }
    static std::string pin(int p) { return std::to_string(p); }
};

// Builds a predicate for waitFor. An INPUT payload holds the input number in bytes 0 and 1 and the
// state in byte 2, where 1 is closed and 0 is open. The code is compared first, so shorter
// payloads of other messages are not indexed.
std::function<bool(const Frame&)> inputIs(std::uint16_t number, std::uint8_t state) {
    return [=](const Frame& f) {
        return f.code == kInput && f.u16(0) == number && f.payload.at(2) == state;
    };
}

TEST_P(FirmwareIo, SwitchIsReportedClosedAndOpenButNotItsBounce) {
    const BoardCase& board = GetParam();
    ConnectedBoard b(board);
    ASSERT_TRUE(b.connected());
    ASSERT_EQ(b.configure({switchItem(board.switchPin, 21)})->payload[0], kConfigOk);
    // The state is expected right after configuration, without any edge on the pin. Waiting for it
    // here also keeps this initial "open" apart from the edges tested below.
    ASSERT_TRUE(b.peer.waitFor(inputIs(21, 0)).has_value());

    // The mark comes before the pin changes, so a report that arrives before waitFor is called
    // still counts. Driving the pin to 0 means closed, which is reported as state 1.
    std::size_t from = b.peer.mark();
    ASSERT_EQ(b.sim.command("drive " + pin(board.switchPin) + " 0"), "ok");
    EXPECT_TRUE(b.peer.waitFor(inputIs(21, 1), from).has_value()) << "closed";
    from = b.peer.mark();
    ASSERT_EQ(b.sim.command("drive " + pin(board.switchPin) + " 1"), "ok");
    EXPECT_TRUE(b.peer.waitFor(inputIs(21, 0), from).has_value()) << "opened";

    // Contacts that touch for 1 to 2 ms, shorter than the debounce time, and the same when
    // opening: nothing reported.
    b.peer.drain(100ms);
    from = b.peer.mark();
    const std::string p = pin(board.switchPin);
    // The level goes low for 1 ms, high for 30, low for 30, high for 1 and then stays low. The
    // first touch and the last gap are too short to count, so only the low that begins at the
    // third drive command remains, as a single close.
    for (const auto& answer : b.sim.script(
             {"drive " + p + " 0", "wait 1", "drive " + p + " 1", "wait 30", "drive " + p + " 0",
              "wait 30", "drive " + p + " 1", "wait 1", "drive " + p + " 0", "wait 30"}))
        ASSERT_EQ(answer, "ok");
    b.peer.drain(100ms);
    std::vector<int> states;
    for (std::size_t i = from; i < b.peer.frames().size(); ++i)
        if (b.peer.frames()[i].code == kInput) states.push_back(b.peer.frames()[i].payload.at(2));
    // Comparing the whole list catches extra reports as well as a missing one. The input number
    // need not be checked because only one switch is configured.
    EXPECT_EQ(states, (std::vector<int>{1})) << "only the lasting close";
}

// The detents of every ENCODER report of `first` from frame `from` on.
int detentsSince(const SerialPeer& peer, std::size_t from, std::uint16_t first, bool* backwards,
                 int direction) {
    // Sums without changing the log, so it can be called again and again while frames arrive. The
    // backwards flag is only set here and never cleared, so it keeps a wrong direction seen in any
    // earlier call.
    int sum = 0;
    for (std::size_t i = from; i < peer.frames().size(); ++i) {
        const Frame& f = peer.frames()[i];
        if (f.code != kEncoder || f.u16(0) != first) continue;
        // The third payload byte is a signed count: 0xFF is -1, not 255.
        const int d = static_cast<std::int8_t>(f.payload.at(2));
        // The product is negative only when the report and the turn have opposite signs. With
        // direction -1, a report of +1 gives -1 and sets the flag, while -1 gives +1 and does not.
        if (d * direction < 0 && backwards) *backwards = true;
        sum += d;
    }
    return sum;
}

// Turns the encoder and waits until the reports add up to `detents` (or time runs out); the
// reports' sum.
int turnAndCount(ConnectedBoard& b, const BoardCase& board, int detents, double rate, int steps,
                 std::uint16_t first, bool& backwards) {
    const std::size_t from = b.peer.mark();
    const std::string turn = "turn " + std::to_string(board.encoderA) + " " +
                             std::to_string(board.encoderB) + " " + std::to_string(detents) + " " +
                             std::to_string(rate) + " " + std::to_string(steps);
    // A turn that the simulator does not confirm yields 0, which no caller expects, so the
    // caller's comparison fails.
    if (b.sim.command(turn, 60s) != "ok " + std::to_string(detents)) return 0;
    const int direction = detents < 0 ? -1 : 1;
    const auto end = std::chrono::steady_clock::now() + 5s;
    // Stops early only on the exact sum. Too few or too many detents keep it polling until the 5 s
    // limit, and the caller then sees the wrong sum.
    while (detentsSince(b.peer, from, first, &backwards, direction) != detents &&
           std::chrono::steady_clock::now() < end)
        b.peer.pump(20ms);
    // Nothing more comes after the last detent.
    b.sim.command("wait 50");
    // The sum is taken again after this pause, so a surplus report that arrives late turns 100
    // into 101 instead of going unnoticed.
    b.peer.drain(100ms);
    return detentsSince(b.peer, from, first, &backwards, direction);
}

TEST_P(FirmwareIo, EncoderTurnedAHundredDetentsEachWayReportsExactlyThem) {
    const BoardCase& board = GetParam();
    ConnectedBoard b(board);
    ASSERT_TRUE(b.connected());
    ASSERT_EQ(b.configure({encoderItem(board.encoderA, board.encoderB, 40, 4)})->payload[0],
              kConfigOk);
    bool backwards = false;
    EXPECT_EQ(turnAndCount(b, board, 100, 20, 4, 40, backwards), 100);
    EXPECT_FALSE(backwards) << "a report against the turn";
    // The turn back must give -100 by itself, since turnAndCount sets a new mark. The backwards
    // flag is shared by both turns.
    EXPECT_EQ(turnAndCount(b, board, -100, 20, 4, 40, backwards), -100);
    EXPECT_FALSE(backwards) << "a report against the turn";
}

TEST_P(FirmwareIo, EncoderCountsDetentsOfEveryTransitionsPerDetent) {
    const BoardCase& board = GetParam();
    ConnectedBoard b(board);
    ASSERT_TRUE(b.connected());
    for (int steps : {1, 2, 4}) {
        SCOPED_TRACE("transitions per detent " + std::to_string(steps));
        // Each pass uses its own encoder number (101, 102, 104). As detentsSince filters on that
        // number, a late report from the previous configuration cannot enter the next count.
        const std::uint16_t first = static_cast<std::uint16_t>(100 + steps);
        ASSERT_EQ(b.configure({encoderItem(board.encoderA, board.encoderB, first,
                                           static_cast<std::uint8_t>(steps))})
                      ->payload[0],
                  kConfigOk);
        bool backwards = false;
        // With one transition per detent, 13 detents end one transition past a full four-state
        // quadrature cycle, and with two they end halfway through one. The turn back by 7
        // therefore also starts from positions inside a cycle.
        EXPECT_EQ(turnAndCount(b, board, 13, 50, steps, first, backwards), 13);
        EXPECT_EQ(turnAndCount(b, board, -7, 50, steps, first, backwards), -7);
        EXPECT_FALSE(backwards);
    }
}

TEST_P(FirmwareIo, SetOutputDrivesThePinInvertedOrNot) {
    const BoardCase& board = GetParam();
    ConnectedBoard b(board);
    ASSERT_TRUE(b.connected());
    const int plain = board.outputPin;
    // The servo pin serves as a second plain output here; no servo is configured in this test.
    const int inverted = board.servoPin;
    ASSERT_EQ(b.configure({outputItem(static_cast<std::uint8_t>(plain), 5, false),
                           outputItem(static_cast<std::uint8_t>(inverted), 300, true)})
                  ->payload[0],
              kConfigOk);
    struct Step {
        std::uint16_t output;
        std::uint8_t value;
        std::string plainLevel;
        std::string invertedLevel;
    };
    // The rows build on each other: the levels expected in a row include what earlier rows
    // switched. After {5, 1} the inverted pin is still "1" because output 300 is off, and {300, 1}
    // pulls it to "0" while the plain pin stays "1".
    const std::vector<Step> steps = {
        {0, 0, "0", "1"},  // as configured: both off
        {5, 1, "1", "1"},   {300, 1, "1", "0"},
        {5, 0, "0", "0"},   {99, 1, "0", "0"},  // no such output
        {300, 0, "0", "1"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE("output " + std::to_string(s.output) + " = " + std::to_string(s.value));
        // Output 0 marks the row that sends nothing and only checks the state after configuration.
        // The number travels low byte first, so 300 goes out as 0x2C, 0x01 and needs both bytes to
        // be matched.
        if (s.output != 0) b.peer.send(kSetOutput, {u16(s.output)[0], u16(s.output)[1], s.value});
        ASSERT_EQ(b.sim.command("wait 5"), "ok");
        EXPECT_EQ(b.sim.command("level " + pin(plain)), "ok " + s.plainLevel + " out");
        EXPECT_EQ(b.sim.command("level " + pin(inverted)), "ok " + s.invertedLevel + " out");
    }
}

TEST_P(FirmwareIo, SetDigitShowsTheCodeOnTheMax7219Chain) {
    const BoardCase& board = GetParam();
    ConnectedBoard b(board);
    ASSERT_TRUE(b.connected());
    const std::string din = pin(board.din);
    // The display model is attached before the configuration is sent, so that it sees the
    // registers being set up.
    ASSERT_EQ(b.sim.command("max7219 " + din + " " + pin(board.clk) + " " + pin(board.cs) + " 2"),
              "ok");
    ASSERT_EQ(b.configure({displayItem(board.din, board.clk, board.cs, 2, 100, 9)})->payload[0],
              kConfigOk);
    // Set up: all blank, shutdown off (1), intensity 9, scan limit 7, no decode, no test.
    EXPECT_EQ(b.sim.command("digits " + din), "ok 2 ________:1:9:7:0:0 ________:1:9:7:0:0");

    // Every code on its own digit: 100 is chip 0's DIG0 (nearest the board), 108 chip 1's DIG0.
    for (std::uint8_t code = 0; code < 16; ++code) {
        const std::uint16_t digit = static_cast<std::uint16_t>(100 + code);
        b.peer.send(kSetDigit, {u16(digit)[0], u16(digit)[1], code});
    }
    // Digits beyond the chain change nothing.
    b.peer.send(kSetDigit, {99, 0, 8});
    // Two chips of eight digits cover 100 to 115, so 99 and 116 are the nearest numbers outside on
    // either side.
    b.peer.send(kSetDigit, {116, 0, 8});
    ASSERT_EQ(b.sim.command("wait 20"), "ok");
    // Codes 0 to 9 show as themselves, 10 is blank (printed as "_"), 11 is "-", and 12 to 15 are
    // E, H, L and P. DIG0 is printed first for each chip.
    EXPECT_EQ(b.sim.command("digits " + din), "ok 2 01234567:1:9:7:0:0 89_-EHLP:1:9:7:0:0");

    // 107 is the last digit of chip 0 and 108 the first of chip 1. Changing just these two shows
    // that the chip boundary lies in the right place and that the other digits keep their
    // contents.
    b.peer.send(kSetDigit, {107, 0, 10});
    b.peer.send(kSetDigit, {108, 0, 11});
    ASSERT_EQ(b.sim.command("wait 20"), "ok");
    EXPECT_EQ(b.sim.command("digits " + din), "ok 2 0123456_:1:9:7:0:0 -9_-EHLP:1:9:7:0:0");
}

TEST_P(FirmwareIo, AnalogueInputIsReportedFilteredWithAHysteresis) {
    const BoardCase& board = GetParam();
    ConnectedBoard b(board);
    ASSERT_TRUE(b.connected());
    const std::string p = pin(board.analogPin);
    // The input is set before configuration so that the first report starts from a known 0.
    ASSERT_EQ(b.sim.ok("adc " + p + " 0").size(), 2u);
    ASSERT_EQ(b.configure({analogItem(board.analogPin, 2)})->payload[0], kConfigOk);
    ASSERT_TRUE(b.peer.waitForCode(kAnalog).has_value());

    // Returns the newest value reported for analogue input 2 from the given frame on. The result
    // -1 means no report, which cannot be confused with a reading because readings start at 0.
    auto lastValue = [&](std::size_t from) -> int {
        int value = -1;
        for (std::size_t i = from; i < b.peer.frames().size(); ++i) {
            const Frame& f = b.peer.frames()[i];
            if (f.code == kAnalog && f.payload.at(0) == 2) value = f.u16(1);
        }
        return value;
    };
    struct Move {
        int value;
        int tolerance;  // the hysteresis leaves the last report up to one step short
    };
    // Both ends of the range have tolerance 0: despite the hysteresis, a full turn must reach
    // exactly 1023 and exactly 0. Values in between may stop one short.
    for (const Move& m : std::vector<Move>{{700, 1}, {1023, 0}, {0, 0}, {512, 1}}) {
        SCOPED_TRACE("ADC value " + std::to_string(m.value));
        const std::size_t from = b.peer.mark();
        ASSERT_EQ(b.sim.ok("adc " + p + " " + std::to_string(m.value)).size(), 2u);
        ASSERT_TRUE(b.peer.waitFor(
            [&](const Frame& f) {
                return f.code == kAnalog && std::abs(f.u16(1) - m.value) <= m.tolerance;
            },
            from));
        // The wait above ends at the first report within tolerance. After this pause the last
        // report must still be within it, so a value that drifts off again fails.
        ASSERT_EQ(b.sim.command("wait 30"), "ok");
        b.peer.drain(50ms);
        EXPECT_NEAR(lastValue(from), m.value, m.tolerance);
    }
    // One step away from the last report is not worth a report (the input is at 512 and the
    // last report within one of it).
    b.peer.drain(50ms);
    const std::size_t from = b.peer.mark();
    const int reported = lastValue(0);
    // Moves away from the report on the side where the input is not. If 511 was reported while the
    // input is at 512, the step goes to 510, since 512 would leave the input unchanged. If 512 was
    // reported, it goes to 513.
    const int oneStep = reported >= 512 ? reported + 1 : reported - 1;
    ASSERT_EQ(b.sim.ok("adc " + p + " " + std::to_string(oneStep)).size(), 2u);
    ASSERT_EQ(b.sim.command("wait 50"), "ok");
    b.peer.drain(50ms);
    EXPECT_EQ(lastValue(from), -1);
}

TEST_P(FirmwareIo, SetServoSetsThePulseWidthInTheServosRange) {
    const BoardCase& board = GetParam();
    ConnectedBoard b(board);
    ASSERT_TRUE(b.connected());
    const std::string first = pin(board.servoPin);
    const std::string second = pin(board.outputPin);
    ASSERT_EQ(b.configure({servoItem(board.servoPin, 4, 1000, 2000),
                           servoItem(board.outputPin, 9, 500, 2500)})
                  ->payload[0],
              kConfigOk);
    ASSERT_EQ(b.sim.command("wait 50"), "ok");
    // The answer holds the pulse width in microseconds and then the number of pulses so far.
    EXPECT_EQ(b.sim.command("servo " + first), "ok 0.0 0") << "no pulse before a position";

    b.peer.send(kSetServo, {9, 0xFF, 0x03});  // 1023: the longest pulse
    struct Position {
        std::uint16_t position;
        double microseconds;
    };
    // Positions 0 to 1023 map linearly onto the configured range. For 1000 to 2000, position 512
    // gives 1000 + 512 * 1000 / 1023, about 1500.5, and 256 gives about 1250.2.
    for (const Position& pos :
         std::vector<Position>{{0, 1000}, {512, 1500.5}, {1023, 2000}, {256, 1250.2}}) {
        SCOPED_TRACE("position " + std::to_string(pos.position));
        b.peer.send(kSetServo, {4, u16(pos.position)[0], u16(pos.position)[1]});
        ASSERT_EQ(b.sim.command("wait 50"), "ok");
        const auto servo = b.sim.ok("servo " + first);
        ASSERT_EQ(servo.size(), 3u);
        EXPECT_NEAR(std::atof(servo[1].c_str()), pos.microseconds, 2.0);
        // The second servo got its position once, before the loop. It must hold 2500 while the
        // first one moves, which shows that their pulses and ranges do not affect each other.
        const auto other = b.sim.ok("servo " + second);
        ASSERT_EQ(other.size(), 3u);
        EXPECT_NEAR(std::atof(other[1].c_str()), 2500, 2.0);
    }
    // One pulse per 20 ms frame.
    const long before = std::atol(b.sim.ok("servo " + first).at(2).c_str());
    ASSERT_EQ(b.sim.command("wait 200"), "ok");
    const long after = std::atol(b.sim.ok("servo " + first).at(2).c_str());
    // 200 ms hold ten frames of 20 ms. One more or less is allowed because the two readings can
    // fall anywhere within a frame.
    EXPECT_NEAR(after - before, 10, 1);
}

// The board's name becomes part of the test name, so it must be unique among the cases and use
// only characters GoogleTest accepts there.
INSTANTIATE_TEST_SUITE_P(Boards, FirmwareIo, ::testing::ValuesIn(boardCases()),
                         [](const ::testing::TestParamInfo<BoardCase>& c) { return c.param.name; });

}  // namespace
}  // namespace kivo::test

// The whole chain with nothing faked but the hardware: the real board firmware in kivo_boardsim
// (switches, encoders and analogue voltages driven in the harness, outputs, the MAX7219 chain and
// the servo pulses read there), a real kivo --headless that finds the board on the harness's
// port through BOARD_PORTS, configures it from its board file and runs a compiled script, and a
// ZELP client on 127.0.0.1 that watches and sets the script's variables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>

#include "board_runtime.h"

namespace kivo::test {
namespace {

using namespace std::chrono_literals;

// --- the panel most cases run: a Mega 2560 with one item of each kind ------------------------

const char* const kPanelBoard =
    "# the test panel\n"
    "board mega2560\n"
    "serial 17\n"
    "switch pin 22 input 0\n"
    "encoder pins 10 11 input 9\n"
    "output pin 30 output 11\n"
    "analog pin A0 channel 1\n"
    "servo pin 9 servo 1\n"
    "display din 40 clk 41 cs 42 chips 1 digits 0-7\n";

// The switch lights the lamp; every step of the knob counts in CLOCKWISE or COUNTER (without
// acceleration each detent is one step of 1); the altitude shows on five digits; the pot and the
// rudder are scaled one to one.
const char* const kPanelScript =
    "// the test panel\n"
    "Var 0001, name SW, Link ZELCARD_SW, Device 3, Input 0\n"
    "{\n"
    "  V0002 = V0001\n"
    "}\n"
    "Var 0002, name LAMP, Link ZELCARD_OUT, Device 3, Output 11\n"
    "Var 0003, name KNOB, Link ZELCARD_ENCODER, Device 3, Input 9, Aceleration 0\n"
    "{\n"
    "  IF V0003 > 0\n"
    "  {\n"
    "    V0004 = V0004 + 1\n"
    "  }\n"
    "  IF V0003 < 0\n"
    "  {\n"
    "    V0005 = V0005 + 1\n"
    "  }\n"
    "}\n"
    "Var 0004, name CLOCKWISE, value 0\n"
    "Var 0005, name COUNTER, value 0\n"
    "Var 0006, name ALTITUDE, Link ZELCARD_DISPLAY, Device 3, Digit 0, Numbers 5\n"
    "Var 0007, name POT, Link ZELCARD_ANALOGIC, Device 3, Input 1, PosL 0, PosC 128, PosR 255\n"
    "Var 0008, name RUDDER, Link ZELCARD_SERVO, Device 3, Output 1, PosL 0, PosC 512, PosR 1023\n";

enum Var { kSwitch = 1, kLamp, kKnob, kClockwise, kCounter, kAltitude, kPot, kRudder };

constexpr int kSwitchPin = 22;
constexpr int kLampPin = 30;
constexpr int kEncoderA = 10;
constexpr int kEncoderB = 11;
constexpr int kPotPin = 54;  // A0
constexpr int kServoPin = 9;
constexpr int kDin = 40;

std::string pin(int p) {
    return std::to_string(p);
}

// "1 out" while the firmware drives the pin high, "0 out" low.
bool levelIs(BoardSim& sim, int p, const std::string& wanted) {
    const std::string answer =
        pollSim(sim, "level " + pin(p), [&](const std::string& a) { return a == "ok " + wanted; });
    return answer == "ok " + wanted;
}

// The glyphs that chip 0 of the chain on `din` shows, DIG0 first ("43210___").
std::string glyphs(BoardSim& sim, int din) {
    const std::vector<std::string> w = simWords(sim, "digits " + pin(din));
    if (w.size() < 2) return "<no chain>";
    return w[1].substr(0, w[1].find(':'));
}
bool showsGlyphs(BoardSim& sim, int din, const std::string& wanted) {
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (glyphs(sim, din) != wanted) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

struct Pulse {
    double microseconds = 0;
    long count = 0;
};
Pulse servoPulse(BoardSim& sim, int p) {
    const std::vector<std::string> w = simWords(sim, "servo " + pin(p));
    if (w.size() != 2) return {};
    return {std::atof(w[0].c_str()), std::atol(w[1].c_str())};
}
// Waits until pulses of about `microseconds` keep coming: three more after the first look.
bool servoPulses(BoardSim& sim, int p, double microseconds) {
    const long before = servoPulse(sim, p).count;
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < end) {
        const Pulse now = servoPulse(sim, p);
        if (now.count >= before + 3 && std::abs(now.microseconds - microseconds) < 3.0) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// The log line of a board that became a card.
std::string cardLine(const std::string& port, const std::string& kind, int serial,
                     const std::string& file, int idx) {
    return "Board " + port + ": " + kind + " serial " + std::to_string(serial) + " (" + file +
           ") at 115200 baud: expansion card, device " + std::to_string(serial) + ", IDX " +
           std::to_string(idx);
}

// Gives the board in `sim` its serial number with SET_SERIAL, as kivo_board serial does; true
// when its IDENT then carries it.
bool setSerial(BoardSim& sim, std::uint16_t serial) {
    SerialPeer peer;
    if (!peer.open(sim.port())) return false;
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < end) {
        const std::size_t from = peer.mark();
        peer.send(kivo_board::kSetSerial, u16(serial));
        const auto ident = peer.waitForCode(kivo_board::kIdent, from, 250ms);
        if (ident && ident->u16(8) == serial) return true;
    }
    return false;
}

// The Mega panel in a harness with its display chain, its board file, and kivo running the
// panel script with a ZELP client subscribed to every variable.
class BoardPanel : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string missing = boardRuntimeMissing("kivo_board_mega2560.elf");
        if (!missing.empty()) GTEST_SKIP() << missing;
        sim = std::make_unique<BoardSim>("atmega2560", "kivo_board_mega2560.elf");
        ASSERT_TRUE(sim->ready());
        ASSERT_EQ(sim->command("max7219 40 41 42 1"), "ok");
        ASSERT_TRUE(setSerial(*sim, 17));
        folder.board("panel", kPanelBoard);
        kivo = std::make_unique<BoardRuntime>(
            folder, kPanelScript, std::vector<std::string>{sim->port()}, "MASTER=3,4,1,17\n");
        ASSERT_TRUE(kivo->started()) << kivo->log();
        ASSERT_NE(kivo->log().find(
                      cardLine(sim->port(), "Mega 2560", 17, folder.file("boards/panel.board"), 3)),
                  std::string::npos)
            << kivo->log();
        ASSERT_TRUE(zelp.connect(kivo->zelpPort()));
        ASSERT_TRUE(zelp.subscribe(
            {kSwitch, kLamp, kKnob, kClockwise, kCounter, kAltitude, kPot, kRudder}));
    }

    // The switch closed (the lamp lit by the script), 1234 on the display, the rudder at its
    // right end; waits until the board shows all of it.
    void setEverything() {
        ASSERT_EQ(sim->command("drive " + pin(kSwitchPin) + " 0"), "ok");
        ASSERT_TRUE(zelp.waitFor(kLamp, 1)) << kivo->log();
        zelp.set(kAltitude, 1234);
        zelp.set(kRudder, 1023);
        ASSERT_TRUE(levelIs(*sim, kLampPin, "1 out"));
        ASSERT_TRUE(showsGlyphs(*sim, kDin, "43210___")) << glyphs(*sim, kDin);
        ASSERT_TRUE(servoPulses(*sim, kServoPin, 2000.0))
            << servoPulse(*sim, kServoPin).microseconds;
    }

    // After the board lost its configuration: the lamp driven again, the servo's pulses again,
    // and the digits. The runtime sends outputs, digits and servos in that order, and the
    // configuration blanks the display first, so digits seen after the servo's first new
    // pulses are digits sent again.
    void expectEverythingAsLastSet() {
        EXPECT_TRUE(levelIs(*sim, kLampPin, "1 out")) << kivo->log();
        EXPECT_TRUE(servoPulses(*sim, kServoPin, 2000.0))
            << servoPulse(*sim, kServoPin).microseconds;
        EXPECT_EQ(glyphs(*sim, kDin), "43210___");
    }

    RuntimeFolder folder;
    std::unique_ptr<BoardSim> sim;
    std::unique_ptr<BoardRuntime> kivo;
    ZelpClient zelp;
};

TEST_F(BoardPanel, AnEncoderTurnedBackAndForthArrivesAsExactlyItsDetents) {
    const std::size_t from = zelp.mark();
    // 100 detents clockwise and 100 back at 20 detents a second of simulated time.
    const std::string encoder = "turn " + pin(kEncoderA) + " " + pin(kEncoderB);
    ASSERT_EQ(sim->command(encoder + " 100 20", 60s), "ok 100");
    ASSERT_TRUE(zelp.waitFor(kClockwise, 100))
        << "clockwise steps: " << zelp.last(kClockwise).value_or(-1);
    ASSERT_EQ(sim->command(encoder + " -100 20", 60s), "ok -100");
    ASSERT_TRUE(zelp.waitFor(kCounter, 100))
        << "counter-clockwise steps: " << zelp.last(kCounter).value_or(-1);

    // Over ZELP the knob is +1 and back to 0 for each step one way, -1 and 0 the other way.
    int plus = 0;
    int minus = 0;
    int others = 0;
    for (std::int32_t v : zelp.valuesOf(kKnob, from)) {
        if (v == 1) {
            ++plus;
        } else if (v == -1) {
            ++minus;
        } else if (v != 0) {
            ++others;
        }
    }
    EXPECT_EQ(plus, 100);
    EXPECT_EQ(minus, 100);
    EXPECT_EQ(others, 0);
    // The first hundred steps were all clockwise: no step went the wrong way.
    const std::vector<std::int32_t> knob = zelp.valuesOf(kKnob, from);
    std::vector<std::int32_t> steps;
    for (std::int32_t v : knob)
        if (v != 0) steps.push_back(v);
    ASSERT_EQ(steps.size(), 200u);
    EXPECT_EQ(std::count(steps.begin(), steps.begin() + 100, 1), 100);
    EXPECT_EQ(std::count(steps.begin() + 100, steps.end(), -1), 100);
    // Nothing more comes.
    zelp.pump(300ms);
    EXPECT_EQ(zelp.last(kClockwise), 100);
    EXPECT_EQ(zelp.last(kCounter), 100);
}

TEST_F(BoardPanel, ADisplayVariableShowsItsDigitsOnTheMax7219) {
    struct Case {
        std::int32_t value;
        std::string glyphs;  // DIG0 first: the lowest digit; digits 5 to 7 are not linked
    };
    const Case cases[] = {
        {1234, "43210___"},
        {-25, "52-_____"},
        {99999, "99999___"},
        {0, "00000___"},
    };
    // The board file shows digits 0-7, all blank until the script writes them.
    EXPECT_TRUE(showsGlyphs(*sim, kDin, "________")) << glyphs(*sim, kDin);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        zelp.set(kAltitude, c.value);
        EXPECT_TRUE(showsGlyphs(*sim, kDin, c.glyphs)) << glyphs(*sim, kDin);
    }
}

TEST_F(BoardPanel, AnAnalogueInputMovedChangesItsVariable) {
    // The ADC's 10 bits reach the card as 8; PosL 0, PosC 128, PosR 255 keep them as they are.
    // The firmware reports a move of 2 or more, so a reading that settles from below may stay
    // reported one under (from above, one over): 802 and 512 are 200 and 128 either way.
    struct Case {
        int adc;
        std::int32_t value;
    };
    const Case cases[] = {{1023, 255}, {512, 128}, {0, 0}, {802, 200}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.adc);
        ASSERT_EQ(sim->command("adc " + pin(kPotPin) + " " + std::to_string(c.adc)).rfind("ok", 0),
                  0u);
        EXPECT_TRUE(zelp.waitFor(kPot, c.value)) << "POT is " << zelp.last(kPot).value_or(-1);
    }
}

TEST_F(BoardPanel, AServoVariableMovesTheServosPulseWidth) {
    // No pulse before the script sets the servo.
    EXPECT_EQ(servoPulse(*sim, kServoPin).count, 0);
    // 0 to 1023 through PosL 0, PosC 512, PosR 1023 onto the default 1000 to 2000 us.
    struct Case {
        std::int32_t value;
        double microseconds;
    };
    const Case cases[] = {{0, 1000.0}, {1023, 2000.0}, {511, 1500.5}, {256, 1250.2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        zelp.set(kRudder, c.value);
        EXPECT_TRUE(servoPulses(*sim, kServoPin, c.microseconds))
            << servoPulse(*sim, kServoPin).microseconds;
    }
}

TEST_F(BoardPanel, ABoardResetMidRunComesBackWithEverythingAsTheScriptLastSetIt) {
    setEverything();
    if (HasFatalFailure()) return;
    const std::size_t mark = kivo->logMark();
    ASSERT_EQ(sim->command("reset"), "ok");
    ASSERT_TRUE(kivo->logs(
        "Board " + sim->port() + ": board serial 17 started again; configuring it again", mark))
        << kivo->log();
    expectEverythingAsLastSet();
    // The card stayed: the script still reads the switch and drives the lamp.
    ASSERT_EQ(sim->command("drive " + pin(kSwitchPin) + " 1"), "ok");
    EXPECT_TRUE(zelp.waitFor(kLamp, 0));
    EXPECT_TRUE(levelIs(*sim, kLampPin, "0 out"));
    EXPECT_EQ(kivo->log().find("line ended", mark), std::string::npos) << kivo->log();
}

TEST_F(BoardPanel, ABoardUnpluggedAndPluggedInAgainComesBackWithEverythingAsLastSet) {
    setEverything();
    if (HasFatalFailure()) return;
    const std::size_t mark = kivo->logMark();
    ASSERT_EQ(sim->command("unplug"), "ok");
    ASSERT_TRUE(kivo->logs(
        "Board " + sim->port() + ": the line ended (unplugged?); board serial 17 removed", mark))
        << kivo->log();
    // Unplugged, the board lost its power: it starts from nothing when it comes back.
    ASSERT_EQ(sim->command("reset"), "ok");
    EXPECT_NE(pollSim(*sim, "level " + pin(kLampPin),
                      [](const std::string& a) { return a.find(" out") == std::string::npos; }),
              "ok 1 out");
    ASSERT_EQ(sim->command("plug").rfind("ok /dev/", 0), 0u);
    ASSERT_TRUE(kivo->logs(
        cardLine(sim->port(), "Mega 2560", 17, folder.file("boards/panel.board"), 3), mark))
        << kivo->log();
    expectEverythingAsLastSet();
}

// Bytes that are no message, injected between the messages on the line each way: none of them
// does anything, and the message right after each still arrives.
TEST_F(BoardPanel, GarbageAndTruncatedFramesOnTheLineLoseNoLaterMessage) {
    auto hex = [](const std::vector<std::uint8_t>& bytes) {
        std::string text;
        char two[3];
        for (std::uint8_t b : bytes) {
            std::snprintf(two, sizeof two, "%02X", b);
            text += two;
        }
        return text;
    };
    // The frames a spoilt copy is made of: from the board an input closed, to the board the lamp
    // lit. Acted on, either would show.
    const std::vector<std::uint8_t> inputClosed =
        SerialPeer::frameBytes(kivo_board::kInput, {0, 0, 1});
    const std::vector<std::uint8_t> lampOn =
        SerialPeer::frameBytes(kivo_board::kSetOutput, {11, 0, 1});
    auto truncated = [](std::vector<std::uint8_t> frame) {
        frame.resize(frame.size() - 3);  // the CRC and the closing zero missing
        return frame;
    };
    auto badCrc = [](std::vector<std::uint8_t> frame) {
        std::uint8_t& b = frame[frame.size() - 2];
        b = b == 0x01 ? 0x02 : static_cast<std::uint8_t>(b ^ 0x01);
        return frame;
    };
    struct Garbage {
        const char* name;
        std::vector<std::uint8_t> toHost;
        std::vector<std::uint8_t> toBoard;
    };
    const std::vector<std::uint8_t> noise = {0x5A, 0xA5, 0xFF, 0x13, 0x37, 0x80, 0x7F, 0x01};
    const Garbage cases[] = {
        {"noise without a delimiter", noise, noise},
        {"delimiters only", {0, 0, 0, 0}, {0, 0, 0, 0}},
        {"a truncated frame", truncated(inputClosed), truncated(lampOn)},
        {"a frame with a broken CRC", badCrc(inputClosed), badCrc(lampOn)},
        {"a run longer than any frame", std::vector<std::uint8_t>(300, 0x11),
         std::vector<std::uint8_t>(300, 0x11)},
        {"a frame cut by a delimiter",
         [&] {
             auto f = truncated(inputClosed);
             f.push_back(0);
             return f;
         }(),
         [&] {
             auto f = truncated(lampOn);
             f.push_back(0);
             return f;
         }()},
    };
    // The switch closed and opened; waits until the runtime has seen both.
    auto toggle = [&] {
        const std::size_t from = zelp.mark();
        auto seen = [&](std::vector<std::int32_t> wanted) {
            return zelp.waitUntil([&] { return zelp.valuesOf(kSwitch, from) == wanted; });
        };
        EXPECT_EQ(sim->command("drive " + pin(kSwitchPin) + " 0"), "ok");
        EXPECT_TRUE(seen({1})) << ::testing::PrintToString(zelp.valuesOf(kSwitch, from));
        EXPECT_TRUE(levelIs(*sim, kLampPin, "1 out"));
        EXPECT_EQ(sim->command("drive " + pin(kSwitchPin) + " 1"), "ok");
        EXPECT_TRUE(seen({1, 0})) << ::testing::PrintToString(zelp.valuesOf(kSwitch, from));
        EXPECT_TRUE(levelIs(*sim, kLampPin, "0 out"));
    };
    int altitude = 100;
    for (const Garbage& g : cases) {
        SCOPED_TRACE(g.name);
        // From the board: nothing comes of the garbage, and the switch right after it arrives.
        const std::size_t from = zelp.mark();
        ASSERT_EQ(sim->command("to-host " + hex(g.toHost)),
                  "ok " + std::to_string(g.toHost.size()));
        zelp.pump(200ms);
        EXPECT_EQ(zelp.valuesOf(kSwitch, from), std::vector<std::int32_t>{});
        toggle();

        // To the board: the garbage lights nothing, and the digits the runtime sends next are
        // shown, and the switch and the lamp after them work.
        ++altitude;
        ASSERT_EQ(sim->command("to-board " + hex(g.toBoard)),
                  "ok " + std::to_string(g.toBoard.size()));
        zelp.set(kAltitude, altitude);
        const std::string digits = std::to_string(altitude);
        EXPECT_TRUE(showsGlyphs(*sim, kDin, std::string(digits.rbegin(), digits.rend()) + "00___"))
            << glyphs(*sim, kDin);
        EXPECT_EQ(sim->command("level " + pin(kLampPin)), "ok 0 out");
        toggle();
    }
    EXPECT_TRUE(kivo->process().running());
}

// --- the switch and the lamp on each board ---------------------------------------------------

struct SwitchBoard {
    std::string name;
    std::string mcu;
    std::string elf;
    std::string fileWord;
    std::string kindName;
    int switchPin;
    int lampPin;
    bool resetOnOpen;  // restarts whenever its port is opened, as an Uno does
};

void PrintTo(const SwitchBoard& b, std::ostream* out) {
    *out << b.name;
}

class SwitchAndLamp : public ::testing::TestWithParam<SwitchBoard> {};

TEST_P(SwitchAndLamp, AClosedSwitchSetsItsVariableAndTheScriptLightsTheLamp) {
    const SwitchBoard& b = GetParam();
    const std::string missing = boardRuntimeMissing(b.elf);
    if (!missing.empty()) GTEST_SKIP() << missing;
    BoardSim sim(b.mcu, b.elf, b.resetOnOpen);
    ASSERT_TRUE(sim.ready());
    RuntimeFolder folder;
    folder.board("panel", "board " + b.fileWord + "\nserial 0\nswitch pin " + pin(b.switchPin) +
                              " input 0\noutput pin " + pin(b.lampPin) + " output 11\n");
    BoardRuntime kivo(folder,
                      "Var 0001, name SW, Link ZELCARD_SW, Device 3, Input 0\n"
                      "{\n"
                      "  V0002 = V0001\n"
                      "}\n"
                      "Var 0002, name LAMP, Link ZELCARD_OUT, Device 3, Output 11\n",
                      {sim.port()}, "MASTER=3,4,1,0\n");
    ASSERT_TRUE(kivo.started()) << kivo.log();
    EXPECT_NE(
        kivo.log().find(cardLine(sim.port(), b.kindName, 0, folder.file("boards/panel.board"), 3)),
        std::string::npos)
        << kivo.log();
    ZelpClient zelp;
    ASSERT_TRUE(zelp.connect(kivo.zelpPort()));
    ASSERT_TRUE(zelp.subscribe({1, 2}));
    EXPECT_TRUE(levelIs(sim, b.lampPin, "0 out"));

    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(sim.command("drive " + pin(b.switchPin) + " 0"), "ok");
        EXPECT_TRUE(zelp.waitFor(1, 1)) << kivo.log();
        EXPECT_TRUE(levelIs(sim, b.lampPin, "1 out"));
        ASSERT_EQ(sim.command("drive " + pin(b.switchPin) + " 1"), "ok");
        EXPECT_TRUE(zelp.waitFor(1, 0));
        EXPECT_TRUE(levelIs(sim, b.lampPin, "0 out"));
    }
    // Found once and never restarted by the runtime's own traffic.
    EXPECT_EQ(kivo.log().find("started again"), std::string::npos) << kivo.log();
}

INSTANTIATE_TEST_SUITE_P(
    Boards, SwitchAndLamp,
    ::testing::Values(SwitchBoard{"Mega2560", "atmega2560", "kivo_board_mega2560.elf", "mega2560",
                                  "Mega 2560", 22, 30, false},
                      SwitchBoard{"Uno", "atmega328p", "kivo_board_uno.elf", "uno", "Uno/Nano", 4,
                                  7, false},
                      SwitchBoard{"UnoRestartingWhenItsPortOpens", "atmega328p",
                                  "kivo_board_uno.elf", "uno", "Uno/Nano", 4, 7, true}),
    [](const ::testing::TestParamInfo<SwitchBoard>& c) { return c.param.name; });

// --- two boards -------------------------------------------------------------------------------

TEST(TwoBoards, WorkTogetherInOneRuntimeEachUnderItsOwnIdx) {
    for (const char* elf : {"kivo_board_mega2560.elf", "kivo_board_uno.elf"}) {
        const std::string missing = boardRuntimeMissing(elf);
        if (!missing.empty()) GTEST_SKIP() << missing;
    }
    BoardSim mega("atmega2560", "kivo_board_mega2560.elf");
    BoardSim uno("atmega328p", "kivo_board_uno.elf");
    ASSERT_TRUE(mega.ready() && uno.ready());
    // The Mega numbered by kivo_board, the Uno by the SET_SERIAL frame itself.
    if (std::filesystem::exists(programPath("kivo_board"))) {
        ChildProcess serial({programPath("kivo_board"), "serial", mega.port(), "17"});
        ASSERT_EQ(serial.waitExit(30s), 0) << serial.output();
        EXPECT_NE(serial.output().find(mega.port() + ": serial 0 -> 17"), std::string::npos)
            << serial.output();
    } else {
        ASSERT_TRUE(setSerial(mega, 17));
    }
    ASSERT_TRUE(setSerial(uno, 18));

    RuntimeFolder folder;
    folder.board("overhead",
                 "board mega2560\nserial 17\nswitch pin 22 input 0\n"
                 "output pin 30 output 11\n");
    folder.board("pedestal",
                 "board uno\nserial 18\nswitch pin 4 input 0\noutput pin 7 output 11\n");
    // Each board's switch lights the other board's lamp.
    BoardRuntime kivo(folder,
                      "Var 0001, name OVERHEAD_SW, Link ZELCARD_SW, Device 3, Input 0\n"
                      "{\n"
                      "  V0004 = V0001\n"
                      "}\n"
                      "Var 0002, name OVERHEAD_LAMP, Link ZELCARD_OUT, Device 3, Output 11\n"
                      "Var 0003, name PEDESTAL_SW, Link ZELCARD_SW, Device 4, Input 0\n"
                      "{\n"
                      "  V0002 = V0003\n"
                      "}\n"
                      "Var 0004, name PEDESTAL_LAMP, Link ZELCARD_OUT, Device 4, Output 11\n",
                      {mega.port(), uno.port()}, "MASTER=3,4,1,17\nMASTER=4,4,1,18\n");
    ASSERT_TRUE(kivo.started()) << kivo.log();
    EXPECT_NE(kivo.log().find(
                  cardLine(mega.port(), "Mega 2560", 17, folder.file("boards/overhead.board"), 3)),
              std::string::npos)
        << kivo.log();
    EXPECT_NE(kivo.log().find(
                  cardLine(uno.port(), "Uno/Nano", 18, folder.file("boards/pedestal.board"), 4)),
              std::string::npos)
        << kivo.log();
    ZelpClient zelp;
    ASSERT_TRUE(zelp.connect(kivo.zelpPort()));
    ASSERT_TRUE(zelp.subscribe({1, 2, 3, 4}));
    const std::size_t from = zelp.mark();

    ASSERT_EQ(mega.command("drive 22 0"), "ok");
    EXPECT_TRUE(zelp.waitFor(1, 1));
    EXPECT_TRUE(levelIs(uno, 7, "1 out"));
    EXPECT_EQ(mega.command("level 30"), "ok 0 out");
    ASSERT_EQ(uno.command("drive 4 0"), "ok");
    EXPECT_TRUE(zelp.waitFor(3, 1));
    EXPECT_TRUE(levelIs(mega, 30, "1 out"));
    ASSERT_EQ(mega.command("drive 22 1"), "ok");
    EXPECT_TRUE(levelIs(uno, 7, "0 out"));
    EXPECT_EQ(mega.command("level 30"), "ok 1 out");
    ASSERT_EQ(uno.command("drive 4 1"), "ok");
    EXPECT_TRUE(levelIs(mega, 30, "0 out"));
    // Each switch was seen on its own card only.
    zelp.waitFor(3, 0);
    EXPECT_EQ(zelp.valuesOf(1, from), (std::vector<std::int32_t>{1, 0}));
    EXPECT_EQ(zelp.valuesOf(3, from), (std::vector<std::int32_t>{1, 0}));
}

// --- what the log says -------------------------------------------------------------------------

// One runtime reads a boards folder holding one file for each kind of mistake.
TEST(BoardFileErrors, EachMistakeIsLoggedWithItsFileLineAndPin) {
    for (const char* p : {"kivo", "kivo_compiler"}) {
        if (!std::filesystem::exists(programPath(p))) GTEST_SKIP() << p << " is not built";
    }
    struct Case {
        const char* file;
        std::string text;
        std::string where;    // after the file's path: ", line N[, pin P]" or ""
        std::string message;  // after ": "; "..." at its end matches what follows
    };
    const std::string uno = "board uno\nserial ";
    std::string nineEncoders = uno + "30\n";
    for (int p = 2; p < 20; p += 2)
        nineEncoders += "encoder pins " + pin(p) + " " + pin(p + 1) + " input " + pin(p * 2) + "\n";
    const Case cases[] = {
        {"unknown_line", uno + "1\nlamp pin 5 output 1\n", ", line 3",
         "unknown line \"lamp\" (lines are board, serial, baud, switch, encoder, output, analog, "
         "servo, display)"},
        {"no_board_line", "serial 2\n", "", "no \"board mega2560|uno|nano\" line"},
        {"no_serial_line", "board uno\n", "", "no \"serial N\" line (the board's serial number)"},
        {"unknown_board", "board due\nserial 3\n", ", line 1",
         "write \"board mega2560\", \"board uno\" or \"board nano\""},
        {"serial_too_high", "board uno\nserial 10000\n", ", line 2",
         "write \"serial N\" with N from 0 to 9999"},
        {"odd_baud", uno + "4\nbaud 9600\n", ", line 3",
         "write \"baud 115200\" or \"baud 1000000\""},
        {"second_board_line", "board uno\nboard mega2560\nserial 5\n", ", line 2",
         "a second \"board\" line (the first is line 1)"},
        {"misshapen_item", uno + "6\nswitch 4 input 1\n", ", line 3",
         "write \"switch pin P input N\""},
        {"input_out_of_range", uno + "7\nswitch pin 4 input 288\n", ", line 3",
         "input 288 is out of range (0 to 287)"},
        {"odd_detent", uno + "8\nencoder pins 2 3 input 0 detent 3\n", ", line 3",
         "detent is 1, 2 or 4 (transitions of the two pins per detent)"},
        {"servo_range_upside_down", uno + "9\nservo pin 9 servo 1 min 2000 max 1000\n", ", line 3",
         "min 2000 us must be below max 1000 us"},
        {"digits_beyond_the_chips", uno + "10\ndisplay din 10 clk 11 cs 12 chips 1 digits 0-9\n",
         ", line 3", "digits 0-9: 1 chips show digits 0 to 7"},
        {"digits_beyond_255", uno + "11\ndisplay din 10 clk 11 cs 12 chips 2 digits 250\n",
         ", line 3", "digits 250 to 265 of 2 chips go past digit 255 (4 modules of 64)"},
        {"not_a_pin", uno + "12\nswitch pin X9 input 1\n", ", line 3, pin X9",
         "\"X9\" is not a pin (a number or A0, A1, ...)"},
        {"no_such_pin", uno + "13\nswitch pin 22 input 1\n", ", line 3, pin 22",
         "the Uno/Nano has no such pin (0 to 21)"},
        {"serial_line_pin", uno + "14\nswitch pin 1 input 1\n", ", line 3, pin 1",
         "pins 0 and 1 carry the serial line to the runtime"},
        {"pin_used_twice", uno + "15\nswitch pin 4 input 1\noutput pin 4 output 1\n",
         ", line 4, pin 4", "pin used twice (first on line 3)"},
        {"not_analogue", uno + "16\nanalog pin 5 channel 1\n", ", line 3, pin 5",
         "not an analogue input (A0 to A7)"},
        {"analogue_only", uno + "17\nswitch pin A6 input 1\n", ", line 3, pin 20 (A6)",
         "an analogue input only, it has no digital input or output"},
        {"no_pwm", uno + "18\nservo pin 4 servo 1\n", ", line 3, pin 4",
         "no PWM output; servos need one (3, 5-6, 9-11)"},
        {"no_pin_change", "board mega2560\nserial 19\nencoder pins 2 3 input 0\n",
         ", line 3, pin 2", "no pin-change interrupt; encoders need one (10-15, 50-53, A8-A15)"},
        {"input_used_twice", uno + "20\nswitch pin 4 input 1\nswitch pin 5 input 1\n", ", line 4",
         "input 1 is used twice (first on line 3)"},
        {"nine_encoders", nineEncoders, ", line 11",
         "more than 8 encoders on one board (the board firmware holds 8)"},
        {"same_serial_b", uno + "1000\nswitch pin 4 input 1\n", "",
         "serial 1000 is also the serial of ..."},
        {"too_long", uno + "21\n" + std::string(70 * 1024, '#') + "\n", "",
         "longer than 64 KiB: not a board file"},
    };
    RuntimeFolder folder;
    for (const Case& c : cases)
        folder.board(c.file, c.text);
    folder.board("same_serial_a", uno + "1000\nswitch pin 5 input 1\n");
    std::filesystem::create_directory(folder.file("boards/a_folder.board"));
    BoardRuntime kivo(folder, "Var 0001, name X, value 1\n", {});
    ASSERT_TRUE(kivo.started()) << kivo.log();
    const std::string& log = kivo.log();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::string line = "Board file " + folder.file(std::string("boards/") + c.file + ".board") +
                           c.where + ": " + c.message;
        if (line.size() >= 3 && line.compare(line.size() - 3, 3, "...") == 0)
            line.resize(line.size() - 3);
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    }
    EXPECT_NE(log.find("Board file " + folder.file("boards/a_folder.board") + ": cannot read: "),
              std::string::npos)
        << log;
    // Neither file of the shared serial is used, nor any other: no port is watched.
    EXPECT_EQ(log.find("Boards: "), std::string::npos) << log;
}

// Boards on three ports that the runtime cannot use, each logged with the reason; none becomes
// a card and the runtime goes on.
TEST(BoardRefusals, ABoardTheRuntimeCannotUseIsLoggedWithTheReason) {
    for (const char* elf : {"kivo_board_mega2560.elf", "kivo_board_uno.elf"}) {
        const std::string missing = boardRuntimeMissing(elf);
        if (!missing.empty()) GTEST_SKIP() << missing;
    }
    BoardSim mega("atmega2560", "kivo_board_mega2560.elf");  // serial 0, a file for an Uno
    BoardSim stranger("atmega328p", "kivo_board_uno.elf");   // serial 44, no file
    BoardSim twinA("atmega328p", "kivo_board_uno.elf");      // serial 18 twice
    BoardSim twinB("atmega328p", "kivo_board_uno.elf");
    ASSERT_TRUE(mega.ready() && stranger.ready() && twinA.ready() && twinB.ready());
    ASSERT_TRUE(setSerial(stranger, 44));
    ASSERT_TRUE(setSerial(twinA, 18));
    ASSERT_TRUE(setSerial(twinB, 18));
    RuntimeFolder folder;
    folder.board("wrong_kind", "board uno\nserial 0\nswitch pin 4 input 0\n");
    folder.board("twin", "board uno\nserial 18\nswitch pin 4 input 0\n");
    BoardRuntime kivo(folder, "Var 0001, name X, value 1\n",
                      {mega.port(), stranger.port(), twinA.port(), twinB.port()});
    ASSERT_TRUE(kivo.started()) << kivo.log();
    const std::string wrongKind = "Board " + mega.port() + ": board serial 0 is a Mega 2560, but " +
                                  folder.file("boards/wrong_kind.board") +
                                  " describes a Uno/Nano; the board is not used";
    const std::string noFile =
        "Board " + stranger.port() +
        ": no board file has \"serial 44\" (boards/*.board beside kivo.ini); the board is not used";
    const std::string inUse =
        ": board serial 18 is already in use on ";  // by whichever of the twins came first
    EXPECT_TRUE(kivo.logs(wrongKind)) << kivo.log();
    EXPECT_TRUE(kivo.logs(noFile)) << kivo.log();
    EXPECT_TRUE(kivo.logs(inUse)) << kivo.log();
    const std::string& log = kivo.log();
    const bool aFirst =
        log.find("Board " + twinB.port() + inUse + twinA.port() + ";") != std::string::npos;
    const bool bFirst =
        log.find("Board " + twinA.port() + inUse + twinB.port() + ";") != std::string::npos;
    EXPECT_TRUE(aFirst != bFirst) << log;
    // Only the first twin is a card.
    std::size_t cards = 0;
    for (std::size_t at = log.find("expansion card, device"); at != std::string::npos;
         at = log.find("expansion card, device", at + 1))
        ++cards;
    EXPECT_EQ(cards, 1u) << log;
    EXPECT_TRUE(kivo.process().running());
}

}  // namespace
}  // namespace kivo::test

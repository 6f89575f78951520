// The board link against a scripted board on a real pseudo-terminal, with the link's clock in
// the test's hand: the search at both speeds, the configuration of the board file, the board as
// an expansion card of a real device layer, its inputs, analogue channels and encoders reaching
// the card's driver and the script's variables, the script's outputs, digits and servos reaching
// the board (changes only), a restarted board configured again with everything re-sent, the
// refusals with their log lines, garbage on the line, and the end of the line.
#include "devices/boards/board_link.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <memory>
#include <thread>

#include "core/script.h"
#include "devices/cards/c_exp.h"
#include "devices/device_layer.h"
#include "platform/serial/serial_port.h"
#include "tests/boards/fake_board.h"
#include "tests/devices/device_test_support.h"

namespace kivo::devices::boards {
namespace {

using boards_test::FakeBoard;
using boards_test::Received;
namespace kb = kivo_board;
using namespace std::chrono_literals;

const char* const kPanel =
    "board mega2560\n"
    "serial 17\n"
    "switch pin 22 input 0\n"
    "switch pin 23 input 10\n"
    "encoder pins 10 11 input 20\n"
    "output pin 30 output 11\n"
    "output pin 31 output 12 inverted\n"
    "analog pin A0 channel 1\n"
    "servo pin 44 servo 1\n"
    "display din 40 clk 41 cs 42 chips 1 digits 0-5\n";

// The runtime's end of the line: the real serial port of the pseudo-terminal's slave.
class PortLine : public BoardLine {
public:
    explicit PortLine(serial::SerialPort& port) : port_(port) {}
    bool setBaud(int baud, std::string& error) override { return port_.setBaud(baud, error); }
    void send(std::span<const std::uint8_t> bytes) override {
        while (!bytes.empty()) {
            const std::ptrdiff_t n = port_.write(bytes);
            if (n < 0) return;
            bytes = bytes.subspan(static_cast<std::size_t>(n));
        }
    }

private:
    serial::SerialPort& port_;
};

// Every log line, in order (the link logs on the test's thread).
class LineLog : public LogSink {
public:
    void log(std::string_view line) override { lines_.emplace_back(line); }
    const std::vector<std::string>& lines() const { return lines_; }

private:
    std::vector<std::string> lines_;
};

class BoardLinkTest : public ::testing::Test {
protected:
    BoardLinkTest() {
        BoardFileResult file = parseBoardFile(kPanel, "boards/panel.board");
        EXPECT_TRUE(file.ok());
        catalog = BoardCatalog(BoardFolder{{file.file}, {}});
        items = file.file.items;
        // IDX 3 for the board's serial number, as a device line of kivo.ini gives it.
        layer.configure(DeviceLayerConfig{false, {DeviceLine{3, 4, 1, 17, 1}}, 1});
        layer.startDevices();
        layer.setExpServicing(true);
        script.setAnnouncer(&announced);
        layer.attachScript(&script);
        link.setWake([this] { ++wakes; });
    }
    ~BoardLinkTest() override { layer.attachScript(nullptr); }

    // Opens the slave as the runtime does and starts the link.
    void start(FakeBoard& b) {
        std::string error;
        port = serial::SerialPort::open(b.path(), kSlowBaud, error);
        ASSERT_NE(port, nullptr) << error;
        line = std::make_unique<PortLine>(*port);
        link.start(*line, now);
    }
    // Hands what the board sent within `ms` to the link; an ended line ends the link's line.
    void pump(int ms = 30) {
        if (!port) return;
        pollfd p{port->fd(), POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0) return;
        std::array<std::uint8_t, 512> buffer{};
        for (;;) {
            const auto r = port->read(buffer);
            if (r.status == serial::SerialPort::Status::Nothing) return;
            if (r.status == serial::SerialPort::Status::Ended) {
                link.lineEnded();
                port.reset();
                return;
            }
            link.received(std::span(buffer.data(), r.size), now);
        }
    }
    // Pumps (without moving the clock) until `done` holds, for up to three seconds.
    bool until(const std::function<bool()>& done) {
        for (int i = 0; i < 150 && !done(); ++i) {
            pump(20);
            link.timer(now);
        }
        return done();
    }
    bool running() {
        return until([&] { return link.phase() == BoardLink::Phase::Running; });
    }
    c_exp* card() { return layer.findExp(3); }
    std::vector<int32_t> values(int variable) { return announced.values(variable); }
    void ticks(int n) {
        for (int i = 0; i < n; ++i)
            layer.tick(&script);
    }
    bool loggedWith(const std::string& part) const {
        for (const std::string& l : log.lines()) {
            if (l.find(part) != std::string::npos) return true;
        }
        return false;
    }

    LineLog log;
    DeviceLayer layer{nullptr, &log, 1};
    BoardCatalog catalog;
    std::vector<BoardItem> items;
    BoardLink link{"/dev/ttyFAKE0", layer, catalog, &log};
    Script script;
    devices::testing::RecordingAnnouncer announced;
    std::unique_ptr<serial::SerialPort> port;
    std::unique_ptr<PortLine> line;
    Clock::time_point now = Clock::time_point{} + 1h;
    std::atomic<int> wakes{0};
};

TEST_F(BoardLinkTest, SearchesBothSpeedsAndConfiguresTheBoardAsAnExpansionCard) {
    FakeBoard board(Ident{1, 1, 2, kb::kKindMega2560, 17, false});
    ASSERT_TRUE(board.ok());
    board.answerAt(kFastBaud);
    start(board);
    // HELLO every 250 ms at 115200 for three seconds, unanswered.
    for (int n = 1; n <= 12; ++n) {
        ASSERT_TRUE(board.waitForCount(kb::kHello, static_cast<std::size_t>(n))) << n;
        now += kHelloInterval;
        link.timer(now);
    }
    ASSERT_TRUE(running());
    EXPECT_EQ(link.baud(), kFastBaud);

    std::vector<Received> got = board.received();
    std::size_t at = 0;
    for (; at < 12; ++at) {
        EXPECT_EQ(got[at].message.code, kb::kHello);
        EXPECT_EQ(got[at].baud, kSlowBaud);
    }
    // At 1000000: the answered HELLO, then the board file as a configuration.
    ASSERT_GE(got.size(), at + 3 + items.size());
    EXPECT_EQ(got[at].message.code, kb::kHello);
    EXPECT_EQ(got[at].baud, kFastBaud);
    EXPECT_EQ(got[++at].message.code, kb::kConfigClear);
    for (BoardItem item : items) {
        const Message& m = got[++at].message;
        ASSERT_EQ(m.code, kb::kConfigItem);
        item.line = 0;  // neither the line nor the digits a display shows are on the wire
        if (item.kind == ItemKind::Display) item.lastDigit = item.lastMappedDigit();
        EXPECT_EQ(decodeConfigItem(m.payload), item);
    }
    EXPECT_EQ(got[++at].message.code, kb::kConfigEnd);

    // The card: type 4 with the serial number as device number, the IDX of its device line, as
    // many modules as the board file needs, listed like any card.
    ASSERT_NE(link.device(), nullptr);
    EXPECT_EQ(link.device()->deviceType, 4);
    EXPECT_EQ(link.device()->deviceNumber, 17);
    EXPECT_EQ(link.device()->idx, 3);
    EXPECT_EQ(link.device()->modules, 1);
    ASSERT_NE(card(), nullptr);
    EXPECT_TRUE(card()->onBoard());
    EXPECT_EQ(layer.listLines(),
              (std::vector<std::string>{"IDX = 3 - Board Mega 2560 - Device = 17"}));
    EXPECT_TRUE(
        loggedWith("Board /dev/ttyFAKE0: Mega 2560 serial 17 (boards/panel.board) at "
                   "1000000 baud: expansion card, device 17, IDX 3"));

    // Then every output off and every digit of the display blank (the card blanks its digits at
    // creation); no servo before the script sets one.
    ASSERT_TRUE(board.waitForCount(kb::kSetDigit, 6));
    std::vector<OutputSetting> outputs;
    for (const Message& m : board.messages(kb::kSetOutput))
        outputs.push_back(*decodeSetOutput(m.payload));
    EXPECT_EQ(outputs, (std::vector<OutputSetting>{{11, 0}, {12, 0}}));
    for (const Message& m : board.messages(kb::kSetDigit))
        EXPECT_EQ(decodeSetDigit(m.payload)->code, 10);
    EXPECT_TRUE(board.messages(kb::kSetServo).empty());
}

TEST_F(BoardLinkTest, InputsAndAnalogueChannelsReachTheCard) {
    FakeBoard board(Ident{1, 1, 0, kb::kKindMega2560, 17, false});
    board.setSwitch(10, true);  // closed when the board is configured
    start(board);
    ASSERT_TRUE(running());
    ASSERT_TRUE(until([&] { return card() && card()->analogValue(1) != 0; }));
    c_exp& exp = *card();
    EXPECT_EQ(exp.inputState(10), 1);
    EXPECT_EQ(exp.inputState(0), 0);
    EXPECT_EQ(exp.analogValue(1), 512 >> 2);

    card()->bindSwitch(0, 0, *script.variable(100));
    card()->bindSwitch(3, 0, *script.variable(103));
    // Inputs of one group: each message changes its own input, the others keep their state.
    board.send(inputFrame({0, true}));
    board.send(inputFrame({3, true}));
    board.send(analogFrame({1, 1023}));
    ASSERT_TRUE(until([&] { return exp.inputState(3) == 1 && exp.analogValue(1) == 255; }));
    EXPECT_EQ(exp.inputState(0), 1);
    board.send(inputFrame({0, false}));
    ASSERT_TRUE(until([&] { return exp.inputState(0) == 0; }));
    EXPECT_EQ(exp.inputState(3), 1);
    EXPECT_EQ(exp.inputState(10), 1);
    ticks(1);
    EXPECT_EQ(values(103), (std::vector<int32_t>{1}));
    // Input 0 closed and opened again before the tick: the switch scan sees it open.
    EXPECT_TRUE(values(100).empty());
    // Inputs the card has no room for are dropped.
    board.send(inputFrame({288, true}));
    board.send(analogFrame({5, 1000}));
    board.send(inputFrame({9, true}));
    ASSERT_TRUE(until([&] { return exp.inputState(9) == 1; }));
}

TEST_F(BoardLinkTest, EncoderDetentsStepOncePerTickWithTheAccelerationRule) {
    FakeBoard board(Ident{1, 1, 0, kb::kKindMega2560, 17, false});
    start(board);
    ASSERT_TRUE(running());
    c_exp& exp = *card();
    exp.bindEncoder(20, "2", 0, *script.variable(200));  // the type is ignored on a board
    exp.bindEncoder(20, "", 4, *script.variable(201));   // acceleration 4
    exp.bindEncoder(21, "", 0, *script.variable(202));   // not the encoder's first input
    ticks(3);

    board.send(encoderFrame({20, 3}));
    board.send(encoderFrame({20, -1}));
    pump(100);
    ticks(1);
    EXPECT_EQ(values(200), (std::vector<int32_t>{1, 0}));  // one step per tick
    ticks(5);
    // Three forward and one backward: the two reports add up to two pending forward steps.
    EXPECT_EQ(values(200), (std::vector<int32_t>{1, 0, 1, 0}));
    // The first step of an encoder counts as slow, the next follows one tick later: t = 4.
    EXPECT_EQ(values(201), (std::vector<int32_t>{1, 0, 17, 0}));
    EXPECT_TRUE(values(202).empty());

    announced.clear();
    layer.tick(nullptr);  // a hundred ticks pass
    for (int i = 0; i < 100; ++i)
        layer.tick(nullptr);
    board.send(encoderFrame({20, -1}));
    pump(100);
    ticks(2);
    EXPECT_EQ(values(200), (std::vector<int32_t>{-1, 0}));
    EXPECT_EQ(values(201), (std::vector<int32_t>{-1, 0}));
}

TEST_F(BoardLinkTest, OutputsDigitsAndServosReachTheBoardAsChangesOnly) {
    FakeBoard board(Ident{1, 1, 0, kb::kKindMega2560, 17, false});
    start(board);
    ASSERT_TRUE(running());
    ASSERT_TRUE(board.waitForCount(kb::kSetDigit, 6));
    board.forget();
    c_exp& exp = *card();
    // Set-variable's calls, from another thread.
    std::thread([&] {
        exp.setOutput(11, true);
        exp.setOutput(40, true);   // not in the board file
        exp.showNumber(0, 3, 42);  // digits 2, 1, 0: 0, 4, 2
        exp.setServo(1, 700);
        exp.setServo(2, 300);      // not in the board file
        exp.setOutput(12, false);  // already off
    }).join();
    EXPECT_EQ(wakes.load(), 1);  // one wake for the lot
    link.flush();
    ASSERT_TRUE(board.waitForCount(kb::kSetServo, 1));
    pump(50);
    std::vector<std::uint8_t> codes;
    for (const Received& r : board.received())
        codes.push_back(r.message.code);
    EXPECT_EQ(codes, (std::vector<std::uint8_t>{kb::kSetOutput, kb::kSetDigit, kb::kSetDigit,
                                                kb::kSetDigit, kb::kSetServo}));
    EXPECT_EQ(decodeSetOutput(board.messages(kb::kSetOutput)[0].payload), (OutputSetting{11, 1}));
    std::vector<DigitSetting> digits;
    for (const Message& m : board.messages(kb::kSetDigit))
        digits.push_back(*decodeSetDigit(m.payload));
    // Digits 0 and 1 show 2 and 4, and digit 2, blank before, a leading 0.
    EXPECT_EQ(digits, (std::vector<DigitSetting>{{0, 2}, {1, 4}, {2, 0}}));
    EXPECT_EQ(decodeSetServo(board.messages(kb::kSetServo)[0].payload), (ServoSetting{1, 700}));
    EXPECT_EQ(exp.outputState(11), 1);

    // A digit set back and forth before the flush sends nothing; a position of 1024 or more is 0.
    board.forget();
    exp.setDigit(0, 7);
    exp.setDigit(0, 2);
    exp.setServo(1, 1024);
    link.flush();
    ASSERT_TRUE(board.waitForCount(kb::kSetServo, 1));
    pump(50);
    ASSERT_EQ(board.received().size(), 1u);
    EXPECT_EQ(decodeSetServo(board.messages(kb::kSetServo)[0].payload), (ServoSetting{1, 0}));
}

TEST_F(BoardLinkTest, RestartedBoardIsConfiguredAgainAndGetsEverythingTheScriptSet) {
    FakeBoard board(Ident{1, 1, 0, kb::kKindMega2560, 17, false});
    start(board);
    ASSERT_TRUE(running());
    c_exp& exp = *card();
    c_device* device = link.device();
    exp.setOutput(12, true);
    exp.setDigit(4, 11);
    exp.setServo(1, 512);
    link.flush();
    ASSERT_TRUE(board.waitForCount(kb::kSetServo, 1));

    const std::int32_t generation = layer.generation();
    board.forget();
    board.restart();
    ASSERT_TRUE(
        until([&] { return board.configured() && link.phase() == BoardLink::Phase::Running; }));
    ASSERT_TRUE(board.waitForCount(kb::kSetServo, 1));
    pump(50);
    EXPECT_TRUE(loggedWith("board serial 17 started again; configuring it again"));
    // The same card goes on: no record removed or created.
    EXPECT_EQ(link.device(), device);
    EXPECT_EQ(layer.generation(), generation);

    std::vector<OutputSetting> outputs;
    for (const Message& m : board.messages(kb::kSetOutput))
        outputs.push_back(*decodeSetOutput(m.payload));
    EXPECT_EQ(outputs, (std::vector<OutputSetting>{{11, 0}, {12, 1}}));
    std::vector<DigitSetting> digits;
    for (const Message& m : board.messages(kb::kSetDigit))
        digits.push_back(*decodeSetDigit(m.payload));
    EXPECT_EQ(digits,
              (std::vector<DigitSetting>{{0, 10}, {1, 10}, {2, 10}, {3, 10}, {4, 11}, {5, 10}}));
    EXPECT_EQ(decodeSetServo(board.messages(kb::kSetServo)[0].payload), (ServoSetting{1, 512}));
    EXPECT_EQ(board.messages(kb::kConfigClear).size(), 1u);
}

// Unplugged, the card goes; the board that comes back is a new card and gets everything the
// script set on the old one, its digits too (the new card's set-up must not blank them).
TEST_F(BoardLinkTest, BoardBackAfterItsLineEndedGetsEverythingTheScriptSet) {
    {
        FakeBoard board(Ident{1, 1, 0, kb::kKindMega2560, 17, false});
        start(board);
        ASSERT_TRUE(running());
        c_exp& exp = *card();
        exp.setOutput(12, true);
        exp.showNumber(3, 2, -5);  // digits 4, 3: minus, 5
        exp.setServo(1, 512);
        link.flush();
        ASSERT_TRUE(board.waitForCount(kb::kSetServo, 1));
        board.hangUp();
        ASSERT_TRUE(until([&] { return link.phase() == BoardLink::Phase::Closed; }));
        ASSERT_EQ(card(), nullptr);
    }
    FakeBoard again(Ident{1, 1, 0, kb::kKindMega2560, 17, false});
    start(again);
    ASSERT_TRUE(running());
    ASSERT_NE(card(), nullptr);
    ASSERT_TRUE(again.waitForCount(kb::kSetServo, 1));
    pump(50);
    std::vector<OutputSetting> outputs;
    for (const Message& m : again.messages(kb::kSetOutput))
        outputs.push_back(*decodeSetOutput(m.payload));
    EXPECT_EQ(outputs, (std::vector<OutputSetting>{{11, 0}, {12, 1}}));
    std::vector<DigitSetting> digits;
    for (const Message& m : again.messages(kb::kSetDigit))
        digits.push_back(*decodeSetDigit(m.payload));
    EXPECT_EQ(digits,
              (std::vector<DigitSetting>{{0, 10}, {1, 10}, {2, 10}, {3, 5}, {4, 11}, {5, 10}}));
    EXPECT_EQ(decodeSetServo(again.messages(kb::kSetServo)[0].payload), (ServoSetting{1, 512}));
}

struct Refusal {
    const char* name;
    Ident ident;
    std::uint8_t status;  // of CONFIG_DONE
    std::uint8_t item;
    const char* logLine;
};

// The parameter's interface first: behind the fixture's script (a large object) its offset
// would be too large for the sanitizer's type checks.
class BoardLinkRefusals : public ::testing::WithParamInterface<Refusal>, public BoardLinkTest {};

TEST_P(BoardLinkRefusals, AreLoggedOnceAndTheBoardIsNotUsed) {
    const Refusal& r = GetParam();
    FakeBoard board(r.ident);
    board.configAnswer(r.status, r.item);
    start(board);
    ASSERT_TRUE(until([&] { return link.phase() == BoardLink::Phase::Refused; }));
    EXPECT_EQ(layer.deviceCount(), 0u);
    EXPECT_EQ(link.device(), nullptr);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], r.logLine);
}

const Refusal kRefusals[] = {
    {"OtherProtocol", Ident{2, 1, 0, kb::kKindMega2560, 17, false}, 0, 0,
     "Board /dev/ttyFAKE0: board serial 17: firmware 1.0 speaks protocol 2, this runtime needs "
     "protocol 1 and firmware 1.x; the board is not used"},
    {"OtherMajor", Ident{1, 2, 3, kb::kKindMega2560, 17, false}, 0, 0,
     "Board /dev/ttyFAKE0: board serial 17: firmware 2.3 speaks protocol 1, this runtime needs "
     "protocol 1 and firmware 1.x; the board is not used"},
    {"NoBoardFile", Ident{1, 1, 0, kb::kKindMega2560, 18, false}, 0, 0,
     "Board /dev/ttyFAKE0: no board file has \"serial 18\" (boards/*.board beside kivo.ini); the "
     "board is not used"},
    {"OtherKind", Ident{1, 1, 0, kb::kKindUno, 17, false}, 0, 0,
     "Board /dev/ttyFAKE0: board serial 17 is a Uno/Nano, but boards/panel.board describes a "
     "Mega 2560; the board is not used"},
    {"ItemRefused", Ident{1, 1, 0, kb::kKindMega2560, 17, false}, kb::kConfigNotAnalog, 5,
     "Board /dev/ttyFAKE0: board serial 17 refused its configuration: boards/panel.board, line 8, "
     "pin 54 (A0): not an analogue pin; the board is not used"},
};

INSTANTIATE_TEST_SUITE_P(Table, BoardLinkRefusals, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<Refusal>& c) {
                             return std::string(c.param.name);
                         });

TEST_F(BoardLinkTest, GarbageOnTheLineLosesNoLaterMessage) {
    FakeBoard board(Ident{1, 1, 0, kb::kKindMega2560, 17, false});
    start(board);
    ASSERT_TRUE(running());
    const Frame input = inputFrame({1, true});
    std::vector<std::uint8_t> bytes{0x42, 0x99, 0x00, 0x17};
    bytes.insert(bytes.end(), input.begin(), input.begin() + 4);  // cut short
    bytes.insert(bytes.end(), input.begin(), input.end());
    board.sendBytes(bytes);
    ASSERT_TRUE(until([&] { return card()->inputState(1) == 1; }));
    // "42 99", "17", and the cut frame (ended by the next frame's first zero).
    EXPECT_EQ(link.badFrames(), 3u);
}

TEST_F(BoardLinkTest, EndOfTheLineRemovesTheCard) {
    FakeBoard board(Ident{1, 1, 0, kb::kKindMega2560, 17, false});
    start(board);
    ASSERT_TRUE(running());
    EXPECT_EQ(layer.deviceCount(), 1u);
    board.hangUp();
    ASSERT_TRUE(until([&] { return link.phase() == BoardLink::Phase::Closed; }));
    EXPECT_EQ(layer.deviceCount(), 0u);
    EXPECT_EQ(layer.findExp(3), nullptr);
    EXPECT_TRUE(
        loggedWith("Board /dev/ttyFAKE0: the line ended (unplugged?); board serial 17 "
                   "removed, its port is watched for its return"));
    // Set-variable may still hold the old driver's outputs: they go nowhere.
    link.setOutput(11, 1);
    EXPECT_EQ(wakes.load(), 0);
}

TEST_F(BoardLinkTest, SilentPortIsGivenUpAfterBothSpeeds) {
    FakeBoard board(Ident{1, 1, 0, kb::kKindMega2560, 17, false});
    board.answerAt(9600);  // never
    start(board);
    for (int i = 0; i < 24; ++i) {
        now += kHelloInterval;
        link.timer(now);
    }
    EXPECT_EQ(link.phase(), BoardLink::Phase::Refused);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0],
              "Board /dev/ttyFAKE0: no answer at 115200 or 1000000 baud: no KIVO board firmware "
              "there; not used until it is plugged in again");
}

}  // namespace
}  // namespace kivo::devices::boards

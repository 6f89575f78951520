// The board file: a full file read into its items, the plain form read back to the same board,
// every kind of error (each naming the file, the line and the pin), all errors of one file kept,
// the boards folder with its duplicate serials, and the pin tables of the two board kinds.
#include "devices/boards/board_file.h"

#include "firmware/board/kivo_board/board_frame.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kivo::devices::boards {
namespace {

const char* const kPanel = R"(# the overhead panel
board mega2560
serial 17
baud 1000000
switch pin 22 input 0     # battery
switch pin A1 input 71
encoder pins 10 11 input 20 detent 2
output pin 30 output 11
output pin 31 output 64 inverted
analog pin A0 channel 1
analog pin 56 channel 4
servo pin 44 servo 1 min 900 max 2100
servo pin 45 servo 8
display din 40 clk 41 cs 42 chips 2 digits 128-140 intensity 3
)";

TEST(BoardFile, ReadsEveryKindOfLine) {
    const BoardFileResult r = parseBoardFile(kPanel, "boards/panel.board");
    // The message after << is built only when the check fails, so front() is not called on an
    // empty list of errors. ASSERT ends the test here, before the items are indexed.
    ASSERT_TRUE(r.ok()) << r.errors.front().text();
    const BoardFile& f = r.file;
    ASSERT_NE(f.kind, nullptr);
    EXPECT_EQ(f.kind->name, "Mega 2560");
    EXPECT_EQ(f.serial, 17);
    EXPECT_EQ(f.baud, 1000000);
    ASSERT_EQ(f.items.size(), 10u);

    const BoardItem& battery = f.items[0];
    EXPECT_EQ(battery.kind, ItemKind::Switch);
    EXPECT_EQ(battery.line, 5);
    EXPECT_EQ(battery.pins[0], 22);
    EXPECT_EQ(battery.number, 0);
    EXPECT_EQ(f.items[1].pins[0], 55);  // A1 of the Mega

    const BoardItem& encoder = f.items[2];
    EXPECT_EQ(encoder.pins[0], 10);
    EXPECT_EQ(encoder.pins[1], 11);
    EXPECT_EQ(encoder.number, 20);
    EXPECT_EQ(encoder.detent, 2);

    EXPECT_FALSE(f.items[3].inverted);
    EXPECT_TRUE(f.items[4].inverted);
    EXPECT_EQ(f.items[5].pins[0], 54);
    EXPECT_EQ(f.items[6].number, 4);

    const BoardItem& servo = f.items[7];
    EXPECT_EQ(servo.shortestUs, 900);
    EXPECT_EQ(servo.longestUs, 2100);
    EXPECT_EQ(f.items[8].shortestUs, 1000);  // the defaults
    EXPECT_EQ(f.items[8].longestUs, 2000);

    const BoardItem& display = f.items[9];
    EXPECT_EQ(display.pins, (std::array<int, 3>{40, 41, 42}));
    EXPECT_EQ(display.chips, 2);
    EXPECT_EQ(display.number, 128);
    // lastDigit keeps the 140 written in the file, while lastMappedDigit() follows from the chips:
    // 2 chips of 8 digits from 128 reach 128 + 16 - 1 = 143. Both are needed, because the plain
    // form writes the first and the module count uses the second.
    EXPECT_EQ(display.lastDigit, 140);
    EXPECT_EQ(display.lastMappedDigit(), 143);
    EXPECT_EQ(display.intensity, 3);

    // Input 71 is module 1's last; output 64 opens module 2; digits to 143 need module 3.
    EXPECT_EQ(f.modules(), 3);
}

// A module holds 72 inputs, 64 outputs and 64 digits, and the count is the highest module an item
// reaches. Cases sit on both sides of those limits: input 71 / 72 = 0 gives module 1, input 72
// gives module 2, output 192 / 64 = 3 gives module 4. A display counts with all its chips: one
// chip from digit 60 maps 60 to 67 and so needs module 2.
TEST(BoardFile, ModulesFollowTheHighestInputOutputAndDigit) {
    struct Case {
        const char* line;
        int modules;
    };
    const Case cases[] = {
        {"switch pin 22 input 71", 1},
        {"switch pin 22 input 72", 2},
        {"encoder pins 10 11 input 71", 2},  // the encoder also takes input 72
        {"switch pin 22 input 287", 4},
        {"output pin 22 output 63", 1},
        {"output pin 22 output 192", 4},
        {"display din 22 clk 23 cs 24 chips 8 digits 0", 1},
        {"display din 22 clk 23 cs 24 chips 1 digits 60", 2},
        {"analog pin A0 channel 4", 1},
    };
    for (const Case& c : cases) {
        const std::string text = std::string("board mega2560\nserial 1\n") + c.line + "\n";
        const BoardFileResult r = parseBoardFile(text, "m.board");
        ASSERT_TRUE(r.ok()) << c.line << ": " << r.errors.front().text();
        EXPECT_EQ(r.file.modules(), c.modules) << c.line;
    }
}

// Equal texts alone would not prove the round trip: a baud line dropped by the writer would be
// missing from both texts and they would still match. So the boards are also compared field by
// field and item by item.
TEST(BoardFile, PlainFormReadsBackToTheSameBoard) {
    const BoardFileResult first = parseBoardFile(kPanel, "p.board");
    ASSERT_TRUE(first.ok());
    const std::string written = formatBoardFile(first.file);
    const BoardFileResult again = parseBoardFile(written, "p.board");
    ASSERT_TRUE(again.ok()) << again.errors.front().text();
    EXPECT_EQ(formatBoardFile(again.file), written);
    EXPECT_EQ(again.file.kind, first.file.kind);
    EXPECT_EQ(again.file.serial, first.file.serial);
    EXPECT_EQ(again.file.baud, first.file.baud);
    ASSERT_EQ(again.file.items.size(), first.file.items.size());
    for (std::size_t i = 0; i < first.file.items.size(); ++i) {
        BoardItem a = first.file.items[i];
        BoardItem b = again.file.items[i];
        a.line = b.line = 0;  // comments and blank lines are not written back
        EXPECT_EQ(a, b) << "item " << i;
    }
    // Analogue pins are written by their names, options only where they differ.
    EXPECT_NE(written.find("analog pin A2 channel 4\n"), std::string::npos) << written;
    // The newline in the searched text shows that nothing follows: servo 8 has the default 1000
    // and 2000 us, so no min or max is written.
    EXPECT_NE(written.find("servo pin 45 servo 8\n"), std::string::npos) << written;
    EXPECT_NE(written.find("digits 128-140 intensity 3\n"), std::string::npos) << written;
}

TEST(BoardFile, WordsInAnyCaseAndCommentsAnywhere) {
    const BoardFileResult r = parseBoardFile(
        "BOARD Nano   # the radio panel\n\tSerial 3\nSWITCH PIN a7 INPUT 1\n# only a comment\n"
        "Output Pin 13 Output 2 Inverted\r\n",
        "radio.board");
    // A7 of the Nano is an analogue input only: the switch is refused, the rest is read.
    ASSERT_EQ(r.errors.size(), 1u);
    // The file says a7, the message gives the number with the board's own spelling: on the Nano A0
    // is pin 14, so a7 is 14 + 7 = 21.
    EXPECT_EQ(r.errors[0].text(),
              "radio.board, line 3, pin 21 (A7): an analogue input only, it has no digital input "
              "or output");
    EXPECT_EQ(r.file.kind->name, "Uno/Nano");
    // The refused switch keeps its place in the items, so the output is items[1]. The presence of
    // an item therefore does not mean that it is valid; ok() tells that.
    ASSERT_EQ(r.file.items.size(), 2u);
    EXPECT_TRUE(r.file.items[1].inverted);
}

struct ErrorCase {
    // Becomes part of the test's name, so it must be unique in the table and made of letters,
    // digits and underscores.
    const char* name;
    const char* lines;  // after "board mega2560" and "serial 5" (lines 1 and 2), unless noted
    int line;
    const char* pin;  // "" when no pin is concerned
    const char* message;
};

const ErrorCase kErrors[] = {
    {"UnknownLine", "button pin 22 input 1", 3, "", "unknown line \"button\""},
    {"SwitchWithoutInput", "switch pin 22", 3, "", "write \"switch pin P input N\""},
    {"SwitchWithWordsLeft", "switch pin 22 input 1 now", 3, "", "write \"switch pin P input N\""},
    {"InputTooHigh", "switch pin 22 input 288", 3, "", "input 288 is out of range (0 to 287)"},
    {"EncoderSecondInputTooHigh", "encoder pins 10 11 input 287", 3, "",
     "input 287 is out of range (0 to 286)"},
    {"EncoderDetent", "encoder pins 10 11 input 2 detent 3", 3, "", "detent is 1, 2 or 4"},
    {"OutputTooHigh", "output pin 22 output 256", 3, "", "output 256 is out of range (0 to 255)"},
    {"ChannelTooHigh", "analog pin A0 channel 5", 3, "", "channel 5 is out of range (1 to 4)"},
    {"ChannelZero", "analog pin A0 channel 0", 3, "", "channel 0 is out of range (1 to 4)"},
    {"ServoZero", "servo pin 44 servo 0", 3, "", "servo 0 is out of range (1 to 8)"},
    {"ServoPulseOrder", "servo pin 44 servo 1 min 2000 max 1000", 3, "",
     "min 2000 us must be below max 1000 us"},
    {"ServoPulseRange", "servo pin 44 servo 1 min 100 max 1000", 3, "",
     "min 100 is out of range (400 to 2600)"},
    {"DisplayChips", "display din 22 clk 23 cs 24 chips 9 digits 0", 3, "",
     "chips 9 is out of range (1 to 8)"},
    {"DisplayPastLastDigit", "display din 22 clk 23 cs 24 chips 2 digits 250", 3, "",
     "digits 250 to 265 of 2 chips go past digit 255"},
    {"DisplayRangeLongerThanChips", "display din 22 clk 23 cs 24 chips 1 digits 0-8", 3, "",
     "digits 0-8: 1 chips show digits 0 to 7"},
    {"DisplayIntensity", "display din 22 clk 23 cs 24 chips 1 digits 0 intensity 16", 3, "",
     "intensity 16 is out of range (0 to 15)"},
    {"NoSuchPin", "switch pin 70 input 1", 3, "70", "the Mega 2560 has no such pin (0 to 69)"},
    {"NoSuchAnalogName", "switch pin A16 input 1", 3, "A16", "\"A16\" is not a pin"},
    {"NotAPin", "switch pin x7 input 1", 3, "x7", "\"x7\" is not a pin"},
    {"SerialPin", "switch pin 1 input 1", 3, "1", "pins 0 and 1 carry the serial line"},
    {"PinTwice", "switch pin 22 input 1\noutput pin 22 output 11", 4, "22",
     "pin used twice (first on line 3)"},
    {"DisplayPinTwice", "display din 22 clk 23 cs 22 chips 1 digits 0", 3, "22",
     "pin used twice (first on line 3)"},
    {"AnalogOnDigitalPin", "analog pin 22 channel 1", 3, "22", "not an analogue input (A0 to A15)"},
    {"ServoWithoutPwm", "servo pin 22 servo 1", 3, "22",
     "no PWM output; servos need one (2-13, 44-46)"},
    {"EncoderOnExternalInterruptPin", "encoder pins 2 10 input 0", 3, "2",
     "no pin-change interrupt; encoders need one (10-15, 50-53, A8-A15)"},
    {"InputTwice", "switch pin 22 input 4\nswitch pin 23 input 4", 4, "",
     "input 4 is used twice (first on line 3)"},
    {"SwitchOnEncoderSecondInput", "encoder pins 10 11 input 4\nswitch pin 23 input 5", 4, "",
     "input 5 is used twice (first on line 3)"},
    {"OutputTwice", "output pin 22 output 11\noutput pin 23 output 11", 4, "",
     "output 11 is used twice (first on line 3)"},
    {"ChannelTwice", "analog pin A0 channel 2\nanalog pin A1 channel 2", 4, "",
     "channel 2 is used twice (first on line 3)"},
    {"ServoTwice", "servo pin 44 servo 3\nservo pin 45 servo 3", 4, "",
     "servo 3 is used twice (first on line 3)"},
    {"DisplaysOverlap",
     "display din 22 clk 23 cs 24 chips 1 digits 0-3\ndisplay din 25 clk 26 cs 27 chips 1 "
     "digits 7",
     4, "", "digit 7 is used twice (first on line 3)"},
    {"SecondBoardLine", "board uno", 3, "", "a second \"board\" line (the first is line 1)"},
    {"SecondSerial", "serial 6", 3, "", "a second \"serial\" line (the first is line 2)"},
    {"BadBaud", "baud 9600", 3, "", "write \"baud 115200\" or \"baud 1000000\""},
    // The firmware holds 8 encoders and 4 display chains: the line past them is named.
    {"NinthEncoder",
     "encoder pins 10 11 input 0\nencoder pins 12 13 input 2\nencoder pins 14 15 input 4\nencoder "
     "pins 50 51 input 6\nencoder pins 52 53 input 8\nencoder pins A8 A9 input 10\nencoder pins "
     "A10 A11 input 12\nencoder pins A12 A13 input 14\nencoder pins A14 A15 input 16",
     11, "", "more than 8 encoders on one board (the board firmware holds 8)"},
    {"FifthDisplay",
     "display din 22 clk 23 cs 24 chips 1 digits 0\ndisplay din 25 clk 26 cs 27 chips 1 digits "
     "8\ndisplay din 28 clk 29 cs 30 chips 1 digits 16\ndisplay din 31 clk 32 cs 33 chips 1 digits "
     "24\ndisplay din 34 clk 35 cs 36 chips 1 digits 32",
     7, "", "more than 4 displays on one board (the board firmware holds 4)"},
};

class BoardFileErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(BoardFileErrors, NameTheFileTheLineAndThePin) {
    const ErrorCase& c = GetParam();
    const std::string text = std::string("board mega2560\nserial 5\n") + c.lines + "\n";
    const BoardFileResult r = parseBoardFile(text, "boards/panel.board");
    // This fails with no error or with at least two, so the message covers the empty list, and
    // otherwise errors[1], the first unexpected error, exists.
    ASSERT_EQ(r.errors.size(), 1u) << (r.errors.empty() ? "no error" : r.errors[1].text());
    const BoardFileError& e = r.errors[0];
    EXPECT_EQ(e.file, "boards/panel.board");
    EXPECT_EQ(e.line, c.line);
    EXPECT_EQ(e.pin, c.pin);
    EXPECT_NE(e.message.find(c.message), std::string::npos) << e.message;
    EXPECT_EQ(e.text().rfind("boards/panel.board, line " + std::to_string(c.line), 0), 0u)
        << e.text();
}

INSTANTIATE_TEST_SUITE_P(Table, BoardFileErrors, ::testing::ValuesIn(kErrors),
                         [](const ::testing::TestParamInfo<ErrorCase>& c) {
                             return std::string(c.param.name);
                         });

// Pins here follow the Uno's numbering, 0 to 21 with A0 at 14: pin 22 is past the end, and A8
// would be pin 22 too. Errors about the file as a whole, such as a missing serial line, carry no
// line number in their text.
TEST(BoardFile, UnoPinsAndTheFileAsAWhole) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {"board uno\nserial 1\nservo pin 4 servo 1\n",
         "u.board, line 3, pin 4: no PWM output; servos need one (3, 5-6, 9-11)"},
        {"board uno\nserial 1\nswitch pin 22 input 0\n",
         "u.board, line 3, pin 22: the Uno/Nano has no such pin (0 to 21)"},
        {"board uno\nserial 1\nanalog pin A8 channel 1\n",
         "u.board, line 3, pin A8: \"A8\" is not"},
        {"serial 1\n", "u.board: no \"board mega2560|uno|nano\" line"},
        {"board uno\n", "u.board: no \"serial N\" line"},
        {"board uno\nserial 10000\n", "u.board, line 2: write \"serial N\" with N from 0 to 9999"},
        {"board leonardo\nserial 1\n", "u.board, line 1: write \"board mega2560\""},
    };
    for (const Case& c : cases) {
        const BoardFileResult r = parseBoardFile(c.text, "u.board");
        std::vector<std::string> texts;
        for (const BoardFileError& e : r.errors)
            texts.push_back(e.text());
        EXPECT_TRUE(std::any_of(texts.begin(), texts.end(),
                                [&](const std::string& t) { return t.rfind(c.error, 0) == 0; }))
            << c.text << ::testing::PrintToString(texts);
    }
    // On the Uno every pin from 2 to 19 takes an encoder.
    EXPECT_TRUE(parseBoardFile("board uno\nserial 1\nencoder pins 2 A5 input 0\n", "u").ok());
}

TEST(BoardFile, KeepsEveryErrorInLineOrder) {
    const BoardFileResult r = parseBoardFile(
        "switch pin A0 input 1\n"  // line 1: needs the board line for A0 (not reported twice)
        "board mega2560\n"
        "output pin 0 output 1\n"    // serial pin
        "servo pin 22 servo 1\n"     // no PWM
        "switch pin 23 input 999\n"  // out of range
        "frobnicate\n",
        "x.board");
    ASSERT_EQ(r.errors.size(), 5u);
    std::vector<int> lines;
    for (const BoardFileError& e : r.errors)
        lines.push_back(e.line);
    EXPECT_EQ(lines, (std::vector<int>{0, 3, 4, 5, 6}));
    EXPECT_EQ(r.errors[0].message, "no \"serial N\" line (the board's serial number)");
    // The switch on A0 was read once the board line said where A0 is.
    EXPECT_EQ(r.file.items.front().pins[0], 54);
}

class BoardFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test programs that run at the same time apart, and the test's name
        // keeps the tests of one process apart.
        folder = std::filesystem::path(::testing::TempDir()) /
                 ("boards_" + std::to_string(::getpid()) + "_" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
    }
    void TearDown() override { std::filesystem::remove_all(folder); }
    void write(const std::string& name, const std::string& text) {
        // The unnamed stream is closed at the end of the statement, so the text is in the file
        // before the folder is loaded.
        std::ofstream(folder / name) << text;
    }
    std::filesystem::path folder;
};

// Of four board files just a.board is taken: b.board has an error on its pin, and c.board and
// d.board both claim serial 3. notes.txt is passed over without an error because its name does not
// end in .board, whereas the folder e.board is reported, since its name does.
TEST_F(BoardFolderTest, TakesGoodFilesAndRefusesBrokenOnesAndSharedSerials) {
    write("a.board", "board uno\nserial 1\n");
    write("b.board", "board mega2560\nserial 2\nswitch pin 0 input 1\n");
    write("c.board", "board mega2560\nserial 3\n");
    write("d.board", "board uno\nserial 3\n");
    write("notes.txt", "serial 4\n");
    std::filesystem::create_directory(folder / "e.board");  // a folder is no board file
    const BoardFolder f = loadBoardFolder(folder.string());

    ASSERT_EQ(f.files.size(), 1u);
    EXPECT_EQ(f.files[0].serial, 1);
    ASSERT_NE(f.bySerial(1), nullptr);
    EXPECT_EQ(f.bySerial(3), nullptr);  // neither of the two files for serial 3 is taken
    EXPECT_EQ(f.bySerial(4), nullptr);

    std::vector<std::string> texts;
    for (const BoardFileError& e : f.errors)
        texts.push_back(e.text());
    // Errors within files come first and the shared serial last, although e.board comes after
    // d.board by name. The pair gives one error, reported under the later file and naming the
    // earlier.
    ASSERT_EQ(texts.size(), 3u) << ::testing::PrintToString(texts);
    EXPECT_NE(texts[0].find("b.board, line 3, pin 0: pins 0 and 1"), std::string::npos);
    EXPECT_NE(texts[1].find("e.board: cannot read"), std::string::npos) << texts[1];
    EXPECT_NE(texts[2].find("d.board: serial 3 is also the serial of "), std::string::npos);
    EXPECT_NE(texts[2].find("c.board; neither file is used"), std::string::npos);
}

// A missing folder means that no boards are described and is no error. The folder stands beside
// the settings file; a bare file name has no directory part, so the result is the relative
// "boards" and not "/boards".
TEST_F(BoardFolderTest, MissingFolderHasNoBoards) {
    const BoardFolder f = loadBoardFolder((folder / "absent").string());
    EXPECT_TRUE(f.files.empty());
    EXPECT_TRUE(f.errors.empty());
    EXPECT_EQ(boardFolderFor("/etc/kivo/kivo.ini"), "/etc/kivo/boards");
    EXPECT_EQ(boardFolderFor("kivo.ini"), "boards");
}

// Uno and nano are two words with one ident code, so the three known words give two kinds.
TEST(BoardKinds, PinCapabilities) {
    const BoardKind* mega = boardKindByWord("MEGA2560");
    const BoardKind* uno = boardKindByIdent(kivo_board::kKindUno);
    ASSERT_NE(mega, nullptr);
    ASSERT_NE(uno, nullptr);
    EXPECT_EQ(boardKindByWord("nano")->identKind, uno->identKind);
    EXPECT_EQ(boardKindByWord("due"), nullptr);
    EXPECT_EQ(boardKinds().size(), 2u);
    // Mega: the external-interrupt pins do not take encoders, A8 to A15 do.
    for (int pin : {2, 3, 18, 19, 20, 21, 16, 54, 61})
        EXPECT_FALSE(mega->hasPinChange(pin)) << pin;
    for (int pin : {10, 15, 50, 53, 62, 69})
        EXPECT_TRUE(mega->hasPinChange(pin)) << pin;
    for (int pin : {2, 13, 44, 46})
        EXPECT_TRUE(mega->isPwm(pin)) << pin;
    for (int pin : {0, 1, 14, 43, 47})
        EXPECT_FALSE(mega->isPwm(pin)) << pin;
    EXPECT_EQ(mega->pinText(62), "62 (A8)");
    EXPECT_EQ(parsePin("a15", mega), 69);
    // The Mega has 16 analogue names, A0 to A15 on pins 54 to 69, so A16 gives no value instead of
    // pin 70.
    EXPECT_EQ(parsePin("A16", mega), std::nullopt);
    // Uno/Nano: PWM on 3, 5, 6, 9, 10, 11 only; A6 and A7 analogue only.
    std::vector<int> pwm;
    for (int pin = 0; pin < uno->pinCount; ++pin) {
        if (uno->isPwm(pin)) pwm.push_back(pin);
    }
    EXPECT_EQ(pwm, (std::vector<int>{3, 5, 6, 9, 10, 11}));
    // Pins 19, 20 and 21 are A5, A6 and A7: digital use ends at A5, while analogue use goes on to
    // A7.
    EXPECT_TRUE(uno->isAnalog(21));
    EXPECT_FALSE(uno->isDigital(20));
    EXPECT_TRUE(uno->isDigital(19));
    EXPECT_EQ(parsePin("A7", uno), 21);
}

}  // namespace
}  // namespace kivo::devices::boards

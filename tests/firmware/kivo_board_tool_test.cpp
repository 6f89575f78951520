// kivo_board, the real program, against the real firmware in kivo_boardsim: list, serial and
// watch over the simulated board's port, flash as the avrdude command it would start, and check
// on board files. (Here rather than under tests/tools because the harness is built in this
// folder.)
#include <gtest/gtest.h>

#include <fstream>

#include "board_sim.h"
#include "tests/runtime/child_process.h"

namespace kivo::test {
namespace {

using namespace std::chrono_literals;

const std::string kTool = std::string(KIVO_BIN_DIR) + "/kivo_board";

// Runs kivo_board to its end; its exit status, and its output (standard output and error).
int runTool(const std::vector<std::string>& args, std::string& output) {
    std::vector<std::string> argv = {kTool};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess tool(argv);
    const int status = tool.waitExit(60s);
    output = tool.output();
    return status;
}

void writeFile(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
}

TEST(KivoBoardTool, CheckSummarisesAGoodFileAndNamesEveryErrorOfABadOne) {
    TempDir dir;
    const std::string good = dir.path() + "/good.board";
    writeFile(good,
              "board uno\nserial 4\nswitch pin 2 input 0\nencoder pins 3 4 input 9\n"
              "output pin 13 output 11\nanalog pin A0 channel 1\n");
    std::string out;
    EXPECT_EQ(runTool({"check", good}, out), 0) << out;
    EXPECT_NE(out.find(good + ": Uno/Nano, serial 4, 1 module; 1 switch, 1 encoder, 1 output, "
                              "0 displays, 1 analogue input, 0 servos: no errors"),
              std::string::npos)
        << out;

    const std::string bad = dir.path() + "/bad.board";
    writeFile(bad, "board uno\nserial 4\nswitch pin 1 input 0\nservo pin 7 servo 1\n");
    EXPECT_EQ(runTool({"check", bad}, out), 1) << out;
    EXPECT_NE(out.find(bad + ", line 3, pin 1: pins 0 and 1 carry the serial line"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find(bad + ", line 4, pin 7: no PWM output"), std::string::npos) << out;
    EXPECT_NE(out.find(bad + ": 2 errors"), std::string::npos) << out;
}

class KivoBoardOnFirmware : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string missing = boardsimMissing("kivo_board_mega2560.elf");
        if (!missing.empty()) GTEST_SKIP() << missing;
        sim_ = std::make_unique<BoardSim>("atmega2560", "kivo_board_mega2560.elf");
        ASSERT_TRUE(sim_->ready());
    }
    std::unique_ptr<BoardSim> sim_;
    TempDir dir_;
};

TEST_F(KivoBoardOnFirmware, ListAndSerialNumberTheBoardThroughItsEeprom) {
    std::string out;
    ASSERT_EQ(runTool({"list", "--no-scan", "--port", sim_->port()}, out), 0) << out;
    EXPECT_NE(
        out.find(sim_->port() + ": KIVO board firmware 1.0, Mega 2560, serial 0, 115200 baud"),
        std::string::npos)
        << out;

    ASSERT_EQ(runTool({"serial", sim_->port(), "42"}, out), 0) << out;
    EXPECT_NE(out.find("serial 0 -> 42"), std::string::npos) << out;
    // Kept through a reset of the board.
    ASSERT_EQ(sim_->command("reset"), "ok");
    ASSERT_EQ(runTool({"list", "--no-scan", "--port", sim_->port()}, out), 0) << out;
    EXPECT_NE(out.find("Mega 2560, serial 42,"), std::string::npos) << out;

    EXPECT_EQ(runTool({"serial", sim_->port(), "10000"}, out), 2) << "0 to 9999 only";
}

TEST_F(KivoBoardOnFirmware, WatchShowsPinsAsTheRuntimeSeesThem) {
    const std::string boards = dir_.path() + "/boards";
    std::filesystem::create_directory(boards);
    writeFile(boards + "/panel.board",
              "board mega2560\nserial 0\nswitch pin 22 input 5\nencoder pins 10 11 input 9\n"
              "analog pin A0 channel 2\n");
    ChildProcess watch({kTool, "watch", sim_->port(), "--boards", boards, "--seconds", "60"});
    ASSERT_TRUE(watch.waitFor("configured from " + boards + "/panel.board", 30s)) << watch.output();

    ASSERT_EQ(sim_->command("drive 22 0"), "ok");
    EXPECT_TRUE(watch.waitFor("pin 22 closed: input 5 = 1", 20s)) << watch.output();
    // Full scale: the filter reaches it exactly (1023 is 255 for the runtime's 8-bit channel).
    ASSERT_EQ(sim_->ok("adc 54 1023").size(), 2u);
    EXPECT_TRUE(watch.waitFor("pin A0 1023: analogue channel 2 = 255", 20s)) << watch.output();
    ASSERT_EQ(sim_->ok("turn 10 11 3 20").at(1), "3");
    // Detents may come one message each or together; they add up to three forward.
    EXPECT_TRUE(watch.waitFor("encoder pins 10/11: +", 20s)) << watch.output();
    watch.stop(SIGINT);
    int detents = 0;
    const std::string& text = watch.output();
    for (std::size_t at = text.find("encoder pins 10/11: "); at != std::string::npos;
         at = text.find("encoder pins 10/11: ", at + 1)) {
        detents += std::stoi(text.substr(at + 20));
    }
    EXPECT_EQ(detents, 3) << text;
}

TEST_F(KivoBoardOnFirmware, FlashStartsAvrdudeWithTheBoardsArguments) {
    const std::string hex = dir_.path() + "/firmware.hex";
    writeFile(hex, ":00000001FF\n");
    struct Case {
        const char* board;  // "" : the kind the running firmware reports
        const char* expected;
    };
    const Case cases[] = {
        {"mega2560", "avrdude -p atmega2560 -c wiring -P PORT -b 115200 -D -U flash:w:HEX:i"},
        {"uno", "avrdude -p atmega328p -c arduino -P PORT -b 115200 -D -U flash:w:HEX:i"},
        {"", "avrdude -p atmega2560 -c wiring -P PORT -b 115200 -D -U flash:w:HEX:i"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"flash", sim_->port(), "--hex", hex, "--dry-run"};
        if (*c.board != '\0') {
            args.push_back("--board");
            args.push_back(c.board);
        }
        std::string out;
        EXPECT_EQ(runTool(args, out), 0) << c.board << out;
        std::string expected = c.expected;
        expected.replace(expected.find("PORT"), 4, sim_->port());
        expected.replace(expected.find("HEX"), 3, hex);
        EXPECT_NE(out.find(expected), std::string::npos) << c.board << "\n" << out;
    }
    std::string out;
    EXPECT_EQ(runTool({"flash", sim_->port(), "--board", "nano", "--programmer-baud", "57600",
                       "--hex", hex, "--dry-run"},
                      out),
              0);
    EXPECT_NE(out.find("-c arduino -P " + sim_->port() + " -b 57600"), std::string::npos) << out;

    // A name with a colon would be split by avrdude's -U parser; a file that is not a port is
    // never handed to it.
    const std::string colon = dir_.path() + "/a:b.hex";
    writeFile(colon, ":00000001FF\n");
    EXPECT_EQ(runTool({"flash", sim_->port(), "--board", "uno", "--hex", colon, "--dry-run"}, out),
              1);
    EXPECT_NE(out.find("may not contain \":\""), std::string::npos) << out;
    EXPECT_EQ(runTool({"flash", hex, "--board", "uno", "--hex", hex, "--dry-run"}, out), 1);
    EXPECT_NE(out.find("not a serial port"), std::string::npos) << out;
}

}  // namespace
}  // namespace kivo::test

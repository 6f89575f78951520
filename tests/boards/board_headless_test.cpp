// kivo --headless with a scripted board on a pseudo-terminal named by BOARD_PORTS: the start
// waits for the board, whose card takes the IDX of its device line, and the compiled script
// reads the board's switch and drives its output through that card like any expansion card's.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>

#include "tests/boards/fake_board.h"
#include "tests/devices/canbus/canbus_process.h"

namespace kivo::boards_test {
namespace {

using canbus_test::binDir;
using canbus_test::Program;

// Device 3 is not the board's serial number but the IDX that the MASTER line of the settings gives
// to serial 17. Input 0 and output 11 are the ones the board file assigns to pins 22 and 30, so
// the three texts must be changed together.
const char* const kScript =
    "// board test script\n"
    "Var 0001, name SW, Link ZELCARD_SW, Device 3, Input 0\n"
    "{\n"
    "  V0002 = V0001\n"
    "}\n"
    "Var 0002, name LAMP, Link ZELCARD_OUT, Device 3, Output 11\n";

// Each port comes from a separate call for a free UDP port, so runs beside other programs do not
// depend on fixed numbers.
std::string settings(const std::string& boardPort) {
    auto port = [] { return std::to_string(canbus_test::freeUdpPort()); };
    return "CONFIG_FILE=board.txt\n"
           "ZELP_PORT=" +
           port() +
           "\nZELP_ALLOW=127.0.0.1\n"
           "MONITOR_DISABLE=YES\n"
           "FSUIPCDISABLE=YES\n"
           "ZELPCLIENT0_DISABLE=YES\n"
           "ZELPCLIENT0_PORT=" +
           port() +
           "\nZELPCLIENT1_DISABLE=YES\n"
           "ZELPCLIENT1_PORT=" +
           port() +
           "\nCANBUS_DISABLE=YES\n"
           "CANBUS_RPORT=" +
           port() +
           "\nSOUND_DISABLE=YES\n"
           "BOARD_SCAN=0\n"
           "BOARD_PORTS=" +
           boardPort +
           "\n"
           "MASTER=3,4,1,17\n";
}

// Looks through everything received since the last forget(), not just new messages, and gives up
// after 10 seconds. The code is checked first, so a payload is decoded only for a kSetOutput
// message.
bool boardGot(FakeBoard& board, devices::boards::OutputSetting wanted) {
    return board.waitFor(
        [&](const std::vector<Received>& all) {
            for (const Received& r : all) {
                if (r.message.code == kb::kSetOutput &&
                    devices::boards::decodeSetOutput(r.message.payload) == wanted) {
                    return true;
                }
            }
            return false;
        },
        10000);
}

TEST(BoardHeadless, ScriptReadsTheBoardsSwitchAndDrivesItsOutput) {
    for (const char* p : {"kivo", "kivo_compiler"}) {
        if (!std::filesystem::exists(binDir() + "/" + p)) GTEST_SKIP() << p << " is not built";
    }
    int argc = 1;
    char name[] = "boards_headless_tests";
    char* argv[] = {name, nullptr};
    // Qt keeps a reference to argc and uses argv later, so both are locals that outlive the
    // application object.
    QCoreApplication app(argc, argv);

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    FakeBoard board(Ident{1, 1, 0, kb::kKindMega2560, 17, false});
    ASSERT_TRUE(board.ok());
    const std::string link = dir.filePath("board0").toStdString();
    // The settings and the expected log line use this fixed name, since the pseudo-terminal's own
    // path can differ between runs.
    std::filesystem::create_symlink(board.path(), link);
    std::filesystem::create_directory(dir.filePath("boards").toStdString());
    {
        // The unnamed streams close at the end of each statement, so the files are complete before
        // kivo starts.
        std::ofstream(dir.filePath("board.txt").toStdString()) << kScript;
        std::ofstream(dir.filePath("kivo.ini").toStdString()) << settings(link);
        std::ofstream(dir.filePath("boards/panel.board").toStdString())
            << "board mega2560\nserial 17\nswitch pin 22 input 0\noutput pin 30 output 11\n";
    }

    Program kivo("kivo", {"--headless", dir.filePath("kivo.ini")}, dir.path());
    ASSERT_TRUE(kivo.waitFor("Script started")) << kivo.output();
    const std::string out = kivo.output();
    const std::size_t card = out.find(
        "Board " + link + ": Mega 2560 serial 17 (" + dir.filePath("boards").toStdString() +
        "/panel.board) at 115200 baud: expansion card, device 17, IDX 3");
    ASSERT_NE(card, std::string::npos) << out;
    // The card was there before the script bound its variables.
    EXPECT_LT(card, out.find("Script started"));

    board.send(devices::boards::inputFrame({0, true}));
    EXPECT_TRUE(boardGot(board, {11, 1})) << kivo.output();
    // Outputs are sent as off when the board is configured, so without this the old {11, 0} would
    // satisfy the next wait at once.
    board.forget();
    board.send(devices::boards::inputFrame({0, false}));
    EXPECT_TRUE(boardGot(board, {11, 0})) << kivo.output();
    EXPECT_TRUE(kivo.running());
}

}  // namespace
}  // namespace kivo::boards_test

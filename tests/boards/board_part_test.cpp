// The boards as a runtime part, in a Qt event loop: a board on a pseudo-terminal named by a
// BOARD_PORTS link becomes a card while the part holds the script's start, the script's outputs
// reach it through the main thread, unplugging removes the card, plugging it in again (the link
// pointed at another terminal) brings it back with the script's state, and Stop removes it. Also
// what Initialise logs and does without cards, without board files and with a broken one.
#include "devices/boards/board_part.h"
#include "tests/support/qt_event_loop.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <filesystem>
#include <fstream>
#include <thread>

#include "devices/cards/c_exp.h"
#include "devices/device_layer.h"
#include "tests/boards/fake_board.h"
#include "tests/support/recording_runtime_context.h"

namespace kivo::boards {
namespace {

using test::waitUntil;

using boards_test::FakeBoard;
using devices::boards::BoardLink;
using devices::boards::Ident;
namespace kb = kivo_board;
namespace fs = std::filesystem;

class BoardPartTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::qtApp(); }
    void SetUp() override {
        dir = fs::path(::testing::TempDir()) /
              ("board_part_" + std::to_string(::getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir / "boards");
        portLink = dir / "board0";
        ctx.settings_.fileName = (dir / "kivo.ini").string();
        ctx.settings_.boardScan = 0;
        ctx.settings_.boardPorts = " " + portLink.string() + " ,";
        layer.configure(devices::DeviceLayerConfig{false, {DeviceLine{3, 4, 1, 17, 1}}, 1});
        layer.startDevices();
    }
    void TearDown() override {
        part.shutdown(ctx);
        fs::remove_all(dir);
    }
    void writeBoardFile(const std::string& name, const std::string& text) {
        std::ofstream(dir / "boards" / name) << text;
    }
    void plug(const FakeBoard& board) {
        fs::remove(portLink);
        fs::create_symlink(board.path(), portLink);
    }
    bool logged(const std::string& part_) const {
        for (const std::string& l : ctx.logLines) {
            if (l.find(part_) != std::string::npos) return true;
        }
        return false;
    }
    // Whether the board has got the setting (without waiting: the main loop must run).
    bool boardGot(FakeBoard& board, devices::boards::OutputSetting wanted) {
        return board.waitFor(
            [&](const std::vector<boards_test::Received>& all) {
                for (const auto& r : all) {
                    if (r.message.code == kb::kSetOutput &&
                        devices::boards::decodeSetOutput(r.message.payload) == wanted) {
                        return true;
                    }
                }
                return false;
            },
            0);
    }

    fs::path dir;
    fs::path portLink;
    kivo::testing::RecordingRuntimeContext ctx;
    devices::DeviceLayer layer{nullptr, &ctx, 1};
    BoardPart part{layer, &ctx};
};

constexpr const char* kPanel =
    "board mega2560\nserial 17\nswitch pin 22 input 0\noutput pin 30 output 11\n";

TEST_F(BoardPartTest, BoardComesGoesAndComesBackThroughItsPortLink) {
    writeBoardFile("panel.board", kPanel);
    auto first = std::make_unique<FakeBoard>(Ident{1, 1, 0, kb::kKindMega2560, 17, false});
    ASSERT_TRUE(first->ok());
    plug(*first);

    part.initialise(ctx);
    EXPECT_TRUE(logged("Boards: 1 board file(s) in " + (dir / "boards").string() +
                       "; watching BOARD_PORTS (1)"));
    // The port was there at Initialise: the start waits for its board.
    EXPECT_TRUE(part.holdsStart());
    ASSERT_TRUE(waitUntil([&] { return layer.findExp(3) != nullptr; }));
    EXPECT_FALSE(part.holdsStart());
    ASSERT_NE(part.link(portLink.string()), nullptr);
    EXPECT_EQ(part.link(portLink.string())->phase(), BoardLink::Phase::Running);

    // Set-variable on another thread; the frame leaves from the main thread.
    devices::c_exp* exp = layer.findExp(3);
    std::thread([exp] { exp->setOutput(11, true); }).join();
    ASSERT_TRUE(waitUntil([&] { return boardGot(*first, {11, 1}); }));

    // Unplugged: the line ends, the card goes.
    auto second = std::make_unique<FakeBoard>(Ident{1, 1, 0, kb::kKindMega2560, 17, false});
    first->hangUp();
    ASSERT_TRUE(waitUntil([&] { return layer.deviceCount() == 0; }));
    EXPECT_TRUE(logged("Board " + portLink.string() + ": the line ended (unplugged?)"));

    // Plugged in again: the link leads to another terminal. The card comes back and the board
    // gets what the script set before.
    plug(*second);
    ASSERT_TRUE(waitUntil([&] { return layer.findExp(3) != nullptr; }));
    EXPECT_TRUE(waitUntil([&] { return boardGot(*second, {11, 1}); }));
    EXPECT_EQ(layer.listLines(),
              (std::vector<std::string>{"IDX = 3 - Board Mega 2560 - Device = 17"}));

    part.stop(ctx);
    EXPECT_EQ(layer.deviceCount(), 0u);
    EXPECT_EQ(part.link(portLink.string()), nullptr);
}

TEST_F(BoardPartTest, RestartedBoardKeepsItsCard) {
    writeBoardFile("panel.board", kPanel);
    FakeBoard board(Ident{1, 1, 0, kb::kKindMega2560, 17, false});
    plug(board);
    part.initialise(ctx);
    ASSERT_TRUE(waitUntil([&] { return layer.findExp(3) != nullptr; }));
    const std::int32_t generation = layer.generation();
    const std::size_t clears = board.messages(kb::kConfigClear).size();
    board.restart();
    ASSERT_TRUE(waitUntil([&] { return board.messages(kb::kConfigClear).size() > clears; }));
    ASSERT_TRUE(waitUntil([&] { return board.configured(); }));
    EXPECT_EQ(layer.deviceCount(), 1u);
    EXPECT_EQ(layer.generation(), generation);
}

TEST_F(BoardPartTest, BoardPluggedInAgainAtOnceIsFound) {
    writeBoardFile("panel.board", kPanel);
    auto first = std::make_unique<FakeBoard>(Ident{1, 1, 0, kb::kKindMega2560, 17, false});
    plug(*first);
    part.initialise(ctx);
    ASSERT_TRUE(waitUntil([&] { return layer.findExp(3) != nullptr; }));
    const std::string firstPath = first->path();
    first->hangUp();
    // The new terminal usually gets the number the old one had: the port link then leads where
    // it led before, and only the end of the line tells that the board went and came back.
    auto second = std::make_unique<FakeBoard>(Ident{1, 1, 0, kb::kKindMega2560, 17, false});
    if (second->path() != firstPath) plug(*second);
    ASSERT_TRUE(waitUntil([&] { return logged(": the line ended (unplugged?)"); }));
    ASSERT_TRUE(waitUntil([&] { return layer.findExp(3) != nullptr; }));
    EXPECT_TRUE(second->configured());
}

TEST_F(BoardPartTest, NothingIsOpenedWithoutCardsOrBoardFiles) {
    FakeBoard board(Ident{1, 1, 0, kb::kKindMega2560, 17, false});
    plug(board);
    // No board file: the named port is not opened, and the log says why.
    part.initialise(ctx);
    EXPECT_TRUE(logged("BOARD_PORTS names ports, but " + (dir / "boards").string() +
                       " holds no usable board file; no port is opened"));
    EXPECT_EQ(part.link(portLink.string()), nullptr);

    // A broken board file is logged line by line and not used.
    writeBoardFile("broken.board", "board uno\nserial 4\nswitch pin 0 input 1\n");
    ctx.logLines.clear();
    part.initialise(ctx);
    EXPECT_TRUE(logged("Board file " + (dir / "boards" / "broken.board").string() +
                       ", line 3, pin 0: pins 0 and 1 carry the serial line"));
    EXPECT_EQ(part.link(portLink.string()), nullptr);

    // With ZELCARD_DISABLE nothing is read or opened.
    writeBoardFile("panel.board", kPanel);
    ctx.settings_.zelcardDisable = true;
    ctx.logLines.clear();
    part.initialise(ctx);
    EXPECT_TRUE(ctx.logLines.empty());
    EXPECT_EQ(part.link(portLink.string()), nullptr);
    EXPECT_FALSE(part.holdsStart());
    QCoreApplication::processEvents(QEventLoop::AllEvents, 300);
    EXPECT_TRUE(board.received().empty());
}

}  // namespace
}  // namespace kivo::boards

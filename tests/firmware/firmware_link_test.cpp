// The firmware's side of the line: IDENT at every start and on HELLO, the serial number in
// EEPROM, resets, unplugging, and frames that survive garbage in both directions. The real ELF
// runs in kivo_boardsim on each board.
#include <gtest/gtest.h>

#include "board_sim.h"

namespace kivo::test {
namespace {

using namespace kivo_board;

// Checks the serial conversation itself, mostly by provoking an IDENT and comparing its fields
// with the state the board should be in. HELLO, a new serial number and a reset each lead to an
// IDENT, so one shared check serves for identity, stored serial number and the configured flag.
// Where an earlier IDENT may already be in the peer's log, a mark is taken before the action so
// that only a new one counts. The garbage tests feed the same junk in each direction and then
// require a genuine answer. Tests are skipped when the simulator or ELF is reported missing.
class FirmwareLink : public ::testing::TestWithParam<BoardCase> {
protected:
    void SetUp() override {
        const std::string missing = boardsimMissing(GetParam().elf);
        if (!missing.empty()) GTEST_SKIP() << missing;
    }

    // IDENT's fields, checked against this board.
    void expectIdent(const std::optional<Frame>& ident, std::uint16_t serial, bool configured) {
        // A failed ASSERT leaves only this helper; the calling test carries on with its next step.
        ASSERT_TRUE(ident.has_value()) << "no IDENT";
        // The size is checked before any indexing. The layout is "KIVO" in bytes 0 to 3, protocol
        // version in 4, firmware major in 5, board kind in 7, serial number in 8 and 9, and the
        // configured flag in 10. Byte 6 is not compared.
        ASSERT_EQ(ident->payload.size(), 11u);
        EXPECT_EQ(std::string(ident->payload.begin(), ident->payload.begin() + 4), "KIVO");
        EXPECT_EQ(ident->payload[4], kProtocolVersion);
        EXPECT_EQ(ident->payload[5], 1) << "firmware major";
        EXPECT_EQ(ident->payload[7], GetParam().kind);
        EXPECT_EQ(ident->u16(8), serial);
        EXPECT_EQ(ident->payload[10], configured ? 1 : 0);
    }
};

TEST_P(FirmwareLink, SendsIdentWhenItStartsAndAgainAfterAReset) {
    const BoardCase& board = GetParam();
    ConnectedBoard b(board);
    ASSERT_TRUE(b.connected());
    expectIdent(b.hello(), 0, false);  // erased EEPROM: serial 0

    ASSERT_EQ(b.configure({switchItem(board.switchPin, 1)})->payload[0], kConfigOk);
    expectIdent(b.hello(), 0, true);

    // A reset starts the firmware again: IDENT without being asked, unconfigured, the switch's
    // pull-up gone with its configuration.
    const std::size_t from = b.peer.mark();
    ASSERT_EQ(b.sim.command("reset"), "ok");
    // Searching from the mark matters here: the log already holds IDENTs from the two HELLOs, and
    // one of them even has the expected serial number 0 and a clear flag.
    expectIdent(b.peer.waitForCode(kIdent, from), 0, false);
    EXPECT_EQ(b.sim.ok("level " + std::to_string(board.switchPin)).at(2), "in");
}

TEST_P(FirmwareLink, SendsIdentWhenThePortOpensOnABoardThatResetsThen) {
    // The simulator and peer are set up by hand so that no HELLO is sent. The IDENT can then only
    // come from the start that opening the port causes.
    BoardSim sim(GetParam().mcu, GetParam().elf, /*resetOnOpen=*/true);
    ASSERT_TRUE(sim.ready());
    SerialPeer peer;
    ASSERT_TRUE(peer.open(sim.port()));
    expectIdent(peer.waitForCode(kIdent), 0, false);
}

TEST_P(FirmwareLink, SerialNumberIsKeptInEepromAcrossResets) {
    ConnectedBoard b(GetParam());
    ASSERT_TRUE(b.connected());
    std::size_t from = b.peer.mark();
    // The board answers SET_SERIAL with an IDENT that already carries the new number. 4660 is
    // 0x1234, whose two bytes differ, so swapped bytes would show up as 13330.
    b.peer.send(kSetSerial, u16(4660));
    expectIdent(b.peer.waitForCode(kIdent, from), 4660, false);

    from = b.peer.mark();
    ASSERT_EQ(b.sim.command("reset"), "ok");
    expectIdent(b.peer.waitForCode(kIdent, from), 4660, false);

    from = b.peer.mark();
    // A second write must replace both bytes: 7 needs the high byte to go from 0x12 back to 0.
    b.peer.send(kSetSerial, u16(7));
    expectIdent(b.peer.waitForCode(kIdent, from), 7, false);
    expectIdent(b.hello(), 7, false);
}

TEST_P(FirmwareLink, UnplugEndsTheLineAndPlugBringsTheRunningBoardBack) {
    const BoardCase& board = GetParam();
    ConnectedBoard b(board);
    ASSERT_TRUE(b.connected());
    ASSERT_EQ(b.configure({outputItem(board.outputPin, 3, false)})->payload[0], kConfigOk);

    ASSERT_EQ(b.sim.command("unplug"), "ok");
    bool ended = false;
    // pump returns true once the line has ended. The loop allows it up to 100 rounds of 50 ms,
    // about 5 s.
    for (int i = 0; i < 100 && !ended; ++i)
        ended = b.peer.pump(50ms);
    EXPECT_TRUE(ended) << "the peer did not see the line end";
    EXPECT_FALSE(std::filesystem::exists(b.sim.port()));

    ASSERT_EQ(b.sim.ok("plug").size(), 2u);
    ASSERT_TRUE(b.peer.open(b.sim.port()));
    // The board ran on while unplugged and keeps its configuration.
    auto ident = b.hello();
    ASSERT_TRUE(ident.has_value());
    // A restart would have cleared this flag, as the reset test shows, so 1 means the firmware
    // kept running.
    EXPECT_EQ(ident->payload.at(10), 1);
    // Switches output 3 on (number low byte first, then the value), to show that the configuration
    // still drives the pin and is not merely reported.
    b.peer.send(kSetOutput, {3, 0, 1});
    ASSERT_EQ(b.sim.command("wait 5"), "ok");
    EXPECT_EQ(b.sim.ok("level " + std::to_string(board.outputPin)).at(1), "1");
}

// Bytes that are not a good frame, each followed at once by a good one. Every frame starts with
// a zero, so each of these costs only itself.
struct Junk {
    std::string name;
    std::vector<std::uint8_t> bytes;
};

std::vector<Junk> junkCases() {
    std::vector<std::uint8_t> hello = SerialPeer::frameBytes(kHello);
    std::vector<std::uint8_t> badCrc = SerialPeer::frameBytes(kSetOutput, {1, 0, 1});
    // Alters one byte near the end and leaves the length as it was, so the frame is complete but
    // its check fails.
    badCrc[badCrc.size() - 2] ^= 0x55;
    std::vector<std::uint8_t> longRun(200, 0x41);
    // An IDENT whose payload is eleven nines. Only its first seven bytes are used below, and even
    // if it were taken for a message its payload could not read "KIVO".
    std::vector<std::uint8_t> ident =
        SerialPeer::frameBytes(kIdent, std::vector<std::uint8_t>(11, 9));
    return {
        {"noise without zeros", {0x13, 0x37, 0xC0, 0xDE, 0xFF, 0x80, 0x01}},
        {"noise with zeros", {0x00, 0x05, 0x00, 0x00, 0x77, 0x81, 0x00, 0x03}},
        {"truncated frame", std::vector<std::uint8_t>(hello.begin(), hello.end() - 3)},
        {"truncated frame of the other side",
         std::vector<std::uint8_t>(ident.begin(), ident.begin() + 7)},
        {"bad CRC", badCrc},
        {"too long", longRun},
        {"zero run code without data", {0x00, 0x01, 0x01, 0x00}},
    };
}

TEST_P(FirmwareLink, GarbageTowardsTheBoardLosesNoLaterCommand) {
    ConnectedBoard b(GetParam());
    ASSERT_TRUE(b.connected());
    for (const Junk& junk : junkCases()) {
        SCOPED_TRACE(junk.name);
        const std::size_t from = b.peer.mark();
        std::vector<std::uint8_t> bytes = junk.bytes;
        const auto hello = SerialPeer::frameBytes(kHello);
        // Junk and HELLO go out in a single send with no pause between them, so the board cannot
        // rely on a gap to find the start of the good frame. An IDENT after the mark proves that
        // the HELLO was understood.
        bytes.insert(bytes.end(), hello.begin(), hello.end());
        b.peer.sendRaw(bytes);
        EXPECT_TRUE(b.peer.waitForCode(kIdent, from, 5s).has_value());
    }
}

TEST_P(FirmwareLink, GarbageTowardsTheHostLosesNoLaterReport) {
    ConnectedBoard b(GetParam());
    ASSERT_TRUE(b.connected());
    const std::uint32_t badBefore = b.peer.badFrames();
    for (const Junk& junk : junkCases()) {
        SCOPED_TRACE(junk.name);
        std::string hex;
        for (std::uint8_t byte : junk.bytes) {
            // Two hex digits and the terminating zero. The leading zero matters, as 0x05 must
            // become "05" for the digits to stay in pairs.
            char two[3];
            std::snprintf(two, sizeof two, "%02x", byte);
            hex += two;
        }
        const std::size_t from = b.peer.mark();
        ASSERT_EQ(b.sim.ok("to-host " + hex).size(), 2u);
        // The junk was put on the line towards the host, so a real frame has to follow it. HELLO
        // makes the board send one.
        b.peer.send(kHello);
        const auto ident = b.peer.waitForCode(kIdent, from, 5s);
        ASSERT_TRUE(ident.has_value());
        EXPECT_EQ(std::string(ident->payload.begin(), ident->payload.begin() + 4), "KIVO");
    }
    // Each piece of junk ended as at least one dropped frame, never as a message.
    EXPECT_GE(b.peer.badFrames() - badBefore, junkCases().size());
}

TEST_P(FirmwareLink, OneMegabaudBuildSpeaksTheSameProtocol) {
    const BoardCase& board = GetParam();
    // Replaces the four characters ".elf", so "name.elf" becomes "name_1000000.elf". SetUp looked
    // only for the standard ELF, hence the separate check for this one.
    const std::string elf = board.elf.substr(0, board.elf.size() - 4) + "_1000000.elf";
    const std::string missing = boardsimMissing(elf);
    if (!missing.empty()) GTEST_SKIP() << missing;
    ConnectedBoard b(board, elf);
    ASSERT_TRUE(b.connected());
    const auto done = b.configure({switchItem(board.switchPin, 9)});
    ASSERT_TRUE(done.has_value());
    EXPECT_EQ(done->payload[0], kConfigOk);
    // The switch's first state is reported after configuration without the pin being touched, so
    // this shows that reports also arrive at this speed.
    EXPECT_TRUE(b.peer.waitForCode(kInput).has_value());
}

INSTANTIATE_TEST_SUITE_P(Boards, FirmwareLink, ::testing::ValuesIn(boardCases()),
                         [](const ::testing::TestParamInfo<BoardCase>& c) { return c.param.name; });

}  // namespace
}  // namespace kivo::test

// A board with every free pin in use: four encoders, switches on all the other pins. Measures
// the cycles the 1 kHz scan tick costs (the harness times the Timer2 compare interrupt) while an
// encoder turns, and checks that every switch pin reports its own input.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <set>

#include "board_sim.h"

namespace kivo::test {
namespace {

using namespace kivo_board;

struct FullBoard {
    BoardCase board;
    std::vector<std::pair<std::uint8_t, std::uint8_t>> encoders;
    std::uint8_t pinCount;
};

void PrintTo(const FullBoard& full, std::ostream* out) {
    *out << full.board.name;
}

std::vector<FullBoard> fullBoards() {
    const auto& cases = boardCases();
    return {
        // The Mega's port B pins: the pin-change pins whose interrupt simavr models.
        {cases[0], {{10, 11}, {12, 13}, {50, 51}, {52, 53}}, 70},
        {cases[1], {{8, 9}, {10, 11}, {12, 13}, {14, 15}}, 20},
    };
}

class FirmwareScan : public ::testing::TestWithParam<FullBoard> {
protected:
    void SetUp() override {
        const std::string missing = boardsimMissing(GetParam().board.elf);
        if (!missing.empty()) GTEST_SKIP() << missing;
    }
};

TEST_P(FirmwareScan, ScanTickStaysCheapWithEveryPinInUse) {
    const FullBoard& full = GetParam();
    ConnectedBoard b(full.board);
    ASSERT_TRUE(b.connected());

    std::vector<std::vector<std::uint8_t>> items;
    std::set<std::uint8_t> encoderPins;
    for (std::size_t k = 0; k < full.encoders.size(); ++k) {
        const auto [a, bPin] = full.encoders[k];
        items.push_back(encoderItem(a, bPin, static_cast<std::uint16_t>(500 + 2 * k), 4));
        encoderPins.insert({a, bPin});
    }
    std::vector<std::uint8_t> switches;
    for (std::uint8_t p = 2; p < full.pinCount; ++p) {  // 0 and 1 are the serial line
        if (encoderPins.count(p)) continue;
        switches.push_back(p);
        items.push_back(switchItem(p, static_cast<std::uint16_t>(1000 + p)));
    }
    const auto done = b.configure(items);
    ASSERT_TRUE(done.has_value());
    ASSERT_EQ(done->payload[0], kConfigOk) << "item " << int(done->payload[1]);

    // Half a second of scanning while an encoder turns ten detents.
    const auto [a, bPin] = full.encoders[0];
    const auto answers =
        b.sim.script({"scan", "turn " + std::to_string(a) + " " + std::to_string(bPin) + " 10 20",
                      "scan", "speed"});
    ASSERT_EQ(answers.size(), 4u);
    std::istringstream scan(answers[2]);
    std::string ok;
    long ticks = 0;
    long mean = 0;
    long longest = 0;
    ASSERT_TRUE(scan >> ok >> ticks >> mean >> longest) << answers[2];
    std::cout << full.board.name << ": " << switches.size() << " switches, " << full.encoders.size()
              << " encoders: " << ticks << " scan ticks in 500 ms, " << mean
              << " cycles each on average, " << longest << " at most; harness speed "
              << answers[3].substr(3) << "\n";
    RecordProperty("scan_cycles_mean", static_cast<int>(mean));
    RecordProperty("scan_cycles_longest", static_cast<int>(longest));
    EXPECT_NEAR(ticks, 500, 5) << "a 1 kHz tick";
    // A tick has 16000 cycles; the scan takes a small part of it, so the main loop, the UART
    // and the encoders keep the rest.
    EXPECT_LT(mean, 1600);
    EXPECT_LT(longest, 3200);

    // Every switch closed at once: each reports its own input number, once.
    b.peer.drain(100ms);
    const std::size_t from = b.peer.mark();
    std::vector<std::string> closeAll;
    for (std::uint8_t p : switches)
        closeAll.push_back("drive " + std::to_string(p) + " 0");
    for (const std::string& answer : b.sim.script(closeAll))
        ASSERT_EQ(answer, "ok");
    std::multiset<int> closed;
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (closed.size() < switches.size() && std::chrono::steady_clock::now() < end) {
        b.peer.pump(20ms);
        closed.clear();
        for (std::size_t i = from; i < b.peer.frames().size(); ++i) {
            const Frame& f = b.peer.frames()[i];
            if (f.code == kInput && f.payload.at(2) == 1) closed.insert(f.u16(0));
        }
    }
    std::multiset<int> expected;
    for (std::uint8_t p : switches)
        expected.insert(1000 + p);
    EXPECT_EQ(closed, expected);
}

INSTANTIATE_TEST_SUITE_P(Boards, FirmwareScan, ::testing::ValuesIn(fullBoards()),
                         [](const ::testing::TestParamInfo<FullBoard>& c) {
                             return c.param.board.name;
                         });

}  // namespace
}  // namespace kivo::test

// The offset mirror against a real kivo_simserver, with a second client playing the cockpit
// and the simulator's values handed in directly: what is written, what is sent back, and what
// is not (start-up, echoes, stale simulator values, bits of a shared word, commands).
#include <gtest/gtest.h>

#include <cstring>

#include "net/simbridge/offset_mirror.h"
#include "tests/net/sim/sim_server_process.h"

namespace kivo::simbridge {
namespace {

using namespace std::chrono_literals;
using sim::test::SimServerProcess;
using sim::test::TempFolder;
using ToSim = OffsetMirror::ToSimulator;

const char* kMap =
    "sim xplane-udp\n"
    "0x3324:4 s32 in - - none sim/altitude\n"                // variable 0
    "0x311A:2 u16 both 0.001 - freq-bcd sim/com1_standby\n"  // 1
    "0x0D0C:2 u16 both - - bit0 sim/nav_lights\n"            // 2
    "0x0D0C:2 u16 both - - bit2 sim/landing_lights\n"        // 3
    "0x0BE8:4 u32 out 16383 - none sim/gear_handle\n"        // 4
    "0x66C0:1 u8 cmd - - - sim/gear_toggle\n";               // 5

class OffsetMirrorTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(sim::test::binDir() + "/kivo_simserver"))
            GTEST_SKIP() << "kivo_simserver is not built";
        ASSERT_TRUE(server_.start());
        std::vector<std::string> errors;
        map_ = *parseBridgeMap(kMap, "test.map", errors);
        mirror_ = std::make_unique<OffsetMirror>(map_);
        ASSERT_EQ(bridge_.open(), sim::SimResult::Ok);
        ASSERT_EQ(cockpit_.open(), sim::SimResult::Ok);
        mirror_->linkOpened();
    }
    static sim::OffsetClientOptions options(const std::string& path) {
        sim::OffsetClientOptions o;
        o.endpoint.path = path;
        o.openPause = 0ms;
        return o;
    }
    std::vector<ToSim> cycle() {
        std::vector<ToSim> out;
        EXPECT_EQ(mirror_->cycle(bridge_, now_, out), sim::SimResult::Ok);
        now_ += 50ms;
        return out;
    }
    std::uint64_t read(std::uint32_t offset, std::uint32_t length) {
        std::uint64_t v = 0;
        cockpit_.read(offset, length, &v);
        EXPECT_EQ(cockpit_.process(), sim::SimResult::Ok);
        return v;
    }
    void write(std::uint32_t offset, std::uint32_t length, std::uint64_t v) {
        cockpit_.write(offset, length, &v);
        EXPECT_EQ(cockpit_.process(), sim::SimResult::Ok);
    }

    TempFolder folder_;
    SimServerProcess server_{folder_.path() + "/sim.sock"};
    BridgeMap map_;
    std::unique_ptr<OffsetMirror> mirror_;
    sim::OffsetClient bridge_{options(folder_.path() + "/sim.sock")};
    sim::OffsetClient cockpit_{options(folder_.path() + "/sim.sock")};
    Clock::time_point now_{};
};

TEST_F(OffsetMirrorTest, SimulatorValuesReachTheirOffsetsWithoutComingBack) {
    // Offsets the cockpit set before the bridge came are taken as they are: nothing is sent.
    write(0x0BE8, 4, 16383);
    EXPECT_TRUE(cycle().empty());
    EXPECT_TRUE(cycle().empty());

    mirror_->simulatorValue(0, 4500.4, now_);
    mirror_->simulatorValue(1, 121500, now_);
    mirror_->simulatorValue(3, 1, now_);
    EXPECT_TRUE(mirror_->hasPendingWrites());
    EXPECT_TRUE(cycle().empty());
    EXPECT_EQ(read(0x3324, 4), 4500u);
    EXPECT_EQ(read(0x311A, 2), 0x2150u);
    EXPECT_EQ(read(0x0D0C, 2), 0x0004u);
    // The bridge's own writes are no cockpit changes: no echo, now or later.
    EXPECT_FALSE(mirror_->hasPendingWrites());
    EXPECT_TRUE(cycle().empty());
    // The same value again writes nothing.
    mirror_->simulatorValue(0, 4500.1, now_);
    EXPECT_FALSE(mirror_->hasPendingWrites());
}

TEST_F(OffsetMirrorTest, CockpitChangesGoToTheSimulatorAndWinOverStaleValues) {
    mirror_->simulatorValue(1, 121500, now_);
    cycle();
    cycle();
    // The cockpit tunes 118.50: sent to the simulator in its unit (kHz).
    write(0x311A, 2, 0x1850);
    auto sent = cycle();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].variable, 1u);
    EXPECT_NEAR(sent[0].value, 118500, 1e-6);
    EXPECT_FALSE(sent[0].command);
    // A reply that left the simulator before the write does not undo the cockpit's change...
    mirror_->simulatorValue(1, 121500, now_);
    EXPECT_TRUE(cycle().empty());
    EXPECT_EQ(read(0x311A, 2), 0x1850u);
    // ...and once the simulator reports the new value, its values count again.
    mirror_->simulatorValue(1, 118500, now_);
    mirror_->simulatorValue(1, 122800, now_);
    cycle();
    EXPECT_EQ(read(0x311A, 2), 0x2280u);

    // A simulator that refuses the write: its own value comes back after the hold.
    write(0x311A, 2, 0x1850);
    EXPECT_EQ(cycle().size(), 1u);
    now_ += OffsetMirror::kHold;
    mirror_->simulatorValue(1, 122800, now_);
    cycle();
    EXPECT_EQ(read(0x311A, 2), 0x2280u);

    // An out item: the gear handle, 0 or 16383 in the offset, 0 or 1 in the simulator.
    write(0x0BE8, 4, 16383);
    sent = cycle();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].variable, 4u);
    EXPECT_EQ(sent[0].value, 1);
}

TEST_F(OffsetMirrorTest, BitsOfOneWordKeepTheirOwners) {
    mirror_->simulatorValue(3, 1, now_);  // landing lights on in the simulator
    cycle();                              // first read of the word
    cycle();                              // then the write
    EXPECT_EQ(read(0x0D0C, 2), 0x0004u);
    // The cockpit switches the nav lights on: only that bit goes to the simulator...
    write(0x0D0C, 2, 0x0005);
    // ...while the simulator switches the landing lights off in the same cycle.
    mirror_->simulatorValue(3, 0, now_);
    auto sent = cycle();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].variable, 2u);
    EXPECT_EQ(sent[0].value, 1);
    cycle();
    EXPECT_EQ(read(0x0D0C, 2), 0x0001u);  // nav on (cockpit), landing off (simulator)
    EXPECT_TRUE(cycle().empty());
}

TEST_F(OffsetMirrorTest, CommandsFireWhenTheOffsetTurnsFromZero) {
    cycle();
    std::vector<int> fired;
    for (std::uint64_t v : {1, 2, 0, 0, 5, 0, 1}) {
        write(0x66C0, 1, v);
        auto sent = cycle();
        fired.push_back(static_cast<int>(sent.size()));
        for (const ToSim& s : sent) {
            EXPECT_TRUE(s.command);
            EXPECT_EQ(s.variable, 5u);
        }
    }
    EXPECT_EQ(fired, (std::vector<int>{1, 0, 0, 0, 1, 0, 1}));
}

TEST_F(OffsetMirrorTest, WritesAgainAfterTheServerCameBack) {
    mirror_->simulatorValue(0, 1000, now_);
    cycle();
    EXPECT_EQ(read(0x3324, 4), 1000u);
    server_.stop();
    cockpit_.close();
    bridge_.close();
    ASSERT_TRUE(server_.start());  // a fresh offset space
    ASSERT_EQ(bridge_.open(), sim::SimResult::Ok);
    ASSERT_EQ(cockpit_.open(), sim::SimResult::Ok);
    mirror_->linkOpened();
    cycle();
    EXPECT_EQ(read(0x3324, 4), 1000u);
}

}  // namespace
}  // namespace kivo::simbridge

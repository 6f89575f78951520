// The real programs together: kivo_simserver, kivo_simbridge and (for X-Plane) kivo --headless
// running a script, with a fake X-Plane on a free UDP port and a fake FlightGear on a free TCP
// port of 127.0.0.1.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "tests/net/net_test_support.h"
#include "tests/net/sim/sim_server_process.h"
#include "tests/net/simbridge/fake_flightgear.h"
#include "tests/net/simbridge/fake_xplane.h"
#include "tests/runtime/child_process.h"
#include "tests/runtime/test_files.h"
#include "tests/support/hostile_text.h"

namespace kivo::simbridge {
namespace {

using namespace std::chrono_literals;
using kivo::test::ChildProcess;
using kivo::test::TempDir;
using sim::test::SimServerProcess;
using test::FakeFlightGear;
using test::FakeXPlane;

const std::string kBin = KIVO_BIN_DIR;
const std::string kAltitude = "sim/cockpit2/gauges/indicators/altitude_ft_pilot";
const std::string kCom1Standby = "sim/cockpit2/radios/actuators/com1_standby_frequency_hz_833";
const std::string kGearDown = "sim/flight_controls/landing_gear_down";

// Waits until `pred` holds, checking every 20 ms.
bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 30s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return pred();
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

class SimBridgeIntegration : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* p : {"kivo_simserver", "kivo_simbridge", "kivo", "kivo_compiler"})
            if (!std::filesystem::exists(kBin + "/" + p)) GTEST_SKIP() << p << " is not built";
        ASSERT_TRUE(server_.start());
    }
    std::unique_ptr<ChildProcess> startBridge(const std::string& map) {
        auto bridge = std::make_unique<ChildProcess>(std::vector<std::string>{
            kBin + "/kivo_simbridge", "--map", dir_.write("bridge.map", map), "--server", socket_});
        return bridge;
    }
    // The offset as kivo_simserver --get prints it, once it reads `expected`.
    bool offsetBecomes(const std::string& offset, const std::string& expected) {
        std::string out;
        const bool ok = eventually([&] {
            out.clear();
            return server_.command({"--get", offset}, &out) == 0 && out == expected + "\n";
        });
        if (!ok) ADD_FAILURE() << offset << " is \"" << out << "\", expected " << expected;
        return ok;
    }

    TempDir dir_;
    std::string socket_ = dir_.file("sim.sock");
    SimServerProcess server_{socket_};
};

bool hasDref(FakeXPlane& xp, const std::string& path, float value) {
    for (const auto& [p, v] : xp.drefs())
        if (p == path && v == value) return true;
    return false;
}

TEST_F(SimBridgeIntegration, XPlaneDrivesAScriptAndTheScriptDrivesXPlane) {
    FakeXPlane xp;
    xp.setValue(kAltitude, 4500.0f);
    xp.setValue(kCom1Standby, 121500.0f);
    auto bridge = startBridge("sim xplane-udp 127.0.0.1:" + std::to_string(xp.port()) +
                              "\nrate 20\n"
                              "0x3324:4 s32 in - - none " +
                              kAltitude +
                              "\n"
                              "0x311A:2 u16 both 0.001 - freq-bcd " +
                              kCom1Standby +
                              "\n"
                              "0x66C0:1 u8 cmd - - - " +
                              kGearDown + "\n");
    ASSERT_TRUE(bridge->waitFor("X-Plane: receiving")) << bridge->output();

    dir_.write("panel.txt",
               "Var 0001, name ALT, Link FSUIPC_IN, Offset $3324, Length 4\n"
               "Var 0002, name COM1SBY, Link FSUIPC_OUT, Offset $311A, Length 2\n"
               "Var 0003, name GEARCMD, Link FSUIPC_OUT, Offset $66C0, Length 1\n");
    const int zelpPort = kivo::test::freePort();
    dir_.write("kivo.ini",
               kivo::test::loopbackSettings(
                   "panel.txt", "FSUIPCDISABLE=NO\nSIMSERVER=" + socket_ + "\n", zelpPort));
    ChildProcess kivo({kBin + "/kivo", "--headless", dir_.file("kivo.ini")}, dir_.path().string());
    ASSERT_TRUE(kivo.waitFor("FSUIPC status : Ok")) << kivo.output();
    kivo::test::qtApp();
    kivo::test::LineClient zelp;
    ASSERT_TRUE(eventually([&] { return zelp.connect(zelpPort); }));
    zelp.send("Arn.Inicio:1:\r\n");
    auto valueArrives = [&](const std::string& pair) {
        return eventually([&] {
            auto line = zelp.line(200);
            return line && line->find(pair) != std::string::npos;
        });
    };
    // The simulator's altitude reaches the script's variable.
    EXPECT_TRUE(valueArrives(":1=4500:"));

    // The script tunes COM1 standby to 118.50 (BCD 0x1850): X-Plane gets kHz in a DREF.
    zelp.send("Arn.Resp:2=" + std::to_string(0x1850) + ":\r\n");
    EXPECT_TRUE(eventually([&] { return hasDref(xp, kCom1Standby, 118500.0f); }));
    // A command item fires once when its offset turns from 0.
    zelp.send("Arn.Resp:3=1:\r\n");
    EXPECT_TRUE(eventually([&] { return !xp.commands().empty(); }));
    EXPECT_EQ(xp.commands(), std::vector<std::string>{kGearDown});

    // Truncated, oversized and alien datagrams are dropped; the bridge carries on.
    xp.sendRaw({'R', 'R', 'E', 'F', ',', 1, 2, 3});
    xp.sendRaw(std::vector<std::uint8_t>(5 + 8 * 200, 0));
    xp.sendRaw({'B', 'E', 'C', 'N', 0});
    EXPECT_TRUE(bridge->waitFor("no RREF reply", 10s)) << bridge->output();

    // X-Plane restarts: it forgets the subscriptions and goes silent; the bridge subscribes
    // again and the values flow again.
    const auto subscribed = xp.subscriptions();
    ASSERT_EQ(subscribed.size(), 2u);
    xp.restart();
    EXPECT_TRUE(bridge->waitFor("no data for 3 s", 20s)) << bridge->output();
    EXPECT_TRUE(eventually([&] { return xp.subscriptions().size() == 2; }));
    xp.setValue(kAltitude, 5000.0f);
    EXPECT_TRUE(valueArrives(":1=5000:"));

    // SIGTERM: every index is unsubscribed with frequency 0.
    EXPECT_EQ(bridge->stop(SIGTERM), 0) << bridge->output();
    std::set<int> indexes;
    for (const auto& [index, s] : subscribed)
        indexes.insert(index);
    EXPECT_TRUE(eventually([&] { return xp.unsubscribed() == indexes; }));
    EXPECT_TRUE(xp.errors().empty()) << xp.errors().front();
}

TEST_F(SimBridgeIntegration, FlightGearSubscribesPollsTiedPropertiesSetsAndReconnects) {
    const std::string altitude = "/position/altitude-ft";
    const std::string standby = "/instrumentation/comm[0]/frequencies/standby-mhz";
    const std::string gear = "/controls/gear/gear-down";
    FakeFlightGear fg({altitude, gear});
    fg.setProperty(altitude, "4500");
    fg.setProperty(standby, "121.5");
    auto bridge = startBridge("sim fg-telnet 127.0.0.1:" + std::to_string(fg.port()) +
                              "\nrate 20\n"
                              "0x3324:4 s32 in - - none " +
                              altitude +
                              "\n"
                              "0x311A:2 u16 both - - freq-bcd " +
                              standby +
                              "\n"
                              "0x0BE8:4 u32 out 16383 - none " +
                              gear + "\n");
    ASSERT_TRUE(bridge->waitFor(": connected")) << bridge->output();
    offsetBecomes("0x3324:4", "4500");
    offsetBecomes("0x311A:2", std::to_string(0x2150));
    EXPECT_TRUE(bridge->waitFor(altitude + " is tied")) << bridge->output();
    EXPECT_EQ(fg.subscribed(), std::set<std::string>{normalizePropertyPath(standby)});

    // A subscribed property and a polled (tied) one both follow the simulator.
    fg.setProperty(standby, "118.525");
    fg.setProperty(altitude, "4600");
    offsetBecomes("0x311A:2", std::to_string(0x1852));
    offsetBecomes("0x3324:4", "4600");
    EXPECT_GT(fg.getsOf(altitude), 2);

    // The cockpit lowers the gear: FlightGear gets a set.
    ASSERT_EQ(server_.command({"--set", "0x0BE8:4=16383"}), 0);
    EXPECT_TRUE(eventually([&] { return fg.property(gear) == "1"; }));

    // An endless line is dropped and the session goes on.
    fg.sendRaw(std::string(200000, 'x'));
    fg.sendRaw("\r\n");
    EXPECT_TRUE(bridge->waitFor("dropped a line longer", 10s)) << bridge->output();

    // FlightGear drops the connection: the bridge connects again and subscribes again.
    fg.dropConnection();
    EXPECT_TRUE(eventually([&] { return fg.connections() == 2; }));
    EXPECT_TRUE(eventually([&] { return fg.subscribed().size() == 1; }));
    fg.setProperty(standby, "119.0");
    offsetBecomes("0x311A:2", std::to_string(0x1900));
    EXPECT_EQ(bridge->stop(SIGTERM), 0) << bridge->output();
}

TEST_F(SimBridgeIntegration, FlightGearTextReachesTheLogEscapedAndWhole) {
    const std::string altitude = "/position/altitude-ft";
    FakeFlightGear fg({});
    fg.setProperty(altitude, "4500");
    auto bridge = startBridge("sim fg-telnet 127.0.0.1:" + std::to_string(fg.port()) +
                              "\nrate 20\n0x3324:4 s32 in - - none " + altitude + "\n");
    ASSERT_TRUE(bridge->waitFor(": connected")) << bridge->output();
    offsetBecomes("0x3324:4", "4500");
    // A title change, a bell, a screen clear and a NUL: on the terminal that shows the log they
    // would act, and the NUL used to end the line there.
    using namespace std::string_literals;
    fg.sendRaw("Error:\x1b]0;pwned\x07\x1b[2J\0after-the-nul\r\n"s);
    EXPECT_TRUE(bridge->waitFor("after-the-nul", 10s)) << bridge->output();
    EXPECT_NE(
        bridge->output().find("FlightGear: Error:\\x1B]0;pwned\\x07\\x1B[2J\\x00after-the-nul\n"),
        std::string::npos)
        << bridge->output();
    EXPECT_TRUE(kivo::test::cleanLog(bridge->output()));
    EXPECT_EQ(bridge->stop(SIGTERM), 0) << bridge->output();
}

TEST_F(SimBridgeIntegration, XPlaneDatagramsFromAnotherPortOfItsAddressAreRefused) {
    FakeXPlane xp;
    xp.setValue(kAltitude, 4500.0f);
    auto bridge = startBridge("sim xplane-udp 127.0.0.1:" + std::to_string(xp.port()) +
                              "\nrate 20\n0x3324:4 s32 in - - none " + kAltitude + "\n");
    ASSERT_TRUE(bridge->waitFor("X-Plane: receiving")) << bridge->output();
    offsetBecomes("0x3324:4", "4500");
    ASSERT_NE(xp.peerPort(), 0);

    // Another program on the same PC (the same address as X-Plane) answers in X-Plane's stead.
    const int forger = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(forger, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<std::uint16_t>(xp.peerPort()));
    const xplane::RrefValue forged{0, 9999.0f};
    const auto datagram = xplane::rrefReply({&forged, 1});
    bool forgedArrived = false;
    for (int i = 0; i < 20; ++i) {
        ::sendto(forger, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to),
                 sizeof to);
        std::string value;
        server_.command({"--get", "0x3324:4"}, &value);
        forgedArrived = forgedArrived || value == "9999\n";
    }
    EXPECT_FALSE(forgedArrived);
    sockaddr_in mine{};
    socklen_t length = sizeof mine;
    ::getsockname(forger, reinterpret_cast<sockaddr*>(&mine), &length);
    ::close(forger);
    const std::string refusal =
        "dropped a datagram from 127.0.0.1:" + std::to_string(ntohs(mine.sin_port)) +
        ", which is the simulator's address but not its port " + std::to_string(xp.port());
    EXPECT_TRUE(bridge->waitFor(refusal, 10s)) << bridge->output();
    // Logged once, not once a datagram; X-Plane's own values still arrive.
    EXPECT_EQ(bridge->output().find(refusal), bridge->output().rfind(refusal));
    xp.setValue(kAltitude, 4600.0f);
    offsetBecomes("0x3324:4", "4600");
    EXPECT_EQ(bridge->stop(SIGTERM), 0) << bridge->output();
}

TEST_F(SimBridgeIntegration, MalformedMapsStopTheStartWithFileAndLine) {
    const std::string map = dir_.write("bad.map", "sim xplane-udp\n0x3324:4 s32 in - - none\n");
    ChildProcess bridge({kBin + "/kivo_simbridge", "--map", map});
    EXPECT_EQ(bridge.waitExit(), 1);
    EXPECT_NE(bridge.output().find(map + ", line 2: expected OFFSET:LEN"), std::string::npos)
        << bridge.output();
    ChildProcess help({kBin + "/kivo_simbridge", "--help"});
    EXPECT_EQ(help.waitExit(), 0);
    EXPECT_NE(help.output().find("fg-telnet"), std::string::npos);
    ChildProcess shipped({kBin + "/kivo_simbridge", "--map", "flightgear", "--check"});
    EXPECT_EQ(shipped.waitExit(), 0) << shipped.output();
}

}  // namespace
}  // namespace kivo::simbridge

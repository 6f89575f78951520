// A simulator PC (kivo_simserver on TCP, kivo_simbridge and a fake X-Plane on that PC's own
// address) and a cockpit PC (kivo with SIMSERVER=host:port) on the test network: the cable
// pulled for 2 s and for 30 s, and the simulator PC losing its power and starting again. The
// values the script writes meanwhile reach X-Plane once the link is back, X-Plane's values reach
// the script, and the runtime answers ZELP throughout.
#include <sys/socket.h>

#include "tests/lan/lan_support.h"
#include "tests/net/simbridge/fake_xplane.h"

namespace kivo::lan {
namespace {

constexpr int kSimPort = 5600;

// X-Plane's datarefs, mirrored by the bridge to and from the offsets the script uses.
const std::string kOutDataref = "kivo/lan/outa";
const std::string kInDataref = "kivo/lan/in1";

// 21 is written to offset 0x0400 as the script sets it; 1 follows offset 0x0100.
const char* kCockpitScript =
    "Var 0001, name IN1, Link FSUIPC_IN, Offset $0100, Length 4\n"
    "Var 0021, name OUTA, Link FSUIPC_OUT, Offset $0400, Length 4\n";

class LanSimulator : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* p : {"kivo", "kivo_compiler", "kivo_simserver", "kivo_simbridge"}) {
            if (!std::filesystem::exists(program(p))) GTEST_SKIP() << p << " is not built";
        }
        if (!net_.unavailable().empty()) GTEST_SKIP() << net_.unavailable();
        simPc_ = net_.addPc("sim");
        cockpitPc_ = net_.addPc("cockpit");
        ASSERT_TRUE(simPc_ && cockpitPc_);
        ASSERT_TRUE(startSimulator());
        cockpit_ = std::make_unique<RuntimeOnPc>(
            net_, *cockpitPc_, kCockpitScript,
            "FSUIPCDISABLE=NO\nFSUIPCREFRESH=100\nSIMSERVER=" + simPc_->address + ":" +
                std::to_string(kSimPort) + "\n");
        ASSERT_TRUE(cockpit_->start()) << cockpit_->output();
        ASSERT_TRUE(cockpit_->process().waitFor("FSUIPC status : Ok", 30s)) << cockpit_->output();
    }

    // The simulator PC's programs: the server, X-Plane and the bridge between them, which has
    // read the offsets once (so that a change the cockpit makes afterwards goes to X-Plane: the
    // bridge's first read of an offset only learns its value).
    bool startSimulator() {
        simulator_ =
            net_.start(*simPc_, {program("kivo_simserver"), "--socket", simDir_.file("sim.sock"),
                                 "--tcp", simPc_->address + ":" + std::to_string(kSimPort)});
        if (!waitOffset(
                "0x0400:4", [](const std::string&) { return true; }, 30s))
            return false;
        xplane_ = std::make_unique<simbridge::test::FakeXPlane>(
            LanNetwork::socketIn(*simPc_, AF_INET, SOCK_DGRAM), simPc_->address);
        xplane_->setValue(kInDataref, static_cast<float>(inValue_));
        const std::string map = "sim xplane-udp " + simPc_->address + ":" +
                                std::to_string(xplane_->port()) +
                                "\nrate 20\n"
                                "0x0100:4 s32 in - - none " +
                                kInDataref +
                                "\n"
                                "0x0400:4 s32 out - - none " +
                                kOutDataref + "\n";
        bridge_ = net_.start(*simPc_,
                             {program("kivo_simbridge"), "--map", simDir_.write("bridge.map", map),
                              "--server", simDir_.file("sim.sock")});
        return bridge_->waitFor("X-Plane: receiving", 30s) &&
               waitOffset(
                   "0x0100:4", [&](const std::string& v) { return v == std::to_string(inValue_); },
                   30s);
    }
    void stopSimulator() {
        bridge_.reset();
        xplane_.reset();
        simulator_.reset();
    }

    // X-Plane's value of the dataref the script writes, once it is `value`; the time it took.
    std::optional<std::chrono::milliseconds> xplaneGets(long value) {
        return timeUntil([&] { return xplane_->value(kOutDataref) == static_cast<float>(value); },
                         60s);
    }
    // X-Plane changes the dataref the script reads.
    void xplaneSets(long value) {
        inValue_ = value;
        xplane_->setValue(kInDataref, static_cast<float>(value));
    }

    // The simulator's value of an offset, asked on the simulator PC; "" when it does not answer.
    std::string offset(const std::string& offsetArg) {
        std::string out;
        if (net_.run(*simPc_,
                     {program("kivo_simserver"), "--socket", simDir_.file("sim.sock"), "--get",
                      offsetArg},
                     &out) != 0)
            return {};
        return out.substr(0, out.find('\n'));
    }
    std::optional<std::chrono::milliseconds> waitOffset(
        const std::string& offsetArg, const std::function<bool(const std::string&)>& pred,
        std::chrono::milliseconds limit) {
        return timeUntil(
            [&] {
                const std::string v = offset(offsetArg);
                return !v.empty() && pred(v);
            },
            limit);
    }
    std::string outputs() {
        return "offset 0x0400=" + offset("0x0400:4") + ", X-Plane " + kOutDataref + "=" +
               (xplane_ ? std::to_string(xplane_->value(kOutDataref)) : "-") + "\n--- cockpit:\n" +
               cockpit_->output() + "\n--- simulator:\n" +
               (simulator_ ? simulator_->output() : std::string()) + "\n--- bridge:\n" +
               (bridge_ ? bridge_->output() : std::string());
    }

    LanNetwork net_;
    test::TempDir simDir_;
    const Pc* simPc_ = nullptr;
    const Pc* cockpitPc_ = nullptr;
    std::unique_ptr<test::ChildProcess> simulator_;
    std::unique_ptr<simbridge::test::FakeXPlane> xplane_;
    std::unique_ptr<test::ChildProcess> bridge_;
    long inValue_ = 4;
    std::unique_ptr<RuntimeOnPc> cockpit_;
};

TEST_F(LanSimulator, WritesMadeWhileTheLinkIsDownReachTheSimulatorOnceItIsBack) {
    ASSERT_TRUE(zelpWrite(*cockpitPc_, 21, 100));
    ASSERT_TRUE(xplaneGets(100)) << outputs();
    xplaneSets(5);
    ASSERT_TRUE(timeUntil([&] { return zelpValue(*cockpitPc_, 1) == 5; }, 30s)) << outputs();

    // The cable pulled for 2 s, then for 30 s: the script's writes made meanwhile are
    // acknowledged by the runtime (ZELP answers on the cockpit PC throughout) and reach X-Plane
    // once the cable is back.
    struct Pull {
        const char* name;
        std::chrono::seconds length;
        long value;
    };
    for (const Pull& pull :
         {Pull{"cable_pulled_2s", 2s, 201}, Pull{"cable_pulled_30s", 30s, 202}}) {
        SCOPED_TRACE(pull.name);
        ASSERT_TRUE(net_.cable(*cockpitPc_, false));
        const auto pulledAt = Clock::now();
        long step = 0;
        do {
            ASSERT_TRUE(zelpWrite(*cockpitPc_, 21, pull.value * 10 + (++step % 10)))
                << "the runtime stopped answering ZELP while the cable was out\n"
                << outputs();
            std::this_thread::sleep_for(500ms);
        } while (Clock::now() - pulledAt < pull.length);
        ASSERT_TRUE(zelpWrite(*cockpitPc_, 21, pull.value));
        ASSERT_TRUE(net_.cable(*cockpitPc_, true));
        const auto back = xplaneGets(pull.value);
        ASSERT_TRUE(back) << outputs();
        reportRecovery(pull.name, *back);
    }

    // The simulator PC loses its power; the script writes while it is away. It starts again
    // with an empty offset space, its programs start before its network is up, and X-Plane gets
    // the value once the cable is in.
    stopSimulator();
    ASSERT_TRUE(net_.powerCycle(*simPc_));
    ASSERT_TRUE(net_.cable(*simPc_, false));
    ASSERT_TRUE(zelpWrite(*cockpitPc_, 21, 300));
    std::this_thread::sleep_for(3s);
    ASSERT_TRUE(zelpWrite(*cockpitPc_, 21, 301));
    ASSERT_TRUE(startSimulator()) << outputs();
    ASSERT_TRUE(net_.cable(*simPc_, true));
    const auto restarted = xplaneGets(301);
    ASSERT_TRUE(restarted) << outputs();
    reportRecovery("simulator_pc_restarted", *restarted);
    // X-Plane's values reach the script again too.
    xplaneSets(6);
    ASSERT_TRUE(timeUntil([&] { return zelpValue(*cockpitPc_, 1) == 6; }, 30s)) << outputs();
    EXPECT_TRUE(xplane_->errors().empty()) << xplane_->errors().front();
}

}  // namespace
}  // namespace kivo::lan

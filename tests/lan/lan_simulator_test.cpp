// A simulator PC (kivo_simserver on TCP) and a cockpit PC (kivo with SIMSERVER=host:port) on the
// test network: the cable pulled for 2 s and for 30 s, and the simulator PC losing its power and
// starting again. The values the script writes meanwhile reach the simulator once the link is
// back, and the runtime answers ZELP throughout.
#include "tests/lan/lan_support.h"

namespace kivo::lan {
namespace {

constexpr int kSimPort = 5600;

// 21 is written to offset 0x0400 as the script sets it; 1 follows offset 0x0100.
const char* kCockpitScript =
    "Var 0001, name IN1, Link FSUIPC_IN, Offset $0100, Length 4\n"
    "Var 0021, name OUTA, Link FSUIPC_OUT, Offset $0400, Length 4\n";

class LanSimulator : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* p : {"kivo", "kivo_compiler", "kivo_simserver"}) {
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

    bool startSimulator() {
        simulator_ =
            net_.start(*simPc_, {program("kivo_simserver"), "--socket", simDir_.file("sim.sock"),
                                 "--tcp", simPc_->address + ":" + std::to_string(kSimPort)});
        return waitOffset(
                   "0x0400:4", [](const std::string&) { return true; }, 30s)
            .has_value();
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
    bool setOffset(const std::string& assignment) {
        return net_.run(*simPc_, {program("kivo_simserver"), "--socket", simDir_.file("sim.sock"),
                                  "--set", assignment}) == 0;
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
    std::optional<std::chrono::milliseconds> offsetBecomes(const std::string& offsetArg,
                                                           const std::string& value) {
        return waitOffset(
            offsetArg, [&](const std::string& v) { return v == value; }, 60s);
    }

    std::string outputs() {
        return "offset 0x0400=" + offset("0x0400:4") + "\n--- cockpit:\n" + cockpit_->output() +
               "\n--- simulator:\n" + (simulator_ ? simulator_->output() : std::string());
    }

    LanNetwork net_;
    test::TempDir simDir_;
    const Pc* simPc_ = nullptr;
    const Pc* cockpitPc_ = nullptr;
    std::unique_ptr<test::ChildProcess> simulator_;
    std::unique_ptr<RuntimeOnPc> cockpit_;
};

TEST_F(LanSimulator, WritesMadeWhileTheLinkIsDownReachTheSimulatorOnceItIsBack) {
    ASSERT_TRUE(zelpWrite(*cockpitPc_, 21, 100));
    ASSERT_TRUE(offsetBecomes("0x0400:4", "100")) << outputs();
    ASSERT_TRUE(setOffset("0x0100:4=5"));
    ASSERT_TRUE(timeUntil([&] { return zelpValue(*cockpitPc_, 1) == 5; }, 30s)) << outputs();

    // The cable pulled for 2 s, then for 30 s: the script's writes made meanwhile are
    // acknowledged by the runtime (ZELP answers on the cockpit PC throughout) and reach the
    // simulator once the cable is back.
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
        const auto back = offsetBecomes("0x0400:4", std::to_string(pull.value));
        ASSERT_TRUE(back) << outputs();
        reportRecovery(pull.name, *back);
    }

    // The simulator PC loses its power; the script writes while it is away; it starts again with
    // an empty offset space and gets the value.
    simulator_.reset();
    ASSERT_TRUE(net_.powerCycle(*simPc_));
    ASSERT_TRUE(zelpWrite(*cockpitPc_, 21, 300));
    std::this_thread::sleep_for(3s);
    ASSERT_TRUE(zelpWrite(*cockpitPc_, 21, 301));
    const auto restartedAt = Clock::now();
    ASSERT_TRUE(startSimulator()) << outputs();
    ASSERT_TRUE(offsetBecomes("0x0400:4", "301")) << outputs();
    reportRecovery("simulator_pc_restarted", std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 Clock::now() - restartedAt));
    // Reads flow again too.
    ASSERT_TRUE(setOffset("0x0100:4=6"));
    ASSERT_TRUE(timeUntil([&] { return zelpValue(*cockpitPc_, 1) == 6; }, 30s)) << outputs();
}

}  // namespace
}  // namespace kivo::lan

// Two cockpit PCs whose runtimes are linked by ZELP client links both ways, on the test network:
// a cable pulled for 2 s and for 30 s, and the far PC dying and starting again while the cable
// is out.
// After each fault every linked variable converges, on both sides, to the last acknowledged value.
#include "tests/lan/lan_support.h"

namespace kivo::lan {
namespace {

// PC "left": 100 mirrors right's 200 through client link #0 (declared value 7, sent again after
// every connection); 400 is mirrored by right.
const char* kLeftScript =
    "Var 0100, name FROMRIGHT, Link ZELP, Offset 200, Device 0, Value 7\n"
    "Var 0400, name TORIGHT\n";

// PC "right": 300 mirrors left's 400 through its own client link #0; 200 is mirrored by left.
const char* kRightScript =
    "Var 0200, name TOLEFT\n"
    "Var 0300, name FROMLEFT, Link ZELP, Offset 400, Device 0\n";

// ZELPINI_DELAY: this long after each connection of a client link, the runtime sets every
// variable with a declared value to it again (and so sends 7 to right's 200 again).
constexpr auto kIniDelay = 1000ms;

std::string linkTo(const Pc& server) {
    return "ZELPCLIENT0_DISABLE=NO\nZELPCLIENT0_HOST=" + server.address +
           "\nZELPCLIENT0_PORT=" + std::to_string(kZelpPort) +
           "\nZELPINI_DELAY=" + std::to_string(kIniDelay.count()) + "\n";
}

// Past the refresh of declared values that follows a connection, so that it does not overwrite
// the values the test writes next.
void waitForTheRefresh() {
    std::this_thread::sleep_for(kIniDelay + 1s);
}

class LanZelpLinks : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* p : {"kivo", "kivo_compiler"}) {
            if (!std::filesystem::exists(program(p))) GTEST_SKIP() << p << " is not built";
        }
        if (!net_.unavailable().empty()) GTEST_SKIP() << net_.unavailable();
        leftPc_ = net_.addPc("left");
        rightPc_ = net_.addPc("right");
        ASSERT_TRUE(leftPc_ && rightPc_);
        left_ = std::make_unique<RuntimeOnPc>(net_, *leftPc_, kLeftScript, linkTo(*rightPc_));
        right_ = std::make_unique<RuntimeOnPc>(net_, *rightPc_, kRightScript, linkTo(*leftPc_));
        ASSERT_TRUE(right_->start()) << right_->output();
        ASSERT_TRUE(left_->start()) << left_->output();
        ASSERT_TRUE(left_->process().waitFor("ZELP client #0 Connected", 30s)) << left_->output();
        ASSERT_TRUE(right_->process().waitFor("ZELP client #0 Connected", 30s)) << right_->output();
        ASSERT_TRUE(watchLeft_.watch(*leftPc_, {100, 400}));
        ASSERT_TRUE(watchRight_.watch(*rightPc_, {200, 300}));
    }

    // Right's runtime started again: a new watcher for it.
    void watchRightAgain() { ASSERT_TRUE(watchRight_.watch(*rightPc_, {200, 300})); }

    // Both linked pairs hold the given values (a variable never set has no value to report), within
    // a generous bound; the time it took.
    std::optional<std::chrono::milliseconds> converge(long leftToRight, long rightToLeft) {
        return timeUntil(
            [&] {
                return watchLeft_.value(400) == leftToRight &&
                       watchRight_.value(300) == leftToRight &&
                       watchRight_.value(200) == rightToLeft &&
                       watchLeft_.value(100) == rightToLeft;
            },
            45s);
    }

    std::string outputs() {
        auto value = [](ZelpWatcher& w, const std::string& name, int n) {
            const auto v = w.value(n);
            return name + "." + std::to_string(n) + "=" + (v ? std::to_string(*v) : "?") + " ";
        };
        return value(watchLeft_, "left", 400) + value(watchRight_, "right", 300) +
               value(watchRight_, "right", 200) + value(watchLeft_, "left", 100) + "\n--- left:\n" +
               left_->output() + "\n--- right:\n" + right_->output();
    }

    LanNetwork net_;
    const Pc* leftPc_ = nullptr;
    const Pc* rightPc_ = nullptr;
    std::unique_ptr<RuntimeOnPc> left_;
    std::unique_ptr<RuntimeOnPc> right_;
    ZelpWatcher watchLeft_;
    ZelpWatcher watchRight_;
};

TEST_F(LanZelpLinks, ValuesConvergeAfterAPulledCableAndAfterTheFarPcRestarts) {
    // Both directions work, and the declared value reached the far side at the connection.
    ASSERT_TRUE(
        timeUntil([&] { return watchRight_.value(200) == 7 && watchLeft_.value(100) == 7; }, 30s))
        << outputs();
    waitForTheRefresh();
    ASSERT_TRUE(zelpWrite(*leftPc_, 400, 11));
    ASSERT_TRUE(zelpWrite(*rightPc_, 200, 12));
    ASSERT_TRUE(converge(11, 12)) << outputs();

    // A cable pulled for 2 s: the changes made meanwhile on both sides arrive once it is back.
    ASSERT_TRUE(net_.cable(*leftPc_, false));
    std::this_thread::sleep_for(500ms);
    ASSERT_TRUE(zelpWrite(*leftPc_, 400, 13));
    ASSERT_TRUE(zelpWrite(*rightPc_, 200, 14));
    std::this_thread::sleep_for(1500ms);
    ASSERT_TRUE(net_.cable(*leftPc_, true));
    const auto shortPull = converge(13, 14);
    ASSERT_TRUE(shortPull) << outputs();
    reportRecovery("cable_pulled_2s", *shortPull);

    // A cable pulled for 30 s: both links find their connections dead and keep trying, with
    // growing pauses, until it is back; then each subscribes again and left's declared value
    // reaches right again. (What was written during the pull arrives only where the other side
    // subscribes before its refresh of declared values: a variable not set since that refresh is
    // left out of a subscription's reply. The changes made after it cross both ways.)
    const std::size_t leftPullMark = left_->output().size();
    const std::size_t rightPullMark = right_->output().size();
    ASSERT_TRUE(net_.cable(*leftPc_, false));
    std::this_thread::sleep_for(30s);
    const auto longPluggedAt = Clock::now();
    ASSERT_TRUE(net_.cable(*leftPc_, true));
    ASSERT_TRUE(left_->process().waitFor("ZELP client #0 Connected", 60s, leftPullMark))
        << outputs();
    ASSERT_TRUE(right_->process().waitFor("ZELP client #0 Connected", 60s, rightPullMark))
        << outputs();
    reportRecovery(
        "cable_pulled_30s_reconnect",
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - longPluggedAt));
    ASSERT_TRUE(
        timeUntil([&] { return watchRight_.value(200) == 7 && watchLeft_.value(100) == 7; }, 30s))
        << outputs();
    waitForTheRefresh();
    ASSERT_TRUE(zelpWrite(*leftPc_, 400, 15));
    ASSERT_TRUE(zelpWrite(*rightPc_, 200, 16));
    ASSERT_TRUE(converge(15, 16)) << outputs();

    // The right PC loses its power while left's cable is out (no goodbye of its connections ever
    // reaches left) and starts again. Left's link must notice the connection is gone, connect
    // again, subscribe again and send its declared value; right's link connects to left and gets
    // left's current values.
    const std::size_t leftMark = left_->output().size();
    ASSERT_TRUE(net_.cable(*leftPc_, false));
    right_->kill();
    ASSERT_TRUE(net_.powerCycle(*rightPc_));
    ASSERT_TRUE(right_->start()) << right_->output();
    watchRightAgain();
    std::this_thread::sleep_for(1s);
    const auto pluggedAt = Clock::now();
    ASSERT_TRUE(net_.cable(*leftPc_, true));
    const bool reconnected = left_->process().waitFor("ZELP client #0 Connected", 60s, leftMark);
    const auto reconnectedAfter =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - pluggedAt);
    ASSERT_TRUE(reconnected) << outputs();
    reportRecovery("far_pc_restarted_reconnect", reconnectedAfter);
    // The declared value, sent again after the reconnection and after ZELPINI_DELAY.
    EXPECT_TRUE(converge(15, 7)) << outputs();
    waitForTheRefresh();
    // A change on the restarted PC reaches left: left subscribed again.
    ASSERT_TRUE(zelpWrite(*rightPc_, 200, 21));
    ASSERT_TRUE(zelpWrite(*leftPc_, 400, 22));
    ASSERT_TRUE(converge(22, 21)) << outputs();
    reportRecovery("far_pc_restarted_converged",
                   std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - pluggedAt));
}

}  // namespace
}  // namespace kivo::lan

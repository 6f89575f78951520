// An instructor PC and a cockpit PC whose ZELP_ALLOW names only the instructor, on the test
// network: the instructor is answered over ZELP and datagrams and may stop the runtime; a fourth
// PC outside the list is refused everywhere (ZELP, datagrams that ask, datagrams that act), each
// refusal with its line in the cockpit's log, and the runtime goes on.
#include "tests/lan/lan_support.h"

namespace kivo::lan {
namespace {

class LanInstructor : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* p : {"kivo", "kivo_compiler"}) {
            if (!std::filesystem::exists(program(p))) GTEST_SKIP() << p << " is not built";
        }
        if (!net_.unavailable().empty()) GTEST_SKIP() << net_.unavailable();
        cockpitPc_ = net_.addPc("cockpit");
        instructorPc_ = net_.addPc("instructor");
        strangerPc_ = net_.addPc("stranger");
        ASSERT_TRUE(cockpitPc_ && instructorPc_ && strangerPc_);
        // Announcements go to the instructor's monitor, by its address.
        cockpit_ = std::make_unique<RuntimeOnPc>(
            net_, *cockpitPc_, "Var 0005, name X, value 1\n",
            "MONITOR_DISABLE=NO\nMONITOR_TIME=1\nMONITOR_HOST=" + instructorPc_->address +
                "\nZELCARD_DISABLE=NO\nZELP_ALLOW=" + instructorPc_->address + "\n");
        ASSERT_TRUE(cockpit_->start()) << cockpit_->output();
    }

    LanNetwork net_;
    const Pc* cockpitPc_ = nullptr;
    const Pc* instructorPc_ = nullptr;
    const Pc* strangerPc_ = nullptr;
    std::unique_ptr<RuntimeOnPc> cockpit_;
};

TEST_F(LanInstructor, OnlyTheInstructorIsAnsweredAndMayStopTheRuntime) {
    struct Case {
        const Pc* from;
        bool answered;
    };
    for (const Case& c : {Case{strangerPc_, false}, Case{instructorPc_, true}}) {
        SCOPED_TRACE(c.from->name);
        const std::size_t mark = cockpit_->output().size();
        LineClientIn zelp;
        ASSERT_TRUE(zelp.connect(*c.from, cockpitPc_->address, kZelpPort));
        ASSERT_TRUE(zelp.send("Arn.Inicio:5:\r\nArn.Resp:5=9:\r\n"));
        std::string line;
        EXPECT_EQ(zelp.line(line, 3s), c.answered) << line;
        if (c.answered) {
            EXPECT_EQ(line, "Arn.Vivo:");
        }

        DatagramIn udp;
        ASSERT_TRUE(udp.open(*c.from));
        ASSERT_TRUE(udp.sendTo(cockpitPc_->address, kZelpPort, "PING4"));
        std::string reply;
        EXPECT_EQ(udp.receive(reply, 2s), c.answered) << reply;
        if (c.answered) {
            EXPECT_EQ(reply, "PONG4:");
        }

        if (!c.answered) {
            // A refused peer cannot stop the runtime either; the refusals are in the log.
            ASSERT_TRUE(udp.sendTo(cockpitPc_->address, kZelpPort, "QUIT"));
            EXPECT_TRUE(cockpit_->process().waitFor(
                "ZELP client " + c.from->address + " refused: not in ZELP_ALLOW", 10s, mark))
                << cockpit_->output();
            EXPECT_TRUE(cockpit_->process().waitFor(
                "Datagrams: host " + c.from->address + " is not in ZELP_ALLOW", 10s, mark))
                << cockpit_->output();
            EXPECT_TRUE(cockpit_->process().running()) << cockpit_->output();
            // The refused write changed nothing.
            EXPECT_EQ(zelpValueFrom(*instructorPc_, cockpitPc_->address, 5), 1);
        } else {
            ASSERT_TRUE(udp.sendTo(cockpitPc_->address, kZelpPort, "QUIT"));
            EXPECT_EQ(cockpit_->process().waitExit(20s), 0) << cockpit_->output();
        }
    }
}

}  // namespace
}  // namespace kivo::lan

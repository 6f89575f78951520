// A master PC whose script drives the cards of a slave PC, on the test network. The slave runs
// kivo in slave mode (VDEVICES_SLAVE) with a COM radio panel on its CAN bus (kivo_bussim on the
// slave's own loopback); the master makes a virtual card of it and drives it through the
// datagram sessions. The script's lamp and display reach the slave's card, the card's button
// reaches the script. A pulled cable drops the virtual card after the probes time out; plugged
// back, the card comes back, the script's variables drive it again, the card gets the lamp and
// display the script set meanwhile, and the button's state while the cable was out reaches the
// script. A shorter pull keeps the card; once the probes are answered again both sides send
// their state again, so what was lost meanwhile arrives.
#include "tests/lan/lan_piped_program.h"
#include "tests/lan/lan_support.h"

namespace kivo::lan {
namespace {

// The panel: bus address 258, kind 13 (COM radio panel, device type 8), so device 5258 on the
// slave and virtual device 6258 on the master, where it is IDX 2.
constexpr int kBusPort = 8300;       // the controller's port (CANBUS_PORT)
constexpr int kReceivePort = 50000;  // the slave's bus receive port (CANBUS_RPORT)

// The master's script: output 20 (lamp), digits 0 to 2 (a three-digit display), input 0 (a
// button) of the panel.
const char* kMasterScript =
    "Var 0010, name LAMP, Link ZELCARD_OUT, Device 2, Output 20\n"
    "Var 0011, name FREQ, Link ZELCARD_DISPLAY, Device 2, Digit 0, Numbers 3\n"
    "Var 0012, name BUTTON, Link ZELCARD_SW, Device 2, Input 0\n";

// The panel's output report as kivo_bussim prints it, for a three-digit number on digits 0 to 2
// and the lamp: bank 0 bytes 1 to 6 hold digits 0 to 11 (low then high four bits; blank digits
// are code A), byte 7's low four bits the lamp, then the brightness (121).
std::string panelReport(int number, bool lamp) {
    const int d0 = number % 10;
    const int d1 = number / 10 % 10;
    const int d2 = number / 100 % 10;
    char text[64];
    std::snprintf(text, sizeof text, "output 258 kind 13: %d%d A%d AA AA AA AA 0%c 79", d1, d0, d2,
                  lamp ? 'F' : '0');
    return text;
}

// The panel's eight input bytes: every input off, or input 0 (the button) on.
std::string panelInputs(bool button) {
    return std::string("input 258 ") + (button ? "FE" : "FF") + " 5F FF BF";
}

std::string masterSettings() {
    // The master waits for the slave's cards before it loads the script.
    return "ZELCARD_DISABLE=NO\nMONITOR_DISABLE=NO\nMONITOR_TIME=1\n"
           "VDEVICES_ENABLE=YES\nVDEVICES_WAIT=3000\nMASTER=2,8,1,6258\n";
}

std::string slaveSettings(const Pc& master) {
    return "ZELCARD_DISABLE=NO\nMONITOR_DISABLE=NO\nMONITOR_TIME=1\n"
           "CANBUS_DISABLE=NO\nCANBUS_HOST=127.0.0.1\nCANBUS_PORT=" +
           std::to_string(kBusPort) + "\nCANBUS_RPORT=" + std::to_string(kReceivePort) +
           "\nCANBUS_NET=100\nMASTER=0,8,1,5258\n"
           "VDEVICES_SLAVE=YES\nVDEVICES_HOST=" +
           master.address + "\nVDEVICES_PORT=" + std::to_string(kZelpPort) + "\n";
}

std::chrono::milliseconds since(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t);
}

class LanMasterSlave : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* p : {"kivo", "kivo_compiler", "kivo_bussim"}) {
            if (!std::filesystem::exists(program(p))) GTEST_SKIP() << p << " is not built";
        }
        if (!net_.unavailable().empty()) GTEST_SKIP() << net_.unavailable();
        masterPc_ = net_.addPc("master");
        slavePc_ = net_.addPc("slave");
        ASSERT_TRUE(masterPc_ && slavePc_);
        bus_ = std::make_unique<PipedProgram>(
            *slavePc_,
            std::vector<std::string>{program("kivo_bussim"), "--port", std::to_string(kBusPort),
                                     "--to", std::to_string(kReceivePort), "--card", "258,13"});
        ASSERT_TRUE(bus_->waitFor("ready", 30s)) << bus_->output();
        slave_ = std::make_unique<RuntimeOnPc>(net_, *slavePc_, "", slaveSettings(*masterPc_));
        master_ = std::make_unique<RuntimeOnPc>(net_, *masterPc_, kMasterScript, masterSettings());
        ASSERT_TRUE(slave_->start()) << slave_->output();
        ASSERT_TRUE(master_->start()) << master_->output();
        ASSERT_TRUE(master_->process().waitFor("added virtual device 6258", 30s)) << outputs();
    }

    // The panel's report shows the number and the lamp, in a report sent after `mark`.
    bool panelShows(int number, bool lamp, std::size_t mark, std::chrono::milliseconds limit) {
        return bus_->waitFor(panelReport(number, lamp), limit, mark);
    }

    std::string outputs() {
        std::string dbg;
        for (const Pc* pc : {masterPc_, slavePc_}) {
            DatagramIn d;
            if (!d.open(*pc)) continue;
            d.sendTo("127.0.0.1", kZelpPort, "INFO");
            d.sendTo("127.0.0.1", kZelpPort, "LISTDEVICES");
            for (std::string r; d.receive(r, 500ms);)
                dbg += pc->name + ": " + r + "\n";
        }
        return dbg + "--- bus:\n" + (bus_ ? bus_->output() : "") + "\n--- master:\n" +
               (master_ ? master_->output() : "") + "\n--- slave:\n" +
               (slave_ ? slave_->output() : "");
    }

    LanNetwork net_;
    const Pc* masterPc_ = nullptr;
    const Pc* slavePc_ = nullptr;
    std::unique_ptr<PipedProgram> bus_;
    std::unique_ptr<RuntimeOnPc> slave_;
    std::unique_ptr<RuntimeOnPc> master_;
};

TEST_F(LanMasterSlave, TheSlavesCardComesBackAfterAPulledCableWithWhatTheScriptSetMeanwhile) {
    // The master's script drives the slave's card: display and lamp.
    std::size_t mark = bus_->output().size();
    ASSERT_TRUE(zelpWrite(*masterPc_, 11, 456));
    ASSERT_TRUE(panelShows(456, false, mark, 20s)) << outputs();
    mark = bus_->output().size();
    ASSERT_TRUE(zelpWrite(*masterPc_, 10, 1));
    ASSERT_TRUE(zelpWrite(*masterPc_, 11, 123));
    ASSERT_TRUE(panelShows(123, true, mark, 20s)) << outputs();
    // The card's button reaches the master's script.
    ASSERT_TRUE(bus_->type(panelInputs(true)));
    ASSERT_TRUE(timeUntil([&] { return zelpValue(*masterPc_, 12) == 1; }, 20s)) << outputs();

    // A short pull, shorter than the probes' time-out: the card stays, but what the script and
    // the card sent meanwhile is lost. Once the probes are answered again, each side sends its
    // side again: the card gets the script's lamp and display, the script the button.
    std::size_t masterMark = master_->output().size();
    ASSERT_TRUE(net_.cable(*slavePc_, false));
    std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(zelpWrite(*masterPc_, 10, 0));
    ASSERT_TRUE(zelpWrite(*masterPc_, 11, 456));
    ASSERT_TRUE(bus_->type(panelInputs(false)));
    std::this_thread::sleep_for(1300ms);
    mark = bus_->output().size();
    auto pluggedAt = Clock::now();
    ASSERT_TRUE(net_.cable(*slavePc_, true));
    const bool shortResent = panelShows(456, false, mark, 20s);
    EXPECT_TRUE(shortResent) << "after a short pull the card did not get what the script set\n"
                             << outputs();
    if (shortResent) reportRecovery("master_slave_short_pull_outputs_resent", since(pluggedAt));
    const auto shortButton = timeUntil([&] { return zelpValue(*masterPc_, 12) == 0; }, 20s);
    EXPECT_TRUE(shortButton) << "after a short pull the button let go did not reach the script\n"
                             << outputs();
    if (shortButton) reportRecovery("master_slave_short_pull_input_state", since(pluggedAt));
    EXPECT_EQ(master_->output().find("stopped answering", masterMark), std::string::npos)
        << "the short pull dropped the card: the test's pull is too long for the probes";
    // Back to the lamp on, 123 and the button held.
    mark = bus_->output().size();
    ASSERT_TRUE(zelpWrite(*masterPc_, 10, 1));
    ASSERT_TRUE(zelpWrite(*masterPc_, 11, 123));
    ASSERT_TRUE(panelShows(123, true, mark, 20s)) << outputs();
    ASSERT_TRUE(bus_->type(panelInputs(true)));
    ASSERT_TRUE(timeUntil([&] { return zelpValue(*masterPc_, 12) == 1; }, 20s)) << outputs();

    // The slave PC's cable is pulled for longer: the master's probes go unanswered and the card
    // goes.
    masterMark = master_->output().size();
    const auto pulledAt = Clock::now();
    ASSERT_TRUE(net_.cable(*slavePc_, false));
    ASSERT_TRUE(master_->process().waitFor("stopped answering, virtual device 6258 removed", 30s,
                                           masterMark))
        << outputs();
    reportRecovery("master_slave_card_dropped_after_pull", since(pulledAt));
    // Meanwhile the script sets another lamp and display (acknowledged by the master), and the
    // button is let go on the slave's card.
    ASSERT_TRUE(zelpWrite(*masterPc_, 10, 0));
    ASSERT_TRUE(zelpWrite(*masterPc_, 11, 456));
    ASSERT_TRUE(bus_->type(panelInputs(false)));
    std::this_thread::sleep_for(1s);

    // Plugged back: the slave offers its card again, the master makes it again, drives it with
    // the script's last values and takes the button's state from the card's full report.
    mark = bus_->output().size();
    pluggedAt = Clock::now();
    ASSERT_TRUE(net_.cable(*slavePc_, true));
    ASSERT_TRUE(master_->process().waitFor("added virtual device 6258", 60s, masterMark))
        << outputs();
    reportRecovery("master_slave_card_back_after_plug", since(pluggedAt));
    const bool resent = panelShows(456, false, mark, 30s);
    EXPECT_TRUE(resent) << "the card did not get the lamp and display the script set\n"
                        << outputs();
    if (resent) reportRecovery("master_slave_outputs_resent_after_plug", since(pluggedAt));
    const auto button = timeUntil([&] { return zelpValue(*masterPc_, 12) == 0; }, 30s);
    EXPECT_TRUE(button) << "the button let go while the cable was out did not reach the script\n"
                        << outputs();
    if (button) reportRecovery("master_slave_input_state_after_plug", since(pluggedAt));

    // And the card works both ways again.
    mark = bus_->output().size();
    ASSERT_TRUE(zelpWrite(*masterPc_, 10, 1));
    ASSERT_TRUE(zelpWrite(*masterPc_, 11, 789));
    EXPECT_TRUE(panelShows(789, true, mark, 20s)) << outputs();
    ASSERT_TRUE(bus_->type(panelInputs(true)));
    EXPECT_TRUE(timeUntil([&] { return zelpValue(*masterPc_, 12) == 1; }, 20s)) << outputs();
}

}  // namespace
}  // namespace kivo::lan

// kivo --headless with the CAN bus link on, against kivo_bussim on 127.0.0.1: the announced
// cards become devices that the compiled script drives and reads, and they go when the
// controller falls silent.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>

#include "tests/devices/canbus/canbus_process.h"
#include "tests/support/hostile_text.h"

namespace kivo::canbus_test {
namespace {

// The relays card's first analogue channel drives its first relay through the script.
const char* kScript =
    "// CAN bus test script\n"
    "Var 0001, name RIN, Link USB_ANALOGIC, Device 3, Input 1, PosL 0, PosC 128, PosR 255\n"
    "{\n"
    "  V0002 = V0001\n"
    "}\n"
    "Var 0002, name ROUT, Link USB_RELAYS, Device 3, Output 1\n";

std::string settings(quint16 controllerPort, quint16 receivePort) {
    auto port = [] { return std::to_string(freeUdpPort()); };
    return "CONFIG_FILE=bus.txt\n"
           "ZELP_PORT=" +
           port() +
           "\n"
           "ZELP_ALLOW=127.0.0.1\n"
           "MINIMIZED=NO\n"
           "MONITOR_DISABLE=YES\n"
           "MONITOR_HOST=127.0.0.1\n"
           "FSUIPCDISABLE=YES\n"
           "ZELPCLIENT0_DISABLE=YES\n"
           "ZELPCLIENT0_HOST=127.0.0.1\n"
           "ZELPCLIENT0_PORT=" +
           port() +
           "\n"
           "ZELPCLIENT1_DISABLE=YES\n"
           "ZELPCLIENT1_HOST=127.0.0.1\n"
           "ZELPCLIENT1_PORT=" +
           port() +
           "\n"
           "CANBUS_DISABLE=NO\n"
           "CANBUS_HOST=127.0.0.1\n"
           "CANBUS_PORT=" +
           std::to_string(controllerPort) +
           "\n"
           "CANBUS_RPORT=" +
           std::to_string(receivePort) +
           "\n"
           "CANBUS_NET=100\n"
           "VDEVICES_HOST=127.0.0.1\n"
           "SOUND_DISABLE=YES\n"
           "USBRELAYS=3,5007\n"
           "MASTER=4,5,1,5258\n";
}

bool haveProgram(const char* name) {
    return std::filesystem::exists(binDir() + "/" + name);
}

// A folder with the bus script and a kivo.ini that points the CAN bus link at a simulated
// controller on 127.0.0.1, in a Qt application for the programs' pipes. Skips without the
// programs.
class CanBusIntegration : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* p : {"kivo", "kivo_compiler", "kivo_bussim"}) {
            if (!haveProgram(p)) GTEST_SKIP() << p << " is not built";
        }
        ASSERT_TRUE(dir_.isValid());
        std::ofstream(dir_.filePath("bus.txt").toStdString()) << kScript;
        std::ofstream(dir_.filePath("kivo.ini").toStdString()) << settings(controller_, receive_);
    }

    Program bussim(const QStringList& cards) const {
        QStringList args{"--port", QString::number(controller_), "--to", QString::number(receive_)};
        for (const QString& card : cards)
            args << "--card" << card;
        return Program("kivo_bussim", args);
    }

    int argc_ = 1;
    char name_[32] = "canbus_integration_tests";
    char* argv_[2] = {name_, nullptr};
    QCoreApplication app_{argc_, argv_};
    QTemporaryDir dir_;
    const quint16 controller_ = freeUdpPort();
    const quint16 receive_ = freeUdpPort();
};

TEST_F(CanBusIntegration, ScriptDrivesAndReadsASimulatedBusCardUntilTheBusFallsSilent) {
    Program sim = bussim({"258,9,100", "7,5,100", "9,5,99"});
    ASSERT_TRUE(sim.waitFor("ready")) << sim.output();

    Program kivo("kivo", {"--headless", dir_.filePath("kivo.ini")}, dir_.path());
    ASSERT_TRUE(kivo.waitFor("Script started")) << kivo.output();
    // The start request made the controller announce its cards; the MASTER line of type 5 with
    // device 5258 gives the autopilot panel IDX 4. The card of net 99 is not taken.
    EXPECT_NE(kivo.output().find("card 258 kind 9 announced on net 100, device 5258, IDX 4"),
              std::string::npos)
        << kivo.output();
    EXPECT_NE(kivo.output().find("card 7 kind 5 announced on net 100, device 5007, IDX 3"),
              std::string::npos);
    EXPECT_EQ(kivo.output().find("card 9 "), std::string::npos);

    // Input bytes reach V0001; the script sets V0002, whose relay report reaches the card.
    const std::size_t mark = sim.output().size();
    sim.write("input 7 C8");
    ASSERT_TRUE(sim.waitFor("output 7 kind 5: FE 00 00 00 00 00 00 00", 20000, mark))
        << sim.output() << kivo.output();
    sim.write("input 7 00");
    ASSERT_TRUE(sim.waitFor("output 7 kind 5: FF 00 00 00 00 00 00 00", 20000, mark))
        << sim.output();

    // The controller goes away: both cards are dropped after five silent seconds.
    EXPECT_EQ(kivo.output().find("removed"), std::string::npos);
    sim.stop();
    EXPECT_TRUE(kivo.waitFor("card 7 kind 5 silent for 5 s, device 5007 removed", 20000))
        << kivo.output();
    EXPECT_TRUE(kivo.waitFor("card 258 kind 9 silent for 5 s, device 5258 removed", 20000))
        << kivo.output();
    EXPECT_TRUE(kivo.running());
}

// A card that falls silent is dropped; when it announces itself again (its controller was cut
// off from this PC for a while) the script drives it again: it gets the relay the script set,
// and its input reaches the script again.
TEST_F(CanBusIntegration, ACardThatAnnouncesItselfAgainIsDrivenByTheScriptAgain) {
    Program sim = bussim({"7,5,100"});
    ASSERT_TRUE(sim.waitFor("ready")) << sim.output();
    Program kivo("kivo", {"--headless", dir_.filePath("kivo.ini")}, dir_.path());
    ASSERT_TRUE(kivo.waitFor("Script started")) << kivo.output();
    std::size_t mark = sim.output().size();
    sim.write("input 7 C8");
    ASSERT_TRUE(sim.waitFor("output 7 kind 5: FE 00 00 00 00 00 00 00", 20000, mark))
        << sim.output() << kivo.output();

    sim.write("silent 7");
    ASSERT_TRUE(kivo.waitFor("card 7 kind 5 silent for 5 s, device 5007 removed", 20000))
        << kivo.output();
    mark = sim.output().size();
    sim.write("wake 7");
    EXPECT_TRUE(sim.waitFor("output 7 kind 5: FE 00 00 00 00 00 00 00", 20000, mark))
        << sim.output() << kivo.output();
    mark = sim.output().size();
    sim.write("input 7 00");
    EXPECT_TRUE(sim.waitFor("output 7 kind 5: FF 00 00 00 00 00 00 00", 20000, mark))
        << sim.output() << kivo.output();
}

// Commands typed (or piped) into kivo_bussim are quoted back escaped when they are refused: the
// terminal that shows its output obeys no escape sequence, and nothing after a NUL is lost.
TEST(CanBusSimulator, QuotesRefusedCommandsEscaped) {
    if (!haveProgram("kivo_bussim")) GTEST_SKIP() << "kivo_bussim is not built";
    int argc = 1;
    char name[] = "canbus_integration_tests";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    Program sim("kivo_bussim", {"--port", QString::number(freeUdpPort()), "--to",
                                QString::number(freeUdpPort()), "--card", "7,5,100"});
    ASSERT_TRUE(sim.waitFor("ready")) << sim.output();
    for (const kivo::test::HostileText& c : kivo::test::hostileTexts()) {
        // A carriage return ends a word of a command, so that text is never one command.
        if (c.text.find('\r') != std::string::npos) continue;
        SCOPED_TRACE(c.name);
        const std::size_t mark = sim.output().size();
        sim.write(c.text);
        sim.write("list");  // answered after the refusal: its line marks the end of it
        ASSERT_TRUE(sim.waitFor("card 7 kind 5", 20000, mark)) << sim.output();
        EXPECT_TRUE(kivo::test::showsEscaped(sim.output().substr(mark), c));
        EXPECT_NE(sim.output().find("unknown command \"", mark), std::string::npos);
    }
    EXPECT_TRUE(sim.running());
}

}  // namespace
}  // namespace kivo::canbus_test

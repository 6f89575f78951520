// The headless commands of the real kivo: two scripts with clashing names and variable numbers
// loaded and saved as one group, which the running kivo --headless reloads and runs (both
// scripts' commands observed over ZELP on 127.0.0.1); cards of kivo_bussim linked to the
// script's IDX values, which the next start gives them; and the command lines that are refused.
#include <gtest/gtest.h>

#include <QTcpServer>
#include <QUdpSocket>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "tests/net/net_test_support.h"
#include "tests/runtime/child_process.h"
#include "tests/runtime/test_files.h"

namespace kivo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Tests kivo's one-shot commands against long-lived processes, the runtime and the bus simulator,
// all working in one temporary folder. Each command is a separate process, so what it changes
// reaches the next one through the files there, above all kivo.ini. Ports are chosen before
// kivo.ini is written, because the settings, the processes and the test's own client must agree on
// them. The checks then read exit statuses, output text, the settings file and ZELP replies.
const std::string kBin = KIVO_BIN_DIR;
const std::string kKivo = kBin + "/kivo";

// Port 0 lets the system pick a free port. The server closes on return, which leaves the number
// for kivo to listen on; nothing reserves it after that. A failed listen gives 0.
int freeTcpPort() {
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

// UDP ports are numbered apart from TCP ports, so the bus ports need a probe with a UDP socket.
int freeUdpPort() {
    QUdpSocket s;
    s.bind(QHostAddress::LocalHost, 0);
    return s.localPort();
}

// Runs a command of kivo to its end; returns the exit status, the output in `output`.
int runKivo(const std::vector<std::string>& args, const TempDir& dir, std::string& output) {
    // The first element is the program itself; the command's arguments follow it.
    std::vector<std::string> argv{kKivo};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess p(argv, dir.path().string());
    const int status = p.waitExit(60s);
    // The text is replaced, not appended, so one string can serve several commands in a row.
    output = p.output();
    return status;
}

// Panel A; panel B is the same with other static numbers and factors. Both declare variable 1
// and the names IN, ENGINE and OUT, which only the group's name prefixes keep apart.
const char* kPanelA =
    "// panel A\n"
    "Var 0500, name IN, static\n"
    "{\n"
    "  &ENGINE = V0500 + 1\n"
    "}\n"
    "Var 0001, name ENGINE\n"
    "{\n"
    "  &OUT = V0001 * 10\n"
    "}\n"
    "Var 0501, name OUT, static\n";
// The factors differ so that a mix-up of the two ENGINE variables shows in the result: 7 written
// to 600 gives (7 + 2) * 100 = 900 here, but panel A's formulas would make it (7 + 1) * 10 = 80.
const char* kPanelB =
    "// panel B\n"
    "Var 0600, name IN, static\n"
    "{\n"
    "  &ENGINE = V0600 + 2\n"
    "}\n"
    "Var 0001, name ENGINE\n"
    "{\n"
    "  &OUT = V0001 * 100\n"
    "}\n"
    "Var 0601, name OUT, static\n";

// A skip inside SetUp keeps the test body from running, so the tests can rely on all three
// programs being there. GoogleTest builds a new fixture for each test, which gives each its own
// folder.
class LinkCommands : public ::testing::Test {
protected:
    void SetUp() override {
        qtApp();
        for (const char* p : {"kivo", "kivo_compiler", "kivo_bussim"}) {
            if (!fs::exists(kBin + "/" + p)) GTEST_SKIP() << p << " is not built";
        }
    }
    TempDir dir;
};

TEST_F(LinkCommands, TwoClashingScriptsSavedAsAGroupRunTogetherAfterTheReload) {
    fs::create_directories(dir.path() / "KIVO_Scripts");
    dir.write("KIVO_Scripts/a.txt", kPanelA);
    dir.write("KIVO_Scripts/b.txt", kPanelB);
    dir.write("single.txt", "Var 0001, name ALONE\n");
    const int port = freeTcpPort();
    const std::string ini =
        dir.write("kivo.ini", loopbackSettings("single.txt", "ZELP_PORT=" + std::to_string(port) +
                                                                 "\nZELP_ALLOW=127.0.0.1\n"));
    ChildProcess kivo({kKivo, "--headless", ini}, dir.path().string());
    ASSERT_TRUE(kivo.waitFor("Script started")) << kivo.output();
    // The first start has already logged "Script started"; searches from this mark on see only
    // what the reload adds.
    const std::size_t mark = kivo.output().size();

    std::string out;
    ASSERT_EQ(
        runKivo({"--scripts-load", "a.txt", "b.txt", "--scripts-save", "--reload", "--ini", ini},
                dir, out),
        0)
        << out;
    // The command runs in another process than the runtime and reaches it at the ZELP_PORT of the
    // shared kivo.ini.
    EXPECT_NE(out.find("Asked the runtime on 127.0.0.1:" + std::to_string(port) + " to reload"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("[*]a.txt"), std::string::npos) << out;
    ASSERT_TRUE(kivo.waitFor("*RELOADING KIVO*", 30s, mark)) << kivo.output();
    // The search begins at the reload message, so only a start that follows it counts.
    ASSERT_TRUE(kivo.waitFor("Script started", 60s, kivo.output().find("*RELOADING KIVO*", mark)))
        << kivo.output();
    // The path of the group's list after the mark shows that the runtime left single.txt for the
    // group.
    EXPECT_NE(kivo.output().find((dir.path() / "kivo.lst").string(), mark), std::string::npos);

    auto client = connectWhenUp(port);
    ASSERT_TRUE(client);
    // The client asks for both OUT variables by their static numbers, which stay usable in the
    // group although both scripts declare variable 1.
    client->send("Arn.Inicio:501:601:\r\n");
    EXPECT_EQ(client->line(), "Arn.Vivo:");
    EXPECT_EQ(client->line(), "Arn.Resp:") << "neither was set since the load";
    // Panel A: 5 + 1 = 6 in its ENGINE, then 6 * 10 = 60 in variable 501.
    client->send("Arn.Resp:500=5:\r\n");
    EXPECT_EQ(client->line(), "Arn.Resp:501=60:");
    client->send("Arn.Resp:600=7:\r\n");
    EXPECT_EQ(client->line(), "Arn.Resp:601=900:");
    client.reset();

    // Back to one script: CONFIG_FILE names kivo.ssi beside kivo.ini.
    ASSERT_EQ(runKivo({"--scripts-single", "--ini", ini}, dir, out), 0) << out;
    // This command has no --reload, so only the settings file is checked; the runtime is still up
    // until the SIGINT below.
    EXPECT_NE(fileText(ini).find("CONFIG_FILE=" + (dir.path() / "kivo.ssi").string()),
              std::string::npos);
    EXPECT_EQ(kivo.stop(SIGINT), 0) << kivo.output();
}

TEST_F(LinkCommands, BusCardsLinkedByTheDevicesCommandGetTheirIdxAtTheNextStart) {
    // The two ports cross over: the simulator listens on the first and sends to the second, while
    // kivo.ini names them as CANBUS_PORT and CANBUS_RPORT.
    const int controller = freeUdpPort();
    const int receive = freeUdpPort();
    const int port = freeTcpPort();
    // The Device values 2 and 4 are the IDX values that the cards must be given below.
    dir.write("panel.txt",
              "Var 0001, name LAMP, Link ZELCARD_OUT, Output 40, Device 2 // lamp\n"
              "Var 0002, name RELAY, Link USB_RELAYS, Output 1, Device 4\n");
    // The usbrelays line links card 5007 to IDX 9, which no variable of the script uses, so the
    // test also covers moving a card that is already linked.
    const std::string ini = dir.write(
        "kivo.ini", loopbackSettings("panel.txt", "ZELP_PORT=" + std::to_string(port) +
                                                      "\nZELCARD_DISABLE=NO\nCANBUS_DISABLE=NO\n"
                                                      "CANBUS_PORT=" +
                                                      std::to_string(controller) +
                                                      "\nCANBUS_RPORT=" + std::to_string(receive) +
                                                      "\nCANBUS_NET=100\n"
                                                      "usbrelays = 9, 5007\n"));
    // The simulated cards 258 and 7 appear in kivo's lists as 5258 and 5007. The simulator must be
    // ready before the first listing and stays up for the runtime at the end.
    ChildProcess sim({kBin + "/kivo_bussim", "--port", std::to_string(controller), "--to",
                      std::to_string(receive), "--card", "258,0,100", "--card", "7,5,100"});
    ASSERT_TRUE(sim.waitFor("ready")) << sim.output();

    std::string out;
    ASSERT_EQ(runKivo({"--devices-list", "--wait", "5", "--ini", ini}, dir, out), 0) << out;
    EXPECT_NE(out.find("#1  Bus Expansion ca       5258       Master ??? 1"), std::string::npos)
        << out;
    EXPECT_NE(out.find("#2  Bus Relays card        5007       Relays    9      1"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Master      2      1    Not Linked  lamp"), std::string::npos) << out;
    EXPECT_EQ(fileText(ini + ".bak"), "") << "a listing writes nothing";

    // One run links two cards, the first named by its number and the second by its place in the
    // list, "#2".
    ASSERT_EQ(runKivo({"--devices-link", "5258", "2", "--devices-link", "#2", "4", "--wait", "5",
                       "--ini", ini},
                      dir, out),
              0)
        << out;
    EXPECT_NE(out.find("Master      2      1    *LINKED*  lamp"), std::string::npos) << out;
    EXPECT_NE(out.find("Relays      4      1    *LINKED*"), std::string::npos) << out;
    const std::string written = fileText(ini);
    // The old line stays in the file, but inside brackets. The changing part of the heading after
    // "==>" is left out of both searches.
    EXPECT_NE(
        written.find("\n[usbrelays = 9, 5007]\n[ --- KIVO Autoconfig Devices Ver 8.0 B2 ==> "),
        std::string::npos)
        << written;
    // IDX comes first and the card number last, so 5258 gets IDX 2 and 5007 gets IDX 4.
    EXPECT_NE(written.find(" <== ----]\nMASTER=2,4,1,5258\nUSBRelays=4,5007\n\n"),
              std::string::npos)
        << written;

    // The runtime starts only after the linking, since a devices command refuses while a runtime
    // answers on this ZELP port.
    ChildProcess kivo({kKivo, "--headless", ini}, dir.path().string());
    ASSERT_TRUE(kivo.waitFor("Script started")) << kivo.output();
    EXPECT_TRUE(kivo.waitFor("device 5258, IDX 2", 20s)) << kivo.output();
    // IDX 4 instead of 9 shows that the bracketed line no longer counts.
    EXPECT_TRUE(kivo.waitFor("device 5007, IDX 4", 20s)) << kivo.output();

    // While a runtime holds these settings the devices command refuses and writes nothing.
    ASSERT_EQ(runKivo({"--devices-clear", "--ini", ini}, dir, out), 1) << out;
    EXPECT_NE(out.find("A runtime answers on 127.0.0.1:" + std::to_string(port)), std::string::npos)
        << out;
    EXPECT_EQ(fileText(ini), written);
    EXPECT_EQ(kivo.stop(SIGINT), 0) << kivo.output();
}

TEST_F(LinkCommands, WrongCommandLinesAndNamesAreRefused) {
    const std::string ini = dir.write("kivo.ini", "CONFIG_FILE=old.ssi\n");
    fs::create_directories(dir.path() / "KIVO_Scripts");
    // With a.txt in place, the unload and IDX cases cannot fail merely because the script is
    // missing.
    dir.write("KIVO_Scripts/a.txt", kPanelA);
    // Status 2 stands for a malformed command line, 1 for a well-formed command that is refused,
    // and 0 for the help, which wins over a command beside it. "../kivo.ini" does exist seen from
    // the scripts folder, so its refusal rests on the form of the name.
    const struct {
        std::vector<std::string> args;
        int status;
        std::string says;
    } cases[] = {
        {{"--scripts-load"}, 2, "Wrong number of values after --scripts-load"},
        {{"--scripts-idx", "a.txt", "Master", "0"}, 2, "Wrong number of values"},
        {{"--scripts-list", "--devices-list"}, 2, "separately"},
        {{"--scripts-list", "--bogus"}, 2, "Unknown argument: --bogus"},
        {{"--scripts-load", "../kivo.ini", "--ini", ini}, 1, "Not a script name"},
        {{"--scripts-load", "missing.txt", "--ini", ini}, 1, "No script missing.txt in"},
        {{"--scripts-unload", "a.txt", "--ini", ini}, 1, "is not loaded"},
        {{"--scripts-idx", "a.txt", "Wheels", "0", "1", "--ini", ini}, 1, "KIND is Master"},
        {{"--devices-list", "--ini", dir.file("none.ini")}, 1, "Cannot open the settings file"},
        {{"--scripts-list", "--help"}, 0, "kivo --devices-link CARD IDX [MODULES]"},
    };
    for (const auto& c : cases) {
        std::string out;
        EXPECT_EQ(runKivo(c.args, dir, out), c.status) << c.args[0] << "\n" << out;
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
    }
    // Checked once after the whole table: none of the refused commands given this file may have
    // changed it.
    EXPECT_EQ(fileText(ini), "CONFIG_FILE=old.ssi\n");
}

}  // namespace
}  // namespace kivo::test

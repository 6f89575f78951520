// The ZELP server and client links inside the real kivo --headless, with real scripts compiled by
// the real kivo_compiler, talked to over loopback.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/net/net_test_support.h"
#include "tests/runtime/child_process.h"
#include "tests/runtime/test_files.h"

namespace kivo::test {
namespace {

using namespace std::chrono_literals;

const std::string kKivo = std::string(KIVO_BIN_DIR) + "/kivo";
const std::string kCompiler = std::string(KIVO_BIN_DIR) + "/kivo_compiler";

// The remote runtime: every write of 215, even of the same value, counts in 216 (a subroutine
// runs its commands on every set), so an echo from the mirroring runtime would show.
const char* kRemoteScript =
    "Var 0215, name REMOTE, Link SUBRUTINE\n"
    "{\n"
    "  V0216 = V0216 + 1\n"
    "}\n"
    "Var 0216, name WRITES\n";

// The mirroring runtime: 100 follows the remote's 215 through client link #0.
const char* kMirrorScript =
    "Var 0100, name MIRROR, Link ZELP, Offset 215, Device 0\n"
    "Var 0101, name LOCAL, value 3\n";

std::string subscribe(LineClient& c, const std::string& body) {
    c.send("Arn.Inicio:" + body + "\r\n");
    if (c.line() != "Arn.Vivo:") return "<no probe>";
    return c.line().value_or("<none>");
}

class ZelpHeadless : public ::testing::Test {
protected:
    void SetUp() override {
        qtApp();
        if (!std::filesystem::exists(kKivo) || !std::filesystem::exists(kCompiler)) {
            GTEST_SKIP() << "kivo or kivo_compiler is not built";
        }
    }
};

TEST_F(ZelpHeadless, TwoRuntimesLinkedThroughAClientLinkMirrorAVariableBothWays) {
    TempDir dir;
    const int remotePort = freePort();
    const int mirrorPort = freePort();
    std::filesystem::create_directories(dir.path() / "remote");
    std::filesystem::create_directories(dir.path() / "mirror");
    dir.write("remote/remote.txt", kRemoteScript);
    dir.write("mirror/mirror.txt", kMirrorScript);
    const std::string remoteIni =
        dir.write("remote/kivo.ini", loopbackSettings("remote.txt", "", remotePort));
    const std::string mirrorIni = dir.write(
        "mirror/kivo.ini", loopbackSettings("mirror.txt",
                                            "ZELPCLIENT0_DISABLE=NO\nZELPCLIENT0_PORT=" +
                                                std::to_string(remotePort) + "\nZELPINI_DELAY=0\n",
                                            mirrorPort));
    ChildProcess remote({kKivo, "--headless", remoteIni}, (dir.path() / "remote").string());
    ASSERT_TRUE(remote.waitFor("Script started")) << remote.output();
    ChildProcess mirror({kKivo, "--headless", mirrorIni}, (dir.path() / "mirror").string());
    ASSERT_TRUE(mirror.waitFor("ZELP client #0 Connected")) << mirror.output();

    auto atRemote = connectWhenUp(remotePort);
    auto atMirror = connectWhenUp(mirrorPort);
    ASSERT_TRUE(atRemote && atMirror);
    subscribe(*atRemote, "215:216:");
    subscribe(*atMirror, "100:");

    // Remote to mirror.
    atRemote->send("Arn.Resp:215=5:\r\n");
    EXPECT_EQ(atRemote->line(), "Arn.Resp:215=5:");
    EXPECT_EQ(atRemote->line(), "Arn.Resp:216=1:");
    EXPECT_EQ(atMirror->line(), "Arn.Resp:100=5:");
    // Mirror to remote; the value that came from the link was not sent back (216 would count it).
    atMirror->send("Arn.Resp:100=9:\r\n");
    EXPECT_EQ(atMirror->line(), "Arn.Resp:100=9:");
    EXPECT_EQ(atRemote->line(), "Arn.Resp:215=9:");
    EXPECT_EQ(atRemote->line(), "Arn.Resp:216=2:");
    EXPECT_EQ(atMirror->line(300), std::nullopt);
    EXPECT_EQ(atRemote->line(300), std::nullopt);

    EXPECT_EQ(mirror.stop(SIGINT), 0) << mirror.output();
    EXPECT_EQ(remote.stop(SIGINT), 0) << remote.output();
}

TEST_F(ZelpHeadless, AResetWithClientsWritingDisconnectsThemAllAndTheyComeBack) {
    TempDir dir;
    const int port = freePort();
    dir.write("panel.txt", kMirrorScript);
    const std::string ini = dir.write("kivo.ini", loopbackSettings("panel.txt", "", port));
    ChildProcess kivo({kKivo, "--headless", ini}, dir.path().string());
    ASSERT_TRUE(kivo.waitFor("Script started")) << kivo.output();

    std::vector<std::unique_ptr<LineClient>> clients;
    for (int i = 0; i < 4; ++i) {
        clients.push_back(connectWhenUp(port));
        ASSERT_TRUE(clients.back());
        EXPECT_EQ(subscribe(*clients.back(), "101:"), "Arn.Resp:101=3:");
    }
    // A writer in its own thread keeps writing while the reload runs.
    std::atomic<bool> writing{true};
    std::thread writer([&] {
        int v = 0;
        while (writing) {
            LineClient w;
            if (!w.connect(port)) continue;
            while (writing && w.socket().state() == QAbstractSocket::ConnectedState) {
                w.send("Arn.Resp:101=" + std::to_string(++v % 1000 + 10) + ":\r\n");
            }
        }
    });
    const std::size_t mark = kivo.output().size();
    clients[0]->send("Arn.Reset:\r\n");
    for (auto& c : clients)
        EXPECT_TRUE(c->closedByServer(10000));
    ASSERT_TRUE(kivo.waitFor("Script started", 30s, mark)) << kivo.output();
    writing = false;
    writer.join();

    // After the reload the clients subscribe again to the new table.
    auto back = connectWhenUp(port);
    ASSERT_TRUE(back);
    const std::string reply = subscribe(*back, "101:");
    EXPECT_EQ(reply.rfind("Arn.Resp:101=", 0), 0u) << reply;
    EXPECT_NE(kivo.output().find("*RELOADING KIVO*", mark), std::string::npos);
    EXPECT_EQ(kivo.stop(SIGINT), 0) << kivo.output();
}

}  // namespace
}  // namespace kivo::test

// The device datagrams of the real kivo --headless over loopback: a runtime in slave mode offers
// itself to a test master, announces itself to 127.0.0.1, answers "INFO", "LISTDEVICES" and
// probes, reopens its socket at a reload and ends on "QUIT"; with MONITOR_DISABLE it is silent.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "net/datagram_codec.h"
#include "tests/net/datagram_test_support.h"
#include "tests/runtime/child_process.h"
#include "tests/runtime/test_files.h"

namespace kivo::test {
namespace {

using datagram::testing::Peer;

const std::string kKivo = std::string(KIVO_BIN_DIR) + "/kivo";

// Slave mode runs the empty script, so no compiler is needed; the offer goes to `master`.
std::string slaveSettings(int port, int masterPort, bool monitorDisabled) {
    // The silent runtime has a name of its own: other tests may announce to the same port.
    return loopbackSettings("none.ssi",
                            std::string("MONITOR_DISABLE=") +
                                (monitorDisabled ? "YES\nNAME=Silent Rig" : "NO\nNAME=Test Rig") +
                                "\nMONITOR_TIME=1\nVDEVICES_SLAVE=YES\n"
                                "VDEVICES_HOST=127.0.0.1\nVDEVICES_PORT=" +
                                std::to_string(masterPort) + "\n",
                            port);
}

std::vector<std::string> ask(Peer& peer, const std::string& text, int port, std::size_t count) {
    peer.send(text, port);
    std::vector<std::string> replies;
    while (replies.size() < count) {
        auto r = peer.next(3000);
        if (!r) break;
        replies.push_back(*r);
    }
    return replies;
}

TEST(DatagramHeadless, SlaveRuntimeAnnouncesOffersAnswersReloadsAndQuits) {
    Peer announcements(datagram::kAnnouncementPort);
    Peer master;
    Peer monitor;
    TempDir dir;
    const int port = freePort();
    ChildProcess kivo(
        {kKivo, "--headless", dir.write("kivo.ini", slaveSettings(port, master.port(), false))},
        dir.path().string());
    ASSERT_TRUE(kivo.waitFor("Script started")) << kivo.output();

    if (announcements.bound()) {
        // Runtimes of other tests running at the same time announce on this port too: take
        // the first announcement of this one (NAME=TESTRIG).
        std::optional<datagram::Announcement> parsed;
        for (int i = 0; i < 50 && !(parsed && parsed->name == "TESTRIG"); ++i) {
            const auto a = announcements.nextStarting("KIVO - ");
            ASSERT_TRUE(a) << "no announcement named TESTRIG";
            parsed = datagram::parseAnnouncement(*a);
            ASSERT_TRUE(parsed) << *a;
        }
        EXPECT_EQ(parsed->name, "TESTRIG");
        EXPECT_EQ(parsed->version, "Ver 8.0 B2");
    }
    EXPECT_EQ(master.nextStarting("VIRTUALKIVO"), "VIRTUALKIVO");

    const auto info = ask(monitor, "INFO", port, 12);
    ASSERT_EQ(info.size(), 12u);
    EXPECT_EQ(info[0], "INFO1:Ver 8.0 B2");
    EXPECT_EQ(info[1], "INFO2:Disabled");  // ZELCARD_DISABLE
    EXPECT_EQ(info[11].rfind("INFOC:", 0), 0u);
    EXPECT_TRUE(monitor.drain(300).empty()) << "exactly twelve replies";

    EXPECT_EQ(ask(monitor, "LISTDEVICES", port, 1),
              std::vector<std::string>{"CDEVICES:Ver 8.0 B2"});
    EXPECT_EQ(ask(monitor, "PING5", port, 1), std::vector<std::string>{"PONG5:"});

    // A reload closes the socket and opens it again.
    const std::size_t before = kivo.output().size();
    monitor.send("RELOAD", port);
    ASSERT_TRUE(kivo.waitFor("*RELOADING KIVO*", std::chrono::seconds(10), before))
        << kivo.output();
    ASSERT_TRUE(kivo.waitFor("Script started", std::chrono::seconds(10), before));
    EXPECT_EQ(ask(monitor, "PING6", port, 1), std::vector<std::string>{"PONG6:"});

    monitor.send("QUIT", port);
    EXPECT_EQ(kivo.waitExit(std::chrono::seconds(10)), 0) << kivo.output();
}

TEST(DatagramHeadless, MonitorDisableSilencesEverything) {
    Peer announcements(datagram::kAnnouncementPort);
    Peer master;
    Peer monitor;
    TempDir dir;
    const int port = freePort();
    ChildProcess kivo(
        {kKivo, "--headless", dir.write("kivo.ini", slaveSettings(port, master.port(), true))},
        dir.path().string());
    ASSERT_TRUE(kivo.waitFor("Script started")) << kivo.output();
    for (const char* text : {"INFO", "LISTDEVICES", "PING1", "VIRTUALKIVO", "QUIT"})
        monitor.send(text, port);
    EXPECT_TRUE(monitor.drain(2500).empty());
    EXPECT_TRUE(master.drain(100).empty()) << "no offer";
    for (const std::string& a : announcements.drain(100))
        EXPECT_EQ(a.find("SILENTRIG"), std::string::npos) << "announced: " << a;
    EXPECT_TRUE(kivo.running()) << "QUIT was not taken";
    EXPECT_EQ(kivo.stop(SIGINT), 0) << kivo.output();
}

}  // namespace
}  // namespace kivo::test

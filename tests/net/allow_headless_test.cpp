// Who the real kivo --headless answers, over loopback: without ZELP_ALLOW every address of this
// PC (127.0.0.1 and 127.0.0.2 alike) is answered and every datagram that acts names its sender
// in the log; with ZELP_ALLOW=127.0.0.1 a client and a "QUIT" from 127.0.0.2 are refused, each
// with its line, and the runtime keeps running.
#include <gtest/gtest.h>

#include <QNetworkDatagram>
#include <QUdpSocket>
#include <string>

#include "net/datagram_codec.h"
#include "tests/net/datagram_test_support.h"
#include "tests/net/net_test_support.h"
#include "tests/runtime/child_process.h"
#include "tests/runtime/test_files.h"

namespace kivo::test {
namespace {

using namespace std::chrono_literals;
using datagram::testing::Peer;

const std::string kKivo = std::string(KIVO_BIN_DIR) + "/kivo";

// Slave mode runs the empty script (no compiler needed); the cards are on, so that a peer can
// add a virtual device; ZELP_ALLOW comes from `allow`.
std::string settings(int port, int masterPort, const std::string& allow) {
    return loopbackSettings("none.ssi",
                            "MONITOR_DISABLE=NO\nMONITOR_TIME=1\nZELCARD_DISABLE=NO\n"
                            "VDEVICES_SLAVE=YES\nVDEVICES_HOST=127.0.0.1\nVDEVICES_PORT=" +
                                std::to_string(masterPort) + "\n" + allow,
                            port);
}

// A UDP peer on another address of the loopback network.
std::unique_ptr<LineClient> zelpClientFrom(const char* address, int port) {
    auto c = std::make_unique<LineClient>();
    if (!c->socket().bind(QHostAddress(QString::fromLatin1(address)))) return nullptr;
    if (!c->connect(port)) return nullptr;
    return c;
}

TEST(AllowHeadless, WithoutZelpAllowThisPcIsAnsweredAndActingDatagramsNameTheirSender) {
    qtApp();
    Peer master;
    Peer slave;  // a runtime on 127.0.0.1 that offers a card
    Peer monitor(0, "127.0.0.2");
    ASSERT_TRUE(monitor.bound());
    TempDir dir;
    const int port = freePort();
    ChildProcess kivo(
        {kKivo, "--headless", dir.write("kivo.ini", settings(port, master.port(), ""))},
        dir.path().string());
    ASSERT_TRUE(kivo.waitFor("Script started")) << kivo.output();

    // A ZELP client from another loopback address is this PC too.
    auto client = zelpClientFrom("127.0.0.2", port);
    ASSERT_TRUE(client);
    client->send("Arn.Inicio:5:\r\n");
    EXPECT_EQ(client->line(), "Arn.Vivo:");
    EXPECT_TRUE(kivo.waitFor("ZELP client connected: 127.0.0.2:", 10s)) << kivo.output();
    monitor.send("PING4", port);
    EXPECT_EQ(monitor.next(), "PONG4:");

    const std::string bySlave = "127.0.0.1:" + std::to_string(slave.port());
    const std::string byMonitor = "127.0.0.2:" + std::to_string(monitor.port());
    struct Case {
        bool fromMonitor;
        std::string sent;
        std::string line;
    };
    const Case cases[] = {
        {false, "DEVICE_INFO:3:4:72:45:11:4:0:0:0:64:0:0:1:",
         "Datagrams: " + bySlave + " added virtual device 1003"},
        {true, datagram::linkDevice(1003), "Datagrams: " + byMonitor + " linked to device 1003"},
        {true, datagram::stopDevice(1003),
         "Datagrams: " + byMonitor + " unlinked from device 1003"},
        {false, datagram::stopDevice(3), "Datagrams: " + bySlave + " ended virtual device 1003"},
        {true, "VIRTUALKIVO", "Datagrams: slave runtime " + byMonitor + " offers its cards"},
        {true, "RELOAD", "Datagrams: reload requested by " + byMonitor},
        {false, "EMPTY", "Datagrams: empty script requested by " + bySlave},
    };
    for (const Case& c : cases) {
        const std::size_t from = kivo.output().size();
        if (c.fromMonitor) {
            monitor.send(c.sent, port);
        } else {
            slave.send(c.sent, port);
        }
        EXPECT_TRUE(kivo.waitFor(c.line, 10s, from)) << c.sent << "\n" << kivo.output();
        if (c.sent == "RELOAD" || c.sent == "EMPTY") {
            ASSERT_TRUE(kivo.waitFor("Script started", 10s, from)) << kivo.output();
        }
    }
    client.reset();
    monitor.send("QUIT", port);
    EXPECT_EQ(kivo.waitExit(10s), 0) << kivo.output();
    EXPECT_NE(kivo.output().find("Datagrams: shutdown requested by " + byMonitor),
              std::string::npos)
        << kivo.output();
}

TEST(AllowHeadless, HostsOutsideZelpAllowAreRefusedAndCannotStopTheRuntime) {
    qtApp();
    Peer master;
    Peer local;
    Peer stranger(0, "127.0.0.2");
    ASSERT_TRUE(stranger.bound());
    TempDir dir;
    const int port = freePort();
    ChildProcess kivo(
        {kKivo, "--headless",
         dir.write("kivo.ini", settings(port, master.port(), "ZELP_ALLOW=127.0.0.1\n"))},
        dir.path().string());
    ASSERT_TRUE(kivo.waitFor("Script started")) << kivo.output();

    auto client = zelpClientFrom("127.0.0.2", port);
    ASSERT_TRUE(client);
    client->send("Arn.Resp:5=1:\r\n");
    EXPECT_TRUE(client->closedByServer());
    EXPECT_EQ(client->pending(), "");
    EXPECT_TRUE(kivo.waitFor("ZELP client 127.0.0.2 refused: not in ZELP_ALLOW", 10s))
        << kivo.output();

    stranger.send("QUIT", port);
    stranger.send("INFO", port);
    EXPECT_EQ(stranger.next(1500), std::nullopt);
    EXPECT_TRUE(kivo.waitFor("Datagrams: host 127.0.0.2 is not in ZELP_ALLOW", 10s))
        << kivo.output();
    EXPECT_TRUE(kivo.running()) << kivo.output();

    local.send("QUIT", port);
    EXPECT_EQ(kivo.waitExit(10s), 0) << kivo.output();
    EXPECT_NE(kivo.output().find("Datagrams: shutdown requested by 127.0.0.1:" +
                                 std::to_string(local.port())),
              std::string::npos)
        << kivo.output();
    EXPECT_EQ(kivo.output().find("shutdown requested by 127.0.0.2"), std::string::npos);
}

}  // namespace
}  // namespace kivo::test

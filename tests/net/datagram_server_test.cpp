// The runtime's datagram server on real loopback UDP sockets, with expansion cards of the fake HID
// back end: a peer's whole conversation, sessions ending, refused hosts, and a master runtime
// driving a slave's card as a virtual device.
#include <gtest/gtest.h>

#include <algorithm>

#include "devices/cards/c_exp.h"
#include "net/peer_filter.h"
#include "tests/devices/device_test_support.h"
#include "tests/net/datagram_test_support.h"

namespace kivo::datagram {
namespace {

using testing::Peer;
using testing::Station;

constexpr int kCard = 7;  // the device number of the fake expansion card

class DatagramServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(announcements.bound());
        ASSERT_TRUE(rig.opened);
        card = rig.hid.plugCard(0, kCard, "Expansion card");
        rig.start();
    }
    void send(const std::string& text) { peer.send(text, rig.port()); }
    // The number of sessions the server keeps.
    std::size_t sessionCount() { return rig.server->sessions().size(); }

    Peer announcements;
    Station rig{announcements.port()};
    Peer peer;
    hid::HidHandle card = hid::kNoHidDevice;
};

TEST_F(DatagramServerTest, PeerListsAttachesDrivesAndIsDroppedAfterThreeProbes) {
    const auto announced = announcements.next();
    ASSERT_TRUE(announced);
    const auto a = parseAnnouncement(*announced);
    ASSERT_TRUE(a) << *announced;
    EXPECT_EQ(a->name, "TESTRIG");
    EXPECT_EQ(a->version, "Ver 8.0 B2");
    EXPECT_EQ(a->generation, rig.layer.generation());

    send("INFO");
    std::vector<std::string> info;
    while (info.size() < 12) {
        auto r = peer.next();
        ASSERT_TRUE(r) << "after " << info.size() << " replies";
        info.push_back(*r);
    }
    EXPECT_EQ(info.front(), "INFO1:status 1");
    EXPECT_EQ(info[9], "INFOA:status 10");
    EXPECT_EQ(info.back(), "INFOC:status 12");
    EXPECT_TRUE(peer.drain(200).empty()) << "exactly twelve replies";

    send("LISTDEVICES");
    EXPECT_EQ(peer.next(), "CDEVICES:Ver 8.0 B2");
    const auto line = peer.next();
    ASSERT_TRUE(line);
    EXPECT_EQ(classify(*line), Kind::DeviceLine) << *line;
    EXPECT_EQ(deviceLineNumber(*line), kCard);

    send(linkDevice(kCard));
    EXPECT_EQ(peer.next(), "DEVICE_INFO:7:4:72:45:11:4:0:0:0:64:0:0:1:");
    const auto inputs = peer.next();
    ASSERT_TRUE(inputs);
    const auto inputPairs = parsePairs(splitSession(*inputs, "ED:")->body);
    ASSERT_TRUE(inputPairs);
    EXPECT_EQ(inputPairs->size(), 72u);  // every input of the one module
    const auto outputs = peer.next();
    ASSERT_TRUE(outputs);
    EXPECT_EQ(parsePairs(splitSession(*outputs, "SD:")->body)->size(), 64u);  // outputs 1 to 64
    const auto analogs = peer.next();
    ASSERT_TRUE(analogs);
    EXPECT_EQ(analogs->rfind("EA:7:1,0;", 0), 0u) << *analogs;
    EXPECT_EQ(sessionCount(), 1u);

    // An output command reaches the card and comes back as the card's report.
    send("SD:7:12,1;");
    EXPECT_EQ(peer.nextStarting("SD:"), "SD:7:12,1;");
    rig.flushCard(kCard);  // the master card's queue goes out with the ticks
    EXPECT_EQ(rig.exp(kCard)->outputState(12), 1);

    // An input of the card changes: the next device tick reports it.
    rig.hid.feed(card, devices::testing::masterGroupReport(0, 0b100));
    rig.layer.tick(nullptr);
    EXPECT_EQ(peer.nextStarting("ED:"), "ED:7:2,1;");

    // Keep-alive: an answered probe keeps the session; three unanswered ones end it.
    rig.server->period();
    EXPECT_EQ(peer.nextStarting("PING"), "PING7");
    send("PONG7:");
    test::pump(100);
    for (int i = 0; i < 3; ++i) {
        rig.server->period();
        EXPECT_EQ(peer.nextStarting("PING"), "PING7");
    }
    EXPECT_EQ(sessionCount(), 1u);
    rig.server->period();  // the fourth period after the last answer
    EXPECT_EQ(sessionCount(), 0u);
    EXPECT_TRUE(rig.hasDevice(kCard)) << "the card stays";
}

// A peer whose link was cut for a while (probes unanswered, then an answer) gets the card's full
// state again, as at attaching: the changes sent meanwhile may be lost. A probe answered in time
// sends nothing more.
TEST_F(DatagramServerTest, APeerThatAnswersAgainAfterMissedProbesGetsTheFullStateAgain) {
    send(linkDevice(kCard));
    ASSERT_TRUE(peer.nextStarting("DEVICE_INFO:"));
    peer.drain(200);
    for (int missed : {1, 2}) {
        SCOPED_TRACE(missed);
        for (int i = 0; i < missed; ++i) {
            rig.server->period();
            EXPECT_EQ(peer.nextStarting("PING"), "PING7");
        }
        send("PONG7:");
        const auto again = peer.nextStarting("ED:", missed == 1 ? 300 : 5000);
        if (missed == 1) {
            EXPECT_FALSE(again) << *again;
            continue;
        }
        ASSERT_TRUE(again);
        EXPECT_EQ(parsePairs(splitSession(*again, "ED:")->body)->size(), 72u);
        EXPECT_EQ(peer.nextStarting("SD:").value_or("").rfind("SD:7:1,0;", 0), 0u);
    }
    EXPECT_EQ(sessionCount(), 1u);
}

TEST_F(DatagramServerTest, StopDeviceFromAMonitorFreesOnlyItsOwnSession) {
    Peer other;
    send(linkDevice(kCard));
    other.send(linkDevice(kCard), rig.port());
    ASSERT_TRUE(peer.nextStarting("DEVICE_INFO:"));
    ASSERT_TRUE(other.nextStarting("DEVICE_INFO:"));
    peer.drain(150);  // the full state
    other.drain(150);
    ASSERT_EQ(sessionCount(), 2u);

    // The other peer's session has the same number; only the sender's own one ends.
    send(stopDevice(kCard));
    test::pump(100);
    const auto left = rig.server->sessions();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left.front().port, other.port());
    EXPECT_TRUE(rig.hasDevice(kCard));

    // Output reports still reach the remaining monitor, and the stopped one gets none.
    send("SD:7:3,1;");  // no session any more: dropped
    other.send("SD:7:4,1;", rig.port());
    EXPECT_EQ(other.nextStarting("SD:"), "SD:7:4,1;");
    rig.flushCard(kCard);
    EXPECT_EQ(rig.exp(kCard)->outputState(4), 1);
    EXPECT_EQ(rig.exp(kCard)->outputState(3), 0);
    for (const std::string& t : peer.drain(150))
        EXPECT_NE(t.rfind("SD:", 0), 0u) << t;
}

TEST_F(DatagramServerTest, SmallMessagesAndWhatIsIgnored) {
    struct Case {
        const char* sent;
        std::vector<std::string> replies;
    };
    const Case cases[] = {
        {"PING12", {"PONG12:"}},
        {"PING", {"PONG:"}},
        {"DEVICES:IDX = 3 - Expansion card - Device = 12", {"LINKDEVICE 12"}},
        {"DEVICES:no number", {"LINKDEVICE 0"}},
        {"SK:7:5;", {}},         // key codes are for monitors only
        {"SD:99:1,1;", {}},      // no such session
        {"LINKDEVICE 99", {}},   // no such device
        {"STOPDEVICE 99:", {}},  // no such session
        {"HELLO", {}},           // unknown
        {"INFO1:text", {}},      // a reply, not a request
        {"info", {}},            // keywords are case-sensitive
    };
    for (const Case& c : cases) {
        send(c.sent);
        EXPECT_EQ(peer.drain(150), c.replies) << c.sent;
    }
    EXPECT_EQ(sessionCount(), 0u);

    // An oversized datagram is dropped whole.
    send(std::string(9000, 'P').replace(0, 4, "PING"));
    EXPECT_TRUE(peer.drain(150).empty());

    // "VIRTUALKIVO" opens one session -9 and asks for the list once.
    send("VIRTUALKIVO");
    EXPECT_EQ(peer.drain(150), std::vector<std::string>{"LISTDEVICES"});
    send("VIRTUALKIVO");
    EXPECT_TRUE(peer.drain(150).empty());
    ASSERT_EQ(sessionCount(), 1u);
    EXPECT_EQ(rig.server->sessions().front().number, kSlaveSession);

    send("RELOAD");
    send("EMPTY");
    send("QUIT");
    test::pump(150);
    EXPECT_EQ(rig.runtime.reloads, 1);
    EXPECT_EQ(rig.runtime.empties, 1);
    EXPECT_EQ(rig.runtime.exits, 1);
}

// The server answers through the same filter as the runtime's datagram part.
void answerOnly(Station& rig, const std::string& allowSetting,
                std::vector<LocalAddresses::Network> thisPc) {
    auto peers = std::make_shared<PeerFilter>(allowSetting, "/cockpit/kivo.ini", nullptr,
                                              [thisPc] { return thisPc; });
    rig.config.refusal = [peers](const std::string& address) {
        return peers->refusal(QHostAddress(QString::fromStdString(address)),
                              PeerFilter::Service::Datagrams);
    };
}

TEST_F(DatagramServerTest, HostsOutsideTheAllowListGetNoAnswerAtAll) {
    answerOnly(rig, "127.0.0.2", {{QHostAddress("127.0.0.1"), 32}});
    rig.start();
    for (const char* sent : {"RELOAD", "EMPTY", "QUIT", "VIRTUALKIVO", "DEVICE_INFO:3:4:", "INFO",
                             "LISTDEVICES", "PING1", "DEVICES:IDX = 1 - X - Device = 3"}) {
        send(sent);
        EXPECT_TRUE(peer.drain(100).empty()) << sent;
    }
    send(linkDevice(kCard));
    EXPECT_TRUE(peer.drain(150).empty());
    EXPECT_EQ(rig.runtime.reloads + rig.runtime.empties + rig.runtime.exits, 0);
    EXPECT_EQ(sessionCount(), 0u);
    EXPECT_FALSE(rig.hasDevice(1003));
    int refusals = 0;
    for (const std::string& l : rig.runtime.logs)
        refusals += l.find("127.0.0.1 is not in ZELP_ALLOW") != std::string::npos ? 1 : 0;
    EXPECT_EQ(refusals, 1) << "one line per host";
}

// Without ZELP_ALLOW only this PC is answered. Here this PC is 127.0.0.2 alone, so the test's
// peer on 127.0.0.1 stands for another host of the network.
TEST_F(DatagramServerTest, WithoutZelpAllowAPeerThatIsNotThisPcIsDroppedWithOneLine) {
    answerOnly(rig, "", {{QHostAddress("127.0.0.2"), 32}});
    rig.start();
    for (const char* sent : {"QUIT", "RELOAD", "INFO", "PING1", "QUIT"}) {
        send(sent);
        EXPECT_TRUE(peer.drain(100).empty()) << sent;
    }
    EXPECT_EQ(rig.runtime.reloads + rig.runtime.exits, 0);
    const std::string line =
        "Datagrams: host 127.0.0.1 dropped unanswered: ZELP_ALLOW is not set, so only this PC is "
        "answered; to let it in, set ZELP_ALLOW=127.0.0.1,::1,127.0.0.0/24 in /cockpit/kivo.ini";
    EXPECT_EQ(std::count(rig.runtime.logs.begin(), rig.runtime.logs.end(), line), 1)
        << ::testing::PrintToString(rig.runtime.logs);

    // This PC is answered.
    answerOnly(rig, "", {{QHostAddress("127.0.0.1"), 32}});
    rig.start();
    send("PING2");
    EXPECT_EQ(peer.next(), "PONG2:");
}

// Every datagram that changes what the runtime does names its sender in the log: the peer's
// address and port. Questions, probes and the card data are not logged.
TEST_F(DatagramServerTest, EveryControlDatagramThatActsLogsItsSender) {
    const std::string from = "127.0.0.1:" + std::to_string(peer.port());
    struct Case {
        std::string sent;
        std::string line;  // "" for a datagram that acts on nothing and logs nothing
    };
    const Case cases[] = {
        {"INFO", ""},
        {"LISTDEVICES", ""},
        {"PING3", ""},
        {linkDevice(kCard), "Datagrams: " + from + " linked to device 7"},
        {"SD:7:12,1;", ""},
        {stopDevice(kCard), "Datagrams: " + from + " unlinked from device 7"},
        {stopDevice(kCard), ""},  // no session any more
        {"DEVICE_INFO:3:4:72:45:11:4:0:0:0:64:0:0:1:",
         "Datagrams: " + from + " added virtual device 1003"},
        {stopDevice(3), "Datagrams: " + from + " ended virtual device 1003"},
        {"VIRTUALKIVO",
         "Datagrams: slave runtime " + from + " offers its cards; asking for its device list"},
        {"VIRTUALKIVO", ""},  // the slave is known: its repeated offer is not logged again
        {"RELOAD", "Datagrams: reload requested by " + from},
        {"EMPTY", "Datagrams: empty script requested by " + from},
        {"QUIT", "Datagrams: shutdown requested by " + from},
    };
    for (const Case& c : cases) {
        rig.runtime.logs.clear();
        send(c.sent);
        peer.drain(150);
        EXPECT_EQ(rig.runtime.logs,
                  c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line})
            << c.sent;
    }
    EXPECT_EQ(rig.runtime.exits, 1);
}

// A slave offers its card; the master drives it as virtual device 1000 + n; the slave's input
// reaches the master; when the slave goes silent the master removes the virtual device.
TEST(DatagramVirtualDevices, MasterDrivesASlaveCardAndDropsItWhenTheSlaveGoesSilent) {
    Peer announcements;
    Station master(announcements.port());
    DatagramServerConfig slaveConfig;
    slaveConfig.name = "SLAVE";
    slaveConfig.slave = true;
    slaveConfig.masterHost = "127.0.0.1";
    slaveConfig.masterPort = master.port();
    auto slave = std::make_unique<Station>(announcements.port(), slaveConfig);
    ASSERT_TRUE(master.opened && slave->opened);
    const hid::HidHandle card = slave->hid.plugCard(0, 3, "Expansion card");
    master.start();
    slave->start();  // sends "VIRTUALKIVO" to the master

    ASSERT_TRUE(test::waitUntil([&] { return master.exp(1003) != nullptr; }))
        << "the master created the virtual device";
    devices::c_exp* remote = master.exp(1003);
    EXPECT_TRUE(remote->isVirtual());
    const auto sessions = master.server->sessions();
    ASSERT_EQ(sessions.size(), 2u);  // -9 towards the slave, and the virtual device's
    EXPECT_EQ(sessions[1].deviceNumber, 1003);
    EXPECT_TRUE(sessions[1].feedsLocalDevice);

    // The master's script drives the virtual card: the real card follows.
    {
        std::lock_guard lock(master.layer.lock());
        remote->setOutputValue(20, 1);
    }
    ASSERT_TRUE(test::waitUntil([&] {
        slave->layer.tick(nullptr);
        return slave->exp(3)->outputState(20) == 1;
    }));

    // The real card's input reaches the virtual card's inputs on the master.
    slave->hid.feed(card, devices::testing::masterGroupReport(1, 0b1));
    slave->layer.tick(nullptr);
    ASSERT_TRUE(test::waitUntil([&] {
        master.layer.tick(nullptr);
        return remote->inputState(9) == 1;
    }));

    // The slave goes away without a word: four periods later the virtual device is gone.
    slave.reset();
    for (int i = 0; i < 3; ++i) {
        master.server->period();
        EXPECT_TRUE(master.hasDevice(1003)) << "period " << i + 1;
    }
    master.server->period();
    EXPECT_FALSE(master.hasDevice(1003));
    master.server->period();
    EXPECT_TRUE(master.server->sessions().empty());
}

}  // namespace
}  // namespace kivo::datagram

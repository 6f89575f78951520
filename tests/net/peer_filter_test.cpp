// Which peers the runtime's network services answer: this PC only while ZELP_ALLOW is absent,
// the listed hosts when it names some, and the line a refused peer gets.
#include "net/peer_filter.h"

#include <gtest/gtest.h>

#include <QNetworkInterface>
#include <chrono>

namespace kivo {
namespace {

using namespace std::chrono_literals;
using Network = LocalAddresses::Network;
using Service = PeerFilter::Service;

const auto t0 = PeerFilter::Clock::time_point{} + 1h;

// A PC with one LAN address of each kind besides its loopback.
std::vector<Network> aPc() {
    return {{QHostAddress("127.0.0.0"), 8},
            {QHostAddress("::1"), 128},
            {QHostAddress("192.168.1.5"), 32},
            {QHostAddress("fe80::1234%eth0"), 128},
            {QHostAddress("2001:db8::5"), 128}};
}

TEST(PeerFilter, WithoutZelpAllowOnlyThisPcIsAnswered) {
    for (const char* setting : {"", " , "}) {
        PeerFilter filter(setting, "kivo.ini", nullptr, aPc);
        EXPECT_TRUE(filter.thisPcOnly()) << setting;
        struct Case {
            const char* peer;
            bool answered;
        };
        const Case cases[] = {
            {"127.0.0.1", true},
            {"127.4.5.6", true},
            {"::1", true},
            {"::ffff:127.0.0.1", true},  // IPv4 loopback through the dual-stack socket
            {"192.168.1.5", true},
            {"::ffff:192.168.1.5", true},
            {"fe80::1234", true},
            {"fe80::1234%wlan0", true},  // the scope id is not compared
            {"2001:db8::5", true},
            {"192.168.1.37", false},
            {"::ffff:192.168.1.37", false},
            {"192.168.1.4", false},
            {"10.0.0.1", false},
            {"0.0.0.0", false},
            {"fe80::9", false},
            {"2001:db8::6", false},
            {"::ffff:0:192.168.1.5", false},  // not the mapped form
        };
        for (const Case& c : cases) {
            EXPECT_EQ(!filter.refusal(QHostAddress(c.peer), Service::Zelp, t0), c.answered)
                << "'" << setting << "' " << c.peer;
        }
    }
}

TEST(PeerFilter, TheSystemsOwnAddressesAreThisPc) {
    PeerFilter filter("", "kivo.ini");
    for (const char* peer : {"127.0.0.1", "127.0.0.2", "::1", "::ffff:127.0.0.1"})
        EXPECT_FALSE(filter.refusal(QHostAddress(peer), Service::Datagrams)) << peer;
    for (const QHostAddress& a : QNetworkInterface::allAddresses())
        EXPECT_FALSE(filter.refusal(a, Service::Datagrams)) << a.toString().toStdString();
}

TEST(PeerFilter, AListNamesAllThatIsAnsweredAndCanLetEveryoneIn) {
    struct Case {
        const char* setting;
        const char* peer;
        bool answered;
    };
    const Case cases[] = {
        {"0.0.0.0/0,::/0", "192.168.1.37", true},
        {"0.0.0.0/0,::/0", "::ffff:10.1.2.3", true},
        {"0.0.0.0/0,::/0", "2001:db8::77", true},
        {"0.0.0.0/0", "203.0.113.9", true},
        {"0.0.0.0/0", "2001:db8::77", false},
        {"192.168.1.0/24", "192.168.1.37", true},
        // A list is all that is answered, this PC included.
        {"192.168.1.0/24", "127.0.0.1", false},
        {"127.0.0.1", "127.0.0.2", false},
        {"127.0.0.1", "192.168.1.5", false},
        // Only bad entries: nobody, rather than everyone.
        {"LOCALHOST", "127.0.0.1", false},
    };
    for (const Case& c : cases) {
        PeerFilter filter(c.setting, "kivo.ini", nullptr, aPc);
        EXPECT_FALSE(filter.thisPcOnly()) << c.setting;
        EXPECT_EQ(!filter.refusal(QHostAddress(c.peer), Service::Zelp, t0), c.answered)
            << c.setting << " " << c.peer;
    }
}

TEST(PeerFilter, TheRefusalLineNamesThePeerAndTheSettingThatLetsItIn) {
    PeerFilter thisPc("", "/home/pit/cockpit/kivo.ini", nullptr, aPc);
    EXPECT_EQ(thisPc.refusal(QHostAddress("::ffff:192.168.1.37"), Service::Zelp, t0),
              "ZELP client 192.168.1.37 refused: ZELP_ALLOW is not set, so only this PC is "
              "answered; to let it in, set ZELP_ALLOW=127.0.0.1,::1,192.168.1.0/24 in "
              "/home/pit/cockpit/kivo.ini");
    EXPECT_EQ(thisPc.refusal(QHostAddress("10.20.30.40"), Service::Datagrams, t0),
              "Datagrams: host 10.20.30.40 dropped unanswered: ZELP_ALLOW is not set, so only "
              "this PC is answered; to let it in, set ZELP_ALLOW=127.0.0.1,::1,10.20.30.0/24 in "
              "/home/pit/cockpit/kivo.ini");
    // Addresses of the documentation ranges: these are texts only, nothing is sent.
    EXPECT_EQ(thisPc.refusal(QHostAddress("192.0.2.40"), Service::Web, t0),
              "Web client 192.0.2.40 refused: WEB_ALLOW is not set, so only this PC is "
              "answered; to let it in, set WEB_ALLOW=127.0.0.1,::1,192.0.2.0/24 in "
              "/home/pit/cockpit/kivo.ini");

    PeerFilter listed("10.0.0.0/8", "kivo.ini", nullptr, aPc);
    EXPECT_EQ(listed.refusal(QHostAddress("198.51.100.37"), Service::Web, t0),
              "Web client 198.51.100.37 refused: not in WEB_ALLOW");
    EXPECT_EQ(listed.refusal(QHostAddress("192.168.1.37"), Service::Zelp, t0),
              "ZELP client 192.168.1.37 refused: not in ZELP_ALLOW");
    EXPECT_EQ(listed.refusal(QHostAddress("192.168.1.37"), Service::Datagrams, t0),
              "Datagrams: host 192.168.1.37 is not in ZELP_ALLOW; its datagrams are dropped "
              "unanswered");

    struct Case {
        const char* peer;
        const char* setting;
    };
    const Case cases[] = {
        {"192.168.1.37", "ZELP_ALLOW=127.0.0.1,::1,192.168.1.0/24"},
        {"::ffff:172.16.5.255", "ZELP_ALLOW=127.0.0.1,::1,172.16.5.0/24"},
        {"2001:db8:1:2:3:4:5:6", "ZELP_ALLOW=127.0.0.1,::1,2001:db8:1:2::/64"},
        {"fe80::a:b:c:d%eth0", "ZELP_ALLOW=127.0.0.1,::1,fe80::/64"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PeerFilter::suggestedSetting(QHostAddress(c.peer)), c.setting) << c.peer;
}

TEST(PeerFilter, ThisPcsAddressesAreReadAgainWhenAPeerIsNotAmongThemAtMostOnceASecond) {
    std::vector<Network> networks = aPc();
    int reads = 0;
    PeerFilter filter("", "kivo.ini", nullptr, [&] {
        ++reads;
        return networks;
    });
    const QHostAddress newAddress("10.8.0.2");  // a VPN interface that comes up later
    EXPECT_TRUE(filter.refusal(newAddress, Service::Zelp, t0));
    EXPECT_EQ(reads, 1);
    networks.push_back({newAddress, 32});
    // Within the second: neither a stranger nor the new address reads the interfaces again.
    for (int i = 0; i < 100; ++i)
        EXPECT_TRUE(filter.refusal(QHostAddress("203.0.113.9"), Service::Zelp, t0 + 10ms));
    EXPECT_TRUE(filter.refusal(newAddress, Service::Zelp, t0 + 900ms));
    EXPECT_EQ(reads, 1);
    // Known addresses never do.
    EXPECT_FALSE(filter.refusal(QHostAddress("192.168.1.5"), Service::Zelp, t0 + 2s));
    EXPECT_EQ(reads, 1);
    EXPECT_FALSE(filter.refusal(newAddress, Service::Zelp, t0 + 2s));
    EXPECT_EQ(reads, 2);
    // An interface that went away takes its address with it at the next miss.
    networks.pop_back();
    EXPECT_TRUE(filter.refusal(QHostAddress("203.0.113.9"), Service::Zelp, t0 + 4s));
    EXPECT_TRUE(filter.refusal(newAddress, Service::Zelp, t0 + 4s));
    EXPECT_EQ(reads, 3);
}

}  // namespace
}  // namespace kivo

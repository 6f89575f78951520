// The ZELP server's answer to clients that are not this PC, on real loopback sockets. This PC is
// given as 127.0.0.1 alone, so that clients bound to 127.0.0.2 and up stand for other hosts of
// the house network.
#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/script.h"
#include "net/zelp_server.h"
#include "tests/net/net_test_support.h"

namespace kivo {
namespace {

using test::LineClient;

class LinesObserver : public ZelpServerObserver {
public:
    void log(std::string_view line) override {
        std::lock_guard lock(mutex_);
        lines_.emplace_back(line);
    }
    void reloadRequested() override {}
    void exitRequested() override {}
    void clientCountChanged(int) override {}
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// A client from `from` (an address of the loopback network).
std::unique_ptr<LineClient> clientFrom(const char* from, int port) {
    auto c = std::make_unique<LineClient>();
    if (!c->socket().bind(QHostAddress(QString::fromLatin1(from)))) return nullptr;
    if (!c->connect(port)) return nullptr;
    return c;
}

TEST(ZelpServerThisPcOnly, OtherHostsAreRefusedWithOneLinePerHostAFewAMinute) {
    test::qtApp();
    LinesObserver observer;
    Script script;
    ZelpServer server(observer);
    script.setAnnouncer(&server);
    ZelpServerConfig config{0, 0, {}};  // no ZELP_ALLOW
    config.settingsFile = "/cockpit/kivo.ini";
    config.thisPc = [] {
        return std::vector<LocalAddresses::Network>{{QHostAddress("127.0.0.1"), 32}};
    };
    ASSERT_TRUE(server.start(config));
    server.attachScript(script);
    const int port = server.listeningPort();

    // Seven other hosts, each trying twice: none gets a line of the protocol.
    const std::vector<std::string> strangers{"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5",
                                             "127.0.0.6", "127.0.0.7", "127.0.0.8"};
    for (int round = 0; round < 2; ++round) {
        for (const std::string& host : strangers) {
            auto c = clientFrom(host.c_str(), port);
            ASSERT_TRUE(c) << host;
            c->send("Arn.Resp:1=5:\r\n");
            EXPECT_TRUE(c->closedByServer(2000)) << host;
            EXPECT_EQ(c->pending(), "") << host;
        }
    }
    EXPECT_EQ(server.clientCount(), 0);
    EXPECT_EQ(script.variable(1)->value, 0) << "no stranger set a variable";

    // This PC is answered.
    auto local = clientFrom("127.0.0.1", port);
    ASSERT_TRUE(local);
    local->send("Arn.Inicio:1:\r\n");
    EXPECT_EQ(local->line(), "Arn.Vivo:");

    // The first five hosts get a line each, naming the setting that lets them in.
    std::set<std::string> named;
    int refusals = 0;
    for (const std::string& line : observer.lines()) {
        if (line.find("refused") == std::string::npos) continue;
        ++refusals;
        for (const std::string& host : strangers) {
            if (line == "ZELP client " + host +
                            " refused: ZELP_ALLOW is not set, so only this PC is answered; to let "
                            "it in, set ZELP_ALLOW=127.0.0.1,::1,127.0.0.0/24 in /cockpit/kivo.ini")
                named.insert(host);
        }
    }
    EXPECT_EQ(refusals, 5) << "a few lines a minute, the rest counted for the summary";
    EXPECT_EQ(named.size(), 5u) << "one line per host";

    local.reset();
    server.disconnectAll();
    script.setAnnouncer(nullptr);
}

}  // namespace
}  // namespace kivo

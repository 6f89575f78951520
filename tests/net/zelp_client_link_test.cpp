// The two ZELP client links through their runtime part, against servers in the same test: raw
// loopback peers that show the exact bytes, and the real ZELP server.
#include <gtest/gtest.h>
#include <QTcpServer>
#include <QTcpSocket>

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/script.h"
#include "core/script_builder.h"
#include "net/zelp_runtime_parts.h"
#include "net/zelp_server.h"
#include "runtime/settings.h"
#include "tests/net/net_test_support.h"
#include "tests/support/recording_runtime_context.h"

namespace kivo {
namespace {

using test::waitUntil;

using FakeContext = kivo::testing::RecordingRuntimeContext;

// A ZELP server stand-in on the test's thread that shows the exact bytes a link sends.
class FakePeer {
public:
    FakePeer() {
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* s = server_.nextPendingConnection()) {
                socket_.reset(s);
                buffer_.clear();
                ++connections;
                QObject::connect(s, &QTcpSocket::readyRead,
                                 [this, s] { buffer_.append(s->readAll().toStdString()); });
            }
        });
    }
    int port() const { return server_.serverPort(); }
    bool connected() const {
        return socket_ && socket_->state() == QAbstractSocket::ConnectedState;
    }
    std::optional<std::string> line(int ms = 5000) {
        if (!waitUntil([&] { return buffer_.find("\r\n") != std::string::npos; }, ms)) {
            return std::nullopt;
        }
        const auto at = buffer_.find("\r\n");
        std::string l = buffer_.substr(0, at);
        buffer_.erase(0, at + 2);
        return l;
    }
    void send(std::string_view bytes) {
        socket_->write(bytes.data(), static_cast<qint64>(bytes.size()));
        socket_->flush();
    }
    // What came without a line end before the link closed.
    std::optional<std::string> restAfterClose(int ms = 5000) {
        if (!waitUntil([&] { return socket_->state() != QAbstractSocket::ConnectedState; }, ms)) {
            return std::nullopt;
        }
        return buffer_;
    }
    void dropClient() { socket_->abort(); }

    int connections = 0;

private:
    QTcpServer server_;
    std::unique_ptr<QTcpSocket> socket_;
    std::string buffer_;
};

VariableRecord zelpVariable(int number, const char* remote, int link,
                            std::optional<int32_t> initial = std::nullopt) {
    VariableRecord r;
    r.number = number;
    r.linkKind = static_cast<int32_t>(LinkKind::Zelp);
    r.offsetText = remote;
    r.device = link;
    r.hasInitialValue = initial.has_value();
    r.initialValue = initial.value_or(0);
    return r;
}

class ZelpClientLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::qtApp();
        ScriptBuilder b(script_);
        b.variable(zelpVariable(100, "0215", 0, 7));
        b.variable(zelpVariable(101, "216", 0));
        b.variable(zelpVariable(102, "215", 0));  // same remote number: updates go to 100 only
        b.variable(zelpVariable(110, "300", 5));  // any device other than 0 selects link #1
        script_.setLinkOutputs(&part_);
        ctx_.settings_.zelpClient0Host = "127.0.0.1";
        ctx_.settings_.zelpClient1Host = "127.0.0.1";
        ctx_.settings_.zelpClient1Disable = true;
    }
    void TearDown() override {
        part_.disconnect(ctx_);
        script_.setLinkOutputs(nullptr);
    }
    void start() {
        part_.initialise(ctx_);
        part_.scriptStarted(ctx_, script_);
        part_.everySecond(ctx_);
    }
    int32_t value(int n) {
        std::lock_guard lock(script_.variableLock());
        return script_.variable(n)->value;
    }
    void set(int n, int32_t v) { script_.setVariable(*script_.variable(n), v); }

    Script script_;
    FakeContext ctx_;
    ZelpClientPart part_;
};

TEST_F(ZelpClientLinkTest, ConnectsSubscribesAndMirrorsBothWaysWithoutEchoes) {
    FakePeer peer;
    ctx_.settings_.zelpClient0Port = peer.port();
    part_.initialise(ctx_);
    EXPECT_EQ(ctx_.status["client0.status"], "Active - Not connected");
    EXPECT_EQ(ctx_.status["client1.status"], "Disabled");
    EXPECT_EQ(ctx_.status["client0.port"], std::to_string(peer.port()));
    part_.scriptStarted(ctx_, script_);
    part_.everySecond(ctx_);

    EXPECT_EQ(peer.line(), "Arn.Inicio:215:216:215:");
    EXPECT_EQ(peer.line(), "Arn.Resp:215=7:");
    EXPECT_EQ(ctx_.status["client0.status"], "Connected");
    EXPECT_EQ(ctx_.refreshArmed, 1);
    EXPECT_NE(std::find(ctx_.logLines.begin(), ctx_.logLines.end(), "ZELP client #0 Connected"),
              ctx_.logLines.end());

    // Probes are answered; values arrive split and with spaces, and update the first variable
    // of a remote number only; nothing goes back.
    peer.send("Arn.Vivo:\r\nArn.Resp: 215 = 42 :2");
    EXPECT_EQ(peer.line(), "Arn.Vivo:");
    peer.send("16=5:\r\n");
    ASSERT_TRUE(waitUntil([&] { return value(101) == 5; }));
    EXPECT_EQ(value(100), 42);
    EXPECT_EQ(value(102), 0);
    set(101, 6);
    EXPECT_EQ(peer.line(), "Arn.Resp:216=6:");

    // "Arn.Vivo:" with more on the line is ignored; a value that does not parse is skipped and
    // the rest of the line applies; a pair without its ":" (the line end) is not applied.
    peer.send("Arn.Vivo:x\r\nArn.Resp:215=abc:216=8:\r\nArn.Resp:216=9\r\n");
    ASSERT_TRUE(waitUntil([&] { return value(101) == 8; }));
    test::pump(50);
    EXPECT_EQ(value(101), 8);
    EXPECT_TRUE(peer.connected());

    // A change from another thread goes out as one whole line.
    std::thread other([&] { set(100, 77); });
    other.join();
    EXPECT_EQ(peer.line(), "Arn.Resp:215=77:");

    part_.disconnect(ctx_);
    EXPECT_EQ(peer.restAfterClose(), "Arn.Fin:");
}

TEST_F(ZelpClientLinkTest, RetriesAfterEachPauseUntilTheServerIsUpAndAfterALostConnection) {
    int port = 0;
    {
        FakePeer probe;  // a port that nobody listens on any more
        port = probe.port();
    }
    ctx_.settings_.zelpClient0Port = port;
    start();
    test::pump(200);
    EXPECT_TRUE(part_.link(0).reconnectWanted());
    EXPECT_EQ(ctx_.status["client0.status"], "Active - Not connected");

    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, static_cast<quint16>(port)));
    part_.everySecond(ctx_);
    ASSERT_TRUE(waitUntil([&] { return ctx_.status["client0.status"] == "Connected"; }));
    std::unique_ptr<QTcpSocket> accepted(server.nextPendingConnection());
    ASSERT_TRUE(accepted);
    EXPECT_FALSE(part_.link(0).reconnectWanted());

    // A value set while the link is down is not kept for later.
    accepted->abort();
    ASSERT_TRUE(
        waitUntil([&] { return ctx_.status["client0.status"] == "Active - Not connected"; }));
    EXPECT_TRUE(part_.link(0).reconnectWanted());
    set(101, 3);
    part_.everySecond(ctx_);
    // A connection that ended at once counts as a failed attempt: the pause is longer.
    EXPECT_GE(part_.link(0).failedAttempts(), 2);
    ASSERT_TRUE(waitUntil([&] { return server.hasPendingConnections(); }, 15000));
    accepted.reset(server.nextPendingConnection());
    std::string got;
    ASSERT_TRUE(waitUntil([&] {
        got += accepted->readAll().toStdString();
        return got.size() >= 42;
    }));
    EXPECT_EQ(got, "Arn.Inicio:215:216:215:\r\nArn.Resp:215=7:\r\n");
}

TEST_F(ZelpClientLinkTest, AConnectionThatHeldStartsThePausesFromTheFirstAgain) {
    int port = 0;
    {
        FakePeer probe;
        port = probe.port();
    }
    ctx_.settings_.zelpClient0Port = port;
    start();
    ASSERT_TRUE(waitUntil([&] { return part_.link(0).failedAttempts() >= 2; }));
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost, static_cast<quint16>(port)));
    ASSERT_TRUE(waitUntil([&] { return ctx_.status["client0.status"] == "Connected"; }, 15000));
    std::unique_ptr<QTcpSocket> accepted(server.nextPendingConnection());
    ASSERT_TRUE(accepted);
    test::pump(2500);
    accepted->abort();
    ASSERT_TRUE(
        waitUntil([&] { return ctx_.status["client0.status"] == "Active - Not connected"; }));
    EXPECT_EQ(part_.link(0).failedAttempts(), 1);  // the first pause, not a longer one
    ASSERT_TRUE(waitUntil([&] { return server.hasPendingConnections(); }));
}

TEST_F(ZelpClientLinkTest, TwoLinksKeepTheirOwnBuffersAndAnEmptyLinkStillSubscribes) {
    FakePeer peer0;
    FakePeer peer1;
    ctx_.settings_.zelpClient0Port = peer0.port();
    ctx_.settings_.zelpClient1Port = peer1.port();
    ctx_.settings_.zelpClient1Disable = false;
    ctx_.settings_.zelpIniDelay = 0;  // no initial-value refresh after a connect
    start();
    EXPECT_EQ(peer1.line(), "Arn.Inicio:300:");
    EXPECT_EQ(peer1.line(), "Arn.Resp:");
    EXPECT_EQ(peer0.line(), "Arn.Inicio:215:216:215:");
    peer0.send("Arn.Resp:215=1");
    peer1.send("Arn.Resp:300=2");
    test::pump(50);
    peer1.send(":\r\n");
    peer0.send(":\r\n");
    ASSERT_TRUE(waitUntil([&] { return value(100) == 1 && value(110) == 2; }));
    EXPECT_EQ(ctx_.refreshArmed, 0);
    set(110, 4);
    EXPECT_EQ(peer1.line(), "Arn.Resp:300=4:");

    // A link without variables.
    Script empty;
    part_.disconnect(ctx_);
    part_.initialise(ctx_);
    part_.scriptStarted(ctx_, empty);
    part_.everySecond(ctx_);
    ASSERT_TRUE(waitUntil([&] { return peer0.connections == 2; }));
    EXPECT_EQ(peer0.line(), "Arn.Inicio:");
    EXPECT_EQ(peer0.line(), "Arn.Resp:");
    part_.disconnect(ctx_);
}

// Two tables linked through the real server: values cross in both directions.
TEST_F(ZelpClientLinkTest, MirrorsAVariableOfARealServerBothWays) {
    struct Quiet : ZelpServerObserver {
        void log(std::string_view) override {}
        void reloadRequested() override {}
        void exitRequested() override {}
        void clientCountChanged(int) override {}
    } quiet;
    Script remote;
    ZelpServer server(quiet);
    remote.setAnnouncer(&server);
    ASSERT_TRUE(server.start(ZelpServerConfig{0, 0, {}}));
    server.attachScript(remote);
    remote.setVariable(*remote.variable(216), 30);

    ctx_.settings_.zelpClient0Port = server.listeningPort();
    start();
    // The subscription reply brings the remote's value, the initial value goes the other way.
    ASSERT_TRUE(waitUntil([&] { return value(101) == 30; }));
    auto remoteValue = [&](int n) {
        std::lock_guard lock(remote.variableLock());
        return remote.variable(n)->value;
    };
    ASSERT_TRUE(waitUntil([&] { return remoteValue(215) == 7; }));

    set(101, 31);
    ASSERT_TRUE(waitUntil([&] { return remoteValue(216) == 31; }));
    remote.setVariable(*remote.variable(215), 8);
    ASSERT_TRUE(waitUntil([&] { return value(100) == 8; }));

    part_.disconnect(ctx_);
    server.disconnectAll();
    remote.setAnnouncer(nullptr);
}

}  // namespace
}  // namespace kivo

// The ZELP server on real loopback sockets, with a Script built in the test.
#include "net/zelp_server.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/script.h"
#include "tests/net/net_test_support.h"

namespace kivo {
namespace {

using test::LineClient;
using test::waitUntil;

// Keeps what the server reports so that a test can check it. The lines are guarded by a mutex and
// the counters are atomic, so a test can poll them while the server or a writer thread causes new
// reports.
class RecordingObserver : public ZelpServerObserver {
public:
    void log(std::string_view line) override {
        std::lock_guard lock(mutex_);
        lines_.emplace_back(line);
    }
    void reloadRequested() override { ++reloads; }
    void exitRequested() override { ++exits; }
    void clientCountChanged(int count) override { lastCount = count; }

    // Returns a copy, so the caller can walk through it without holding the mutex.
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // Counts the lines that contain the part, not its occurrences: a line that has it twice adds
    // 1.
    int countLines(std::string_view part) {
        std::lock_guard lock(mutex_);
        int n = 0;
        for (const auto& l : lines_)
            n += l.find(part) != std::string::npos;
        return n;
    }

    std::atomic<int> reloads{0};
    std::atomic<int> exits{0};
    // Starts at -1 so that a reported count of 0 can be told from no report at all.
    std::atomic<int> lastCount{-1};

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Runs a server on a loopback port against a Script of its own. Tests act as the script through
// set() and as remote clients through client(). The derived fixtures replace SetUp to start the
// server with other settings. server_ is declared after the script and the observer, so it is
// destroyed before the objects it uses.
class ZelpServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::qtApp();
        startServer(ZelpServerConfig{0, 0, {}});
    }
    void TearDown() override { stopServer(); }

    // The port is requested as 0, so the system picks a free one and port_ has to be read back
    // after start(). Attaching the script comes last; client lines are not answered until a table
    // is attached.
    void startServer(ZelpServerConfig config) {
        server_ = std::make_unique<ZelpServer>(observer_);
        script_.setAnnouncer(server_.get());
        ASSERT_TRUE(server_->start(config));
        server_->attachScript(script_);
        port_ = server_->listeningPort();
        ASSERT_GT(port_, 0);
    }
    // The connections end first, while the server can still take their subscriptions out of the
    // script. The announcer is then cleared before the server is destroyed, or the script would
    // keep a pointer to a dead object. The early return lets TearDown run after a test that has
    // already stopped the server, or never started one.
    void stopServer() {
        if (!server_) return;
        server_->disconnectAll();
        script_.setAnnouncer(nullptr);
        server_.reset();
    }

    void set(int n, int32_t value) { script_.setVariable(*script_.variable(n), value); }
    int32_t value(int n) {
        std::lock_guard lock(script_.variableLock());
        return script_.variable(n)->value;
    }
    // Reads under the variable lock, because the server changes the subscriber list while the test
    // is looking at it.
    std::size_t subscriberCount(int n) {
        std::lock_guard lock(script_.variableLock());
        return script_.variable(n)->subscribers.size();
    }
    // Uses EXPECT because the fatal ASSERT macros work only in functions that return void.
    std::unique_ptr<LineClient> client() {
        auto c = std::make_unique<LineClient>();
        EXPECT_TRUE(c->connect(port_));
        return c;
    }
    // Subscribes and checks the "Arn.Vivo:" that precedes the reply; returns the reply.
    std::string subscribe(LineClient& c, std::string_view body) {
        c.send("Arn.Inicio:" + std::string(body) + "\r\n");
        EXPECT_EQ(c.line(), "Arn.Vivo:");
        return c.line().value_or("<none>");
    }

    Script script_;
    RecordingObserver observer_;
    std::unique_ptr<ZelpServer> server_;
    int port_ = 0;
};

// Setting 12 to 0 counts as propagating a value, so it appears in the reply, while the untouched
// 41 does not. Being left out does not cancel the subscription: the later change of 41 still
// arrives.
TEST_F(ZelpServerTest, SubscribeRepliesInRequestOrderWithNumbersAsWritten) {
    set(12, 0);
    set(40, 1350);
    auto c = client();
    // 41 has never propagated a value, so it is left out of the reply.
    EXPECT_EQ(subscribe(*c, "12:0040:41:"), "Arn.Resp:12=0:0040=1350:");
    EXPECT_EQ(subscribe(*c, ""), "Arn.Resp:");
    // Later changes carry the plain number.
    set(40, 1360);
    EXPECT_EQ(c->line(), "Arn.Resp:40=1360:");
    set(41, 5);
    EXPECT_EQ(c->line(), "Arn.Resp:41=5:");
}

TEST_F(ZelpServerTest, ARepeatedSubscriptionIsOneSubscriptionAndSameValuesAreSilent) {
    auto twice = client();
    auto once = client();
    // The reply still answers every listed item, repeats included.
    set(5, 0);
    EXPECT_EQ(subscribe(*twice, "5:5:"), "Arn.Resp:5=0:5=0:");
    subscribe(*twice, "5:6:");
    subscribe(*once, "5:6:");
    // The first client has named 5 three times over two requests and still holds one entry; the
    // other entry is the second client's.
    EXPECT_EQ(subscriberCount(5), 2u);
    set(5, 1);
    EXPECT_EQ(twice->line(), "Arn.Resp:5=1:");
    EXPECT_EQ(once->line(), "Arn.Resp:5=1:");

    // The same value again, from the script or from a client, sends nothing: the next line
    // each client sees is the change of 6.
    set(5, 1);
    once->send("Arn.Resp:5=1:\r\n");
    ASSERT_TRUE(waitUntil([&] { return value(5) == 1; }));
    set(6, 9);
    EXPECT_EQ(twice->line(), "Arn.Resp:6=9:");
    EXPECT_EQ(once->line(), "Arn.Resp:6=9:");
}

// A client that repeats one number in every "Arn.Inicio:" it may send, then closes: its
// subscriptions stay one per variable, and its closing is quick, while a second client that
// did the same keeps receiving.
TEST_F(ZelpServerTest, ClientsRepeatingOneSubscriptionStayBoundedAndCloseQuickly) {
    std::string line = "Arn.Inicio:";
    // Fills the line to just under the limit. With a limit of 16384, the 11 bytes of "Arn.Inicio:"
    // and 5457 times "30:" give 16382 bytes, and one more item would pass it.
    while (line.size() + 3 < zelp::kMaxServerLine)
        line += "30:";
    line += "\r\n";
    std::string burst;
    for (int i = 0; i < 40; ++i)
        burst += line;
    auto closing = client();
    auto staying = client();
    for (LineClient* c : {closing.get(), staying.get()})
        c->send(burst);
    // Each request is answered by a probe and a reply. Reading all 40 pairs from both clients
    // shows that every request has been handled before the subscribers are counted.
    for (LineClient* c : {closing.get(), staying.get()})
        for (int i = 0; i < 40; ++i) {
            ASSERT_EQ(c->line(), "Arn.Vivo:");
            ASSERT_TRUE(c->line().has_value());
        }
    EXPECT_EQ(subscriberCount(30), 2u);

    // Every variable subscribed twice over still counts once per client.
    std::string all;
    // Each round splits the whole table into requests of 1000 numbers, which keeps every line
    // below the length limit. Two rounds of ten requests give the 20 answers read below.
    for (int round = 0; round < 2; ++round)
        for (int from = 0; from < kVariableCount; from += 1000) {
            all += "Arn.Inicio:";
            for (int n = from; n < from + 1000; ++n)
                all += std::to_string(n) + ":";
            all += "\r\n";
        }
    closing->send(all);
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(closing->line(), "Arn.Vivo:");
        ASSERT_TRUE(closing->line().has_value());
    }
    EXPECT_EQ(subscriberCount(30), 2u);
    EXPECT_EQ(subscriberCount(9999), 1u);

    // Before, the close removed one entry per "30:" with a search through all of them, with
    // the variable lock held, for many seconds.
    closing->send("Arn.Fin:\r\n");
    // The 2000 ms bound is part of the check, since the clean-up has to be quick. Variable 30
    // keeps the entry of the staying client; 9999 was subscribed only by the closing one.
    ASSERT_TRUE(
        waitUntil([&] { return subscriberCount(30) == 1 && subscriberCount(9999) == 0; }, 2000));
    set(30, 7);
    EXPECT_EQ(staying->line(), "Arn.Resp:30=7:");
}

TEST_F(ZelpServerTest, ClientWritesReachEverySubscriberTheWriterIncluded) {
    auto writer = client();
    auto reader = client();
    subscribe(*writer, "12:");
    subscribe(*reader, "12:5:");
    writer->send("Arn.Resp:12=1:\r\n");
    EXPECT_EQ(writer->line(), "Arn.Resp:12=1:");
    EXPECT_EQ(reader->line(), "Arn.Resp:12=1:");

    set(5, 3);
    EXPECT_EQ(reader->line(), "Arn.Resp:5=3:");
    // "5=:" sets 0, "5:" changes nothing, pairs apply in order.
    writer->send("Arn.Resp:5:5=:12=-2147483648:\r\n");
    EXPECT_EQ(reader->line(), "Arn.Resp:5=0:");
    EXPECT_EQ(reader->line(), "Arn.Resp:12=-2147483648:");
    // The writer never subscribed to 5, so the next line it sees is the one for 12. The reader
    // gets a separate line for each of the two pairs that changed something.
    EXPECT_EQ(writer->line(), "Arn.Resp:12=-2147483648:");
}

TEST_F(ZelpServerTest, LinesSplitOverSegmentsAndSeveralLinesInOneSegment) {
    auto c = client();
    // The pauses make the pieces travel separately. The first line is cut inside its keyword and
    // again between CR and LF. The third piece then completes it and adds two whole lines, one
    // ended by LF alone, and the start of another.
    c->send("Arn.Ini");
    test::pump(50);
    c->send("cio:7:\r");
    test::pump(50);
    c->send("\nArn.Resp:7=3:\r\nArn.Resp:7=4:\nArn.Resp:7=");
    test::pump(50);
    c->send("5:\r\n");
    EXPECT_EQ(c->line(), "Arn.Vivo:");
    EXPECT_EQ(c->line(), "Arn.Resp:");
    EXPECT_EQ(c->line(), "Arn.Resp:7=3:");
    EXPECT_EQ(c->line(), "Arn.Resp:7=4:");
    EXPECT_EQ(c->line(), "Arn.Resp:7=5:");
}

TEST_F(ZelpServerTest, UnrecognisedLinesAreAnsweredWithAProbeAndRequestsSetFlags) {
    auto c = client();
    // Lower case, and the two whole-line keywords with anything after them, are unknown lines.
    for (const char* l : {"arn.vivo:", "Arn.Vivo:x", "Arn.Fin: ", "hello"}) {
        c->send(std::string(l) + "\r\n");
        EXPECT_EQ(c->line(), "Arn.Vivo:") << l;
    }
    // "Arn.Reset:" is accepted with text behind it, unlike the two whole-line keywords above. The
    // server only passes the requests to the observer, so nothing is reloaded or ended here.
    c->send("Arn.Reset:whatever\r\nArn.Down:\r\nArn.Vivo:\r\n");
    ASSERT_TRUE(waitUntil([&] { return observer_.reloads == 1 && observer_.exits == 1; }));
    EXPECT_EQ(c->line(300), std::nullopt);  // no reply to any of them
}

TEST_F(ZelpServerTest, FinIsAnsweredAndTheConnectionCountedDownOnce) {
    auto a = client();
    auto b = client();
    // A connect can succeed on the client's side before the server has counted it, hence the wait.
    ASSERT_TRUE(waitUntil([&] { return observer_.lastCount == 2; }));
    subscribe(*a, "3:3:4:");
    EXPECT_EQ(subscriberCount(3), 1u);
    a->send("Arn.Fin:\r\n");
    EXPECT_EQ(a->line(), "Arn.Fin:");
    EXPECT_TRUE(a->closedByServer());
    ASSERT_TRUE(waitUntil([&] { return observer_.lastCount == 1; }));
    EXPECT_EQ(server_->clientCount(), 1);
    EXPECT_EQ(subscriberCount(3), 0u);
    EXPECT_EQ(subscriberCount(4), 0u);
    // Closing the socket without "Arn.Fin:" must lower the count as well.
    b.reset();
    ASSERT_TRUE(waitUntil([&] { return observer_.lastCount == 0; }));
    EXPECT_EQ(observer_.countLines("ZELP client connected"), 2);
}

TEST_F(ZelpServerTest, MalformedNumbersEndOnlyThatConnection) {
    struct Case {
        const char* line;
        bool vivoFirst;
    };
    // Pairs and subscriptions before the bad item take effect; the connection then closes.
    const Case cases[] = {
        {"Arn.Inicio:1:x:2:", true},
        {"Arn.Inicio:1:10000:", true},
        {"Arn.Inicio:1:-1:", true},
        {"Arn.Inicio:1::", true},
        {"Arn.Resp:1=5:2=99999999999:3=1:", false},
        {"Arn.Resp:1=5:10000=1:3=1:", false},
        {"Arn.Resp:1=5:2=+4:3=1:", false},
    };
    auto bystander = client();
    subscribe(*bystander, "1:");
    // Tracks what the bystander has been told about variable 1. The first "Arn.Resp:" case changes
    // it to 5 and is announced; the later two write 5 again, which sends nothing, so no line may
    // be expected for them.
    int32_t expected1 = 0;
    for (const Case& c : cases) {
        auto bad = client();
        bad->send(std::string(c.line) + "\r\n");
        if (c.vivoFirst) {
            EXPECT_EQ(bad->line(), "Arn.Vivo:") << c.line;
        }
        EXPECT_TRUE(bad->closedByServer()) << c.line;
        // Variable 3 stands behind the bad item in every "Arn.Resp:" case, so a value other than 0
        // would mean that parsing went on after the error.
        EXPECT_EQ(value(3), 0) << c.line;
        if (!c.vivoFirst && expected1 != 5) {
            expected1 = 5;
            EXPECT_EQ(bystander->line(), "Arn.Resp:1=5:");
        }
        // The bad client's own subscription to 1 must go away with its connection, leaving just
        // the bystander's.
        ASSERT_TRUE(waitUntil([&] { return subscriberCount(1) == 1; })) << c.line;
    }
    EXPECT_EQ(value(1), 5);
    set(1, 6);
    EXPECT_EQ(bystander->line(), "Arn.Resp:1=6:");
}

TEST_F(ZelpServerTest, ClientTextInLogLinesIsEscapedAndCut) {
    auto bad = client();
    // The CR in the middle reaches the log text because the framer removes only one directly
    // before the LF. The bad number is 17 bytes plus 16000 nines, 16017 in all; the log shows the
    // first 120 and reports the other 15897 as a count.
    bad->send("Arn.Resp:\x1b[2J\rKIVO stopped" + std::string(16000, '9') + "=1:\r\n");
    EXPECT_TRUE(bad->closedByServer());
    ASSERT_TRUE(waitUntil([&] { return observer_.countLines("is not a variable number") == 1; }));
    for (const std::string& l : observer_.lines()) {
        EXPECT_LT(l.size(), 400u) << l.substr(0, 400);
        for (char c : l)
            EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20) << l.substr(0, 400);
    }
    EXPECT_EQ(observer_.countLines("\"\\x1B[2J\\rKIVO stopped999"), 1);
    EXPECT_EQ(observer_.countLines("... (15897 more bytes)\" in Arn.Resp:"), 1);
}

TEST_F(ZelpServerTest, AnEndlessLineEndsOnlyThatConnection) {
    auto bystander = client();
    subscribe(*bystander, "8:");
    auto endless = client();
    const std::string chunk(4096, 'A');
    // Six chunks of 4096 bytes make 24576 without any line end, more than a line may hold. The
    // loop stops early if the server has already closed the connection.
    for (int i = 0; i < 6 && endless->socket().state() == QAbstractSocket::ConnectedState; ++i) {
        endless->send(chunk);
    }
    EXPECT_TRUE(endless->closedByServer());
    set(8, 1);
    EXPECT_EQ(bystander->line(), "Arn.Resp:8=1:");
}

TEST_F(ZelpServerTest, DisconnectAllBeforeAReloadClosesEveryConnectionAndLinesWaitForTheTable) {
    std::vector<std::unique_ptr<LineClient>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(client());
        subscribe(*clients.back(), "9:9:");
    }
    ASSERT_TRUE(waitUntil([&] { return observer_.lastCount == 3; }));
    // The checks that follow do not wait, so disconnectAll() must have removed the connections and
    // their subscriptions by the time it returns.
    server_->disconnectAll();
    EXPECT_EQ(server_->clientCount(), 0);
    EXPECT_EQ(observer_.lastCount, 0);
    EXPECT_EQ(subscriberCount(9), 0u);
    for (auto& c : clients)
        EXPECT_TRUE(c->closedByServer());

    // A client that comes back while no table is attached waits for the next start.
    auto back = client();
    back->send("Arn.Inicio:9:\r\n");
    EXPECT_EQ(back->line(300), std::nullopt);
    set(9, 4);
    // Attaching the script releases the stored request. Variable 9 was set before that, so the
    // reply already carries 4.
    server_->attachScript(script_);
    EXPECT_EQ(back->line(), "Arn.Vivo:");
    EXPECT_EQ(back->line(), "Arn.Resp:9=4:");
}

TEST_F(ZelpServerTest, ThePortIsTakenOnceAndKeptAcrossStarts) {
    ZelpServerConfig other{0, 0, {}};
    // Picks a port that differs from the current one, so that a move would show. start() still
    // returns true and the server stays where it was.
    other.port = port_ == 65000 ? 65001 : 65000;
    EXPECT_TRUE(server_->start(other));
    EXPECT_EQ(server_->listeningPort(), port_);
}

class ZelpKeepAliveTest : public ZelpServerTest {
protected:
    static constexpr int kTimeout = 150;
    // Does not call the base SetUp, which would start a server without this timeout.
    void SetUp() override {
        test::qtApp();
        startServer(ZelpServerConfig{0, kTimeout, {}});
    }
};

TEST_F(ZelpKeepAliveTest, IdleLinksAreProbedOncePerSilentPeriodAndNeverDropped) {
    auto c = client();
    EXPECT_EQ(c->line(), "Arn.Vivo:");
    // Unanswered: no further probe, and the connection stays.
    EXPECT_EQ(c->line(kTimeout * 5), std::nullopt);
    EXPECT_EQ(c->socket().state(), QAbstractSocket::ConnectedState);
    // Answered: the next silent period brings the next probe.
    c->send("Arn.Vivo:\r\n");
    EXPECT_EQ(c->line(), "Arn.Vivo:");
    // An empty line is a silent period too, but the probe is still outstanding.
    c->send("\r\n");
    EXPECT_EQ(c->line(kTimeout * 3), std::nullopt);
    c->send("Arn.Vivo:\r\n\r\n");
    EXPECT_EQ(c->line(), "Arn.Vivo:");
    // Probes come only as whole lines among notifications.
    subscribe(*c, "2:");
    for (int v = 1; v <= 2000; ++v)
        set(2, v);
    int values = 0;
    // Probes may come between the values and are skipped. Each value must be one above the last,
    // so a lost, repeated or torn line fails. Leaving after the 2000th avoids waiting out one more
    // timeout.
    while (auto l = c->line(kTimeout * 3)) {
        if (*l == "Arn.Vivo:") continue;
        EXPECT_EQ(*l, "Arn.Resp:2=" + std::to_string(values + 1) + ":");
        ++values;
        if (values == 2000) break;
    }
    EXPECT_EQ(values, 2000);
}

class ZelpAllowTest : public ZelpServerTest {
protected:
    // Starts no server, because the test starts two in turn with different lists.
    void SetUp() override { test::qtApp(); }
};

TEST_F(ZelpAllowTest, HostsOutsideTheListAreRefusedAtAcceptWithOneLogLinePerHost) {
    startServer(ZelpServerConfig{0, 0, "10.9.9.9,192.168.0.0/16"});
    for (int i = 0; i < 3; ++i) {
        LineClient c;
        // The connection itself succeeds even for a refused host, since the system completes it
        // before the server can look at the address; the refusal shows as a close.
        ASSERT_TRUE(c.connect(port_));
        EXPECT_TRUE(c.closedByServer());
    }
    EXPECT_EQ(observer_.countLines("ZELP client 127.0.0.1 refused"), 1);
    EXPECT_EQ(server_->clientCount(), 0);
    stopServer();

    startServer(ZelpServerConfig{0, 0, "127.0.0.0/8"});
    auto ok = client();
    EXPECT_EQ(subscribe(*ok, "1:"), "Arn.Resp:");
}

TEST_F(ZelpServerTest, AClientThatStopsReadingIsDroppedAndTheOthersLoseNothing) {
    stopServer();
    ZelpServerConfig config{0, 0, {}};
    config.limits.stallMs = 1000;
    startServer(config);
    auto slow = client();
    subscribe(*slow, "1:");
    // With a one-byte buffer Qt stops taking data from the system, so the system's buffers fill up
    // and the server can no longer send to this client.
    slow->socket().setReadBufferSize(1);  // and never read again
    auto good = client();
    subscribe(*good, "1:");

    constexpr int kWrites = 1'500'000;
    std::atomic<int> received{0};
    std::thread writer([&] {
        // The writer waits while it is over 20000 values ahead. A line has at most 21 bytes here,
        // so the reading client's backlog stays near 420 kB.
        for (int v = 1; v <= kWrites; ++v) {
            // Keep the reading client well below the bound at which changes are conflated.
            while (v - received.load() > 20'000)
                std::this_thread::yield();
            set(1, v);
        }
    });
    int expected = 1;
    bool inOrder = true;
    while (expected <= kWrites) {
        auto l = good->line(10000);
        if (!l) break;
        // Compares the full text with the next number, so a skipped value counts as an error as
        // well as a swapped one.
        inOrder = inOrder && *l == "Arn.Resp:1=" + std::to_string(expected) + ":";
        received.store(expected);
        ++expected;
    }
    writer.join();
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(expected, kWrites + 1);
    EXPECT_TRUE(
        waitUntil([&] { return observer_.countLines("dropped: it read nothing") == 1; }, 30000));
    EXPECT_TRUE(waitUntil([&] { return subscriberCount(1) == 1; }));
}

// A client that reads, only slower than the writers: once it is behind its changes are
// conflated, so it stays connected, sees every variable's values in order (with gaps) and ends
// with every variable's final value.
TEST_F(ZelpServerTest, AReaderSlowerThanTheWritersStaysAndEndsWithEveryFinalValue) {
    stopServer();
    ZelpServerConfig config{0, 0, {}};
    // A low bound makes conflation start early: at about 21 bytes a line, 64 KiB is roughly 3100
    // waiting changes, against 400000 writes.
    config.limits.conflateBytes = 64 * 1024;
    startServer(config);
    constexpr int kVariables = 50;
    constexpr int kWrites = 400'000;
    auto reader = client();
    std::string numbers;
    for (int n = 1; n <= kVariables; ++n)
        numbers += std::to_string(n) + ":";
    subscribe(*reader, numbers);
    reader->socket().setReadBufferSize(4096);

    std::atomic<bool> done{false};
    std::thread writer([&] {
        // The writes go round the variables: 1 goes to variable 2, 49 to variable 50 and 50 to
        // variable 1.
        for (int v = 1; v <= kWrites; ++v)
            set(1 + v % kVariables, v);
        done = true;
    });
    std::map<int, int> last;
    bool inOrder = true;
    int lines = 0;
    // The last value written to variable n, which is the largest v up to kWrites with v % 50 equal
    // to n - 1. For n = 1 this is 400000, and for n = 2 it is 400000 - 399999 % 50 = 399951.
    auto finalValue = [](int n) { return kWrites - (kWrites - (n - 1)) % kVariables; };
    auto complete = [&] {
        if (!done) return false;
        for (int n = 1; n <= kVariables; ++n) {
            if (last[n] != finalValue(n)) return false;
        }
        return true;
    };
    QElapsedTimer clock;
    clock.start();
    // The time limit turns a missing final value into a failed check instead of an endless loop.
    while (!complete() && clock.elapsed() < 120000) {
        auto l = reader->line(200);
        if (!l) continue;
        int n = 0;
        int v = 0;
        ASSERT_EQ(std::sscanf(l->c_str(), "Arn.Resp:%d=%d:", &n, &v), 2) << *l;
        // Values may be skipped but must grow for each variable. One not seen yet counts as 0,
        // below any written value.
        inOrder = inOrder && v > last[n];
        last[n] = v;
        ++lines;
        // A slow reader: a pause now and then.
        if (lines % 500 == 0) QThread::usleep(1000);
    }
    writer.join();
    EXPECT_TRUE(complete()) << "the reader did not get every final value";
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(reader->socket().state(), QAbstractSocket::ConnectedState);
    EXPECT_EQ(observer_.countLines("dropped"), 0);
    // The number of delivered changes depends on timing, so it is printed and not checked.
    std::printf("slow reader: %d of %d changes delivered, every final value received\n", lines,
                kWrites);
}

}  // namespace
}  // namespace kivo

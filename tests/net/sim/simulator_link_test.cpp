// The runtime's simulator link against a real kivo_simserver, with a script built in the test:
// conversions by length, the write-once rule, FSUIPC_INOUT, status texts and recovery.
#include <gtest/gtest.h>

#include <signal.h>

#include <map>

#include "core/hooks.h"
#include "core/script.h"
#include "core/script_builder.h"
#include "net/sim/simulator_link.h"
#include "tests/net/sim/sim_server_process.h"

using namespace kivo;
using namespace kivo::sim;
using namespace kivo::sim::test;

namespace {

struct CollectingLog : LogSink {
    std::vector<std::string> lines;
    void log(std::string_view line) override { lines.emplace_back(line); }
    int count(std::string_view text) const {
        int n = 0;
        for (const auto& l : lines)
            n += l == text;
        return n;
    }
};

// Counts the exchanges and connections of the real socket transport.
class CountingTransport : public SimTransport {
public:
    CountingTransport(std::unique_ptr<SimTransport> inner, int& count, int& connects)
        : inner_(std::move(inner)), count_(count), connects_(connects) {}
    bool connect() override {
        ++connects_;
        return inner_->connect();
    }
    bool isRemote() const override { return inner_->isRemote(); }
    void close() override { inner_->close(); }
    Status exchange(std::span<const std::uint8_t> request, std::vector<std::uint8_t>& reply,
                    std::chrono::milliseconds timeout) override {
        ++count_;
        return inner_->exchange(request, reply, timeout);
    }

private:
    std::unique_ptr<SimTransport> inner_;
    int& count_;
    int& connects_;
};

VariableRecord simVariable(int number, LinkKind kind, const char* offset, int length,
                           const char* type = "", int decimals = 0) {
    VariableRecord r;
    r.number = number;
    r.linkKind = static_cast<int32_t>(kind);
    r.offsetText = offset;
    r.length = length;
    r.typeText = type;
    r.digitCount = decimals;
    return r;
}

class SimulatorLinkTest : public ::testing::Test {
protected:
    SimulatorLinkTest()
        : server(folder.path() + "/s.sock"),
          link(
              [this](const SimEndpoint& e) {
                  return std::make_unique<CountingTransport>(makeSocketTransport(e), exchanges,
                                                             connects);
              },
              [](std::chrono::milliseconds) {}, [this] { return clock; }) {
        ScriptBuilder b(script);
        b.variable(simVariable(1, LinkKind::FsuipcIn, "$0100", 1, "1"));
        b.variable(simVariable(2, LinkKind::FsuipcIn, "$0101", 1));
        b.variable(simVariable(3, LinkKind::FsuipcIn, "$0102", 2, "1"));
        b.variable(simVariable(4, LinkKind::FsuipcIn, "$0104", 2));
        b.variable(simVariable(5, LinkKind::FsuipcIn, "$0108", 4));
        b.variable(simVariable(6, LinkKind::FsuipcIn, "$0110", 8, "", 2));
        b.variable(simVariable(7, LinkKind::FsuipcIn, "$0118", 8, "", 2));
        b.variable(simVariable(10, LinkKind::FsuipcOut, "$0200", 1));
        b.variable(simVariable(11, LinkKind::FsuipcOut, "$0202", 2));
        b.variable(simVariable(12, LinkKind::FsuipcOut, "$0204", 4));
        b.variable(simVariable(13, LinkKind::FsuipcOut, "$0208", 8, "", 2));
        b.variable(simVariable(20, LinkKind::FsuipcInout, "$0300", 4));
        // Every change of 21 read from the simulator counts itself in 30.
        Tnodo* counted = b.variable(simVariable(21, LinkKind::FsuipcIn, "768", 2));
        b.variable(30);
        b.assign(counted, Var(30), Var(30), AssignOp::Add, Const(1));
        b.variable(simVariable(40, LinkKind::FsuipcOut, "$0400", 3));
        b.variable(simVariable(41, LinkKind::FsuipcIn, "$FFFF", 2));

        EXPECT_TRUE(server.start());
        link.setOutputs(&log, [this](std::string_view key, std::string_view text) {
            status[std::string(key)] = std::string(text);
        });
        OffsetClientOptions o;
        o.endpoint.path = server.socketPath();
        o.retryPause = std::chrono::milliseconds(1);
        link.configure(o, false);
        link.bind(script);
    }

    // The link hands its exchanges to its worker thread; each step here waits for the outcome
    // and applies it, as the runtime's main loop does when the worker reports.
    void connect() {
        link.connect();
        ASSERT_TRUE(link.settle());
    }
    void refresh() {
        link.refresh();
        ASSERT_TRUE(link.settle());
    }
    void retry() {
        link.retry();
        ASSERT_TRUE(link.settle());
    }

    int32_t value(int n) { return script.variable(n)->value; }
    void set(int n, int32_t v) { script.setVariable(*script.variable(n), v); }
    std::string get(const std::string& offsetArg) {
        std::string out;
        EXPECT_EQ(server.command({"--get", offsetArg}, &out), 0);
        if (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }
    void simSet(const std::vector<std::string>& assignments) {
        std::vector<std::string> args;
        for (const auto& s : assignments) {
            args.push_back("--set");
            args.push_back(s);
        }
        ASSERT_EQ(server.command(args), 0);
    }

    TempFolder folder;
    SimServerProcess server;
    int exchanges = 0;
    int connects = 0;
    // The clock of the pauses between Connect attempts: it moves only when a test moves it.
    std::chrono::steady_clock::time_point clock{};
    SimulatorLink link;
    Script script;
    CollectingLog log;
    std::map<std::string, std::string> status;
};

TEST_F(SimulatorLinkTest, UnsupportedDeclarationsAreLeftOutWithALogLine) {
    EXPECT_EQ(link.writes().size(), 5u);  // 10 to 13 and 20
    EXPECT_EQ(link.reads().size(), 9u);   // 1 to 7, 20, 21
    EXPECT_EQ(log.count("FSUIPC: variable 40 not linked: length 3 is not 1, 2, 4 or 8"), 1);
    EXPECT_EQ(log.count("FSUIPC: variable 41 not linked: offset $FFFF with length 2 reaches "
                        "beyond $FFFF"),
              1);
    EXPECT_EQ(status["fsuipc.status"], "Active - Not connected");
}

TEST_F(SimulatorLinkTest, ConnectShowsStatusVersionAndSimulator) {
    connect();
    EXPECT_TRUE(link.isOpen());
    EXPECT_FALSE(link.retryWanted());
    EXPECT_EQ(status["fsuipc.status"], "Ok");
    EXPECT_EQ(status["fsuipc.version"], "2.000");
    EXPECT_EQ(status["fsuipc.simulator"], "Any");
}

TEST_F(SimulatorLinkTest, ReadsFollowTheOffsetsWithEveryConversion) {
    simSet({"0x0100:1=0xFF", "0x0101:1=0xFF", "0x0102:2=0xFFFF", "0x0104:2=0xFFFF",
            "0x0108:4=-123456", "0x0110:8=0.125", "0x0118:8=0.375", "0x0300:4=77"});
    refresh();  // not open yet: connects
    ASSERT_TRUE(link.isOpen());
    refresh();
    EXPECT_EQ(value(1), -1);
    EXPECT_EQ(value(2), 255);
    EXPECT_EQ(value(3), -1);
    EXPECT_EQ(value(4), 65535);
    EXPECT_EQ(value(5), -123456);
    EXPECT_EQ(value(6), 12);
    EXPECT_EQ(value(7), 38);
    EXPECT_EQ(value(20), 77);
    // A value read from the simulator is not marked for writing back.
    EXPECT_EQ(script.variable(20)->writePending, 0);
}

TEST_F(SimulatorLinkTest, PendingValuesAreWrittenOnceWithTheLastValue) {
    connect();
    set(10, -1);
    set(11, 0x12345);
    set(12, 5);
    set(12, 6);
    set(12, 1234567);
    set(13, 1234);
    exchanges = 0;
    refresh();
    EXPECT_EQ(exchanges, 4 + 1);  // one per pending variable, one for all reads
    EXPECT_EQ(get("0x0200:1"), "255");
    EXPECT_EQ(get("0x0202:2"), "9029");  // low 16 bits of 0x12345
    EXPECT_EQ(get("0x0204:4"), "1234567");
    EXPECT_EQ(get("0x0208:8"), "12.34");

    // Nothing pending: the next tick only reads, and what the simulator changed meanwhile stays.
    simSet({"0x0204:4=9"});
    exchanges = 0;
    refresh();
    EXPECT_EQ(exchanges, 1);
    EXPECT_EQ(get("0x0204:4"), "9");
}

TEST_F(SimulatorLinkTest, InoutIsWrittenThenReadBackWithoutChangeProcessing) {
    connect();
    set(20, 5);
    refresh();
    EXPECT_EQ(get("0x0300:4"), "5");
    EXPECT_EQ(value(20), 5);
    EXPECT_EQ(script.variable(20)->writePending, 0);

    simSet({"0x0300:4=9"});
    refresh();
    EXPECT_EQ(value(20), 9);
    EXPECT_EQ(script.variable(20)->writePending, 0);
    // Not written back: the simulator's next change is read as it is.
    simSet({"0x0300:4=11"});
    exchanges = 0;
    refresh();
    EXPECT_EQ(exchanges, 1);
    EXPECT_EQ(value(20), 11);
}

TEST_F(SimulatorLinkTest, AReadValueThatDoesNotChangeRunsNoCommands) {
    connect();
    simSet({"0x0300:2=4"});
    refresh();
    EXPECT_EQ(value(21), 4);
    EXPECT_EQ(value(30), 1);
    refresh();
    refresh();
    EXPECT_EQ(value(30), 1);
    simSet({"0x0300:2=5"});
    refresh();
    EXPECT_EQ(value(30), 2);
}

TEST_F(SimulatorLinkTest, ServerStoppedShowsTheFailureOnceAndTheLinkRecovers) {
    connect();
    ASSERT_TRUE(link.isOpen());
    EXPECT_TRUE(server.stop()) << "the server did not end within 20 s of SIGTERM";
    // Pending while the server is away: the first write tries ten times, the others are not
    // sent after it (each would try ten times again); all of them stay pending for the
    // server's return.
    set(10, 1);
    set(12, 42);
    set(13, 7);
    exchanges = 0;
    refresh();
    EXPECT_EQ(exchanges, 10);
    for (int n : {10, 12, 13})
        EXPECT_EQ(script.variable(n)->writePending, 1) << n;
    EXPECT_FALSE(link.isOpen());
    EXPECT_TRUE(link.retryWanted());
    EXPECT_EQ(status["fsuipc.status"], "Cannot link to FSUIPC or WideClient");
    EXPECT_EQ(status["fsuipc.version"], "");
    EXPECT_EQ(status["fsuipc.simulator"], "");
    // While the server stays away it is asked again only once each pause is over, and each
    // pause is longer than the one before, up to the longest.
    EXPECT_EQ(link.failedConnects(), 1);
    for (int failures = 1; failures < 7; ++failures) {
        connects = 0;
        refresh();
        retry();
        EXPECT_EQ(connects, 0) << "asked again within pause " << failures;
        clock += nominalReconnectPause(failures - 1);
        refresh();
        retry();
        EXPECT_EQ(connects, 1) << "not asked once pause " << failures << " was over";
        EXPECT_EQ(link.failedConnects(), failures + 1);
    }
    EXPECT_EQ(log.count("FSUIPC status : Cannot link to FSUIPC or WideClient"), 1);

    ASSERT_TRUE(server.start());
    clock += kLongestReconnectPause;
    retry();
    EXPECT_TRUE(link.isOpen());
    EXPECT_EQ(status["fsuipc.status"], "Ok");
    EXPECT_EQ(link.failedConnects(), 0);
    EXPECT_EQ(log.count("FSUIPC status : Ok"), 2);  // the first open and the recovery
    simSet({"0x0108:4=31"});
    set(12, 43);  // a newer value than the one that did not get through
    refresh();
    EXPECT_EQ(value(5), 31);
    EXPECT_EQ(get("0x0200:1"), "1");
    EXPECT_EQ(get("0x0204:4"), "43");
    EXPECT_EQ(get("0x0208:8"), "0.07");
}

TEST_F(SimulatorLinkTest, AHungServerNeverHoldsTheCallerAndGetsTheValuesOnceItAnswers) {
    connect();
    ASSERT_TRUE(link.isOpen());
    ::kill(server.pid(), SIGSTOP);
    set(12, 2);
    link.refresh();  // hands the write to the worker and returns at once
    EXPECT_TRUE(link.busy());
    set(12, 3);
    link.refresh();  // the worker still waits: this poll hands over nothing
    EXPECT_TRUE(link.busy());
    EXPECT_EQ(script.variable(12)->writePending, 1);
    EXPECT_TRUE(link.isOpen());

    ::kill(server.pid(), SIGCONT);
    ASSERT_TRUE(link.settle());
    EXPECT_TRUE(link.isOpen());
    EXPECT_EQ(get("0x0204:4"), "2");
    refresh();
    EXPECT_EQ(get("0x0204:4"), "3");

    // Closing while an exchange waits on a stopped server aborts it instead of waiting out its
    // ten tries of two seconds.
    ::kill(server.pid(), SIGSTOP);
    set(12, 4);
    link.refresh();
    EXPECT_TRUE(link.busy());
    link.close();
    EXPECT_TRUE(link.settle(std::chrono::seconds(5)));
    EXPECT_FALSE(link.isOpen());
    ::kill(server.pid(), SIGCONT);
}

TEST_F(SimulatorLinkTest, DisabledLinkAttemptsNothing) {
    OffsetClientOptions o;
    o.endpoint.path = server.socketPath();
    link.configure(o, true);
    set(12, 8);
    exchanges = 0;
    connect();
    refresh();
    retry();
    EXPECT_EQ(exchanges, 0);
    EXPECT_FALSE(link.isOpen());
    EXPECT_EQ(status["fsuipc.status"], "Disabled");
}

}  // namespace

// The propagation trace inside the core: what a traced propagation records (the tree of changes
// and commands, dropped and faulted stores), that a full ring loses records instead of waiting,
// that concurrent propagations arrive whole and in order with their times, the selection of
// variables, and the JSON form.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/script.h"
#include "core/script_builder.h"
#include "core/trace.h"
#include "core/trace_format.h"

namespace kivo {
namespace {

// What reached it, readable and as JSON, without the times (which differ from run to run). The
// times are cut by hand, not by a regular expression: a full ring's worth passes through here.
class CollectingSink : public TraceSink {
public:
    void write(std::span<const TraceEvent> events) override {
        for (const TraceEvent& e : events) {
            std::string line = traceLine(e);
            const std::size_t us = line.find(" us  ");
            EXPECT_TRUE(line.starts_with("trace ") && us != std::string::npos) << line;
            lines.push_back(line.substr(us + 5));
            std::string json = traceJson(e);
            if (const std::size_t t = json.find("\"t_us\":"); t != std::string::npos) {
                const std::size_t digits = t + 7;
                const std::size_t end = json.find_first_not_of("0123456789", digits);
                EXPECT_GT(end, digits) << json;
                json.replace(digits, end - digits, "T");
            }
            this->json.push_back(std::move(json));
            kinds.push_back(e.record->kind);
        }
    }
    std::vector<std::string> lines;
    std::vector<std::string> json;
    std::vector<TraceRecord::Kind> kinds;
};

class TraceTest : public ::testing::Test {
protected:
    void SetUp() override {
        trace.addSink(&sink);
        script.setTrace(&trace);
    }
    void TearDown() override { trace.removeSink(&sink); }
    std::vector<std::string> lines() {
        trace.flush();
        return sink.lines;
    }

    Script script;
    ScriptBuilder build{script};
    Trace trace;
    CollectingSink sink;
};

TEST_F(TraceTest, NestedChangesSitUnderTheCommandsThatMadeThem) {
    // V1: IF V1 = 1 { CALL V3 } ELSE { V2 = 5 }; V3 (subroutine): V4 = V3 + 7, TOGGLE V5 bit 0.
    Tnodo* v1 = build.variable(1);
    Tnodo* ifNode = build.ifBlock(v1, Var(1), ConditionOp::Equal, Const(1));
    Tnodo* call = build.call(ifNode, 3);
    Tnodo* elseNode = build.elseBlock(v1);
    build.assign(elseNode, Var(2), Const(5));
    build.variable(2);
    Tnodo* v3 = build.variable(3, LinkKind::Subrutine);
    Tnodo* add = build.assign(v3, Var(4), Var(3), AssignOp::Add, Const(7));
    Tnodo* toggle = build.function(v3, FunctionCode::Toggle, Var(5), Const(0));
    build.variable(4);
    build.variable(5);
    std::vector<std::string> names(kVariableCount);
    names[1] = "SWITCH";
    names[4] = "LAMP";
    trace.setVariableNames(names);

    script.toggleDelayTicks = 1;
    script.setVariable(*script.variable(1), 1, ChangeSource::zelpClient("127.0.0.1:5000"));
    script.scriptStarted = true;
    script.tickTimedWork();  // the pulse ends: V5 bit 0 cleared

    const auto id = [](const Tnodo* n) { return std::to_string(n->nodeId); };
    const std::vector<std::string> expected = {
        "V0001 SWITCH 0 -> 1  from ZELP client 127.0.0.1:5000",
        "  node " + id(ifNode) + ": IF, block runs",
        "  node " + id(call) + ": CALL",
        "    V0003 0 -> 0  by node " + id(call) + " of V0001",
        "      node " + id(add) + ": assignment",
        "        V0004 LAMP 0 -> 7  by node " + id(add) + " of V0003",
        "      node " + id(toggle) + ": TOGGLE",
        "        V0005 0 -> 1  by node " + id(toggle) + " of V0003",
        "  node " + id(elseNode) + ": ELSE, block skipped",
        "V0005 1 -> 0  by the end of a TOGGLE pulse, bit 0 (node " + id(toggle) + " of V0003)",
    };
    EXPECT_EQ(lines(), expected);
    EXPECT_EQ(
        sink.json[0],
        "{\"seq\":0,\"t_us\":T,\"depth\":0,\"type\":\"change\",\"var\":1,\"name\":\"SWITCH\","
        "\"old\":0,\"new\":1,\"source\":{\"kind\":\"zelp_client\",\"peer\":\"127.0.0.1:5000\"}}");
    EXPECT_EQ(
        sink.json[1],
        "{\"seq\":1,\"t_us\":T,\"depth\":1,\"type\":\"command\",\"var\":1,\"name\":\"SWITCH\","
        "\"node\":" +
            id(ifNode) + ",\"command\":\"IF\",\"block_runs\":true}");
    EXPECT_EQ(sink.json.back(),
              "{\"seq\":9,\"t_us\":T,\"depth\":0,\"type\":\"change\",\"var\":5,\"name\":\"\","
              "\"old\":1,\"new\":0,\"source\":{\"kind\":\"pulse\",\"var\":3,\"node\":" +
                  id(toggle) + ",\"bit\":0}}");
}

TEST_F(TraceTest, RunawayStoresAndFaultsAreMarked) {
    // V1 and V2 keep changing each other: the store that would nest too deep is dropped.
    Tnodo* v1 = build.variable(1);
    build.assign(v1, Var(2), Var(1), AssignOp::Add, Const(1));
    Tnodo* v2 = build.variable(2);
    build.assign(v2, Var(1), Var(2), AssignOp::Add, Const(1));
    // V3's command divides by 0 with DIV: a fault, V4 keeps its value.
    Tnodo* v3 = build.variable(3);
    Tnodo* div = build.function(v3, FunctionCode::Div, Var(4), Var(3), Const(0));
    build.variable(4);

    script.setVariable(*script.variable(1), 1);
    script.setVariable(*script.variable(3), 9);
    lines();
    ASSERT_FALSE(sink.kinds.empty());
    std::size_t dropped = 0;
    for (std::size_t i = 0; i < sink.kinds.size(); ++i) {
        if (sink.kinds[i] != TraceRecord::Kind::Dropped) continue;
        ++dropped;
        EXPECT_NE(sink.lines[i].find("DROPPED: changes nested deeper than 256 levels"),
                  std::string::npos)
            << sink.lines[i];
        EXPECT_EQ(sink.lines[i].find_first_not_of(' '), 4u * kMaxPropagationDepth);
    }
    EXPECT_EQ(dropped, 1u);
    EXPECT_EQ(sink.lines.back(), "    node " + std::to_string(div->nodeId) +
                                     ": FAULT, the destination keeps its value (the log says why)");
    EXPECT_EQ(sink.lines[sink.lines.size() - 3], "V0003 0 -> 9  from outside");
    EXPECT_EQ(script.variable(4)->value, 0);
}

TEST(Trace, AFullRingLosesRecordsAndNeverWaits) {
    Script script;
    ScriptBuilder build(script);
    build.variable(1);
    Trace trace;  // no sink yet: nothing drains the ring
    script.setTrace(&trace);
    const int changes = static_cast<int>(Trace::kRingCapacity) + 100;
    for (int i = 1; i <= changes; ++i)
        script.setVariable(*script.variable(1), i);

    CollectingSink sink;
    trace.addSink(&sink);
    trace.flush();
    trace.removeSink(&sink);
    ASSERT_EQ(sink.kinds.size(), Trace::kRingCapacity + 1);
    EXPECT_EQ(sink.lines[0], "V0001 0 -> 1  from outside");
    EXPECT_EQ(sink.kinds.back(), TraceRecord::Kind::Lost);
    EXPECT_EQ(sink.json.back(), "{\"type\":\"lost\",\"count\":100}");
    EXPECT_EQ(trace.lostRecords(), 100u);

    // Drained, the ring takes records again, and they follow the ones kept, in order.
    script.setVariable(*script.variable(1), -1);
    trace.addSink(&sink);
    trace.flush();
    trace.removeSink(&sink);
    EXPECT_EQ(sink.lines.back(), "V0001 " + std::to_string(changes) + " -> -1  from outside");
}

// Keeps the records themselves (the writer's copies live only for the call).
class RecordSink : public TraceSink {
public:
    void write(std::span<const TraceEvent> events) override {
        for (const TraceEvent& e : events)
            records.push_back(*e.record);
    }
    std::vector<TraceRecord> records;
};

// The changes in the order they were made: announced under the variable lock, as they happen.
class OrderAnnouncer : public Announcer {
public:
    void announce(const TVariable& v, int32_t value) override {
        made.emplace_back(v.number, value);
    }
    std::vector<std::pair<std::int32_t, std::int32_t>> made;
};

// Two threads propagate at once (each under the variable lock, as the tick and network threads
// do) while a third keeps draining, so that drains fall in the middle of propagations: every
// record arrives once, numbered without a gap, each propagation whole, the changes in the order
// they were made across both threads' rings, and the times never decreasing.
TEST(Trace, ConcurrentBurstsArriveWholeAndInOrder) {
    Script script;
    ScriptBuilder build(script);
    Tnodo* v1 = build.variable(1);
    build.assign(v1, Var(3), Var(1), AssignOp::Add, Const(1));
    Tnodo* v2 = build.variable(2);
    build.assign(v2, Var(4), Var(2), AssignOp::Add, Const(1));
    build.variable(3);
    build.variable(4);
    OrderAnnouncer order;
    script.setAnnouncer(&order);
    Trace trace;
    RecordSink sink;
    trace.addSink(&sink);
    script.setTrace(&trace);

    constexpr int kChanges = 20000;  // three records each, well within a ring
    std::atomic<bool> done = false;
    std::thread drainer([&] {
        while (!done)
            trace.flush();
    });
    const auto changes = [&](int number) {
        return [&script, number] {
            for (int i = 1; i <= kChanges; ++i)
                script.setVariable(*script.variable(number), i);
        };
    };
    std::thread a(changes(1));
    std::thread b(changes(2));
    a.join();
    b.join();
    done = true;
    drainer.join();
    trace.flush();
    trace.removeSink(&sink);

    EXPECT_EQ(trace.lostRecords(), 0u);
    ASSERT_EQ(sink.records.size(), std::size_t{3} * 2 * kChanges);
    ASSERT_EQ(order.made.size(), std::size_t{2} * 2 * kChanges);
    for (std::size_t i = 0; i < sink.records.size(); i += 3) {
        const TraceRecord* r = &sink.records[i];
        const auto& madeFirst = order.made[i / 3 * 2];       // the outside change
        const auto& madeSecond = order.made[i / 3 * 2 + 1];  // the one its command made
        ASSERT_EQ(r[0].kind, TraceRecord::Kind::Change) << i;
        ASSERT_EQ(r[0].depth, 0) << i;
        ASSERT_EQ(std::pair(r[0].variable, r[0].newValue), madeFirst) << i;
        ASSERT_EQ(r[1].kind, TraceRecord::Kind::Command) << i;
        ASSERT_EQ(r[1].variable, r[0].variable) << i;
        ASSERT_EQ(r[2].depth, 1) << i;
        ASSERT_EQ(std::pair(r[2].variable, r[2].newValue), madeSecond) << i;
    }
    for (std::size_t i = 0; i < sink.records.size(); ++i) {
        ASSERT_EQ(sink.records[i].sequence, i);
        if (i > 0) {
            ASSERT_GE(sink.records[i].timeUs, sink.records[i - 1].timeUs) << i;
        }
    }
}

// The time of a record is when it was made, in microseconds since the Trace was made, on the
// steady clock: each change falls between the clock's readings around it.
TEST(Trace, TimesAreMicrosecondsOfTheSteadyClockSinceTheTraceWasMade) {
    Script script;
    ScriptBuilder build(script);
    build.variable(1);
    using Clock = std::chrono::steady_clock;
    const auto beforeTrace = Clock::now();
    Trace trace;
    const auto afterTrace = Clock::now();
    RecordSink sink;
    trace.addSink(&sink);
    script.setTrace(&trace);
    const auto us = [](Clock::duration d) {
        return std::chrono::duration_cast<std::chrono::microseconds>(d).count();
    };
    std::vector<std::pair<long long, long long>> bounds;  // earliest, latest possible
    for (int i = 1; i <= 3; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        const auto before = Clock::now();
        script.setVariable(*script.variable(1), i);
        const auto after = Clock::now();
        bounds.emplace_back(us(before - afterTrace), us(after - beforeTrace));
        if (i == 2) trace.flush();  // converted in two drains
    }
    trace.flush();
    trace.removeSink(&sink);
    ASSERT_EQ(sink.records.size(), bounds.size());
    for (std::size_t i = 0; i < bounds.size(); ++i) {
        const auto t = static_cast<long long>(sink.records[i].timeUs);
        // One microsecond either way: the conversion's rounding and its clock pairs' spread.
        EXPECT_GE(t, bounds[i].first - 1) << i;
        EXPECT_LE(t, bounds[i].second + 1) << i;
    }
}

// An output that refuses a batch (its reader is behind) costs that batch's records, never a
// wait: the count goes out as a lost record before the next batch the output takes, or at
// finish().
TEST(StreamTraceSink, RefusedBatchesAreCountedBeforeTheNextOneTaken) {
    Script script;
    ScriptBuilder build(script);
    build.variable(1);
    Trace trace;
    script.setTrace(&trace);
    std::vector<std::string> taken;  // read after flush(), which waits for the writer thread
    std::atomic<bool> refuse = true;
    StreamTraceSink sink(
        [&](std::string_view lines) {
            if (refuse) return false;
            taken.emplace_back(lines);
            return true;
        },
        StreamTraceSink::Format::Json);
    trace.addSink(&sink);
    for (int i = 1; i <= 3; ++i)
        script.setVariable(*script.variable(1), i);
    trace.flush();
    EXPECT_EQ(sink.refused(), 3u);
    EXPECT_TRUE(taken.empty());

    refuse = false;
    script.setVariable(*script.variable(1), 4);
    trace.flush();
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_TRUE(taken[0].starts_with("{\"type\":\"lost\",\"count\":3}\n{\"seq\":3,")) << taken[0];
    EXPECT_TRUE(taken[0].ends_with("}\n")) << taken[0];

    refuse = true;
    script.setVariable(*script.variable(1), 5);
    trace.flush();
    refuse = false;
    sink.finish();
    trace.removeSink(&sink);
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[1], "{\"type\":\"lost\",\"count\":1}\n");
}

TEST(Trace, NothingIsRecordedWithoutATrace) {
    Script script;
    ScriptBuilder build(script);
    Tnodo* v1 = build.variable(1);
    build.assign(v1, Var(2), Var(1));
    build.variable(2);
    Trace trace;
    CollectingSink sink;
    trace.addSink(&sink);
    script.setVariable(*script.variable(1), 4);
    script.setTrace(&trace);
    script.setVariable(*script.variable(1), 5);
    script.setTrace(nullptr);
    script.setVariable(*script.variable(1), 6);
    trace.flush();
    trace.removeSink(&sink);
    EXPECT_EQ(sink.lines.size(), 3u);  // the change of V1 to 5, its command, V2's change
    EXPECT_EQ(script.variable(2)->value, 6);
}

TEST(TraceFilter, NumbersRangesAndNames) {
    const auto filter = TraceFilter::parse(" 1, 5-9 ,beacon,Flashes");
    ASSERT_TRUE(filter);
    struct Case {
        int number;
        const char* name;
        bool shown;
    };
    const Case cases[] = {{1, "", true},       {4, "", false},       {5, "", true},
                          {9, "X", true},      {10, "", false},      {3, "BEACON", true},
                          {3, "beacon", true}, {4, "FLASHES", true}, {4, "BEACONS", false}};
    for (const Case& c : cases) {
        EXPECT_EQ(filter->matches(c.number, c.name), c.shown) << c.number << " " << c.name;
    }
    EXPECT_TRUE(TraceFilter::parse("")->showsAll());
    for (const char* bad : {"5-", "9-5", "10000", "1;2", "7x", "-3"}) {
        std::string error;
        EXPECT_FALSE(TraceFilter::parse(bad, &error)) << bad;
        EXPECT_NE(error.find("is no variable number"), std::string::npos) << error;
    }
}

}  // namespace
}  // namespace kivo

// set-variable and store-and-announce: which steps run for which change, the runaway guard and
// the variable lock.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/trace.h"
#include "tests/core/script_fixture.h"

namespace kivo::testing {
namespace {

using Propagation = ScriptFixture;

// Variable n gets one command that counts its runs in variable counter.
Tnodo* countingVariable(ScriptBuilder& build, int n, int counter, LinkKind kind = LinkKind::None) {
    Tnodo* node = build.variable(n, kind);
    build.assign(node, Var(counter), Var(counter), AssignOp::Add, Const(1));
    return node;
}

TEST_F(Propagation, RepeatedValueOfANormalVariableOnlyStoresIt) {
    countingVariable(build, 1, 100);
    set(1, 5);
    EXPECT_EQ(value(100), 1);
    EXPECT_EQ(var(1).writePending, 1);
    EXPECT_EQ(var(1).valueToWrite, 5);
    EXPECT_EQ(announcer.of(1), std::vector<int32_t>{5});

    var(1).writePending = 0;
    set(1, 5);
    EXPECT_EQ(value(100), 1) << "commands ran again";
    EXPECT_EQ(var(1).writePending, 0) << "write flag set again";
    EXPECT_EQ(announcer.of(1), std::vector<int32_t>{5});
}

TEST_F(Propagation, SubroutineRunsAgainOnTheSameValueButAnnouncesOnlyChanges) {
    countingVariable(build, 1, 100, LinkKind::Subrutine);
    set(1, 5);
    set(1, 5);
    EXPECT_EQ(value(100), 2);
    EXPECT_EQ(announcer.of(1), std::vector<int32_t>{5});
}

TEST_F(Propagation, NeverPropagatedMarkDecidesTheFirstStore) {
    countingVariable(build, 1, 100);
    countingVariable(build, 2, 101);
    set(1, 0);
    set(2, kNeverPropagated);
    EXPECT_EQ(value(100), 1) << "the first store of 0 must propagate";
    EXPECT_EQ(value(101), 0) << "storing the mark into a fresh variable must not";
    EXPECT_EQ(value(2), kNeverPropagated);
}

TEST_F(Propagation, SelfStoreNestsBeforeTheRestOfTheRunContinues) {
    // IF V1 < 3: V1 = V1 + 1.  Then V2 = V2 * 10 + V1: the innermost run appends first.
    Tnodo* v = build.variable(1);
    Tnodo* block = build.ifBlock(v, Var(1), ConditionOp::Less, Const(3));
    build.assign(block, Var(1), Var(1), AssignOp::Add, Const(1));
    build.assign(v, Lreg(0), Var(2), AssignOp::Mul, Const(10));
    build.assign(v, Var(2), Lreg(0), AssignOp::Add, Var(1));
    set(1, 1);
    EXPECT_EQ(value(1), 3);
    EXPECT_EQ(value(2), 333);

    // Storing a variable's own current value into it changes nothing and does not loop.
    Tnodo* w = build.variable(4);
    build.assign(w, Var(100), Var(100), AssignOp::Add, Const(1));
    build.assign(w, Var(4), Var(4));
    set(4, 7);
    EXPECT_EQ(value(100), 1);
}

TEST_F(Propagation, SimulatorReadsAreNotMarkedForWritingBack) {
    build.variable(1, LinkKind::FsuipcInout);
    Tnodo* trigger = build.variable(2);
    build.assign(trigger, Var(1), Const(6));

    script.setVariable(var(1), 5, false, true);
    EXPECT_EQ(var(1).writePending, 0);
    EXPECT_EQ(var(1).valueToWrite, 0);
    EXPECT_EQ(announcer.announced.size(), 1u) << "a simulator read is still announced";

    set(2, 1);
    EXPECT_EQ(var(1).writePending, 1);
    EXPECT_EQ(var(1).valueToWrite, 6);
}

TEST_F(Propagation, ChangeFromAZelpLinkIsNotSentBackButAnnounced) {
    VariableRecord rec;
    rec.number = 1;
    rec.linkKind = static_cast<int32_t>(LinkKind::Zelp);
    rec.offsetText = "0042";
    build.variable(rec);
    rec.number = 2;
    rec.device = 3;  // any device other than 0 selects client link #1
    rec.offsetText = "7";
    build.variable(rec);

    script.setVariable(var(1), 5, true);
    EXPECT_TRUE(links.calls.empty());
    EXPECT_EQ(announcer.announced.size(), 1u);

    set(1, 6);
    set(2, 9);
    EXPECT_EQ(links.calls, (std::vector<std::string>{"zelp 0 42=6", "zelp 1 7=9"}));
}

TEST_F(Propagation, EncoderBackAtZeroIsAnnouncedButRunsNothing) {
    VariableRecord rec;
    rec.number = 1;
    rec.linkKind = static_cast<int32_t>(LinkKind::ZelcardEncoder);
    Tnodo* v = build.variable(rec);
    build.assign(v, Var(100), Var(100), AssignOp::Add, Const(1));
    set(1, 3);
    set(1, 0);
    EXPECT_EQ(value(100), 1);
    EXPECT_EQ(value(1), 0);
    EXPECT_EQ(announcer.announced.back(), std::make_pair(1, 0));
}

TEST_F(Propagation, UndefinedVariableKeepsAndAnnouncesItsValue) {
    set(500, 9);
    EXPECT_EQ(value(500), 9);
    EXPECT_EQ(announcer.announced.size(), 1u);
}

TEST_F(Propagation, StoreAndAnnounceNeitherMarksNorRuns) {
    countingVariable(build, 1, 100);
    script.storeAndAnnounce(var(1), 4);
    script.storeAndAnnounce(var(1), 4);
    EXPECT_EQ(value(1), 4);
    EXPECT_EQ(var(1).lastPropagated, 4);
    EXPECT_EQ(var(1).writePending, 0);
    EXPECT_EQ(value(100), 0);
    EXPECT_EQ(announcer.of(1), std::vector<int32_t>{4});
}

TEST_F(Propagation, RunawaySelfIncrementStopsAtTheDepthLimitAndLogsOnce) {
    // A normal variable that keeps storing a new value into itself.
    Tnodo* v = build.variable(1);
    build.assign(v, Var(1), Var(1), AssignOp::Add, Const(1));
    set(1, 1);
    // Run d holds value d; the store of the run at the limit is the one dropped.
    EXPECT_EQ(value(1), kMaxPropagationDepth);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_NE(log.lines[0].find("Variable 1:"), std::string::npos) << log.lines[0];

    // The runtime goes on: the next change propagates; the same runaway is not logged again.
    set(1, 1000);
    EXPECT_EQ(value(1), 1000 + kMaxPropagationDepth - 1);
    EXPECT_EQ(log.lines.size(), 1u);
    set(500, 3);
    EXPECT_EQ(announcer.announced.back(), std::make_pair(500, 3));
}

TEST_F(Propagation, BranchingLoopUnwindsInsteadOfRetryingTheLimit) {
    // V1 changes V2 and V3, each of which changes V1 again: without unwinding the limit would be
    // retried about 2^256 times.
    Tnodo* v1 = build.variable(1);
    build.assign(v1, Var(2), Var(1), AssignOp::Add, Const(1));
    build.assign(v1, Var(3), Var(1), AssignOp::Add, Const(1));
    Tnodo* v2 = build.variable(2);
    build.assign(v2, Var(1), Var(2), AssignOp::Add, Const(1));
    Tnodo* v3 = build.variable(3);
    build.assign(v3, Var(1), Var(3), AssignOp::Add, Const(1));
    set(1, 1);
    EXPECT_EQ(log.lines.size(), 1u);
    EXPECT_GT(value(1), 100);
}

// What a propagation did, in the order it did it: every announcement and every link output,
// and while traced every trace record (all its fields but the time).
struct PropagationRecord {
    std::vector<std::pair<int, int32_t>> announced;
    std::vector<std::string> outputs;
    std::vector<int32_t> values;  // variables 1 to 20 afterwards
    std::size_t logLines = 0;
    std::vector<std::string> traced;
};

// Keeps each record as "seq kind depth variable old->new node a b c source".
class RecordTextSink : public TraceSink {
public:
    void write(std::span<const TraceEvent> events) override {
        for (const TraceEvent& e : events) {
            const TraceRecord& t = *e.record;
            lines.push_back(
                std::to_string(t.sequence) + " " + std::to_string(static_cast<int>(t.kind)) + " d" +
                std::to_string(t.depth) + " V" + std::to_string(t.variable) + " " +
                std::to_string(t.oldValue) + "->" + std::to_string(t.newValue) + " n" +
                std::to_string(t.node) + " " + std::to_string(t.a) + " " + std::to_string(t.b) +
                " " + std::to_string(t.c) + " s" + std::to_string(static_cast<int>(t.source)));
        }
    }
    std::vector<std::string> lines;
};

// Builds script into a fresh Script, its assignments decoded (run by the work list as far as
// they go) or from their records (each nested run a nested call), traced or not, sets variable
// 1 to 1 and records what happened.
PropagationRecord propagateOnce(void (*script)(ScriptBuilder&), bool decoded, bool traced = false) {
    auto owner = std::make_unique<Script>();
    CapturingLog log;
    RecordingAnnouncer announcer;
    RecordingLinks links;
    Trace trace;
    RecordTextSink sink;
    owner->setLog(&log);
    owner->setAnnouncer(&announcer);
    owner->setLinkOutputs(&links);
    ScriptBuilder build(*owner);
    build.decodeAssignments(decoded);
    script(build);
    if (traced) {
        trace.addSink(&sink);
        owner->setTrace(&trace);
    }
    owner->setVariable(*owner->variable(1), 1);
    owner->setTrace(nullptr);
    trace.flush();
    trace.removeSink(&sink);
    PropagationRecord r{announcer.announced, links.calls, {}, log.lines.size(), sink.lines};
    for (int n = 1; n <= 20; ++n)
        r.values.push_back(owner->variable(n)->value);
    return r;
}

// Stores in the middle of a list start nested runs at every depth; the registers of each run
// survive the runs nested into it; a variable with a link output sends it before its commands
// run; a run with a block nests runs of decoded commands again; a subroutine stores into itself.
void nestedStores(ScriptBuilder& build) {
    Tnodo* v1 = build.variable(1);
    build.assign(v1, Lreg(0), Var(1), AssignOp::Mul, Const(2));
    build.assign(v1, Var(2), Lreg(0), AssignOp::Add, Const(1));
    build.assign(v1, Var(3), Lreg(0), AssignOp::Add, Const(2));
    build.assign(v1, Var(20), Var(20), AssignOp::Mul, Const(10));
    build.assign(v1, Var(4), Lreg(0), AssignOp::Add, Var(2));
    VariableRecord zelp;
    zelp.number = 2;
    zelp.linkKind = static_cast<int32_t>(LinkKind::Zelp);
    zelp.offsetText = "12";
    Tnodo* v2 = build.variable(zelp);
    build.assign(v2, Var(5), Var(2), AssignOp::Add, Const(100));
    build.assign(v2, Var(6), Var(5), AssignOp::Add, Const(1));
    build.assign(v2, Var(20), Var(20), AssignOp::Add, Const(2));
    Tnodo* v3 = build.variable(3);
    Tnodo* block = build.ifBlock(v3, Var(3), ConditionOp::Greater, Const(0));
    build.assign(block, Var(7), Var(3), AssignOp::Add, Const(1));
    build.assign(v3, Var(8), Var(3), AssignOp::Add, Var(7));
    Tnodo* v4 = build.variable(4, LinkKind::Subrutine);
    build.assign(v4, Var(4), Var(4), AssignOp::Add, Const(1));
    build.assign(v4, Var(9), Var(4), AssignOp::Mul, Const(3));
    Tnodo* v5 = build.variable(5);
    build.assign(v5, Var(10), Var(5), AssignOp::Sub, Var(1));
    build.assign(v5, Var(20), Var(20), AssignOp::Add, Const(3));
    Tnodo* v7 = build.variable(7);
    build.assign(v7, Var(11), Var(7), AssignOp::Mul, Const(3));
    build.assign(v7, Var(12), Var(11), AssignOp::Add, Var(8));
    for (int n : {6, 8, 9, 10, 11, 12})
        build.variable(n);
}

// Two variables that keep changing each other, one of them after a store that nests too: the
// store at the depth limit is dropped, every run abandons the rest of its commands, once logged.
void runaway(ScriptBuilder& build) {
    Tnodo* v1 = build.variable(1);
    build.assign(v1, Var(2), Var(1), AssignOp::Add, Const(1));
    build.assign(v1, Var(3), Var(3), AssignOp::Add, Const(1));
    Tnodo* v2 = build.variable(2);
    build.assign(v2, Var(4), Var(2), AssignOp::Add, Const(1));
    build.assign(v2, Var(1), Var(2), AssignOp::Add, Const(1));
    build.assign(v2, Var(5), Var(5), AssignOp::Add, Const(1));
    build.variable(4);
}

TEST(PropagationOrder, DecodedRunsNestInTheOrderOfNestedCalls) {
    for (auto* script : {&nestedStores, &runaway}) {
        const PropagationRecord untraced = propagateOnce(script, true);
        // Traced, decoded runs go through the work list too and record every change and
        // command where nested calls of the records' walk do; tracing changes nothing else.
        for (const bool traced : {false, true}) {
            SCOPED_TRACE(traced ? "traced" : "untraced");
            const PropagationRecord decoded = propagateOnce(script, true, traced);
            const PropagationRecord fromRecords = propagateOnce(script, false, traced);
            EXPECT_EQ(decoded.announced, fromRecords.announced);
            EXPECT_EQ(decoded.outputs, fromRecords.outputs);
            EXPECT_EQ(decoded.values, fromRecords.values);
            EXPECT_EQ(decoded.logLines, fromRecords.logLines);
            EXPECT_EQ(decoded.traced, fromRecords.traced);
            EXPECT_GT(decoded.announced.size(), 10u);
            EXPECT_EQ(decoded.announced, untraced.announced);
            EXPECT_EQ(decoded.values, untraced.values);
            EXPECT_EQ(decoded.traced.size() > decoded.announced.size(), traced);
        }
    }
    // The nested runs of the first script by hand: V2's output and commands (V5 with its own,
    // V6, the marker 20) before V3's, V3's block before its last command, V1's L0 intact for V4.
    const PropagationRecord r = propagateOnce(&nestedStores, true);
    EXPECT_EQ(r.outputs, std::vector<std::string>{"zelp 0 12=3"});
    EXPECT_EQ(r.values[19], ((0 + 3) + 2) * 10) << "V20: +3 by V5, +2 by V2, then *10 by V1";
    EXPECT_EQ(r.values[3], 2 + 3 + 1) << "V4 = L0 + V2, then its own +1";
    EXPECT_EQ(r.values[7], 4 + 5) << "V8 = V3 + V7 after the block";
}

// Outputs by link kind through a recording card driver and recording link outputs.
struct OutputCase {
    const char* name;
    LinkKind kind;
    CardClass cardClass;
    void (*edit)(VariableRecord&);
    std::vector<int32_t> values;
    std::vector<std::string> card;   // expected card calls
    std::vector<std::string> links;  // expected LinkOutputs calls
    bool devicesReady = true;
};

void noEdit(VariableRecord&) {}
void io3(VariableRecord& r) {
    r.ioNumber = 3;
}
void servoRange(VariableRecord& r) {
    r.ioNumber = 2;
    r.posL = 100;
    r.posC = 500;
    r.posR = 900;
}
void invertedServo(VariableRecord& r) {
    servoRange(r);
    r.typeText = "I";
}

class OutputTable : public ::testing::TestWithParam<OutputCase> {};

TEST_P(OutputTable, SendsWhatTheLinkKindSays) {
    const OutputCase& c = GetParam();
    auto owner = std::make_unique<Script>();
    Script& script = *owner;
    RecordingLinks links;
    RecordingCard card(c.cardClass);
    script.setLinkOutputs(&links);
    script.devicesReady = c.devicesReady;
    ScriptBuilder build(script);
    VariableRecord rec;
    rec.number = 1;
    rec.linkKind = static_cast<int32_t>(c.kind);
    c.edit(rec);
    build.variable(rec);
    script.variable(1)->device = &card;
    for (int32_t v : c.values)
        script.setVariable(*script.variable(1), v);
    EXPECT_EQ(card.calls, c.card);
    EXPECT_EQ(links.calls, c.links);
}

const OutputCase kOutputCases[] = {
    {"CardOutput", LinkKind::ZelcardOut, CardClass::Expansion, io3, {5, 0}, {"out 3 1", "out 3 0"}},
    {"CardOutputWithoutDeviceLayer",
     LinkKind::ZelcardOut,
     CardClass::Expansion,
     io3,
     {5},
     {},
     {},
     false},
    {"CardOutputOnAnotherClass", LinkKind::ZelcardOut, CardClass::Relays, io3, {5}, {}},
    {"Display",
     LinkKind::ZelcardDisplay,
     CardClass::Expansion,
     [](VariableRecord& r) {
         r.firstDigit = 2;
         r.digitCount = 3;
     },
     {-999999, -999994, -999993, 1234},
     {"special 2 3 10", "special 2 3 15", "number 2 3 -999993", "number 2 3 1234"}},
    {"Servo",
     LinkKind::ZelcardServo,
     CardClass::Expansion,
     servoRange,
     {0, 511, 1024, 256, 768},
     {"servo 2 100", "servo 2 500", "servo 2 900", "servo 2 300", "servo 2 700"}},
    {"InvertedServo",
     LinkKind::ZelcardServo,
     CardClass::Expansion,
     invertedServo,
     {0, 511},
     {"servo 2 923", "servo 2 523"}},
    {"Motor",
     LinkKind::ZelcardMotor,
     CardClass::Expansion,
     [](VariableRecord& r) {
         r.ioNumber = 1;
         r.acceleration = 4;
     },
     {-20},
     {"motor 1 -20 4"}},
    {"ConfigByte", LinkKind::ZelcardConfig, CardClass::Expansion, io3, {0x1FF}, {"config 3 255"}},
    {"Stepper",
     LinkKind::UsbStepper,
     CardClass::Stepper,
     io3,
     {100, -100},
     {"stepper 3 100", "stepper 3 36100"}},
    {"StepperWithoutDeviceLayer",
     LinkKind::UsbStepper,
     CardClass::Stepper,
     io3,
     {100},
     {"stepper 3 100"},
     {},
     false},
    {"UsbServo",
     LinkKind::UsbServos,
     CardClass::Servos,
     [](VariableRecord& r) {
         r.ioNumber = 4;
         r.typeText = "I";
     },
     {23},
     {"usbservo 4 1000 I"}},
    {"Relay", LinkKind::UsbRelays, CardClass::Relays, io3, {1, 0}, {"relay 3 1", "relay 3 0"}},
    {"RelayOnExpansionCard", LinkKind::UsbRelays, CardClass::Expansion, io3, {1}, {}},
    {"DcMotor", LinkKind::UsbDcmotor, CardClass::DcMotor, io3, {-300}, {"dcmotor 3 -300"}},
    {"UsbKeys",
     LinkKind::UsbKeys,
     CardClass::Keys,
     [](VariableRecord& r) { r.typeText = "K"; },
     {5, 401, 0, 400},
     {},
     {"keys 5", "keys 400"}},
    {"UsbKeysWithoutK",
     LinkKind::UsbKeys,
     CardClass::Keys,
     [](VariableRecord& r) { r.typeText = "k"; },
     {5},
     {},
     {}},
    {"Keys", LinkKind::Keys, CardClass::Keys, noEdit, {0, 1, 401}, {}, {"keys 1"}},
    {"Sound", LinkKind::Sound, CardClass::Keys, noEdit, {1023, 1024, 0}, {}, {"play 1023"}},
    {"SoundStop",
     LinkKind::Sound,
     CardClass::Keys,
     [](VariableRecord& r) { r.typeText = "S"; },
     {3},
     {},
     {"stop 3"}},
    {"SimulatorWriteHasNoOutputHere", LinkKind::FsuipcOut, CardClass::Expansion, noEdit, {3}, {}},
};

INSTANTIATE_TEST_SUITE_P(LinkKinds, OutputTable, ::testing::ValuesIn(kOutputCases), CaseName());

TEST(PropagationThreads, ConcurrentChangesAndTicksLoseNoUpdate) {
    // V1 and V2 are set from two threads; each run adds 1 to its own counter and to a shared one,
    // toggles a bit that the third thread's ticks clear again and delays a copy of its value.
    auto owner = std::make_unique<Script>();
    Script& script = *owner;
    ScriptBuilder build(script);
    script.scriptStarted = true;
    for (int n : {1, 2}) {
        Tnodo* v = build.variable(n);
        build.assign(v, Var(10 + n), Var(10 + n), AssignOp::Add, Const(1));
        build.assign(v, Var(20), Var(20), AssignOp::Add, Const(1));
        build.function(v, FunctionCode::Toggle, Var(30 + n), Const(0));
        build.function(v, FunctionCode::Delay, Var(40 + n), Var(n), Const(1));
    }
    constexpr int kChanges = 20000;
    std::atomic<bool> done{false};
    std::thread ticker([&] {
        while (!done)
            script.tickTimedWork();
    });
    auto writer = [&](int n) {
        for (int i = 1; i <= kChanges; ++i)
            script.setVariable(*script.variable(n), i);
    };
    std::thread a(writer, 1);
    std::thread b(writer, 2);
    a.join();
    b.join();
    done = true;
    ticker.join();
    for (int i = 0; i < 5; ++i)
        script.tickTimedWork();

    EXPECT_EQ(script.variable(11)->value, kChanges);
    EXPECT_EQ(script.variable(12)->value, kChanges);
    EXPECT_EQ(script.variable(20)->value, 2 * kChanges);
    for (int n : {1, 2}) {
        EXPECT_EQ(script.variable(30 + n)->value, 0) << "every toggled bit is cleared again";
        EXPECT_EQ(script.variable(40 + n)->value, kChanges) << "delays fire in their order";
    }
    EXPECT_EQ(script.pendingPulseCount(), 0);
    EXPECT_EQ(script.timedEntryCount(), 0u);
}

}  // namespace
}  // namespace kivo::testing

namespace kivo::testing {
namespace {

// The variable lock: the holder may take it again as often as it nests; another thread gets it
// only after the last release, and a waiting thread is woken by that release.
TEST(VariableLock, ReentrantForTheHolderExclusiveForOthers) {
    ReentrantLock lock;
    lock.lock();
    lock.lock();
    EXPECT_TRUE(lock.try_lock());
    auto tryFromOtherThread = [&] {
        bool got = false;
        std::thread other([&] {
            got = lock.try_lock();
            if (got) lock.unlock();
        });
        other.join();
        return got;
    };
    lock.unlock();
    lock.unlock();
    EXPECT_FALSE(tryFromOtherThread());
    lock.unlock();
    EXPECT_TRUE(tryFromOtherThread());

    // A thread blocked in lock() gets it when the holder lets go.
    lock.lock();
    std::atomic<bool> acquired{false};
    std::thread waiter([&] {
        lock.lock();
        acquired = true;
        lock.unlock();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(acquired.load());
    lock.unlock();
    waiter.join();
    EXPECT_TRUE(acquired.load());
}

// Threads taking the lock in turns, some nesting it and some holding it long enough that the
// others go to sleep: no two are ever inside at once, and no release leaves a waiter asleep (a
// lost wake-up would stop a thread for ever; the watchdog turns that into a failure).
TEST(VariableLock, ThreadsInTurnsNeverOverlapAndEveryWaiterIsWoken) {
    ReentrantLock lock;
    constexpr int kThreads = 4;
    constexpr int kRounds = 50000;
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> finished{0};
    long long counter = 0;  // written only under the lock
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                lock.lock();
                if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
                if ((i + t) % 3 == 0) {
                    lock.lock();
                    ++counter;
                    lock.unlock();
                } else {
                    ++counter;
                }
                if (i % 2000 == t) std::this_thread::sleep_for(std::chrono::microseconds(200));
                inside.fetch_sub(1);
                lock.unlock();
            }
            finished.fetch_add(1);
        });
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (finished.load() < kThreads && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (finished.load() < kThreads) {
        ADD_FAILURE() << "a thread waiting for the lock was never woken";
        std::fflush(nullptr);
        std::_Exit(1);
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(counter, static_cast<long long>(kThreads) * kRounds);
}

}  // namespace
}  // namespace kivo::testing

// TIMER, DELAY and TOGGLE through the 10 ms tick: timed entries and the pulse ring.
#include "tests/core/script_fixture.h"

namespace kivo::testing {
namespace {

// Fixture that runs single TIMER, DELAY or TOGGLE commands and then ticks by hand, so expectations
// are counted in ticks.
class TimedWork : public ScriptFixture {
protected:
    // Until this is set, ticks fire no delays and clear no pulses.
    TimedWork() { script.scriptStarted = true; }
    // Runs one function command, as the only command of a fresh variable of its own.
    void runOnce(FunctionCode code, Operand dest, Operand a1 = {}, Operand a2 = {},
                 Operand a3 = {}) {
        // A fresh variable per call, because setting a normal variable to the value it already
        // holds would not run its commands again.
        Tnodo* node = build.variable(1000 + serial_);
        build.function(node, code, dest, a1, a2, a3);
        set(1000 + serial_, 1);
        ++serial_;
    }
    // The values of variable n after each of count ticks.
    std::vector<int32_t> valuesOverTicks(int n, int count) {
        // values[i] is the state after tick i + 1, so index 4 means the fifth tick.
        std::vector<int32_t> values;
        for (int i = 0; i < count; ++i) {
            tick();
            values.push_back(value(n));
        }
        return values;
    }

    int serial_ = 0;
};

TEST_F(TimedWork, TimerStepsEveryIntervalUntilItPassesItsTarget) {
    // Target 10, step 3, interval 5 ticks: V10 goes 3, 6, 9, 12, and the first value past 10 ends
    // the timer.
    runOnce(FunctionCode::Timer, Var(10), Const(10), Const(3), Const(5));
    EXPECT_EQ(value(10), 0) << "nothing is stored when the function runs";
    const auto values = valuesOverTicks(10, 25);
    EXPECT_EQ(values[3], 0);
    EXPECT_EQ(values[4], 3);   // 50 ms
    EXPECT_EQ(values[9], 6);   // 100 ms
    EXPECT_EQ(values[14], 9);  // 150 ms
    EXPECT_EQ(values[19], 12);
    EXPECT_EQ(values[24], 12) << "done after passing the target";
    EXPECT_EQ(script.timedEntryCount(), 0u);
}

TEST_F(TimedWork, TimerWithANegativeStepAndTimerAlreadyAtItsTarget) {
    set(10, 10);
    // With a negative step, passing the target means falling below it: 10, 6, 2, then -2 ends the
    // timer.
    runOnce(FunctionCode::Timer, Var(10), Const(0), Const(-4), Const(1));
    set(11, 5);
    // The end check comes after the step, so tick 2 still takes 5 to 6.
    runOnce(FunctionCode::Timer, Var(11), Const(5), Const(1), Const(2));
    EXPECT_EQ(valuesOverTicks(10, 4), (std::vector<int32_t>{6, 2, -2, -2}));
    EXPECT_EQ(value(11), 6) << "one step even when the target was already reached";
    EXPECT_EQ(script.timedEntryCount(), 0u);
}

TEST_F(TimedWork, TimerJudgesTheValueAfterTheVariablesCommandsRan) {
    // V10's commands jump it to 50 when the timer brings it to 3.
    Tnodo* v = build.variable(10);
    Tnodo* jump = build.ifBlock(v, Var(10), ConditionOp::Equal, Const(3));
    build.assign(jump, Var(10), Const(50));
    // The tick stores 3, the nested run stores 50, and the end check reads 50. Judging the 3
    // against target 10 would have kept the entry alive.
    runOnce(FunctionCode::Timer, Var(10), Const(10), Const(3), Const(1));
    tick();
    EXPECT_EQ(value(10), 50);
    EXPECT_EQ(script.timedEntryCount(), 0u);
}

TEST_F(TimedWork, DelaysForOneVariableAreIndependent) {
    runOnce(FunctionCode::Delay, Var(10), Const(5), Const(2));
    // Does not replace the first delay: V10 becomes 5 on tick 2 and 7 on tick 4.
    runOnce(FunctionCode::Delay, Var(10), Const(7.4), Const(4));
    EXPECT_EQ(valuesOverTicks(10, 5), (std::vector<int32_t>{0, 5, 5, 7, 7}));
    EXPECT_EQ(script.timedEntryCount(), 0u);
}

TEST_F(TimedWork, IntervalOfZeroOrLessNeverFires) {
    runOnce(FunctionCode::Delay, Var(10), Const(5), Const(0));
    runOnce(FunctionCode::Timer, Var(10), Const(5), Const(1), Const(-3));
    EXPECT_EQ(valuesOverTicks(10, 10), std::vector<int32_t>(10, 0));
    EXPECT_EQ(script.timedEntryCount(), 0u) << "such entries are not kept";
}

TEST_F(TimedWork, EntriesAddedDuringATickWaitForTheNextOne) {
    // When V20 changes, its command delays V21 = 1 by one tick.
    Tnodo* v = build.variable(20);
    build.function(v, FunctionCode::Delay, Var(21), Const(1), Const(1));
    runOnce(FunctionCode::Delay, Var(20), Const(1), Const(1));
    // Fires the delay on V20, whose command adds the entry for V21 in mid-tick. Counting that
    // entry in the same tick would use up its one-tick delay at once.
    tick();
    EXPECT_EQ(value(20), 1);
    EXPECT_EQ(value(21), 0);
    tick();
    EXPECT_EQ(value(21), 1);
}

TEST_F(TimedWork, NothingRunsBeforeTheScriptIsStarted) {
    // Commands still run while the script is not started, so the toggle sets its bit at once; only
    // the delay and the clear wait.
    script.scriptStarted = false;
    runOnce(FunctionCode::Delay, Var(10), Const(5), Const(1));
    runOnce(FunctionCode::Toggle, Var(11), Const(0));
    tick(5);
    EXPECT_EQ(value(10), 0);
    EXPECT_EQ(value(11), 1);
    script.scriptStarted = true;
    tick(2);
    EXPECT_EQ(value(10), 5);
    EXPECT_EQ(value(11), 0);
}

TEST_F(TimedWork, ToggleSetsTheBitAndClearsItAfterTheToggleDelay) {
    set(10, 1);
    // Bit 2 is worth 4, so 1 becomes 5; the clear on the second tick removes that bit alone and
    // keeps bit 0.
    runOnce(FunctionCode::Toggle, Var(10), Const(2));
    EXPECT_EQ(value(10), 5);
    EXPECT_EQ(script.pendingPulseCount(), 1);
    EXPECT_EQ(valuesOverTicks(10, 3), (std::vector<int32_t>{5, 1, 1}));
    EXPECT_EQ(script.pendingPulseCount(), 0);

    script.toggleDelayTicks = 4;
    runOnce(FunctionCode::Toggle, Var(10), Const(34));  // bit 34 is bit 2
    EXPECT_EQ(valuesOverTicks(10, 4), (std::vector<int32_t>{5, 5, 5, 1}));
}

TEST_F(TimedWork, SecondToggleWhilePendingSetsItsBitButQueuesNoPulse) {
    runOnce(FunctionCode::Toggle, Var(10), Const(2));
    // A variable has at most one pending pulse, so bit 3 gets no clear of its own: 4 + 8 = 12,
    // less 4 leaves 8.
    runOnce(FunctionCode::Toggle, Var(10), Const(3));
    EXPECT_EQ(value(10), 12);
    EXPECT_EQ(script.pendingPulseCount(), 1);
    tick(3);
    EXPECT_EQ(value(10), 8) << "only the first pulse's bit is cleared";
}

TEST_F(TimedWork, ToggleDelayBelowOneTickStillClears) {
    script.toggleDelayTicks = 0;
    runOnce(FunctionCode::Toggle, Var(10), Const(0));
    tick();
    EXPECT_EQ(value(10), 0);
}

TEST_F(TimedWork, FullPulseRingRefusesTheNextPulseWithALogLine) {
    // The ring is full at one pulse below its size. Separate variables keep the limit of one
    // pending pulse per variable out of play.
    for (int n = 0; n < kPulseRingSize - 1; ++n)
        script.queuePulse(var(100 + n), 0);
    EXPECT_EQ(script.pendingPulseCount(), kPulseRingSize - 1);
    runOnce(FunctionCode::Toggle, Var(10), Const(1));
    EXPECT_EQ(value(10), 2) << "the bit is set even when its pulse is refused";
    EXPECT_EQ(script.pendingPulseCount(), kPulseRingSize - 1);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_NE(log.lines[0].find("Variable 10: TOGGLE refused"), std::string::npos) << log.lines[0];

    tick(2);
    EXPECT_EQ(script.pendingPulseCount(), 0);
    runOnce(FunctionCode::Toggle, Var(11), Const(1));
    EXPECT_EQ(script.pendingPulseCount(), 1);
}

TEST_F(TimedWork, PulseRingWrapsAroundOverManyRounds) {
    // 7 rounds of 100 pulses pass both indices over the end of the ring several times.
    for (int round = 0; round < 7; ++round) {
        for (int n = 0; n < 100; ++n) {
            set(100 + n, 1 << 5);
            // Takes the value from 32 to 33. Getting exactly 32 back shows that each pulse still
            // clears its own variable and bit after the indices wrap.
            runOnce(FunctionCode::Toggle, Var(100 + n), Const(0));
        }
        EXPECT_EQ(script.pendingPulseCount(), 100);
        tick(2);
        EXPECT_EQ(script.pendingPulseCount(), 0);
        for (int n = 0; n < 100; ++n)
            ASSERT_EQ(value(100 + n), 1 << 5) << round << " " << n;
    }
    EXPECT_TRUE(log.lines.empty());
}

TEST_F(TimedWork, ToggleInsideTheClearOfItsOwnPulseQueuesAFreshOne) {
    // Whenever V10 loses bit 0, its commands toggle bit 0 again: a blinker.
    Tnodo* v = build.variable(10);
    // L0 holds bit 0 of the new value, so the block runs only when that bit is clear and setting
    // V10 to 1 toggles nothing.
    build.assign(v, Lreg(0), Var(10), AssignOp::And, Const(1));
    Tnodo* off = build.ifBlock(v, Lreg(0), ConditionOp::Equal, Const(0));
    build.function(off, FunctionCode::Toggle, Var(10), Const(0));
    set(10, 1);
    runOnce(FunctionCode::Toggle, Var(10), Const(0));  // pulse for a bit already set
    EXPECT_EQ(script.pendingPulseCount(), 1);
    // The second tick stores 0, which runs the commands inside the clear. The old pulse must no
    // longer count as pending by then, or TOGGLE would set the bit without queuing a pulse and the
    // blinking would stop.
    tick(2);
    EXPECT_EQ(value(10), 1) << "the clear ran the commands, which set the bit again";
    EXPECT_EQ(script.pendingPulseCount(), 1);
}

}  // namespace
}  // namespace kivo::testing

// The command executor: block walk and condition flag, registers, assignments, CALL, rounding.
#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "core/trace.h"
#include "tests/core/script_fixture.h"

namespace kivo::testing {
namespace {

using Executing = ScriptFixture;

TEST_F(Executing, ElseAfterAnEmptyBlockThatRanIsSkipped) {
    Tnodo* v = build.variable(1);
    build.ifBlock(v, Const(1), ConditionOp::Equal, Const(1));
    Tnodo* otherwise = build.elseBlock(v);
    build.assign(otherwise, Var(10), Const(1));
    set(1, 1);
    EXPECT_EQ(value(10), 0);
}

TEST_F(Executing, LeavingABlockSetsTheFlagWhateverItsInnerIfLeft) {
    // IF false {} ELSE { V10 = 1; IF false {} } ELSE { V11 = 1 }
    Tnodo* v = build.variable(1);
    build.ifBlock(v, Const(1), ConditionOp::Greater, Const(2));
    Tnodo* first = build.elseBlock(v);
    build.assign(first, Var(10), Const(1));
    build.ifBlock(first, Const(1), ConditionOp::Greater, Const(2));
    Tnodo* second = build.elseBlock(v);
    build.assign(second, Var(11), Const(1));
    set(1, 1);
    EXPECT_EQ(value(10), 1);
    EXPECT_EQ(value(11), 0);
}

TEST_F(Executing, IfElseChoosesOneBlockAndElseAloneLooksAtTheFlag) {
    // ELSE first in a run: the flag starts false, so its block runs.
    // IF V1 > 5 { V10 = 1 } ELSE { V11 = 1 }
    Tnodo* v = build.variable(1);
    Tnodo* leading = build.elseBlock(v);
    build.assign(leading, Var(12), Var(12), AssignOp::Add, Const(1));
    Tnodo* then = build.ifBlock(v, Var(1), ConditionOp::Greater, Const(5));
    build.assign(then, Var(10), Var(10), AssignOp::Add, Const(1));
    Tnodo* otherwise = build.elseBlock(v);
    build.assign(otherwise, Var(11), Var(11), AssignOp::Add, Const(1));
    set(1, 9);
    set(1, 2);
    EXPECT_EQ(value(10), 1);
    EXPECT_EQ(value(11), 1);
    EXPECT_EQ(value(12), 2);
}

struct ConditionCase {
    const char* name;
    Operand left;
    ConditionOp op;
    Operand right;
    bool expected;
};

class IfConditions : public ScriptFixture, public ::testing::WithParamInterface<ConditionCase> {};

TEST_P(IfConditions, Evaluate) {
    const ConditionCase& c = GetParam();
    // C0 = true, C1 = false, V5 = 3 before the IF.
    Tnodo* v = build.variable(1);
    build.assign(v, Creg(0), Const(0));  // a plain copy into C makes it true
    build.assign(v, Creg(1), Const(1), AssignOp::Greater, Const(2));
    build.assign(v, Var(5), Const(3));
    Tnodo* then = build.ifBlock(v, c.left, c.op, c.right);
    build.assign(then, Var(10), Const(1));
    set(1, 1);
    EXPECT_EQ(value(10), c.expected ? 1 : 0);
}

const ConditionCase kConditionCases[] = {
    {"CRegisterAlone", Creg(0), ConditionOp::None, {}, true},
    {"FalseCRegisterAlone", Creg(1), ConditionOp::None, {}, false},
    {"CRegisterOutOfRangeReadsTrue", Creg(5), ConditionOp::None, {}, true},
    {"CAndC", Creg(0), ConditionOp::And, Creg(1), false},
    {"COrC", Creg(0), ConditionOp::Or, Creg(1), true},
    {"CWithComparisonOperatorIsTrue", Creg(1), ConditionOp::Greater, Creg(1), true},
    {"Greater", Var(5), ConditionOp::Greater, Const(2.5), true},
    {"Less", Var(5), ConditionOp::Less, Const(3), false},
    {"EqualIsExact", Var(5), ConditionOp::Equal, Const(3.0000001), false},
    {"NotEqual", Var(5), ConditionOp::NotEqual, Const(4), true},
    {"GreaterEqual", Var(5), ConditionOp::GreaterEqual, Const(3), true},
    {"LessEqual", Var(5), ConditionOp::LessEqual, Const(2), false},
    {"NumericWithAndIsTrue", Var(5), ConditionOp::And, Const(0), true},
    {"VariableOutOfRangeReadsZero", Var(10000), ConditionOp::Equal, Const(0), true},
};
INSTANTIATE_TEST_SUITE_P(Table, IfConditions, ::testing::ValuesIn(kConditionCases), CaseName());

// Assignments into a variable: what the destination receives (rounded, low 32 bits kept).
struct AssignCase {
    const char* name;
    Operand a;
    AssignOp op;
    Operand b;
    int32_t expected;
};

class Assignments : public ScriptFixture, public ::testing::WithParamInterface<AssignCase> {};

TEST_P(Assignments, StoreIntoAVariable) {
    const AssignCase& c = GetParam();
    Tnodo* v = build.variable(1);
    build.assign(v, Var(5), Const(7));
    build.assign(v, Var(10), c.a, c.op, c.b);
    // The same command run from its record, as a node without the decoded form runs.
    build.decodeAssignments(false);
    build.assign(v, Var(11), c.a, c.op, c.b);
    build.decodeAssignments(true);
    set(10, 99);
    set(11, 99);
    set(1, 1);
    EXPECT_EQ(value(10), c.expected);
    EXPECT_EQ(value(11), c.expected) << "from the record";
}

const AssignCase kAssignCases[] = {
    {"TiesToEvenDown", Const(2.5), AssignOp::Copy, {}, 2},
    {"TiesToEvenUp", Const(3.5), AssignOp::Copy, {}, 4},
    {"NegativeTie", Const(-2.5), AssignOp::Copy, {}, -2},
    {"SevenHalvesRoundsToFour", Var(5), AssignOp::Div, Const(2), 4},
    {"FiveHalvesRoundsToTwo", Const(5), AssignOp::Div, Const(2), 2},
    {"DivisionByZeroGivesZero", Var(5), AssignOp::Div, Const(0), 0},
    {"LowBitsKept", Const(4294967296.0), AssignOp::Add, Const(5), 5},
    {"TwoToThe31Wraps", Const(2147483648.0), AssignOp::Copy, {}, -2147483647 - 1},
    {"Sum", Var(5), AssignOp::Add, Const(0.4), 7},
    {"Difference", Var(5), AssignOp::Sub, Const(10), -3},
    {"Product", Var(5), AssignOp::Mul, Const(-3), -21},
    {"BitwiseAnd", Const(12.9), AssignOp::And, Const(10), 8},
    {"BitwiseOr", Const(12), AssignOp::Or, Const(-10.7), -2},
    {"ComparisonIntoANumberGivesZero", Var(5), AssignOp::Greater, Const(1), 0},
    {"UnsetRegisterReadsZero", Lreg(1), AssignOp::Copy, {}, 0},
    {"RegisterOutOfRangeReadsZero", Lreg(3), AssignOp::Copy, {}, 0},
    {"ConditionRegisterReadsZeroAsANumber", Creg(0), AssignOp::Copy, {}, 0},
};
INSTANTIATE_TEST_SUITE_P(Table, Assignments, ::testing::ValuesIn(kAssignCases), CaseName());

// Decoded assignments hand their result straight to the next one when it reads that register.
// Every operator with every operand form (including the register just computed, a register
// computed two steps before, variables, constants and operands that read 0) must give what the
// same commands give when they run from their records.
TEST_F(Executing, DecodedListsComputeWhatTheRecordsCompute) {
    const Operand forms[] = {Lreg(0), Lreg(1), Var(5), Const(3.25), Creg(0), Lreg(7)};
    const AssignOp ops[] = {AssignOp::Copy, AssignOp::Add, AssignOp::Sub, AssignOp::Mul,
                            AssignOp::Div};
    const Operand destinations[] = {Lreg(1), Lreg(2)};
    // Two lists of the same commands: variable 1 decoded, variable 2 from the records.
    struct Case {
        int decodedResult;
        int recordResult;
    };
    std::vector<Case> cases;
    Tnodo* decoded = build.variable(1);
    build.decodeAssignments(false);
    Tnodo* records = build.variable(2);
    build.decodeAssignments(true);
    int next = 100;
    for (Operand dest : destinations) {
        for (AssignOp op : ops) {
            for (Operand a : forms) {
                for (Operand b : forms) {
                    const Case c{next, next + 1};
                    next += 2;
                    for (bool decode : {true, false}) {
                        build.decodeAssignments(decode);
                        Tnodo* v = decode ? decoded : records;
                        build.assign(v, Lreg(0), Var(2000), AssignOp::Mul, Const(0.5));
                        build.assign(v, Lreg(1), Lreg(0), AssignOp::Sub, Const(7));
                        build.assign(v, dest, a, op, b);
                        build.assign(v, Var(decode ? c.decodedResult : c.recordResult), dest,
                                     AssignOp::Mul, Const(1000));
                    }
                    cases.push_back(c);
                }
            }
        }
    }
    build.decodeAssignments(true);
    set(5, -9);
    set(2000, 41);
    set(1, 1);
    set(2, 1);
    for (const Case& c : cases) {
        ASSERT_EQ(value(c.decodedResult), value(c.recordResult))
            << "commands stored into V" << c.decodedResult;
    }
}

// The first command of a decoded list takes its variable's value as the run starts with it. It
// must read what a load of the variable gives: the value just stored, in either operand, in a
// subroutine that a CALL runs, and in a traced run (which runs the list one command at a time).
TEST_F(Executing, AFirstCommandReadingItsOwnVariableReadsTheValueJustStored) {
    Tnodo* v1 = build.variable(1);
    build.assign(v1, Var(10), Var(1), AssignOp::Mul, Const(3));
    Tnodo* v3 = build.variable(3);
    build.assign(v3, Lreg(0), Const(0.5), AssignOp::Sub, Var(3));
    build.assign(v3, Var(11), Lreg(0));
    Tnodo* v4 = build.variable(4);
    build.function(v4, FunctionCode::Abs, Var(12), Var(4));
    build.assign(v4, Var(13), Var(4), AssignOp::Mul, Var(4));
    Tnodo* v6 = build.variable(6, LinkKind::Subrutine);
    build.assign(v6, Var(14), Var(6), AssignOp::Add, Const(1));
    Tnodo* v7 = build.variable(7);
    build.assign(v7, Var(6), Var(7));
    build.call(v7, 6);
    build.variable(8);

    Trace trace;
    for (bool traced : {false, true}) {
        SCOPED_TRACE(traced ? "traced" : "untraced");
        script.setTrace(traced ? &trace : nullptr);
        for (int32_t x : {7, 8, -3}) {
            set(1, x);
            set(3, x);
            set(4, x);
            set(7, x);
            EXPECT_EQ(value(10), 3 * x);
            EXPECT_EQ(value(11), static_cast<int32_t>(std::nearbyint(0.5 - x)));
            EXPECT_EQ(value(12), std::abs(x));
            EXPECT_EQ(value(13), x * x);
            EXPECT_EQ(value(14), x + 1) << "the subroutine's run, stored and then called";
        }
        set(1, 0);
        set(3, 0);
        set(4, 0);
        set(7, 0);
    }
    script.setTrace(nullptr);
}

// A register that the next command overwrites, reading it only as the value handed on, is not
// written, and a copy that writes nothing is passed over. What every later reader sees must not
// change: the registers that later commands, an IF after the list and a CALL parameter read,
// and a function whose result is not finite and that falls back to its record.
TEST_F(Executing, RegistersLeftUnwrittenChangeNothingThatIsRead) {
    build.variable(20, LinkKind::Subrutine);
    for (bool decode : {true, false}) {
        build.decodeAssignments(decode);
        const int v = decode ? 1 : 2;
        const int out = decode ? 100 : 200;
        Tnodo* n = build.variable(v);
        build.assign(n, Lreg(0), Var(5), AssignOp::Mul, Const(2));
        build.assign(n, Lreg(1), Lreg(0));                           // passed over
        build.assign(n, Lreg(1), Lreg(1));                           // passed over
        build.assign(n, Lreg(1), Lreg(1), AssignOp::Add, Const(3));  // unwritten
        build.assign(n, Lreg(1), Lreg(1), AssignOp::Mul, Lreg(0));   // reads L0 as stored
        build.assign(n, Lreg(2), Lreg(1));                           // written: SIN follows
        build.function(n, FunctionCode::Sin, Lreg(2), Lreg(2));
        build.assign(n, Var(out), Lreg(2), AssignOp::Mul, Const(1000));
        build.assign(n, Lreg(2), Const(1e308), AssignOp::Mul, Const(10));  // infinite
        build.function(n, FunctionCode::Cos, Lreg(2), Lreg(2));            // not finite: L2 kept
        build.assign(n, Var(out + 5), Lreg(2), AssignOp::Mul, Const(1000));
        build.assign(n, Var(out + 1), Lreg(1));
        build.assign(n, Var(out + 2), Lreg(0));
        Tnodo* block = build.ifBlock(n, Lreg(1), ConditionOp::Greater, Const(100));
        build.assign(block, Var(out + 3), Const(1));
        build.call(n, 20, Lreg(1));
        build.assign(n, Var(out + 4), Var(20));
    }
    build.decodeAssignments(true);
    for (int32_t x : {-9, 0, 7, 40}) {
        set(5, x);
        set(1, x + 1);
        set(2, x + 1);
        for (int i = 0; i <= 5; ++i) {
            EXPECT_EQ(value(100 + i), value(200 + i)) << "V" << 100 + i << " with V5 = " << x;
        }
        EXPECT_EQ(value(101), (2 * x + 3) * 2 * x);
    }
    // Both lists log the same (the COS of an infinite register, once per command).
    std::vector<std::string> decodedLines, recordLines;
    for (const std::string& line : log.lines) {
        const std::string what = line.substr(line.find(": ") + 2);
        (line.starts_with("Variable 1,") ? decodedLines : recordLines).push_back(what);
    }
    EXPECT_EQ(decodedLines, recordLines);
}

// SIN, COS, ABS, ARCT and ROUND run decoded too. With every argument form (the register just
// computed, an older one, a variable, a constant, a C register, an infinite register) and both
// destination kinds they must store what their records store, and fault where their records
// fault, with the same log text.
TEST_F(Executing, DecodedFunctionsComputeAndFaultAsTheirRecords) {
    const FunctionCode functions[] = {FunctionCode::Sin, FunctionCode::Cos, FunctionCode::Abs,
                                      FunctionCode::Arct, FunctionCode::Round};
    const Operand arguments[] = {Lreg(1), Lreg(0), Var(5),     Const(2.5),
                                 Creg(0), Lreg(2), Const(1e30)};
    Tnodo* decoded = build.variable(1);
    build.decodeAssignments(false);
    Tnodo* records = build.variable(2);
    build.decodeAssignments(true);
    std::vector<std::pair<int, int>> results;  // decoded, records
    int next = 100;
    for (bool toVariable : {false, true}) {
        for (FunctionCode f : functions) {
            for (Operand a : arguments) {
                results.emplace_back(next, next + 1);
                for (bool decode : {true, false}) {
                    build.decodeAssignments(decode);
                    Tnodo* v = decode ? decoded : records;
                    const Operand result = Var(decode ? next : next + 1);
                    build.assign(v, Lreg(2), Const(1e308), AssignOp::Mul, Const(1e308));
                    build.assign(v, Lreg(0), Var(2000), AssignOp::Mul, Const(0.5));
                    build.assign(v, Lreg(1), Lreg(0), AssignOp::Sub, Const(7));
                    if (toVariable) {
                        build.function(v, f, result, a);
                    } else {
                        build.function(v, f, Lreg(1), a);
                        build.assign(v, result, Lreg(1), AssignOp::Mul, Const(1000));
                    }
                }
                next += 2;
            }
        }
    }
    build.decodeAssignments(true);
    set(5, -9);
    set(2000, 41);
    for (auto [d, r] : results) {
        set(d, 77);  // a destination that a fault leaves unchanged keeps this
        set(r, 77);
    }
    set(1, 1);
    set(2, 1);
    for (auto [d, r] : results)
        ASSERT_EQ(value(d), value(r)) << "stored into V" << d;
    // Every fault is logged once per command: as many lines for each list, saying the same.
    std::vector<std::string> decodedFaults, recordFaults;
    for (const std::string& line : log.lines) {
        // What went wrong, without the variable or node it names.
        const std::size_t from = line.find(": ") + 2;
        const std::string what = line.substr(from, line.find(';', from) - from);
        (line.starts_with("Variable 1,") ? decodedFaults : recordFaults).push_back(what);
    }
    EXPECT_FALSE(decodedFaults.empty());
    EXPECT_EQ(decodedFaults, recordFaults);
}

TEST_F(Executing, ARunawayStoreInADecodedListStopsTheRestOfIt) {
    // V1 stores into V2, whose only command stores back into V1: the loop runs into the
    // nesting limit, and the store after it in V1's list must not run.
    Tnodo* v1 = build.variable(1);
    build.assign(v1, Var(2), Var(1), AssignOp::Add, Const(1));
    build.assign(v1, Var(10), Const(1));
    Tnodo* v2 = build.variable(2);
    build.assign(v2, Var(1), Var(2), AssignOp::Add, Const(1));
    set(1, 1);
    EXPECT_EQ(value(10), 0);
}

TEST_F(Executing, LocalRegistersKeepExactValuesAndIgnoreBadIndices) {
    // L0 = 7 / 2 keeps 3.5; L3 = 9 stores nothing (L0 to L2 stay as they were).
    Tnodo* v = build.variable(1);
    build.assign(v, Lreg(0), Const(7), AssignOp::Div, Const(2));
    build.assign(v, Lreg(3), Const(9));
    build.assign(v, Lreg(-1), Const(9));
    Tnodo* exact = build.ifBlock(v, Lreg(0), ConditionOp::Equal, Const(3.5));
    build.assign(exact, Var(10), Const(1));
    Tnodo* untouched = build.ifBlock(v, Lreg(2), ConditionOp::Equal, Const(0));
    build.assign(untouched, Var(11), Const(1));
    set(1, 1);
    EXPECT_EQ(value(10), 1);
    EXPECT_EQ(value(11), 1);
}

TEST_F(Executing, ConditionRegisterAssignments) {
    // C0 = V5 (no operator) is true even when V5 holds 0; C1 = V5 > 0 compares; C2 = C0 AND C1.
    Tnodo* v = build.variable(1);
    build.assign(v, Creg(0), Var(5));
    build.assign(v, Creg(1), Var(5), AssignOp::Greater, Const(0));
    build.assign(v, Creg(2), Creg(0), AssignOp::And, Creg(1));
    Tnodo* c0 = build.ifBlock(v, Creg(0));
    build.assign(c0, Var(10), Const(1));
    Tnodo* c1 = build.ifBlock(v, Creg(1));
    build.assign(c1, Var(11), Const(1));
    Tnodo* c2 = build.ifBlock(v, Creg(2));
    build.assign(c2, Var(12), Const(1));
    set(1, 1);
    EXPECT_EQ(value(10), 1);
    EXPECT_EQ(value(11), 0);
    EXPECT_EQ(value(12), 0);
}

TEST_F(Executing, RegistersAreFreshForEveryRunAndEveryNestedRun) {
    // V1: L0 = L0 + 1; V2 = L0 (then V2's own run uses its own L0); V3 = L0.
    Tnodo* v1 = build.variable(1);
    build.assign(v1, Lreg(0), Lreg(0), AssignOp::Add, Const(1));
    build.assign(v1, Var(2), Lreg(0));
    build.assign(v1, Var(3), Lreg(0));
    Tnodo* v2 = build.variable(2);
    build.assign(v2, Lreg(0), Const(50));
    set(1, 1);
    set(1, 2);
    EXPECT_EQ(value(2), 1);
    EXPECT_EQ(value(3), 1) << "the nested run changed the outer run's L0";
}

TEST_F(Executing, SubroutineStoringIntoItselfOnlyAnnounces) {
    // Subroutine V20: V21 = V21 + 1; V20 = V20 + 10.  V1 calls it without a parameter.
    Tnodo* sub = build.variable(20, LinkKind::Subrutine);
    build.assign(sub, Var(21), Var(21), AssignOp::Add, Const(1));
    build.assign(sub, Var(20), Var(20), AssignOp::Add, Const(10));
    Tnodo* v = build.variable(1);
    build.call(v, 20);
    set(1, 1);
    EXPECT_EQ(value(21), 1) << "the subroutine's commands ran again";
    EXPECT_EQ(value(20), 10);
    EXPECT_EQ(var(20).lastPropagated, 10);
    EXPECT_EQ(announcer.announced.back(), std::make_pair(20, 10));

    // A CALL with no parameter passes the subroutine's current value: it runs although the
    // value does not change.
    set(1, 2);
    EXPECT_EQ(value(21), 2);
    EXPECT_EQ(value(20), 20);
}

TEST_F(Executing, CallWithParameterAndCallOfItself) {
    Tnodo* sub = build.variable(20, LinkKind::Subrutine);
    build.assign(sub, Var(21), Var(20), AssignOp::Mul, Const(2));
    build.call(sub, 20, Const(99));  // calling the running variable does nothing
    Tnodo* v = build.variable(1);
    build.call(v, 20, Var(1));
    build.call(v, 10000, Const(1));  // out of range: nothing
    set(1, 7);
    EXPECT_EQ(value(20), 7);
    EXPECT_EQ(value(21), 14);
}

TEST_F(Executing, CallOfANormalVariableIsAnAssignment) {
    Tnodo* target = build.variable(20);
    build.assign(target, Var(21), Var(21), AssignOp::Add, Const(1));
    Tnodo* v = build.variable(1);
    build.call(v, 20, Const(5));
    set(1, 1);
    set(1, 2);  // same parameter again: unchanged value, nothing runs
    EXPECT_EQ(value(20), 5);
    EXPECT_EQ(value(21), 1);
}

TEST_F(Executing, ResultThatCannotBeStoredLeavesTheDestinationAndLogsOnce) {
    Tnodo* v = build.variable(1);
    build.assign(v, Var(10), Var(1), AssignOp::Mul, Const(1e300));
    build.assign(v, Var(11), Const(0), AssignOp::Sub, Const(std::nan("")));
    set(10, 7);
    set(11, 8);
    set(1, 1);
    set(1, 2);
    EXPECT_EQ(value(10), 7);
    EXPECT_EQ(value(11), 8);
    ASSERT_EQ(log.lines.size(), 2u) << "one line per faulty command, not per run";
    EXPECT_NE(log.lines[0].find("Variable 1, command node"), std::string::npos) << log.lines[0];
    EXPECT_NE(log.lines[0].find("variable 10 unchanged"), std::string::npos) << log.lines[0];
}

TEST_F(Executing, BlocksNestedBeyondTheStackEndTheRunWithALogLine) {
    Tnodo* v = build.variable(1);
    build.assign(v, Var(9), Const(1));
    Tnodo* parent = v;
    for (int i = 0; i <= kBlockStackDepth; ++i) {
        parent = build.ifBlock(parent, Const(1), ConditionOp::Equal, Const(1));
    }
    build.assign(parent, Var(10), Const(1));
    set(1, 1);
    EXPECT_EQ(value(9), 1);
    EXPECT_EQ(value(10), 0);
    EXPECT_EQ(log.lines.size(), 1u);
}

TEST_F(Executing, DeepestAllowedBlockNestingRuns) {
    Tnodo* v = build.variable(1);
    Tnodo* parent = v;
    for (int i = 0; i < kBlockStackDepth; ++i) {
        parent = build.ifBlock(parent, Const(1), ConditionOp::Equal, Const(1));
    }
    build.assign(parent, Var(10), Const(1));
    set(1, 1);
    EXPECT_EQ(value(10), 1);
    EXPECT_TRUE(log.lines.empty());
}

}  // namespace
}  // namespace kivo::testing

// The built-in functions by destination: a variable (rounded, through set-variable), an L
// register (exact), a C register (NOT and TESTBIT only); faults; RANDOM and SETSOUND.
#include <cmath>
#include <optional>
#include <set>

#include "core/functions.h"
#include "tests/core/script_fixture.h"

namespace kivo::testing {
namespace {

// Builds commands under one owner variable and hands them straight to executeFunction, so its
// helpers show the effect of a single command without running the owner's body.
class Functions : public ScriptFixture {
protected:
    Functions() { owner_ = build.variable(1); }

    // Runs one function command with destination variable 10 holding d; its value afterwards.
    int32_t onVariable(FunctionCode code, int32_t d, Operand a1 = {}, Operand a2 = {},
                       Operand a3 = {}) {
        set(10, d);
        // Variable 10 gets d first, so a function that reads its destination, such as Rotate or
        // Limit, starts from it, and a fault shows by d still being there.
        run(build.function(owner_, code, Var(10), a1, a2, a3));
        return value(10);
    }
    // Runs one function command with destination L0 holding d; L0 afterwards.
    double onRegister(FunctionCode code, double d, Operand a1 = {}, Operand a2 = {},
                      Operand a3 = {}) {
        RunContext ctx{script, var(1)};
        ctx.L[0] = d;
        executeFunction(ctx, *build.function(owner_, code, Lreg(0), a1, a2, a3));
        return ctx.L[0];
    }
    // Without a context the registers die with the local one, which is enough when the result
    // lands in a variable or the log. A test that looks at registers afterwards, or chains
    // commands through them, must pass its own.
    void run(const Tnodo* node, RunContext* ctx = nullptr) {
        RunContext local{script, var(1)};
        executeFunction(ctx ? *ctx : local, *node);
    }

    Tnodo* owner_;
};

// One row holds the expected result for both destinations, because the two can differ: a variable
// takes a rounded 32-bit value, L the double as computed. Rotating 4 by 0.5 gives 4.5 in L and 4
// in the variable, as ties go to the even number.
struct FunctionCase {
    const char* name;
    FunctionCode code;
    double d;  // the destination's value before
    Operand a1, a2, a3;
    std::optional<int32_t> toVariable;  // nullopt: unchanged
    std::optional<double> toRegister;   // nullopt: unchanged
};

class FunctionTable : public Functions, public ::testing::WithParamInterface<FunctionCase> {};

TEST_P(FunctionTable, ResultByDestination) {
    const FunctionCase& c = GetParam();
    const int32_t d = static_cast<int32_t>(c.d);
    // For an unchanged row value_or falls back to the starting value, so such a row proves
    // something only if the function could not have produced d itself.
    EXPECT_EQ(onVariable(c.code, d, c.a1, c.a2, c.a3), c.toVariable.value_or(d)) << "variable";
    EXPECT_EQ(onRegister(c.code, c.d, c.a1, c.a2, c.a3), c.toRegister.value_or(c.d)) << "L0";
}

constexpr std::nullopt_t kUnchanged = std::nullopt;
using F = FunctionCode;

// Some rows worked out: Rotate adds the step and corrects by the size of the range, 10 for 1 to
// 10, a single time, so 1 + 25 = 26 becomes 16. SetBit takes the bit number modulo 32, so 35 means
// bit 3. ToBcd of 123456 keeps 3456 in the low digits and puts the remaining 12 into the fifth as
// hex C. Power of 2.9 and 2 gives 8.41, stored as 8 in a variable, but L gets 2 * 2 = 4. Div cuts
// its operands to whole numbers first, so a divisor of 0.5 is a division by 0.
const FunctionCase kFunctionCases[] = {
    {"RoundTieDown", F::Round, 9, Const(2.5), {}, {}, 2, 2.0},
    {"RoundTieUp", F::Round, 9, Const(3.5), {}, {}, 4, 4.0},
    {"RoundNegativeTie", F::Round, 9, Const(-2.5), {}, {}, -2, -2.0},
    {"SetBit3", F::SetBit, 0, Const(3), {}, {}, 8, 8.0},
    {"SetBit35IsBit3", F::SetBit, 0, Const(35), {}, {}, 8, 8.0},
    {"SetBit31IsNegative", F::SetBit, 0, Const(31), {}, {}, INT32_MIN, -2147483648.0},
    {"ClearBitOfMinusOne", F::ClearBit, -1, Const(0), {}, {}, -2, 4294967294.0},
    {"TestBitSet", F::TestBit, 9, Const(4), Const(2), {}, 1, 1.0},
    {"TestBitClear", F::TestBit, 9, Const(3), Const(2), {}, 0, 0.0},
    {"ToBcd", F::ToBcd, 0, Const(1234), {}, {}, 0x1234, 4660.0},
    {"ToBcdFiveDigits", F::ToBcd, 0, Const(99999), {}, {}, 0x99999, 629145.0},
    {"ToBcdTopDigitTakesTheRest", F::ToBcd, 0, Const(123456), {}, {}, 0xC3456, 0xC3456},
    {"FromBcd", F::FromBcd, 0, Const(0x99999), {}, {}, 99999, 99999.0},
    {"FromBcdRoundsFirst", F::FromBcd, 0, Const(4659.6), {}, {}, 1234, 1234.0},
    {"RotateUpWraps", F::Rotate, 10, Const(1), Const(10), Const(1), 1, 1.0},
    {"RotateDownWraps", F::Rotate, 1, Const(1), Const(10), Const(-1), 10, 10.0},
    {"RotateCorrectsOnce", F::Rotate, 1, Const(1), Const(10), Const(25), 16, 16.0},
    {"RotateFractionalStep", F::Rotate, 4, Const(1), Const(10), Const(0.5), 4, 4.5},
    {"LimitHigh", F::Limit, 95, Const(0), Const(100), Const(10), 100, 100.0},
    {"LimitLow", F::Limit, -20, Const(0), Const(100), Const(-10), 0, 0.0},
    {"LimitInside", F::Limit, 50, Const(0), Const(100), Const(5), 55, 55.0},
    {"ChangeBitSets", F::ChangeBit, 0, Const(2), Const(1), {}, 4, kUnchanged},
    {"ChangeBitClears", F::ChangeBit, 7, Const(2), Const(0.4), {}, 3, kUnchanged},
    {"ChangeBitNSets", F::ChangeBitN, 0, Const(2), Const(0), {}, 4, kUnchanged},
    {"ChangeBitNClears", F::ChangeBitN, 7, Const(2), Const(-3), {}, 3, kUnchanged},
    {"DivTruncatesTowardZero", F::Div, 9, Const(-7), Const(2), {}, -3, -3.0},
    {"ModTakesTheSignOfTheDividend", F::Mod, 9, Const(-7), Const(2), {}, -1, -1.0},
    {"DivTruncatesOperandsFirst", F::Div, 9, Const(7.9), Const(2.9), {}, 3, 3.0},
    {"PowerWhole", F::Power, 9, Const(2), Const(10), {}, 1024, 1024.0},
    {"PowerTruncatesTheBaseOnlyForL", F::Power, 9, Const(2.9), Const(2), {}, 8, 4.0},
    {"PowerNegativeBaseOddExponent", F::Power, 9, Const(-2), Const(3), {}, -8, -8.0},
    {"PowerZeroExponent", F::Power, 9, Const(-5), Const(0), {}, 1, 1.0},
    {"PowerZeroBase", F::Power, 9, Const(0), Const(2.5), {}, 0, 0.0},
    {"PowerFractional", F::Power, 9, Const(4), Const(0.5), {}, 2, 2.0},
    {"PowerNegativeWholeExponent", F::Power, 9, Const(2), Const(-2), {}, 0, 0.25},
    {"TruncToEightPlacesForAVariable", F::Trunc, 9, Const(2.999999999), {}, {}, 3, 2.0},
    {"TruncNegative", F::Trunc, 9, Const(-2.7), {}, {}, -2, -2.0},
    {"Abs", F::Abs, 9, Const(-3.6), {}, {}, 4, 3.6},
    {"Logn", F::Logn, 9, Const(1), {}, {}, 0, 0.0},
    {"LognOfE", F::Logn, 9, Const(std::exp(2.0)), {}, {}, 2, std::log(std::exp(2.0))},
    {"Cos", F::Cos, 9, Const(0), {}, {}, 1, 1.0},
    {"SinOfAHugeAngleIsZero", F::Sin, 9, Const(1e19), {}, {}, 0, 0.0},
    {"CosOfInfinityIsZero", F::Cos, 9, Const(INFINITY), {}, {}, 0, 0.0},
    {"Arct", F::Arct, 9, Const(1), {}, {}, 1, std::atan(1.0)},
    {"RandomEqualBounds", F::Random, 9, Const(5), Const(5.7), {}, 5, 5.0},
    // Functions that store nothing now (or nothing into this destination).
    {"NotIntoNumbersDoesNothing", F::Not, 9, {}, {}, {}, kUnchanged, kUnchanged},
    {"SetSoundIntoAVariableDoesNothing", F::SetSound, 9, Const(1), Const(1), Const(1), kUnchanged,
     kUnchanged},
    {"TimerIntoLDoesNothing", F::Timer, 9, Const(20), Const(1), Const(1), kUnchanged, kUnchanged},
    {"UnknownCodeDoesNothing", static_cast<F>(26), 9, Const(1), {}, {}, kUnchanged, kUnchanged},
    // Arithmetic faults: the destination keeps its value.
    {"LognOfZero", F::Logn, 9, Const(0), {}, {}, kUnchanged, kUnchanged},
    {"LognOfANegative", F::Logn, 9, Const(-1), {}, {}, kUnchanged, kUnchanged},
    {"DivByZero", F::Div, 9, Const(5), Const(0.5), {}, kUnchanged, kUnchanged},
    {"ModByZero", F::Mod, 9, Const(5), Const(0), {}, kUnchanged, kUnchanged},
    {"PowerWithoutARealResult", F::Power, 9, Const(-8), Const(0.5), {}, kUnchanged, kUnchanged},
    {"PowerOfZeroToANegative", F::Power, 9, Const(0), Const(-1), {}, kUnchanged, kUnchanged},
    {"PowerOverflow", F::Power, 9, Const(10), Const(400), {}, kUnchanged, kUnchanged},
    {"RoundTooLargeForAVariable", F::Round, 9, Const(1e30), {}, {}, kUnchanged, 1e30},
    {"DivOfAValueBeyond64Bits", F::Div, 9, Const(1e20), Const(3), {}, kUnchanged, kUnchanged},
    {"DivOfMinimumByMinusOne",
     F::Div,
     9,
     Const(-9223372036854775808.0),
     Const(-1),
     {},
     kUnchanged,
     9223372036854775808.0},
};
INSTANTIATE_TEST_SUITE_P(Codes, FunctionTable, ::testing::ValuesIn(kFunctionCases), CaseName());

// Three runs give two lines: the second run of the same LOGN node stays silent, while the DIV node
// still gets its own line. Without this a faulty command in a script that runs often would fill
// the log.
TEST_F(Functions, EachFaultyCommandLogsOneLine) {
    const Tnodo* logn = build.function(owner_, F::Logn, Var(10), Const(0));
    const Tnodo* div = build.function(owner_, F::Div, Lreg(0), Const(1), Const(0));
    run(logn);
    run(logn);
    run(div);
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_NE(log.lines[0].find("LOGN: logarithm of 0 or less; destination unchanged"),
              std::string::npos)
        << log.lines[0];
    EXPECT_NE(log.lines[1].find("DIV: division by 0"), std::string::npos) << log.lines[1];
}

TEST_F(Functions, ConditionDestinationTakesOnlyNotAndTestBit) {
    RunContext ctx{script, var(1)};
    ctx.C[1] = true;
    run(build.function(owner_, F::Not, Creg(0)), &ctx);
    run(build.function(owner_, F::Not, Creg(1)), &ctx);
    run(build.function(owner_, F::Not, Creg(3)), &ctx);  // reads true, writes nothing
    EXPECT_TRUE(ctx.C[0]);
    EXPECT_FALSE(ctx.C[1]);

    // Bit 2 of 4 (binary 100) is set and bit 2 of 3 (binary 011) is clear, so C2 goes true and
    // then false.
    run(build.function(owner_, F::TestBit, Creg(2), Const(4), Const(2)), &ctx);
    EXPECT_TRUE(ctx.C[2]);
    run(build.function(owner_, F::TestBit, Creg(2), Const(3), Const(2)), &ctx);
    EXPECT_FALSE(ctx.C[2]);
    // C1 and C2 are both false at this point and both commands compute 1, so a stray store would
    // turn one of them true.
    run(build.function(owner_, F::SetBit, Creg(2), Const(0)), &ctx);
    run(build.function(owner_, F::Round, Creg(1), Const(1)), &ctx);
    EXPECT_FALSE(ctx.C[2]);
    EXPECT_FALSE(ctx.C[1]);
}

TEST_F(Functions, RegisterIndexOutOfRangeStoresNothing) {
    RunContext ctx{script, var(1)};
    run(build.function(owner_, F::Round, Lreg(3), Const(5)), &ctx);
    run(build.function(owner_, F::Round, Var(10000), Const(5)), &ctx);
    EXPECT_EQ(ctx.L[0], 0.0);
    EXPECT_EQ(ctx.L[1], 0.0);
    EXPECT_EQ(ctx.L[2], 0.0);
}

// Setting variable 20 to 1 runs its body: variable 21 goes up by one, then bit 4 turns 1 into 17.
// Storing into 20 from its own body must not start that body again; the count of 1 in variable 21
// shows a single run.
TEST_F(Functions, SubroutineFunctionIntoItselfOnlyStoresAndAnnounces) {
    Tnodo* sub = build.variable(20, LinkKind::Subrutine);
    build.assign(sub, Var(21), Var(21), AssignOp::Add, Const(1));
    build.function(sub, F::SetBit, Var(20), Const(4));
    set(20, 1);
    EXPECT_EQ(value(20), 17);
    EXPECT_EQ(value(21), 1);
    EXPECT_EQ(announcer.announced.back(), std::make_pair(20, 17));
}

// Records the bounds it is asked for and returns the lower one, which makes the drawn number
// predictable and shows how the operands were prepared.
class FixedRandom : public RandomSource {
public:
    int64_t uniform(int64_t low, int64_t high) override {
        calls.emplace_back(low, high);
        return low;
    }
    std::vector<std::pair<int64_t, int64_t>> calls;
};

TEST_F(Functions, RandomDrawsFromTheSmallerBoundUpToTheLargerExcluded) {
    FixedRandom fixed;
    script.setRandomSource(&fixed);
    // 3.9 and -1.5 are cut toward zero to 3 and -1 and then put in order, so the source is asked
    // for -1 to 3.
    EXPECT_EQ(onVariable(F::Random, 0, Const(3.9), Const(-1.5)), -1);
    ASSERT_EQ(fixed.calls.size(), 1u);
    EXPECT_EQ(fixed.calls[0], std::make_pair(int64_t{-1}, int64_t{3}));

    script.setRandomSource(nullptr);  // back to the clock-seeded generator
    std::set<int32_t> seen;
    // With two possible values, 200 even draws miss one of them with a chance of about 2 to the
    // power of -199, so the test does not fail by bad luck.
    for (int i = 0; i < 200; ++i)
        seen.insert(onVariable(F::Random, 0, Const(1), Const(3)));
    EXPECT_EQ(seen, (std::set<int32_t>{1, 2}));
}

// The sound number comes from the destination register, the other three values from the operands.
// Sound numbers outside 1 to 1023 send nothing. Frequency is limited to 100 to 100000, volume to 0
// to 100 and pan to -100 to 100, but 0 and -1 as frequency and -1 as volume pass through as they
// are. Ties round to even: volume 50.5 becomes 50.
TEST_F(Functions, SetSoundLimitsItsArgumentsAndKeepsTheRegister) {
    struct Case {
        double sound, frequency, volume, pan;
        const char* expected;  // nullptr: nothing sent
    };
    const Case cases[] = {
        {5, 50, -5, 300, "setsound 5 f100 v0 p100"},
        {5, 0, -1, -300, "setsound 5 f0 v-1 p-100"},
        {5, -1, 150, 0, "setsound 5 f-1 v100 p0"},
        {4.6, 200000, 50.5, 2.5, "setsound 5 f100000 v50 p2"},
        {1023, 44100, 100, -100, "setsound 1023 f44100 v100 p-100"},
        {1, -2, -2, 0, "setsound 1 f100 v0 p0"},
        {0, 100, 100, 0, nullptr},
        {1024, 100, 100, 0, nullptr},
    };
    for (const Case& c : cases) {
        // The list of sent calls is shared by the rows, so it is emptied first to compare one
        // row's call alone.
        links.calls.clear();
        const double after =
            onRegister(F::SetSound, c.sound, Const(c.frequency), Const(c.volume), Const(c.pan));
        // L0 keeps 4.6 although the command sends sound 5: the rounded number is not written back.
        EXPECT_EQ(after, c.sound);
        if (c.expected) {
            EXPECT_EQ(links.calls, std::vector<std::string>{c.expected}) << c.sound;
        } else {
            EXPECT_TRUE(links.calls.empty()) << c.sound;
        }
    }
}

}  // namespace
}  // namespace kivo::testing

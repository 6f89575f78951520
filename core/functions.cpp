/*
 * Runs one function command of a script: it reads the arguments, works out the result and puts it
 * into the condition register, L register or variable that operand 0 names. executeFunction builds
 * a short-lived FunctionCall, whose execute picks the path by the kind of that operand. The L
 * register and variable paths share compute, which returns an Outcome instead of storing, so a
 * fault is reported with the destination still untouched. Toggle, Timer and Delay on a variable
 * and SetSound on an L register bypass compute and hand work to the script's queues or its link
 * outputs.
 */
#include "core/functions.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/value_math.h"

namespace kivo {

namespace {

constexpr int32_t kLocal = static_cast<int32_t>(OperandKind::Local);
constexpr int32_t kCondition = static_cast<int32_t>(OperandKind::Condition);
constexpr int32_t kVariable = static_cast<int32_t>(OperandKind::Variable);

// bit(n): 1 shifted left by (n AND 31) as a 32-bit integer, so bit 31 is negative and stays
// negative when it meets a 64-bit operand.
int64_t bit(int64_t n) {
    // The AND accepts any n: 33 picks bit 1 and gives 2, -1 picks bit 31 and gives -2147483648.
    // The shift is done unsigned and converted afterwards.
    return static_cast<int32_t>(std::uint32_t{1} << (static_cast<std::uint64_t>(n) & 31U));
}

// What a function gives a numeric destination.
struct Outcome {
    // Nothing leaves the destination alone silently, Value is to be stored, Fault leaves it alone
    // and is reported.
    enum Kind { Nothing, Value, Fault };
    Kind kind = Nothing;
    double value = 0.0;
    // Not owned: it must point to text that outlives the Outcome, such as a string literal.
    const char* fault = nullptr;
};
Outcome value(double v) {
    return {Outcome::Value, v, nullptr};
}
Outcome fault(const char* why) {
    return {Outcome::Fault, 0.0, why};
}
constexpr Outcome kNothing{};
constexpr const char* kTooLargeForInteger = "a value too large for a 64-bit integer operation";

class FunctionCall {
public:
    FunctionCall(RunContext& ctx, const Tnodo& node)
        : ctx_(ctx),
          node_(node),
          cmd_(*node.command),
          code_(static_cast<FunctionCode>(cmd_.functionCode)) {}

    // Operand 0 is the destination and operands 1 to 3 are the arguments. A destination of another
    // kind makes the command do nothing, without a report.
    void execute() {
        switch (cmd_.operandKind[0]) {
            case kCondition:
                toCondition();
                break;
            case kLocal:
                toLocal();
                break;
            case kVariable:
                toVariable();
                break;
            default:
                break;
        }
    }

private:
    // Reads the operand anew at each call, so callers keep the result when they need it twice.
    double arg(int i) const {
        return Executor::readOperand(ctx_, cmd_.operandKind[i], cmd_.operandValue[i]);
    }
    // The text promises an unchanged destination, so call this only before anything is stored. A
    // code beyond the name table is reported as "function".
    void reportFault(std::string_view why) {
        const auto code = static_cast<std::size_t>(cmd_.functionCode);
        std::string line(code < kFunctionNames.size() ? kFunctionNames[code] : "function");
        line += ": ";
        line += why;
        line += "; destination unchanged";
        Executor::reportFault(ctx_, node_, line);
    }

    void toCondition() {
        const int i = Executor::registerIndex(cmd_.operandValue[0]);
        if (code_ == FunctionCode::Not) {
            // Flips the register in place; no argument is read.
            if (i >= 0) ctx_.C[i] = !ctx_.C[i];
        } else if (code_ == FunctionCode::TestBit) {
            int64_t v = 0;
            int64_t n = 0;
            // The arguments are converted before the register index is looked at, so a fault is
            // reported even when the index is negative.
            if (!truncToInt64(arg(1), v) || !truncToInt64(arg(2), n)) {
                reportFault(kTooLargeForInteger);
                return;
            }
            if (i >= 0) ctx_.C[i] = (v & bit(n)) != 0;
        }
    }

    // This command, as the origin of the timed entry or pulse it queues.
    TimedOrigin origin() const { return {ctx_.running.number, node_.nodeId}; }

    void toLocal() {
        const int i = Executor::registerIndex(cmd_.operandValue[0]);
        // Tested before compute, so a command with no usable register evaluates no argument,
        // reports no fault and draws no random number.
        if (i < 0) return;
        // Here the register is an input, the sound number, and is not written.
        if (code_ == FunctionCode::SetSound) {
            setSound(ctx_.L[i]);
            return;
        }
        const Outcome o = compute(ctx_.L[i], false);
        if (o.kind == Outcome::Value) ctx_.L[i] = o.value;
        if (o.kind == Outcome::Fault) reportFault(o.fault);
    }

    void toVariable() {
        TVariable* target = Executor::variableOperand(ctx_.script, cmd_.operandValue[0]);
        if (target == nullptr) return;
        switch (code_) {
            case FunctionCode::Toggle: {
                int64_t n = 0;
                if (!truncToInt64(arg(1), n)) {
                    reportFault(kTooLargeForInteger);
                    return;
                }
                // The bit is set before the pulse is queued: value 4 with n = 1 becomes 6. The
                // pulse receives n without the AND 31 that bit applies.
                Executor::storeValue(ctx_, *target, low32(int64_t{target->value} | bit(n)));
                ctx_.script.queuePulse(*target, static_cast<int>(low32(n)), origin());
                return;
            }
            case FunctionCode::Timer: {
                int32_t end = 0;
                int32_t step = 0;
                int32_t interval = 0;
                // All three arguments must convert before the entry is queued, so a fault never
                // leaves a half-filled one behind.
                if (!toVariableValue(arg(1), end) || !toVariableValue(arg(2), step) ||
                    !toVariableValue(arg(3), interval)) {
                    reportFault(kTooLargeForInteger);
                    return;
                }
                ctx_.script.addTimedEntry(c_cola::Timer, *target, end, step, interval, origin());
                return;
            }
            case FunctionCode::Delay: {
                int32_t v = 0;
                int32_t interval = 0;
                if (!toVariableValue(arg(1), v) || !toVariableValue(arg(2), interval)) {
                    reportFault(kTooLargeForInteger);
                    return;
                }
                // A delay uses the same queue call with a step of 0; its interval is argument 2,
                // not 3 as for a timer.
                ctx_.script.addTimedEntry(c_cola::Delay, *target, v, 0, interval, origin());
                return;
            }
            default: {
                const Outcome o = compute(static_cast<double>(target->value), true);
                if (o.kind == Outcome::Value) Executor::storeResult(ctx_, *target, o.value, node_);
                if (o.kind == Outcome::Fault) reportFault(o.fault);
                return;
            }
        }
    }

    // The result for a numeric destination whose current value is d; toVariable selects the
    // variable column of the function table where it differs from the L register column.
    Outcome compute(double d, bool toVariable) {
        const Outcome o = computeRaw(d, toVariable);
        // One gate for every function: 10 raised to 400 overflows to infinity and a NaN argument
        // can pass through the arithmetic, and neither may reach a destination.
        if (o.kind == Outcome::Value && !std::isfinite(o.value)) {
            return fault("the result is not a finite number");
        }
        return o;
    }

    Outcome computeRaw(double d, bool toVariable) {
        // Read for every code, even one that ends in kNothing; the other arguments are read only
        // in the cases that use them.
        const double x = arg(1);
        switch (code_) {
            case FunctionCode::Round:
                return value(unaryFunction<FunctionCode::Round>(x));
            case FunctionCode::Abs:
                return value(unaryFunction<FunctionCode::Abs>(x));
            case FunctionCode::Trunc:
                // A variable first rounds to 8 decimal places, so that 2.999999999 gives 3.
                return value(toVariable ? std::trunc(roundHalfEven(x * 1e8) / 1e8) : std::trunc(x));
            case FunctionCode::SetBit:
            case FunctionCode::ClearBit:
            case FunctionCode::ChangeBit:
            case FunctionCode::ChangeBitN:
                return bitChange(d, x, toVariable);
            case FunctionCode::TestBit: {
                int64_t v = 0;
                int64_t n = 0;
                if (!truncToInt64(x, v) || !truncToInt64(arg(2), n)) {
                    return fault(kTooLargeForInteger);
                }
                return value((v & bit(n)) != 0 ? 1.0 : 0.0);
            }
            case FunctionCode::ToBcd:
                return toBcd(x);
            case FunctionCode::FromBcd:
                return fromBcd(x);
            // Both ends belong to the range, hence the + 1. With low 1 and high 10, 10 stepped by
            // 1 gives 11 - 10 = 1, and 1 stepped by -1 gives 0 + 10 = 10.
            case FunctionCode::Rotate: {
                const double low = x;
                const double high = arg(2);
                double r = d + arg(3);
                // One correction only: a step larger than the range stays outside it.
                if (r > high) {
                    r -= high - low + 1.0;
                } else if (r < low) {
                    r += high - low + 1.0;
                }
                return value(r);
            }
            case FunctionCode::Limit: {
                const double low = x;
                const double high = arg(2);
                const double r = d + arg(3);
                // The upper limit is tested first, so it wins when low is greater than high: low
                // 10, high 0 and r = 5 give 0.
                return value(r > high ? high : (r < low ? low : r));
            }
            case FunctionCode::Div:
            case FunctionCode::Mod:
                return divMod(x, arg(2));
            case FunctionCode::Logn:
                // Written as a negated comparison so that NaN is refused here too.
                if (!(x > 0.0)) return fault("logarithm of 0 or less");
                return value(std::log(x));
            case FunctionCode::Random:
                return random(x, arg(2));
            case FunctionCode::Power:
                // An L register destination drops the fraction of the base (2.9 counts as 2); the
                // exponent keeps its fraction in both columns.
                return power(toVariable ? x : std::trunc(x), arg(2));
            case FunctionCode::Cos:
                return value(unaryFunction<FunctionCode::Cos>(x));
            case FunctionCode::Sin:
                return value(unaryFunction<FunctionCode::Sin>(x));
            case FunctionCode::Arct:
                return value(unaryFunction<FunctionCode::Arct>(x));
            default:
                // NOT and SETSOUND into a variable come from no compiled script; TOGGLE, TIMER
                // and DELAY do nothing to an L register; unknown codes do nothing.
                return kNothing;
        }
    }

    Outcome bitChange(double d, double n, bool toVariable) {
        // Leaves before the conversions, so these two codes report no fault for an L register.
        if ((code_ == FunctionCode::ChangeBit || code_ == FunctionCode::ChangeBitN) &&
            !toVariable) {
            return kNothing;
        }
        int64_t current = 0;
        int64_t bitNumber = 0;
        if (!truncToInt64(d, current) || !truncToInt64(n, bitNumber)) {
            return fault(kTooLargeForInteger);
        }
        const int64_t mask = bit(bitNumber);
        switch (code_) {
            case FunctionCode::SetBit:
                return value(static_cast<double>(current | mask));
            case FunctionCode::ClearBit:
                // The low 32 bits taken as unsigned: an L register may receive up to 4294967295.
                return value(static_cast<double>(static_cast<std::uint32_t>(current & ~mask)));
            default: {
                // Argument 2 is rounded before the test, so 0.5 counts as zero: ChangeBit then
                // clears the bit and ChangeBitN sets it.
                const bool isZero = roundHalfEven(arg(2)) == 0.0;
                const bool set = (code_ == FunctionCode::ChangeBit) ? !isZero : isZero;
                return value(static_cast<double>(set ? (current | mask) : (current & ~mask)));
            }
        }
    }

    // Packs decimal digits into hexadecimal places: 1234 gives 0x1234, which is 4660. With 123456
    // the top place holds 12, giving 0xC3456.
    static Outcome toBcd(double x) {
        int64_t n = 0;
        if (!roundToInt64(x, n)) return fault(kTooLargeForInteger);
        // Five decimal places, 4 bits each; the top place keeps whatever is left above it.
        std::uint64_t packed = 0;
        int64_t rest = n;
        int64_t place = 10000;
        for (int k = 4; k >= 0; --k, place /= 10) {
            const int64_t digit = rest / place;
            rest -= digit * place;
            // For a negative number the digits are negative and the unsigned sum wraps, so the
            // cast back gives the negated packing: -12 becomes -18, minus 0x12.
            packed += static_cast<std::uint64_t>(digit) << (4 * k);
        }
        return value(static_cast<double>(static_cast<int64_t>(packed)));
    }

    // Reverses toBcd: 4660 gives 1000 + 200 + 30 + 4 = 1234. Places above 9 are not refused, so
    // 0x1A gives 10 + 10 = 20. Remainders take the sign of m, so -18 gives -12.
    static Outcome fromBcd(double x) {
        int64_t m = 0;
        if (!roundToInt64(x, m)) return fault(kTooLargeForInteger);
        const int64_t r = (m / 0x10000) * 10000 + ((m % 0x10000) / 0x1000) * 1000 +
                          ((m % 0x1000) / 0x100) * 100 + ((m % 0x100) / 0x10) * 10 + (m % 0x10);
        return value(static_cast<double>(r));
    }

    Outcome divMod(double x, double y) const {
        int64_t a = 0;
        int64_t b = 0;
        if (!truncToInt64(x, a) || !truncToInt64(y, b)) return fault(kTooLargeForInteger);
        const bool isDiv = code_ == FunctionCode::Div;
        // Tested after truncation, so a divisor of 0.5 is also a division by 0.
        if (b == 0) return fault(isDiv ? "division by 0" : "remainder of a division by 0");
        // -2^63 / -1 does not fit 64 bits; as a double it is exact (and a store refuses it).
        if (b == -1) return value(isDiv ? -static_cast<double>(a) : 0.0);
        // Integer division cuts toward zero and the remainder follows the dividend: -7 and 2 give
        // -3 and -1.
        return value(static_cast<double>(isDiv ? a / b : a % b));
    }

    Outcome random(double x, double y) {
        int64_t a = 0;
        int64_t b = 0;
        if (!truncToInt64(x, a) || !truncToInt64(y, b)) return fault(kTooLargeForInteger);
        // The bounds may come in either order; equal ones return below without using the random
        // source.
        const int64_t low = std::min(a, b);
        const int64_t high = std::max(a, b);
        if (low == high) return value(static_cast<double>(low));
        return value(static_cast<double>(ctx_.script.randomSource().uniform(low, high)));
    }

    static Outcome power(double base, double exponent) {
        // The order of the tests matters: 0 to the power 0 gives 1 because the exponent is looked
        // at first, and the later tests keep a zero or negative base away from the logarithm.
        if (exponent == 0.0) return value(1.0);
        if (base == 0.0 && exponent > 0.0) return value(0.0);
        if (base == 0.0) return fault("0 raised to a negative exponent has no real result");
        // A whole exponent keeps the sign rule of a negative base (repeated multiplication).
        if (exponent == std::trunc(exponent)) return value(std::pow(base, exponent));
        if (base < 0.0) {
            return fault("a negative base raised to a fractional exponent has no real result");
        }
        return value(std::exp(exponent * std::log(base)));
    }

    void setSound(double d) {
        const double f = arg(1);
        const double v = arg(2);
        const double p = arg(3);
        // NaN must be stopped here, because every range comparison below is false for it and
        // converting it to int is undefined.
        if (std::isnan(d) || std::isnan(f) || std::isnan(v) || std::isnan(p)) {
            reportFault("an argument is not a number");
            return;
        }
        const double s = roundHalfEven(d);
        LinkOutputs* out = ctx_.script.linkOutputs();
        // The number is checked after rounding: 0.5 becomes 0 and is ignored without a report,
        // 1023.4 becomes 1023 and is accepted.
        if (s < 1.0 || s > 1023.0 || out == nullptr) return;
        const SoundSettings limited = limitSoundSettings(f, v, p);
        out->setSound(static_cast<int>(s), limited.frequency, limited.volume, limited.pan);
    }

    RunContext& ctx_;
    const Tnodo& node_;
    // Members are initialised in declaration order and code_ is read from cmd_, so cmd_ must stay
    // before it.
    const CommandRecord& cmd_;
    const FunctionCode code_;
};

}  // namespace

// Rounds first and limits afterwards, so the results fit an int whatever the size of the inputs.
// The caller must keep NaN out, since it would pass through the limits into the casts.
SoundSettings limitSoundSettings(double frequency, double volume, double pan) {
    double f = roundHalfEven(frequency);
    double v = roundHalfEven(volume);
    const double p = std::clamp(roundHalfEven(pan), -100.0, 100.0);
    // -1 passes unchanged, and so does -1.4 once rounded; -2 becomes 0.
    if (v != -1.0) v = std::clamp(v, 0.0, 100.0);
    // 0 and -1 pass unchanged; anything else below 100 is raised, so 50 and -5 both give 100.
    if (f != 0.0 && f != -1.0 && f < 100.0) f = 100.0;
    if (f > 100000.0) f = 100000.0;
    return {static_cast<int>(f), static_cast<int>(v), static_cast<int>(p)};
}

// node.command must not be null, as the constructor dereferences it. The object holds references
// to ctx and node and ends with this statement.
void executeFunction(RunContext& ctx, const Tnodo& node) {
    FunctionCall(ctx, node).execute();
}

}  // namespace kivo

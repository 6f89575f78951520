// The 25 built-in functions of a function command (command kind 2). Operand 1 is the
// destination: a variable receives the rounded result through set-variable, an L register the
// exact double, a C register only NOT and TESTBIT. TIMER and DELAY queue timed entries, TOGGLE
// also a pulse, SETSOUND changes a sound through LinkOutputs.
//
// Arithmetic faults (LOGN of 0 or less, DIV or MOD by 0, POWER without a real result, a result
// that is not finite or does not fit 64 bits) leave the destination unchanged and log one line.
#pragma once

#include <cmath>

#include "core/executor.h"
#include "core/value_math.h"

namespace kivo {

void executeFunction(RunContext& ctx, const Tnodo& node);

// The functions of one argument whose result is the same for an L register and a variable
// destination; they also run as decoded commands (see Executor::decodeAssignment).
constexpr bool isDecodableFunction(FunctionCode code) {
    return code == FunctionCode::Sin || code == FunctionCode::Cos || code == FunctionCode::Abs ||
           code == FunctionCode::Arct || code == FunctionCode::Round;
}

// The result of one of the decodable functions, before the check that it is finite.
template <FunctionCode Code>
[[gnu::always_inline]] inline double unaryFunction(double x) {
    static_assert(isDecodableFunction(Code));
    if constexpr (Code == FunctionCode::Sin || Code == FunctionCode::Cos) {
        // Beyond 2^63 the processor's argument reduction gives up; such angles give 0.
        if (!(std::fabs(x) < kTwoPow63)) return 0.0;
        return Code == FunctionCode::Cos ? std::cos(x) : std::sin(x);
    } else if constexpr (Code == FunctionCode::Abs) {
        return std::fabs(x);
    } else if constexpr (Code == FunctionCode::Arct) {
        return std::atan(x);
    } else {
        return roundHalfEven(x);
    }
}

// SETSOUND's limits: volume 0 to 100 (or -1, keep), frequency 100 to 100000 (or 0, the sound's
// own rate, or -1, keep), pan -100 to 100. Inputs are already rounded.
struct SoundSettings {
    int frequency;
    int volume;
    int pan;
};
SoundSettings limitSoundSettings(double frequency, double volume, double pan);

}  // namespace kivo

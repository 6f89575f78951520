// The 25 built-in functions of a function command (command kind 2). Operand 1 is the
// destination: a variable receives the rounded result through set-variable, an L register the
// exact double, a C register only NOT and TESTBIT. TIMER and DELAY queue timed entries, TOGGLE
// also a pulse, SETSOUND changes a sound through LinkOutputs.
//
// Arithmetic faults (LOGN of 0 or less, DIV or MOD by 0, POWER without a real result, a result
// that is not finite or does not fit 64 bits) leave the destination unchanged and log one line.
#pragma once

#include "core/executor.h"

namespace kivo {

void executeFunction(RunContext& ctx, const Tnodo& node);

// SETSOUND's limits: volume 0 to 100 (or -1, keep), frequency 100 to 100000 (or 0, the sound's
// own rate, or -1, keep), pan -100 to 100. Inputs are already rounded.
struct SoundSettings {
    int frequency;
    int volume;
    int pan;
};
SoundSettings limitSoundSettings(double frequency, double volume, double pan);

}  // namespace kivo

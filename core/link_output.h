// Helpers of the output step of set-variable that other parts (the servo set-up tools, tests)
// compute the same way.
#pragma once

#include <cstdint>

#include "core/card_driver.h"
#include "core/records.h"

namespace kivo {

// Position of an expansion card servo for value: posC at 511, posL to posC below 512, posC to
// posR from 512 (1024 gives posR), mirrored as 1023 - p for typeText "I". Products are 32-bit.
int32_t expansionServoPosition(const VariableRecord& def, int32_t value);

// The display special code (10 to 15) that value -999999 to -999994 selects, or 0 for a number.
inline int displaySpecialCode(int32_t value) {
    return (value >= -999999 && value <= -999994) ? static_cast<int>(value + 1000009) : 0;
}

// Target of a stepper channel: value when it is 0 or more, else 36000 - value (32-bit wrap).
int32_t stepperTarget(int32_t value);

// The card output of a card link kind (expansion card outputs, displays, servos, motors and
// configuration bytes; stepper targets, servos, relays and DC motors of the auxiliary cards):
// value sent to the driver d, which is of the kind's driver class. False, with nothing sent, for
// other link kinds (key sequences included) or a driver of another class.
bool sendCardOutput(CardDriver& d, const VariableRecord& def, int32_t value);

}  // namespace kivo

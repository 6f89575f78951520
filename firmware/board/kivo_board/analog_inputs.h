// Analogue inputs: the ADC converts the configured pins round robin, each value goes through a
// first-order filter, and a channel is reported when its filtered value moved by two steps or
// more since the last report (or reached 0 or 1023), so that the last bit's noise sends nothing.
#ifndef KIVO_ANALOG_INPUTS_H
#define KIVO_ANALOG_INPUTS_H

#include <stdint.h>

namespace kivo_board {

// ADC off, no channel.
void analogClear();
// Adds pin `pin` (an ADC pin, checked by the caller) as report channel `channel`; false when
// every ADC channel is taken.
bool analogAdd(uint8_t pin, uint8_t channel);
// Converts every channel once to start its filter at the pin's value, marks every channel
// unreported, and starts the round robin.
void analogStart();
// Main loop: takes a finished conversion, starts the next one, reports the channel when it
// moved.
void analogPoll();

}  // namespace kivo_board

#endif  // KIVO_ANALOG_INPUTS_H

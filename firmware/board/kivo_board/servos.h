// Hobby servos on any digital pins, driven by Timer1 one after the other in a 20 ms frame.
//
// Timer1 counts in half microseconds in CTC mode; each compare match ends the pulse of one servo
// and starts the next one's, setting the compare value to that pulse's length, and after the
// last servo waits out the rest of the frame. Because the counter restarts in hardware at each
// match, interrupt latency shifts both edges of a pulse alike and its width stays exact. A servo
// gets no pulse until its first position arrives.
#ifndef KIVO_SERVOS_H
#define KIVO_SERVOS_H

#include <stdint.h>

#include "board_frame.h"

namespace kivo_board {

// Timer1 stopped, servo pins low, no servo.
void servosClear();
// Adds a servo (pin checked by the caller); false when all are taken.
bool servosAdd(uint8_t pin, uint8_t number, uint16_t shortestUs, uint16_t longestUs);
// Starts the frame when there is any servo.
void servosStart();
// Position 0..1023 of the servo `number`, mapped linearly onto its pulse range; other numbers
// are ignored.
void servoSet(uint8_t number, uint16_t position);

}  // namespace kivo_board

#endif  // KIVO_SERVOS_H

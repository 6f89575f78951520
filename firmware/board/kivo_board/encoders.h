// Rotary encoders on pin-change-interrupt pins, decoded in the PCINT interrupts.
//
// Each edge of either pin runs the decoder at once, so no transition waits for a scan tick: at
// 20 detents/s and four transitions per detent an edge comes every 12 ms, far slower than the
// few microseconds the interrupt takes. The decoder looks the (previous, current) pin pair up in
// a transition table; a pair where both pins changed (an edge missed while interrupts were off)
// counts two transitions in the direction of the last good one. Clockwise is the direction in
// which pin A changes before pin B. The interrupt adds transitions; the main loop takes whole
// detents and leaves the rest.
#ifndef KIVO_ENCODERS_H
#define KIVO_ENCODERS_H

#include <stdint.h>

#include "board_frame.h"

namespace kivo_board {

// No encoder; the pin-change interrupts off.
void encodersClear();
// Adds an encoder (both pins on PCINT pins, checked by the caller); false when all are taken.
bool encodersAdd(uint8_t pinA, uint8_t pinB, uint16_t firstInput, uint8_t perDetent);
// Pull-ups on, the pins' current levels as the starting point, the interrupts on.
void encodersStart();
uint8_t encoderCount();
uint16_t encoderFirstInput(uint8_t i);
// Whole detents turned since the last call (+ clockwise), at most 127 either way; the rest is
// kept for the next call.
int8_t encoderTakeDetents(uint8_t i);

}  // namespace kivo_board

#endif  // KIVO_ENCODERS_H

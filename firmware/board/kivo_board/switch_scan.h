// Switches, sampled on the 1 kHz scan tick (Timer2 compare A) and debounced port by port.
//
// A switch pulls its pin to ground against the pin's pull-up: closed = pin low = state 1. The
// tick samples every port that has switches and runs a two-bit vertical counter per pin: a pin
// whose sample differs from its debounced state for four ticks in a row (about 4 ms) flips
// state. The tick writes the debounced states; the main loop compares them with the states it
// has reported and sends the differences.
#ifndef KIVO_SWITCH_SCAN_H
#define KIVO_SWITCH_SCAN_H

#include <stdint.h>

#include "board_io.h"

namespace kivo_board {

// Starts the scan tick; runs from then on, switches or not.
void scanBegin();
// No pin scanned.
void switchesClear();
// Scans the pins of `masks` (one mask per port index): pull-ups on, the debounced states taken
// from the pins as they are now, and every switch marked unreported so that the main loop sends
// each state once.
void switchesStart(const uint8_t masks[kPortCount]);
// Bits of port `portIndex` whose debounced state the main loop has not reported; `state` gets
// the port's debounced states (1 = closed) that the answer was computed from.
uint8_t switchesUnreported(uint8_t portIndex, uint8_t& state);
// Records that `mask`'s bits of the port were reported as `state`.
void switchesReported(uint8_t portIndex, uint8_t mask, uint8_t state);

}  // namespace kivo_board

#endif  // KIVO_SWITCH_SCAN_H

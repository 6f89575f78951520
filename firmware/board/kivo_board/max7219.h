// Seven-segment digits on chains of MAX7219 drivers, bit-banged on three pins (DIN, CLK, CS).
//
// Digit `first + k` of a chain is chip k / 8, position k % 8, where position 0 is the chip's
// DIG0 and chip 0 is the one nearest the board (the last 16 bits shifted before CS rises). The
// chips run in no-decode mode: the firmware's own table turns each code into segments.
#ifndef KIVO_MAX7219_H
#define KIVO_MAX7219_H

#include <stdint.h>

#include "board_frame.h"

namespace kivo_board {

// Segments (bit 7 DP, 6 A, 5 B, 4 C, 3 D, 2 E, 1 F, 0 G) of codes 0-9, 10 blank, 11 minus,
// 12 E, 13 H, 14 L, 15 P; codes beyond 15 are blank.
uint8_t segmentsOf(uint8_t code);

void displaysClear();
// Adds a chain (pins checked by the caller); false when all are taken.
bool displaysAdd(uint8_t din, uint8_t clk, uint8_t cs, uint8_t chips, uint16_t firstDigit,
                 uint8_t intensity);
// Sets every chip of every chain up: scan limit 7, no decode, the intensity, shutdown off,
// display test off, all digits blank.
void displaysStart();
// Shows `code` on digit `digit`; a digit no chain holds is ignored.
void displaySetDigit(uint16_t digit, uint8_t code);

}  // namespace kivo_board

#endif  // KIVO_MAX7219_H

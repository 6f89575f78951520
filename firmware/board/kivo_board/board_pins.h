// Arduino pin numbers of the two boards the firmware runs on, as data: the port and bit of each
// pin, its ADC channel and its pin-change interrupt. Shared by the firmware (avr-gcc, C++11, the
// tables in flash) and the simulated-MCU test harness (the tables in RAM), so that both agree on
// what "pin 54" is.
#ifndef KIVO_BOARD_PINS_H
#define KIVO_BOARD_PINS_H

#include <stdint.h>

// The firmware defines this as PROGMEM before including the header; the host leaves it empty.
#ifndef KIVO_PIN_TABLE_STORAGE
#define KIVO_PIN_TABLE_STORAGE
#endif

namespace kivo_board {

struct PinInfo {
    char port;     // 'A' to 'L'; 0 for a pin with no digital port (the Uno's A6 and A7)
    uint8_t bit;   // bit in the port
    int8_t adc;    // ADC channel, -1 when none
    int8_t pcint;  // PCINT number (group = pcint / 8), -1 when none
};

// Pins 0 and 1 carry UART0 on both boards.
const uint8_t kFirstFreePin = 2;

// ATmega2560 (Mega 2560): pins 0 to 69, A0 = 54, A8 = 62.
const uint8_t kMega2560PinCount = 70;
const PinInfo kMega2560Pins[kMega2560PinCount] KIVO_PIN_TABLE_STORAGE = {
    {'E', 0, -1, 8},  {'E', 1, -1, -1}, {'E', 4, -1, -1}, {'E', 5, -1, -1},  // 0-3
    {'G', 5, -1, -1}, {'E', 3, -1, -1}, {'H', 3, -1, -1}, {'H', 4, -1, -1},  // 4-7
    {'H', 5, -1, -1}, {'H', 6, -1, -1}, {'B', 4, -1, 4},  {'B', 5, -1, 5},   // 8-11
    {'B', 6, -1, 6},  {'B', 7, -1, 7},  {'J', 1, -1, 10}, {'J', 0, -1, 9},   // 12-15
    {'H', 1, -1, -1}, {'H', 0, -1, -1}, {'D', 3, -1, -1}, {'D', 2, -1, -1},  // 16-19
    {'D', 1, -1, -1}, {'D', 0, -1, -1}, {'A', 0, -1, -1}, {'A', 1, -1, -1},  // 20-23
    {'A', 2, -1, -1}, {'A', 3, -1, -1}, {'A', 4, -1, -1}, {'A', 5, -1, -1},  // 24-27
    {'A', 6, -1, -1}, {'A', 7, -1, -1}, {'C', 7, -1, -1}, {'C', 6, -1, -1},  // 28-31
    {'C', 5, -1, -1}, {'C', 4, -1, -1}, {'C', 3, -1, -1}, {'C', 2, -1, -1},  // 32-35
    {'C', 1, -1, -1}, {'C', 0, -1, -1}, {'D', 7, -1, -1}, {'G', 2, -1, -1},  // 36-39
    {'G', 1, -1, -1}, {'G', 0, -1, -1}, {'L', 7, -1, -1}, {'L', 6, -1, -1},  // 40-43
    {'L', 5, -1, -1}, {'L', 4, -1, -1}, {'L', 3, -1, -1}, {'L', 2, -1, -1},  // 44-47
    {'L', 1, -1, -1}, {'L', 0, -1, -1}, {'B', 3, -1, 3},  {'B', 2, -1, 2},   // 48-51
    {'B', 1, -1, 1},  {'B', 0, -1, 0},  {'F', 0, 0, -1},  {'F', 1, 1, -1},   // 52-55
    {'F', 2, 2, -1},  {'F', 3, 3, -1},  {'F', 4, 4, -1},  {'F', 5, 5, -1},   // 56-59
    {'F', 6, 6, -1},  {'F', 7, 7, -1},  {'K', 0, 8, 16},  {'K', 1, 9, 17},   // 60-63
    {'K', 2, 10, 18}, {'K', 3, 11, 19}, {'K', 4, 12, 20}, {'K', 5, 13, 21},  // 64-67
    {'K', 6, 14, 22}, {'K', 7, 15, 23},                                      // 68-69
};

// ATmega328P (Uno, Nano): pins 0 to 21, A0 = 14; A6 and A7 (20, 21) are analogue only.
const uint8_t kUnoPinCount = 22;
const PinInfo kUnoPins[kUnoPinCount] KIVO_PIN_TABLE_STORAGE = {
    {'D', 0, -1, 16}, {'D', 1, -1, 17}, {'D', 2, -1, 18}, {'D', 3, -1, 19},  // 0-3
    {'D', 4, -1, 20}, {'D', 5, -1, 21}, {'D', 6, -1, 22}, {'D', 7, -1, 23},  // 4-7
    {'B', 0, -1, 0},  {'B', 1, -1, 1},  {'B', 2, -1, 2},  {'B', 3, -1, 3},   // 8-11
    {'B', 4, -1, 4},  {'B', 5, -1, 5},  {'C', 0, 0, 8},   {'C', 1, 1, 9},    // 12-15
    {'C', 2, 2, 10},  {'C', 3, 3, 11},  {'C', 4, 4, 12},  {'C', 5, 5, 13},   // 16-19
    {0, 0, 6, -1},    {0, 0, 7, -1},                                         // 20-21
};

}  // namespace kivo_board

#endif  // KIVO_BOARD_PINS_H

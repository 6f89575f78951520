// Pins of the board this firmware is built for: which Arduino pin is which port bit, and the
// writes to ports that the main loop shares with the servo interrupt.
//
// Every port write of the main loop is a read-modify-write of a whole port register; the servo
// interrupt (Timer1) writes servo pins of the same ports, so the main loop's writes run with
// interrupts off. Interrupts only read PIN registers otherwise.
#ifndef KIVO_BOARD_IO_H
#define KIVO_BOARD_IO_H

#include <stdint.h>

namespace kivo_board {

#if defined(__AVR_ATmega2560__)
const uint8_t kBoardKind = 1;  // kKindMega2560
const uint8_t kPinCount = 70;
const uint8_t kPortCount = 11;  // A, B, C, D, E, F, G, H, J, K, L
const uint8_t kAdcChannels = 16;
#elif defined(__AVR_ATmega328P__)
const uint8_t kBoardKind = 2;  // kKindUno
const uint8_t kPinCount = 22;
const uint8_t kPortCount = 3;  // B, C, D
const uint8_t kAdcChannels = 8;
#else
#error "KIVO board firmware: build for the ATmega2560 or the ATmega328P"
#endif

const uint8_t kNoPort = 0xFF;

// One pin as the firmware drives it: its PIN register (DDR and PORT follow it) and bit mask.
struct PinRef {
    volatile uint8_t* pin;
    uint8_t mask;
    volatile uint8_t* ddr() const { return pin + 1; }
    volatile uint8_t* port() const { return pin + 2; }
};

// The pin's port index (0 .. kPortCount-1) and bit mask; false for a pin with no digital port
// or beyond the board's pins.
bool pinPort(uint8_t pin, uint8_t& portIndex, uint8_t& mask);
bool pinRef(uint8_t pin, PinRef& ref);
// ADC channel, -1 when the pin has none.
int8_t pinAdc(uint8_t pin);
// PCINT number, -1 when the pin has none.
int8_t pinPcint(uint8_t pin);
// PIN register of port index i.
volatile uint8_t* portPinRegister(uint8_t i);

void setInput(const PinRef& ref, bool pullUp);
void setOutput(const PinRef& ref, bool high);
void writePin(const PinRef& ref, bool high);
// Every digital pin but the serial ones back to input without pull-up.
void releaseAllPins();

}  // namespace kivo_board

#endif  // KIVO_BOARD_IO_H

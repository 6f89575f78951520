/*
 * Maps Arduino pin numbers to port registers and bits, and changes pin direction and level. The
 * pin tables lie in flash and are read through readInfo; pinPort finds the port index and mask,
 * and pinRef turns these into the register reference that the write functions take.
 */
#include <avr/io.h>
#include <avr/pgmspace.h>
#include <util/atomic.h>

// Has to come before board_pins.h, which otherwise defines it empty and leaves the tables out of
// flash, where memcpy_P reads them.
#define KIVO_PIN_TABLE_STORAGE PROGMEM
#include "board_io.h"
#include "board_pins.h"

namespace kivo_board {

namespace {

#if defined(__AVR_ATmega2560__)
const PinInfo* const kPins = kMega2560Pins;
// A letter's position is the port index, so the order must match kPortPins. There is no port I: H
// is 7 and J is 8.
const char kPortLetters[kPortCount + 1] = "ABCDEFGHJKL";
volatile uint8_t* const kPortPins[kPortCount] = {&PINA, &PINB, &PINC, &PIND, &PINE, &PINF,
                                                 &PING, &PINH, &PINJ, &PINK, &PINL};
#else
const PinInfo* const kPins = kUnoPins;
const char kPortLetters[kPortCount + 1] = "BCD";
volatile uint8_t* const kPortPins[kPortCount] = {&PINB, &PINC, &PIND};
#endif

// Does not check pin; callers compare it with kPinCount first.
PinInfo readInfo(uint8_t pin) {
    PinInfo info;
    memcpy_P(&info, &kPins[pin], sizeof info);
    return info;
}

}  // namespace

bool pinPort(uint8_t pin, uint8_t& portIndex, uint8_t& mask) {
    if (pin >= kPinCount) return false;
    const PinInfo info = readInfo(pin);
    // Stops before the string's closing zero, so a pin whose port is 0 matches nothing and gives
    // false. Mega pin 13, bit 7 of port B, gives index 1 and mask 0x80.
    for (uint8_t i = 0; i < kPortCount; ++i) {
        if (kPortLetters[i] == info.port) {
            portIndex = i;
            mask = static_cast<uint8_t>(1u << info.bit);
            return true;
        }
    }
    return false;
}

bool pinRef(uint8_t pin, PinRef& ref) {
    uint8_t portIndex = 0;
    uint8_t mask = 0;
    if (!pinPort(pin, portIndex, mask)) return false;
    ref.pin = kPortPins[portIndex];
    ref.mask = mask;
    return true;
}

int8_t pinAdc(uint8_t pin) {
    if (pin >= kPinCount) return -1;
    return readInfo(pin).adc;
}

int8_t pinPcint(uint8_t pin) {
    if (pin >= kPinCount) return -1;
    return readInfo(pin).pcint;
}

volatile uint8_t* portPinRegister(uint8_t i) {
    return kPortPins[i];
}

void setInput(const PinRef& ref, bool pullUp) {
    ATOMIC_BLOCK(ATOMIC_RESTORESTATE) {
        *ref.ddr() &= static_cast<uint8_t>(~ref.mask);
        if (pullUp)
            *ref.port() |= ref.mask;
        else
            *ref.port() &= static_cast<uint8_t>(~ref.mask);
    }
}

void setOutput(const PinRef& ref, bool high) {
    ATOMIC_BLOCK(ATOMIC_RESTORESTATE) {
        // The level is set before the direction, so the pin never drives the opposite level for a
        // moment; an inverted output would otherwise flash on.
        if (high)
            *ref.port() |= ref.mask;
        else
            *ref.port() &= static_cast<uint8_t>(~ref.mask);
        *ref.ddr() |= ref.mask;
    }
}

// Leaves the direction alone: on a pin that is still an input this would switch the pull-up
// instead.
void writePin(const PinRef& ref, bool high) {
    ATOMIC_BLOCK(ATOMIC_RESTORESTATE) {
        if (high)
            *ref.port() |= ref.mask;
        else
            *ref.port() &= static_cast<uint8_t>(~ref.mask);
    }
}

void releaseAllPins() {
    for (uint8_t pin = kFirstFreePin; pin < kPinCount; ++pin) {
        PinRef ref;
        if (pinRef(pin, ref)) setInput(ref, false);
    }
}

}  // namespace kivo_board

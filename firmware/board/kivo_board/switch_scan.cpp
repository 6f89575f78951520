#include "switch_scan.h"

#include <avr/interrupt.h>
#include <avr/io.h>
#include <util/atomic.h>
#include <util/delay.h>

namespace kivo_board {

namespace {

// Written by the main loop only while the tick is kept out (switchesClear/Start).
uint8_t scanMask[kPortCount];
uint8_t activePorts[kPortCount];
volatile uint8_t* activePins[kPortCount];
uint8_t activeCount = 0;

// The tick's debouncing state, per port: debounced states and the two counter bits per pin.
volatile uint8_t debounced[kPortCount];
uint8_t count0[kPortCount];
uint8_t count1[kPortCount];

// What the main loop has reported, per port.
uint8_t reported[kPortCount];

}  // namespace

void scanBegin() {
    // CTC, clk/64, 250 counts: 1 kHz.
    TCCR2A = _BV(WGM21);
    TCCR2B = _BV(CS22);
    OCR2A = 249;
    TCNT2 = 0;
    TIFR2 = _BV(OCF2A);
    TIMSK2 = _BV(OCIE2A);
}

void switchesClear() {
    ATOMIC_BLOCK(ATOMIC_RESTORESTATE) {
        activeCount = 0;
    }
}

void switchesStart(const uint8_t masks[kPortCount]) {
    switchesClear();
    for (uint8_t p = 0; p < kPortCount; ++p) {
        if (masks[p] == 0) continue;
        volatile uint8_t* pin = portPinRegister(p);
        ATOMIC_BLOCK(ATOMIC_RESTORESTATE) {
            pin[1] &= static_cast<uint8_t>(~masks[p]);  // DDR: input
            pin[2] |= masks[p];                         // PORT: pull-up
        }
    }
    // The pull-up charges the pin and its wiring within microseconds.
    _delay_us(50);
    uint8_t n = 0;
    for (uint8_t p = 0; p < kPortCount; ++p) {
        scanMask[p] = masks[p];
        if (masks[p] == 0) continue;
        const uint8_t closed = static_cast<uint8_t>(~*portPinRegister(p) & masks[p]);
        debounced[p] = closed;
        count0[p] = 0xFF;
        count1[p] = 0xFF;
        reported[p] = static_cast<uint8_t>(~closed & masks[p]);
        activePorts[n] = p;
        activePins[n] = portPinRegister(p);
        ++n;
    }
    ATOMIC_BLOCK(ATOMIC_RESTORESTATE) {
        activeCount = n;
    }
}

uint8_t switchesUnreported(uint8_t portIndex, uint8_t& state) {
    state = debounced[portIndex];
    return static_cast<uint8_t>((state ^ reported[portIndex]) & scanMask[portIndex]);
}

void switchesReported(uint8_t portIndex, uint8_t mask, uint8_t state) {
    reported[portIndex] = static_cast<uint8_t>((reported[portIndex] & ~mask) | (state & mask));
}

}  // namespace kivo_board

using namespace kivo_board;

// Interruptible, so that a servo edge (Timer1) never waits behind a scan.
ISR(TIMER2_COMPA_vect, ISR_NOBLOCK) {
    const uint8_t n = activeCount;
    for (uint8_t i = 0; i < n; ++i) {
        const uint8_t p = activePorts[i];
        const uint8_t closed = static_cast<uint8_t>(~*activePins[i] & scanMask[p]);
        uint8_t state = debounced[p];
        uint8_t differs = static_cast<uint8_t>(closed ^ state);
        // Vertical counter: pins whose sample equals their state restart at 3; the others count
        // down and flip their state when they wrap, on the fourth differing sample in a row.
        const uint8_t c0 = static_cast<uint8_t>(~(count0[p] & differs));
        const uint8_t c1 = static_cast<uint8_t>(c0 ^ (count1[p] & differs));
        differs &= static_cast<uint8_t>(c0 & c1);
        state ^= differs;
        count0[p] = c0;
        count1[p] = c1;
        debounced[p] = state;
    }
}

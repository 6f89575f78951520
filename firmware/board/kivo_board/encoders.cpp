/*
 * Turns the edges of two-pin encoders into signed detent counts. encodersAdd fills entries that
 * the interrupt does not look at yet, encodersStart records the pin levels and lets the interrupts
 * in, and from then on decodeEncoders adds transitions that encoderTakeDetents removes. Both sides
 * work on the same entries, so a new set of encoders has to begin with encodersClear.
 */
#include "encoders.h"

#include <avr/interrupt.h>
#include <avr/io.h>
#include <util/atomic.h>

#include "board_io.h"

namespace kivo_board {

namespace {

struct Encoder {
    volatile uint8_t* pinA;
    volatile uint8_t* pinB;
    uint8_t maskA;
    uint8_t maskB;
    uint8_t last;    // A << 1 | B as the interrupt last saw them
    int8_t lastDir;  // +1 or -1, the direction of the last single transition
    volatile int16_t transitions;
    uint16_t firstInput;
    uint8_t perDetent;
    uint8_t pcintA;
    uint8_t pcintB;
};

Encoder encoders[kMaxEncoders];
uint8_t added = 0;             // items the configuration gave
volatile uint8_t scanned = 0;  // encoders the interrupt decodes

// Transitions for (previous << 2 | current), pins as A << 1 | B. Clockwise runs
// 3 -> 1 -> 0 -> 2 -> 3. Zero marks a pair where both pins changed (and the unused same-state
// pairs, which the interrupt never looks up).
const int8_t kStep[16] = {
    0,  -1, +1, 0,   // from 0
    +1, 0,  0,  -1,  // from 1
    -1, 0,  0,  +1,  // from 2
    0,  +1, -1, 0,   // from 3
};

inline uint8_t levels(const Encoder& e) {
    return static_cast<uint8_t>(((*e.pinA & e.maskA) ? 2 : 0) | ((*e.pinB & e.maskB) ? 1 : 0));
}

// Eight PCINT numbers share one mask register: number 18 is group 2, bit 2.
volatile uint8_t* pcintMask(uint8_t group) {
    return group == 0 ? &PCMSK0 : group == 1 ? &PCMSK1 : &PCMSK2;
}

void decodeEncoders() {
    const uint8_t n = scanned;
    // The vector does not tell which pin changed, so each encoder is compared with its last
    // levels.
    for (uint8_t i = 0; i < n; ++i) {
        Encoder& e = encoders[i];
        const uint8_t now = levels(e);
        if (now == e.last) continue;
        // From 3 to 1 the index is 13 and the step +1. From 3 to 0 the index is 12 and the entry
        // 0, so lastDir counts twice and stays as it is.
        int8_t step = kStep[(e.last << 2) | now];
        if (step == 0)
            step = static_cast<int8_t>(2 * e.lastDir);
        else
            e.lastDir = step;
        e.transitions = static_cast<int16_t>(e.transitions + step);
        e.last = now;
    }
}

}  // namespace

void encodersClear() {
    PCICR = 0;
    PCMSK0 = 0;
    PCMSK1 = 0;
    PCMSK2 = 0;
    scanned = 0;
    added = 0;
}

bool encodersAdd(uint8_t pinA, uint8_t pinB, uint16_t firstInput, uint8_t perDetent) {
    if (added >= kMaxEncoders) return false;
    PinRef a;
    PinRef b;
    if (!pinRef(pinA, a) || !pinRef(pinB, b)) return false;
    Encoder& e = encoders[added];
    e.pinA = a.pin;
    e.maskA = a.mask;
    e.pinB = b.pin;
    e.maskB = b.mask;
    e.firstInput = firstInput;
    // Divisor in encoderTakeDetents, so it must not be zero.
    e.perDetent = perDetent;
    e.pcintA = static_cast<uint8_t>(pinPcint(pinA));
    e.pcintB = static_cast<uint8_t>(pinPcint(pinB));
    e.transitions = 0;
    // Gives the decoder a direction in case the first change it sees is a double one.
    e.lastDir = 1;
    setInput(a, true);
    setInput(b, true);
    ++added;
    return true;
}

void encodersStart() {
    for (uint8_t i = 0; i < added; ++i) {
        Encoder& e = encoders[i];
        e.last = levels(e);
        *pcintMask(e.pcintA / 8) |= static_cast<uint8_t>(1u << (e.pcintA % 8));
        *pcintMask(e.pcintB / 8) |= static_cast<uint8_t>(1u << (e.pcintB % 8));
        PCICR |= static_cast<uint8_t>((1u << (e.pcintA / 8)) | (1u << (e.pcintB / 8)));
    }
    // Writing a one clears a flag, so a change still pending from the setup does not run the
    // decoder.
    PCIFR = _BV(PCIF0) | _BV(PCIF1) | _BV(PCIF2);
    // Set last: until here an interrupt finds no encoders and leaves the entries alone.
    scanned = added;
}

uint8_t encoderCount() {
    return scanned;
}

uint16_t encoderFirstInput(uint8_t i) {
    return encoders[i].firstInput;
}

int8_t encoderTakeDetents(uint8_t i) {
    Encoder& e = encoders[i];
    int16_t transitions;
    // The AVR reads 16 bits as two bytes, and an interrupt between them could mix an old half with
    // a new one.
    ATOMIC_BLOCK(ATOMIC_RESTORESTATE) {
        transitions = e.transitions;
    }
    int16_t detents = static_cast<int16_t>(transitions / e.perDetent);
    // Keeps the result within int8_t; detents beyond the limit stay in `transitions`.
    if (detents > 127) detents = 127;
    if (detents < -127) detents = -127;
    if (detents != 0) {
        // Subtracting from the live count keeps what the interrupt added since the copy. At 4 per
        // detent, 7 gives 1 and leaves 3, and -7 gives -1 and leaves -3.
        ATOMIC_BLOCK(ATOMIC_RESTORESTATE) {
            e.transitions = static_cast<int16_t>(e.transitions - detents * e.perDetent);
        }
    }
    return static_cast<int8_t>(detents);
}

}  // namespace kivo_board

ISR(PCINT0_vect) {
    kivo_board::decodeEncoders();
}
ISR(PCINT1_vect, ISR_ALIASOF(PCINT0_vect));
ISR(PCINT2_vect, ISR_ALIASOF(PCINT0_vect));

#include "servos.h"

#include <avr/interrupt.h>
#include <avr/io.h>
#include <util/atomic.h>

#include "board_io.h"

namespace kivo_board {

namespace {

struct Servo {
    volatile uint8_t* port;
    uint8_t mask;
    uint8_t number;
    uint16_t shortestUs;
    uint16_t longestUs;
    volatile uint16_t ticks;  // pulse in half microseconds, 0 before the first position
};

const uint16_t kFrameTicks = 40000;  // 20 ms
const uint16_t kShortestRest = 200;  // 100 us between the last pulse and the next frame
const uint8_t kResting = 0xFF;

Servo servos[kMaxServos];
uint8_t servoCount = 0;

// What the next compare match does, prepared by the one before, so that every match lowers
// and raises its pins the same few cycles after it, whichever servos they are: the pin that
// falls, the pin that rises (the dummy byte with mask 0 when none does) and the length of what
// starts then, a pulse of servo `starting` or, when it is kResting, the rest of the frame.
volatile uint8_t noPin;
volatile uint8_t* fallPort = &noPin;
uint8_t fallMask = 0;
volatile uint8_t* risePort = &noPin;
uint8_t riseMask = 0;
uint16_t period = kFrameTicks;
uint8_t starting = kResting;
uint16_t frameUsed = 0;  // ticks of the frame's pulses so far

// The first servo from `from` on that has a position.
uint8_t nextWithPosition(uint8_t from) {
    while (from < servoCount && servos[from].ticks == 0)
        ++from;
    return from;
}

void prepareIdle() {
    fallPort = &noPin;
    fallMask = 0;
    risePort = &noPin;
    riseMask = 0;
    period = kFrameTicks;
    starting = kResting;
    frameUsed = 0;
}

}  // namespace

void servosClear() {
    TIMSK1 = 0;
    TCCR1B = 0;
    TCCR1A = 0;
    for (uint8_t i = 0; i < servoCount; ++i) {
        ATOMIC_BLOCK(ATOMIC_RESTORESTATE) {
            *servos[i].port &= static_cast<uint8_t>(~servos[i].mask);
        }
    }
    servoCount = 0;
    prepareIdle();
}

bool servosAdd(uint8_t pin, uint8_t number, uint16_t shortestUs, uint16_t longestUs) {
    if (servoCount >= kMaxServos) return false;
    PinRef ref;
    if (!pinRef(pin, ref)) return false;
    setOutput(ref, false);
    Servo& s = servos[servoCount++];
    s.port = ref.port();
    s.mask = ref.mask;
    s.number = number;
    s.shortestUs = shortestUs;
    s.longestUs = longestUs;
    s.ticks = 0;
    return true;
}

void servosStart() {
    if (servoCount == 0) return;
    prepareIdle();
    TCCR1A = 0;
    TCCR1B = _BV(WGM12) | _BV(CS11);  // CTC on OCR1A, clk/8: half microseconds
    OCR1A = kShortestRest - 1;
    TCNT1 = 0;
    TIFR1 = _BV(OCF1A);
    TIMSK1 = _BV(OCIE1A);
}

void servoSet(uint8_t number, uint16_t position) {
    if (position > 1023) position = 1023;
    for (uint8_t i = 0; i < servoCount; ++i) {
        Servo& s = servos[i];
        if (s.number != number) continue;
        const uint32_t span = static_cast<uint32_t>(s.longestUs - s.shortestUs);
        const uint16_t us = static_cast<uint16_t>(s.shortestUs + (span * position + 511) / 1023);
        ATOMIC_BLOCK(ATOMIC_RESTORESTATE) {
            s.ticks = static_cast<uint16_t>(us * 2);
        }
    }
}

}  // namespace kivo_board

using namespace kivo_board;

ISR(TIMER1_COMPA_vect) {
    *fallPort &= static_cast<uint8_t>(~fallMask);
    *risePort |= riseMask;
    OCR1A = period - 1;

    // The next match: the pin raised now falls then, and the next servo with a position rises,
    // or the frame rests until its 20 ms are over.
    fallPort = risePort;
    fallMask = riseMask;
    uint8_t next = 0;
    if (starting != kResting) {
        frameUsed = static_cast<uint16_t>(frameUsed + period);
        next = static_cast<uint8_t>(starting + 1);
    }
    next = nextWithPosition(next);
    if (next < servoCount) {
        risePort = servos[next].port;
        riseMask = servos[next].mask;
        period = servos[next].ticks;
        starting = next;
    } else {
        risePort = &noPin;
        riseMask = 0;
        period = frameUsed + kShortestRest < kFrameTicks
                     ? static_cast<uint16_t>(kFrameTicks - frameUsed)
                     : kShortestRest;
        starting = kResting;
        frameUsed = 0;
    }
}

/*
 * Samples the configured ADC channels one at a time and sends a channel's filtered value once it
 * has moved. analogClear and analogAdd build the channel table, analogStart seeds the filters, and
 * analogPoll then keeps one conversion running from the main loop.
 */
#include "analog_inputs.h"

#include <avr/io.h>

#include "board_frame.h"
#include "board_io.h"
#include "serial_link.h"

namespace kivo_board {

namespace {

struct Channel {
    uint8_t mux;        // ADC channel
    uint8_t number;     // report channel
    uint16_t filtered;  // 16 times the filtered value
    uint16_t reported;  // kUnreported before the first report
};

const uint16_t kUnreported = 0xFFFF;
const uint8_t kHysteresis = 2;

Channel channels[kAdcChannels];
uint8_t channelCount = 0;
uint8_t converting = 0;  // index of the channel the ADC is converting

void startConversion(uint8_t mux) {
    ADMUX = static_cast<uint8_t>(_BV(REFS0) | (mux & 0x07));  // AVcc reference
#if defined(MUX5)
    // Channels 8 to 15 need MUX5 beside the three low bits: channel 9 is MUX5 set with low bits 1.
    if (mux & 0x08)
        ADCSRB |= _BV(MUX5);
    else
        ADCSRB &= static_cast<uint8_t>(~_BV(MUX5));
#endif
    ADCSRA |= _BV(ADSC);
}

uint16_t convertNow(uint8_t mux) {
    startConversion(mux);
    while (ADCSRA & _BV(ADSC)) {
    }
    return ADC;
}

// Adding 8 rounds to the nearest step: a filtered value of 8007 gives 500, 8008 gives 501.
uint16_t valueOf(const Channel& c) {
    return static_cast<uint16_t>((c.filtered + 8) >> 4);
}

void reportIfMoved(Channel& c) {
    const uint16_t value = valueOf(c);
    // The distance is taken from the last value sent, so slow drift adds up: after 500, 501 stays
    // silent and 502 is sent. The ends pass at a single step, as from 1022 to 1023.
    if (c.reported != kUnreported) {
        const uint16_t moved = value > c.reported ? value - c.reported : c.reported - value;
        const bool atEnd = value != c.reported && (value == 0 || value == 1023);
        if (moved < kHysteresis && !atEnd) return;
    }
    if (serialSendRoom() < kLongestFrame) return;  // reported after its next conversion
    uint8_t payload[3];
    payload[0] = c.number;
    writeU16(payload + 1, value);
    sendFrame(kAnalog, payload, sizeof payload);
    c.reported = value;
}

}  // namespace

void analogClear() {
    ADCSRA = 0;
    channelCount = 0;
}

bool analogAdd(uint8_t pin, uint8_t channel) {
    if (channelCount >= kAdcChannels) return false;
    PinRef ref;
    // The Uno's pins 20 and 21 have no digital port: pinRef fails and they are added without this
    // step.
    if (pinRef(pin, ref)) setInput(ref, false);
    Channel& c = channels[channelCount++];
    c.mux = static_cast<uint8_t>(pinAdc(pin));
    c.number = channel;
    return true;
}

void analogStart() {
    if (channelCount == 0) return;
    ADCSRA = _BV(ADEN) | _BV(ADPS2) | _BV(ADPS1) | _BV(ADPS0);  // 125 kHz ADC clock
    for (uint8_t i = 0; i < channelCount; ++i) {
        channels[i].filtered = static_cast<uint16_t>(convertNow(channels[i].mux) << 4);
        channels[i].reported = kUnreported;
    }
    converting = 0;
    startConversion(channels[0].mux);
}

void analogPoll() {
    if (channelCount == 0 || (ADCSRA & _BV(ADSC))) return;
    Channel& c = channels[converting];
    // Must be read before startConversion, since the next result replaces it in ADC.
    const uint16_t sample = ADC;
    // filtered += (16 * sample - filtered) / 4, settling to exactly 16 * sample from either side.
    c.filtered = static_cast<uint16_t>(c.filtered - (c.filtered >> 2) + (sample << 2));
    converting = static_cast<uint8_t>(converting + 1 < channelCount ? converting + 1 : 0);
    startConversion(channels[converting].mux);
    reportIfMoved(c);
}

}  // namespace kivo_board

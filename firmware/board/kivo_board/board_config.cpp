/*
 * Builds the board's pin configuration from single items and starts it as a whole. configItem
 * hands each item to an add function, which checks its fields, claims its pins in pinUse and, for
 * most kinds, registers it with the module that runs it. The first refusal is kept in
 * refusedStatus and refusedItem until configEnd either reports it and clears everything, or sets
 * the outputs and starts the modules. Once running is set, driveOutput and switchInput use the
 * same tables to turn numbers into pins and back.
 */
#include "board_config.h"

#include "analog_inputs.h"
#include "board_frame.h"
#include "board_io.h"
#include "board_pins.h"
#include "encoders.h"
#include "max7219.h"
#include "servos.h"
#include "switch_scan.h"

namespace kivo_board {

namespace {

enum Role : uint8_t {
    kFree = 0,
    kSwitchPin,
    kEncoderPin,
    kOutputPin,
    kAnalogPin,
    kServoPin,
    kDisplayPin,
};

struct PinUse {
    uint8_t role;
    uint8_t inverted;  // outputs
    uint16_t number;   // switch input or output number
};

const uint8_t kNoPin = 0xFF;
const uint16_t kShortestServoPulse = 100;  // us
const uint16_t kLongestServoPulse = 4000;  // us

PinUse pinUse[kPinCount];
// One bit per switch pin, by port index; switchPinAt holds the Arduino pin behind each of these
// bits.
uint8_t switchMasks[kPortCount];
uint8_t switchPinAt[kPortCount][8];
bool running = false;
uint8_t itemCount = 0;
// kConfigOk here means that no item has been refused since the last clear.
uint8_t refusedStatus = kConfigOk;
uint8_t refusedItem = 0;

// The pin for `role`: a board pin, not a serial pin, a digital one unless it is an analogue
// input, and not used yet.
uint8_t claimPin(uint8_t pin, uint8_t role, uint16_t number = 0, uint8_t inverted = 0) {
    if (pin < kFirstFreePin || pin >= kPinCount) return kConfigBadPin;
    // Analogue pins are judged by their ADC channel alone, because the Uno's pins 20 and 21 have a
    // channel but no port and would fail pinRef.
    if (role == kAnalogPin) {
        if (pinAdc(pin) < 0) return kConfigNotAnalog;
    } else {
        PinRef ref;
        if (!pinRef(pin, ref)) return kConfigBadPin;
    }
    if (pinUse[pin].role != kFree) return kConfigPinTwice;
    pinUse[pin].role = role;
    pinUse[pin].number = number;
    pinUse[pin].inverted = inverted;
    return kConfigOk;
}

uint8_t addSwitch(const uint8_t* f, uint8_t size) {
    if (size != 3) return kConfigBadItem;
    const uint8_t pin = f[0];
    const uint8_t status = claimPin(pin, kSwitchPin, readU16(f + 1));
    if (status != kConfigOk) return status;
    uint8_t port = 0;
    uint8_t mask = 0;
    // The result needs no check: claimPin has already resolved this pin to a port.
    pinPort(pin, port, mask);
    switchMasks[port] |= mask;
    // Turns the mask back into a bit number. On the Mega, pin 2 is bit 4 of port E, so mask 0x10
    // stores pin 2 at switchPinAt[4][4].
    for (uint8_t bit = 0; bit < 8; ++bit)
        if (mask == (1u << bit)) switchPinAt[port][bit] = pin;
    return kConfigOk;
}

uint8_t addEncoder(const uint8_t* f, uint8_t size) {
    if (size != 5) return kConfigBadItem;
    const uint8_t perDetent = f[4];
    if (perDetent != 1 && perDetent != 2 && perDetent != 4) return kConfigBadItem;
    // When the second pin is refused, the first stays claimed; configEnd clears all claims after a
    // refusal. Naming one pin twice ends in kConfigPinTwice.
    for (uint8_t k = 0; k < 2; ++k) {
        const uint8_t pin = f[k];
        // Encoder pins need a pin-change interrupt: on the Mega, pin 10 (PCINT 4) passes and pin
        // 22 is refused.
        if (pin >= kFirstFreePin && pin < kPinCount && pinPcint(pin) < 0) return kConfigBadPin;
        const uint8_t status = claimPin(pin, kEncoderPin);
        if (status != kConfigOk) return status;
    }
    return encodersAdd(f[0], f[1], readU16(f + 2), perDetent) ? kConfigOk : kConfigTooMany;
}

// Only the pin has to be unique. Several pins may carry the same output number, and driveOutput
// then switches them together.
uint8_t addOutput(const uint8_t* f, uint8_t size) {
    if (size != 4 || f[3] > 1) return kConfigBadItem;
    return claimPin(f[0], kOutputPin, readU16(f + 1), f[3]);
}

uint8_t addAnalog(const uint8_t* f, uint8_t size) {
    if (size != 2) return kConfigBadItem;
    const uint8_t status = claimPin(f[0], kAnalogPin);
    if (status != kConfigOk) return status;
    return analogAdd(f[0], f[1]) ? kConfigOk : kConfigTooMany;
}

uint8_t addServo(const uint8_t* f, uint8_t size) {
    if (size != 6) return kConfigBadItem;
    const uint16_t shortest = readU16(f + 2);
    const uint16_t longest = readU16(f + 4);
    // Equal limits are accepted. Checked before claimPin, so a bad range is reported even when the
    // pin is bad too.
    if (shortest < kShortestServoPulse || longest > kLongestServoPulse || shortest > longest)
        return kConfigBadItem;
    const uint8_t status = claimPin(f[0], kServoPin);
    if (status != kConfigOk) return status;
    return servosAdd(f[0], f[1], shortest, longest) ? kConfigOk : kConfigTooMany;
}

uint8_t addDisplay(const uint8_t* f, uint8_t size) {
    if (size != 7) return kConfigBadItem;
    const uint8_t chips = f[3];
    const uint8_t intensity = f[6];
    if (chips < 1 || chips > 8 || intensity > 15) return kConfigBadItem;
    for (uint8_t k = 0; k < 3; ++k) {
        const uint8_t status = claimPin(f[k], kDisplayPin);
        if (status != kConfigOk) return status;
    }
    return displaysAdd(f[0], f[1], f[2], chips, readU16(f + 4), intensity) ? kConfigOk
                                                                           : kConfigTooMany;
}

}  // namespace

void configClear() {
    // The modules are cleared before releaseAllPins, so that pins go back to input only after the
    // code that drives them has let go.
    switchesClear();
    encodersClear();
    servosClear();
    displaysClear();
    analogClear();
    releaseAllPins();
    for (uint8_t pin = 0; pin < kPinCount; ++pin) {
        pinUse[pin].role = kFree;
        pinUse[pin].number = 0;
        pinUse[pin].inverted = 0;
    }
    for (uint8_t p = 0; p < kPortCount; ++p) {
        switchMasks[p] = 0;
        for (uint8_t bit = 0; bit < 8; ++bit)
            switchPinAt[p][bit] = kNoPin;
    }
    running = false;
    itemCount = 0;
    refusedStatus = kConfigOk;
    refusedItem = 0;
}

void configItem(const uint8_t* payload, uint8_t size) {
    // Clearing also resets itemCount, so this item becomes index 0 of a new configuration.
    if (running) configClear();
    // Items ignored after a refusal are counted too. The count stops at 255 instead of wrapping to
    // 0.
    const uint8_t index = itemCount;
    if (itemCount < 0xFF) ++itemCount;
    if (refusedStatus != kConfigOk) return;
    // Stays in force for an empty payload and for an unknown item kind.
    uint8_t status = kConfigBadItem;
    if (size >= 1) {
        const uint8_t* fields = payload + 1;
        const uint8_t n = static_cast<uint8_t>(size - 1);
        switch (payload[0]) {
            case kItemSwitch:
                status = addSwitch(fields, n);
                break;
            case kItemEncoder:
                status = addEncoder(fields, n);
                break;
            case kItemOutput:
                status = addOutput(fields, n);
                break;
            case kItemAnalog:
                status = addAnalog(fields, n);
                break;
            case kItemServo:
                status = addServo(fields, n);
                break;
            case kItemDisplay:
                status = addDisplay(fields, n);
                break;
            default:
                break;
        }
    }
    if (status != kConfigOk) {
        refusedStatus = status;
        refusedItem = index;
    }
}

uint8_t configEnd(uint8_t& item) {
    item = 0;
    if (running) return kConfigOk;  // a repeated CONFIG_END changes nothing
    if (refusedStatus != kConfigOk) {
        // Copied first, because configClear resets both the status and the index.
        const uint8_t status = refusedStatus;
        item = refusedItem;
        configClear();
        return status;
    }
    for (uint8_t pin = kFirstFreePin; pin < kPinCount; ++pin) {
        if (pinUse[pin].role != kOutputPin) continue;
        PinRef ref;
        pinRef(pin, ref);
        // Off is the high level for an inverted output and the low level for the others. This
        // happens before any module starts.
        setOutput(ref, pinUse[pin].inverted != 0);  // off
    }
    switchesStart(switchMasks);
    encodersStart();
    displaysStart();
    servosStart();
    analogStart();
    // From here on driveOutput acts, a repeated configEnd returns early and a new item clears the
    // configuration.
    running = true;
    return kConfigOk;
}

bool configured() {
    return running;
}

// Returns 0 for a bit without a switch. The arguments are not checked and must stay below
// kPortCount and 8.
uint16_t switchInput(uint8_t portIndex, uint8_t bit) {
    const uint8_t pin = switchPinAt[portIndex][bit];
    return pin == kNoPin ? 0 : pinUse[pin].number;
}

void driveOutput(uint16_t output, bool on) {
    if (!running) return;
    for (uint8_t pin = kFirstFreePin; pin < kPinCount; ++pin) {
        if (pinUse[pin].role != kOutputPin || pinUse[pin].number != output) continue;
        PinRef ref;
        pinRef(pin, ref);
        // An inverted output flips the level: on gives low, off gives high.
        writePin(ref, on != (pinUse[pin].inverted != 0));
    }
}

}  // namespace kivo_board

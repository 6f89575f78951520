#include "kivo_board.h"

#include <avr/eeprom.h>
#include <avr/interrupt.h>

#include "analog_inputs.h"
#include "board_config.h"
#include "board_frame.h"
#include "board_io.h"
#include "encoders.h"
#include "max7219.h"
#include "serial_link.h"
#include "servos.h"
#include "switch_scan.h"

namespace kivo_board {

namespace {

FrameDecoder decoder;

uint16_t serialNumber() {
    const uint16_t stored =
        eeprom_read_word(reinterpret_cast<const uint16_t*>(static_cast<uintptr_t>(kSerialAddress)));
    return stored == 0xFFFF ? 0 : stored;
}

void sendIdent() {
    uint8_t p[11];
    for (uint8_t i = 0; i < 4; ++i)
        p[i] = kMagic[i];
    p[4] = kProtocolVersion;
    p[5] = kFirmwareMajor;
    p[6] = kFirmwareMinor;
    p[7] = kBoardKind;
    writeU16(p + 8, serialNumber());
    p[10] = configured() ? 1 : 0;
    sendFrame(kIdent, p, sizeof p);
}

void handleFrame(uint8_t code, const uint8_t* p, uint8_t size) {
    switch (code) {
        case kHello:
            sendIdent();
            break;
        case kConfigClear:
            configClear();
            break;
        case kConfigItem:
            configItem(p, size);
            break;
        case kConfigEnd: {
            uint8_t done[2];
            done[0] = configEnd(done[1]);
            sendFrame(kConfigDone, done, sizeof done);
            break;
        }
        case kSetOutput:
            if (size == 3) driveOutput(readU16(p), p[2] != 0);
            break;
        case kSetDigit:
            if (size == 3 && configured()) displaySetDigit(readU16(p), p[2]);
            break;
        case kSetServo:
            if (size == 3 && configured()) servoSet(p[0], readU16(p + 1));
            break;
        case kSetSerial:
            if (size == 2) {
                eeprom_update_word(
                    reinterpret_cast<uint16_t*>(static_cast<uintptr_t>(kSerialAddress)),
                    readU16(p));
                sendIdent();
            }
            break;
        default:
            break;  // a code of a later protocol version, or a message for the runtime
    }
}

// Sends the switches whose debounced state differs from the last one sent, while frames fit.
void reportSwitches() {
    for (uint8_t port = 0; port < kPortCount; ++port) {
        uint8_t state = 0;
        uint8_t unreported = switchesUnreported(port, state);
        for (uint8_t bit = 0; unreported != 0; ++bit) {
            const uint8_t mask = static_cast<uint8_t>(1u << bit);
            if (!(unreported & mask)) continue;
            if (serialSendRoom() < kLongestFrame) return;
            uint8_t p[3];
            writeU16(p, switchInput(port, bit));
            p[2] = (state & mask) ? 1 : 0;
            sendFrame(kInput, p, sizeof p);
            switchesReported(port, mask, state);
            unreported = static_cast<uint8_t>(unreported & ~mask);
        }
    }
}

void reportEncoders() {
    for (uint8_t i = 0; i < encoderCount(); ++i) {
        if (serialSendRoom() < kLongestFrame) return;
        const int8_t detents = encoderTakeDetents(i);
        if (detents == 0) continue;
        uint8_t p[3];
        writeU16(p, encoderFirstInput(i));
        p[2] = static_cast<uint8_t>(detents);
        sendFrame(kEncoder, p, sizeof p);
    }
}

}  // namespace

}  // namespace kivo_board

using namespace kivo_board;

void kivoBoardSetup() {
    // The UART first, so that a command sent while the pins are set up is kept, not lost; no
    // other interrupt of this firmware is enabled yet.
    cli();
    serialBegin();
    sei();
    configClear();
    scanBegin();
    sendIdent();
}

void kivoBoardLoop() {
    // A bounded number of received bytes per pass, so that a stream of commands never holds the
    // reports back.
    uint8_t byte = 0;
    for (uint8_t n = 0; n < 64 && serialRead(byte); ++n) {
        if (decoder.put(byte)) handleFrame(decoder.code(), decoder.payload(), decoder.size());
    }
    if (configured()) {
        reportSwitches();
        reportEncoders();
        analogPoll();
    }
}

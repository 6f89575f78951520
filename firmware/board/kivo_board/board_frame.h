// The board link's wire format, shared by the board firmware (avr-gcc, C++11, no standard
// library) and the runtime: message codes, the frame encoder and the frame decoder.
//
// A frame on the line is 0x00, COBS(body), 0x00, where body = code, payload (0 to 48 bytes),
// CRC-16/CCITT of code and payload (polynomial 0x1021, start 0xFFFF, low byte first). Numbers
// in payloads are little-endian. The zero byte before and after each frame means that garbage
// or a truncated frame ends at the next frame's first byte: it costs itself, never a later
// message.
#ifndef KIVO_BOARD_FRAME_H
#define KIVO_BOARD_FRAME_H

#include <stddef.h>
#include <stdint.h>

namespace kivo_board {

const uint8_t kProtocolVersion = 1;
const uint8_t kMagic[4] = {'K', 'I', 'V', 'O'};

const uint8_t kMaxPayload = 48;
const uint8_t kMaxBody = kMaxPayload + 3;  // code, payload, two CRC bytes
const uint8_t kMaxEncoded = kMaxBody + 2;  // COBS adds one byte per 254, plus the leading one

// What one board holds: the firmware's tables have room for this many encoders, servos and
// display chains (the board file reader refuses more, naming the line).
const uint8_t kMaxEncoders = 8;
const uint8_t kMaxServos = 8;
const uint8_t kMaxDisplays = 4;

// Board kinds, as IDENT reports them.
const uint8_t kKindMega2560 = 1;
const uint8_t kKindUno = 2;  // ATmega328P: Uno and Nano

// --- board to runtime --------------------------------------------------------------------------
// IDENT: magic[4], protocol version, firmware major, firmware minor, board kind, serial (u16),
//        configured (0/1). Sent at every start of the firmware and as the answer to HELLO.
const uint8_t kIdent = 0x01;
// CONFIG_DONE: status (kConfig...), index of the item it concerns (0 when none).
const uint8_t kConfigDone = 0x02;
// INPUT: input number (u16), state (1 = closed).
const uint8_t kInput = 0x03;
// ENCODER: the encoder's first input number (u16), detents since the last report (i8, + is
//          clockwise).
const uint8_t kEncoder = 0x04;
// ANALOG: channel (u8, from 1), value (u16, 0 to 1023, filtered).
const uint8_t kAnalog = 0x05;
// TEXT: a short line of the firmware's own (ASCII), for the log.
const uint8_t kText = 0x06;

// --- runtime to board --------------------------------------------------------------------------
const uint8_t kHello = 0x81;        // no payload; answered by IDENT
const uint8_t kConfigClear = 0x82;  // forget the configuration; every pin back to input
// CONFIG_ITEM: item kind, then per kind (pins are Arduino pin numbers, A0 = 54 on the Mega and
// 14 on the Uno):
//   switch:  pin, input (u16)
//   encoder: pin A, pin B, first input (u16), transitions per detent (1, 2 or 4)
//   output:  pin, output (u16), inverted (0/1)
//   analog:  pin, channel (u8)
//   servo:   pin, servo (u8), shortest pulse (u16, us), longest pulse (u16, us)
//   display: DIN pin, CLK pin, CS pin, chips (1 to 8), first digit (u16), intensity (0 to 15)
const uint8_t kConfigItem = 0x83;
const uint8_t kConfigEnd = 0x84;  // check and start; answered by CONFIG_DONE, then the states
const uint8_t kSetOutput = 0x85;  // output (u16), value (0/1)
const uint8_t kSetDigit = 0x86;   // digit (u16), code (0-9, 10 blank, 11 minus, 12 E, 13 H, 14 L,
                                  // 15 P)
const uint8_t kSetServo = 0x87;   // servo (u8), position (u16, 0 to 1023)
const uint8_t kSetSerial = 0x88;  // serial (u16), kept in EEPROM; answered by IDENT

const uint8_t kItemSwitch = 1;
const uint8_t kItemEncoder = 2;
const uint8_t kItemOutput = 3;
const uint8_t kItemAnalog = 4;
const uint8_t kItemServo = 5;
const uint8_t kItemDisplay = 6;

// CONFIG_DONE statuses.
const uint8_t kConfigOk = 0;
const uint8_t kConfigBadPin = 1;     // no such pin, or a serial pin
const uint8_t kConfigPinTwice = 2;   // a pin already used by an earlier item
const uint8_t kConfigTooMany = 3;    // more items of the kind than the firmware holds
const uint8_t kConfigBadItem = 4;    // unknown kind or wrong length
const uint8_t kConfigNotAnalog = 5;  // an analogue item on a pin without an ADC channel

inline uint16_t crc16(const uint8_t* data, size_t size) {
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < size; ++i) {
        crc = static_cast<uint16_t>(crc ^ (static_cast<uint16_t>(data[i]) << 8));
        for (int b = 0; b < 8; ++b)
            crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021)
                                 : static_cast<uint16_t>(crc << 1);
    }
    return crc;
}

inline uint16_t readU16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (static_cast<uint16_t>(p[1]) << 8));
}
inline void writeU16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v & 0xFF);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// Builds the bytes of one frame, both zero bytes included, into out (at least
// kMaxEncoded + 2 bytes). Returns the count, or 0 when the payload is too long.
inline size_t encodeFrame(uint8_t code, const uint8_t* payload, size_t size, uint8_t* out) {
    if (size > kMaxPayload) return 0;
    uint8_t body[kMaxBody];
    body[0] = code;
    for (size_t i = 0; i < size; ++i)
        body[1 + i] = payload[i];
    const uint16_t crc = crc16(body, size + 1);
    writeU16(body + size + 1, crc);
    const size_t bodySize = size + 3;

    size_t n = 0;
    out[n++] = 0;
    size_t codeAt = n++;
    uint8_t run = 1;
    for (size_t i = 0; i < bodySize; ++i) {
        if (body[i] == 0) {
            out[codeAt] = run;
            codeAt = n++;
            run = 1;
        } else {
            out[n++] = body[i];
            ++run;
        }
    }
    out[codeAt] = run;
    out[n++] = 0;
    return n;
}

// Takes the line's bytes one at a time and hands out each good frame. Frames with a bad CRC,
// bad COBS or more than kMaxEncoded bytes are counted and dropped at their closing zero.
class FrameDecoder {
public:
    // Returns true when `byte` completed a good frame: code(), payload() and size() then
    // describe it until the next call.
    bool put(uint8_t byte) {
        if (byte != 0) {
            if (count_ < kMaxEncoded) {
                raw_[count_++] = byte;
            } else {
                overflow_ = true;
            }
            return false;
        }
        if (count_ == 0 && !overflow_) return false;  // the zero between two frames
        const bool good = !overflow_ && decode();
        count_ = 0;
        overflow_ = false;
        if (!good) ++badFrames_;
        return good;
    }
    void reset() {
        count_ = 0;
        overflow_ = false;
    }

    uint8_t code() const { return body_[0]; }
    const uint8_t* payload() const { return body_ + 1; }
    uint8_t size() const { return size_; }
    uint32_t badFrames() const { return badFrames_; }

private:
    bool decode() {
        size_t out = 0;
        size_t i = 0;
        while (i < count_) {
            const uint8_t run = raw_[i++];
            if (run == 0 || i + run - 1 > count_) return false;
            for (uint8_t k = 1; k < run; ++k) {
                if (out >= kMaxBody) return false;
                body_[out++] = raw_[i++];
            }
            if (i < count_ && run != 0xFF) {
                if (out >= kMaxBody) return false;
                body_[out++] = 0;
            }
        }
        if (out < 3) return false;
        const uint16_t crc = readU16(body_ + out - 2);
        if (crc16(body_, out - 2) != crc) return false;
        size_ = static_cast<uint8_t>(out - 3);
        return true;
    }

    uint8_t raw_[kMaxEncoded];
    uint8_t body_[kMaxBody];
    size_t count_ = 0;
    bool overflow_ = false;
    uint8_t size_ = 0;
    uint32_t badFrames_ = 0;
};

}  // namespace kivo_board

#endif  // KIVO_BOARD_FRAME_H

/*
 * Drives chains of display chips by shifting 16-bit words out on plain pins. displaysAdd records a
 * chain and sets its pins to their idle levels, displaysStart brings the chips into a known state,
 * and displaySetDigit then maps a digit number to a chip and a register. All register traffic goes
 * through writeRegister, which sends one word per chip in the chain.
 */
#include "max7219.h"

#include <avr/pgmspace.h>

#include "board_io.h"

namespace kivo_board {

namespace {

// MAX7219 registers.
const uint8_t kNoOp = 0x00;
const uint8_t kDigit0 = 0x01;
const uint8_t kDecodeMode = 0x09;
const uint8_t kIntensity = 0x0A;
const uint8_t kScanLimit = 0x0B;
const uint8_t kShutdown = 0x0C;
const uint8_t kDisplayTest = 0x0F;

// Kept in flash, so it has to be read with pgm_read_byte.
const uint8_t kSegments[16] PROGMEM = {
    0x7E, 0x30, 0x6D, 0x79, 0x33, 0x5B, 0x5F, 0x70,  // 0-7
    0x7F, 0x7B, 0x00, 0x01, 0x4F, 0x37, 0x0E, 0x67,  // 8, 9, blank, minus, E, H, L, P
};

struct Chain {
    PinRef din;
    PinRef clk;
    PinRef cs;
    uint8_t chips;
    uint8_t intensity;
    uint16_t firstDigit;
};

Chain chains[kMaxDisplays];
uint8_t chainCount = 0;

// Register in the high byte, most significant bit first. The chip samples DIN on the rising clock
// edge, so the data pin is set before the clock goes up.
void shiftOut16(const Chain& c, uint8_t reg, uint8_t data) {
    uint16_t word = static_cast<uint16_t>((reg << 8) | data);
    for (uint8_t i = 0; i < 16; ++i) {
        writePin(c.din, (word & 0x8000) != 0);
        writePin(c.clk, true);
        writePin(c.clk, false);
        word = static_cast<uint16_t>(word << 1);
    }
}

// Writes `reg` of chip `chip` (or of every chip when chip is 0xFF); the others get no-ops. The
// farthest chip's word goes first.
void writeRegister(const Chain& c, uint8_t chip, uint8_t reg, uint8_t data) {
    writePin(c.cs, false);
    for (uint8_t k = c.chips; k-- > 0;) {
        if (chip == 0xFF || chip == k)
            shiftOut16(c, reg, data);
        else
            shiftOut16(c, kNoOp, 0);
    }
    // The rising edge latches the words in all chips at once. With three chips and chip 1
    // addressed, they went out as no-op, data, no-op.
    writePin(c.cs, true);
}

}  // namespace

uint8_t segmentsOf(uint8_t code) {
    return code < 16 ? pgm_read_byte(&kSegments[code]) : 0;
}

// Only forgets the chains; nothing is sent, so the chips keep what they show.
void displaysClear() {
    chainCount = 0;
}

bool displaysAdd(uint8_t din, uint8_t clk, uint8_t cs, uint8_t chips, uint16_t firstDigit,
                 uint8_t intensity) {
    if (chainCount >= kMaxDisplays) return false;
    Chain& c = chains[chainCount];
    // On failure chainCount is not raised, so the half-filled slot is used again by the next call.
    if (!pinRef(din, c.din) || !pinRef(clk, c.clk) || !pinRef(cs, c.cs)) return false;
    c.chips = chips;
    c.firstDigit = firstDigit;
    c.intensity = intensity;
    setOutput(c.din, false);
    setOutput(c.clk, false);
    setOutput(c.cs, true);
    ++chainCount;
    return true;
}

void displaysStart() {
    for (uint8_t i = 0; i < chainCount; ++i) {
        const Chain& c = chains[i];
        writeRegister(c, 0xFF, kDisplayTest, 0);
        writeRegister(c, 0xFF, kScanLimit, 7);
        writeRegister(c, 0xFF, kDecodeMode, 0);
        writeRegister(c, 0xFF, kIntensity, c.intensity);
        // Digit registers are blanked before shutdown ends, so leftover contents never light up.
        for (uint8_t d = 0; d < 8; ++d)
            writeRegister(c, 0xFF, static_cast<uint8_t>(kDigit0 + d), 0);
        writeRegister(c, 0xFF, kShutdown, 1);
    }
}

void displaySetDigit(uint16_t digit, uint8_t code) {
    for (uint8_t i = 0; i < chainCount; ++i) {
        const Chain& c = chains[i];
        // Must come before the subtraction, which would wrap around for a smaller digit.
        if (digit < c.firstDigit) continue;
        const uint16_t k = static_cast<uint16_t>(digit - c.firstDigit);
        if (k >= static_cast<uint16_t>(c.chips) * 8) continue;
        // With firstDigit 10 and two chips, digit 21 gives k = 11: chip 1, position 3, register
        // 0x04. The loop goes on, so chains with overlapping ranges each show the digit.
        writeRegister(c, static_cast<uint8_t>(k / 8), static_cast<uint8_t>(kDigit0 + k % 8),
                      segmentsOf(code));
    }
}

}  // namespace kivo_board

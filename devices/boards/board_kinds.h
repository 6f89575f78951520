// The board kinds: the Arduino boards the board firmware runs on, with the pins each has and what
// each pin can do (analogue input, PWM, pin-change interrupt). Written once here; the board file
// reader checks every pin against it and the link checks what IDENT reports.
//
// Pins are Arduino pin numbers; A0 is 54 on the Mega 2560 and 14 on the Uno/Nano. Pins 0 and 1
// carry the serial line to the runtime and are refused on every board.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kivo::devices::boards {

struct PinRange {
    std::uint8_t first;
    std::uint8_t last;
};

struct BoardKind {
    std::uint8_t identKind;         // the board kind byte of IDENT
    std::string_view fileWord;      // the word of the board file's "board" line
    std::string_view name;          // for log lines and the device list
    int pinCount;                   // pins 0 to pinCount - 1
    int firstAnalogPin;             // A0
    int analogPinCount;             // A0 to A(n-1)
    int firstAnalogOnlyPin;         // pins from here on are analogue inputs only; pinCount if none
    std::span<const PinRange> pwm;  // pins with a PWM output (servos)
    std::span<const PinRange> pinChange;  // pins with a pin-change interrupt (encoders)

    bool exists(int pin) const { return pin >= 0 && pin < pinCount; }
    static bool isSerial(int pin) { return pin == 0 || pin == 1; }
    // A pin that can be a digital input or output.
    bool isDigital(int pin) const { return exists(pin) && pin < firstAnalogOnlyPin; }
    bool isAnalog(int pin) const {
        return pin >= firstAnalogPin && pin < firstAnalogPin + analogPinCount;
    }
    bool isPwm(int pin) const;
    bool hasPinChange(int pin) const;
    // "54 (A0)" for an analogue pin, "7" for the others.
    std::string pinText(int pin) const;
    // "A0" for an analogue pin, the number for the others (the board file's spelling).
    std::string pinWord(int pin) const;
};

// The Mega 2560 and the Uno/Nano (ATmega328P).
std::span<const BoardKind> boardKinds();
// The kind of a board file's "board" word (mega2560, uno, nano; any case), or nullptr.
const BoardKind* boardKindByWord(std::string_view word);
// The kind IDENT reports, or nullptr.
const BoardKind* boardKindByIdent(std::uint8_t identKind);

// A pin as the board file writes it: a number ("54") or an analogue name ("A0", "a0") of `kind`.
// nullopt when it is neither; the number is not checked against the kind's pins (that is the
// reader's, which names the reason).
std::optional<int> parsePin(std::string_view word, const BoardKind* kind);

}  // namespace kivo::devices::boards

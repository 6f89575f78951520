// Key sequences: the notation of the "#n" lines of kivo.ini translated into key steps, and the
// typing of those steps on a keyboard with the SHIFT rules.
//
// Notation (the settings reader has already upper-cased the text and removed its blanks):
//   any other character   that character; one that needs SHIFT is typed with SHIFT
//   "<" c                 c in lower case
//   "\A" "\B" "\C" "\D"   BACKSPACE, TAB, ENTER, ESC        "\E" to "\P"  F1 to F12
//   "\Q" to "\Z"          HOME, END, UP, DOWN, LEFT, RIGHT, PAGE UP, PAGE DOWN, INSERT, DELETE
//   "\1" "\2"             press SHIFT, release SHIFT        "\3" "\4"  CTRL    "\5" "\6"  ALT
//   "\<"  "\\"            the characters "<" and "\"
//   "/0" to "/9"          keypad 0 to 9
//   "/A" to "/F"          keypad multiply, add, separator, subtract, decimal point, divide
//   "/G"                  SPACE                             "//"  the character "/"
// A "\" or "/" followed by anything else, or ending the text, gives nothing for the pair. While
// a modifier pressed with "\1", "\3" or "\5" is held (until the next modifier release),
// characters are typed without the automatic SHIFT, so "\1A\2" is one SHIFT+A. A modifier that
// the sequence does not release is released when the sequence ends ("\3\5" is CTRL+ALT down,
// then up), so no sequence leaves a modifier down on the desktop.
//
// The text is UTF-8, as kivo.ini is written: "é" is one character. A byte that is no part of a
// UTF-8 character is read as the Latin-1 character of that number (an older file in Latin-1);
// a character cut off by the end of the text gives nothing.
//
// Plain C++; translation and typing keep no state between calls.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/keys/keyboard_output.h"

namespace kivo {

struct KeyStep {
    enum class Kind : unsigned char {
        Character,  // a press and a release of the key that types `character`
        Key,        // a press and a release of `key`
        Press,      // a press of the modifier `key`
        Release,    // a release of the modifier `key`
    };
    Kind kind = Kind::Character;
    char32_t character = 0;  // a Unicode code point
    keys::NamedKey key = keys::NamedKey::Space;
    bool autoShift = true;  // Character: gets SHIFT around it when the layout needs it

    bool operator==(const KeyStep&) const = default;
};

using KeySequence = std::vector<KeyStep>;

KeySequence translateKeyNotation(std::string_view notation);

// The steps as a reader checks them: "Shift_L down, 'A', Shift_L up, F1".
std::string describeKeySequence(const KeySequence& sequence);

// What typing a sequence found missing on the keyboard (characters and keys it skipped).
struct TypingResult {
    std::string missing;  // as describeKeySequence names them, comma-separated
};

// Types `sequence` on `keyboard`: each character or key is a press followed by a release; a
// character that needs SHIFT gets a SHIFT press before and a SHIFT release after, unless a
// modifier of the sequence is held; the keyboard is flushed after each key. At the end every key
// still down is released.
TypingResult typeKeySequence(const KeySequence& sequence, keys::KeyboardOutput& keyboard);

}  // namespace kivo

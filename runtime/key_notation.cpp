#include "runtime/key_notation.h"

#include <optional>
#include <string>

namespace kivo {

namespace {

using keys::NamedKey;

KeyStep character(char32_t c, bool modifierHeld) {
    KeyStep s;
    s.kind = KeyStep::Kind::Character;
    s.character = c;
    s.autoShift = !modifierHeld;
    return s;
}

KeyStep named(KeyStep::Kind kind, NamedKey key) {
    KeyStep s;
    s.kind = kind;
    s.key = key;
    return s;
}

NamedKey offset(NamedKey first, int n) {
    return static_cast<NamedKey>(static_cast<int>(first) + n);
}

// The key of "\" c: BACKSPACE, TAB, ENTER, ESC, F1 to F12, then HOME to DELETE in NamedKey order.
std::optional<NamedKey> backslashKey(char32_t c) {
    if (c >= 'A' && c <= 'D') return offset(NamedKey::BackSpace, c - 'A');
    if (c >= 'E' && c <= 'P') return offset(NamedKey::F1, c - 'E');
    if (c >= 'Q' && c <= 'Z') return offset(NamedKey::Home, c - 'Q');
    return std::nullopt;
}

// The key of "/" c: keypad 0 to 9, multiply to divide in NamedKey order, SPACE.
std::optional<NamedKey> slashKey(char32_t c) {
    if (c >= '0' && c <= '9') return offset(NamedKey::Keypad0, c - '0');
    if (c >= 'A' && c <= 'F') return offset(NamedKey::KeypadMultiply, c - 'A');
    if (c == 'G') return NamedKey::Space;
    return std::nullopt;
}

// The characters of UTF-8 text. A byte that starts no valid character is the Latin-1 character of
// its number; a valid start cut off by the end of the text is dropped.
std::u32string decodeCharacters(std::string_view text) {
    std::u32string out;
    const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char lead = byte(i);
        int length = 1;
        char32_t value = lead;
        // The range the second byte must fall in keeps out overlong forms and surrogates.
        unsigned char low = 0x80;
        unsigned char high = 0xbf;
        if (lead >= 0xc2 && lead <= 0xdf) {
            length = 2;
            value = lead & 0x1f;
        } else if (lead >= 0xe0 && lead <= 0xef) {
            length = 3;
            value = lead & 0x0f;
            if (lead == 0xe0) low = 0xa0;
            if (lead == 0xed) high = 0x9f;
        } else if (lead >= 0xf0 && lead <= 0xf4) {
            length = 4;
            value = lead & 0x07;
            if (lead == 0xf0) low = 0x90;
            if (lead == 0xf4) high = 0x8f;
        }
        int taken = 1;
        for (; taken < length && i + taken < text.size(); ++taken) {
            const unsigned char b = byte(i + taken);
            if (b < (taken == 1 ? low : 0x80) || b > (taken == 1 ? high : 0xbf)) break;
            value = (value << 6) | (b & 0x3f);
        }
        if (taken == length) {
            out.push_back(value);
            i += length;
        } else if (i + taken == text.size()) {
            break;  // cut off by the end of the text
        } else {
            out.push_back(lead);  // no UTF-8: the Latin-1 character
            ++i;
        }
    }
    return out;
}

// Lower case of the letters of ASCII and Latin-1 (the upper-case letters of Latin-1 are 0xC0 to
// 0xDE, without the multiplication sign 0xD7, 0x20 below their small letters).
char32_t lowerCase(char32_t c) {
    if (c >= 'A' && c <= 'Z') return c + 0x20;
    if (c >= 0xc0 && c <= 0xde && c != 0xd7) return c + 0x20;
    return c;
}

}  // namespace

KeySequence translateKeyNotation(std::string_view text) {
    const std::u32string notation = decodeCharacters(text);
    KeySequence out;
    bool held = false;
    for (std::size_t i = 0; i < notation.size(); ++i) {
        const char32_t c = notation[i];
        if (c != '<' && c != '\\' && c != '/') {
            out.push_back(character(c, held));
            continue;
        }
        if (i + 1 >= notation.size()) break;  // a prefix that ends the text gives nothing
        const char32_t next = notation[++i];
        if (c == '<') {
            out.push_back(character(lowerCase(next), held));
        } else if (c == '/') {
            if (next == '/') {
                out.push_back(character('/', held));
            } else if (auto key = slashKey(next)) {
                out.push_back(named(KeyStep::Kind::Key, *key));
            }
        } else if (next == '<' || next == '\\') {
            out.push_back(character(next, held));
        } else if (next >= '1' && next <= '6') {
            static constexpr NamedKey kModifiers[] = {NamedKey::Shift, NamedKey::Control,
                                                      NamedKey::Alt};
            const int n = next - '1';
            const bool press = n % 2 == 0;
            out.push_back(
                named(press ? KeyStep::Kind::Press : KeyStep::Kind::Release, kModifiers[n / 2]));
            held = press;
        } else if (auto key = backslashKey(next)) {
            out.push_back(named(KeyStep::Kind::Key, *key));
        }
    }
    return out;
}

namespace {

// A character as messages show it: printable ones quoted, in UTF-8 ("'é'"), control characters
// by number ("0x1B").
std::string characterText(char32_t c) {
    const bool control = c < 0x20 || (c >= 0x7f && c < 0xa0);
    if (control || (c >= 0xd800 && c < 0xe000) || c > 0x10ffff) {
        static const char kHex[] = "0123456789ABCDEF";
        std::string digits;
        for (char32_t v = c; v != 0 || digits.size() < 2; v >>= 4)
            digits.insert(digits.begin(), kHex[v & 15]);
        return "0x" + digits;
    }
    std::string utf8;
    if (c < 0x80) {
        utf8 += static_cast<char>(c);
    } else if (c < 0x800) {
        utf8 += static_cast<char>(0xc0 | (c >> 6));
        utf8 += static_cast<char>(0x80 | (c & 0x3f));
    } else if (c < 0x10000) {
        utf8 += static_cast<char>(0xe0 | (c >> 12));
        utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        utf8 += static_cast<char>(0x80 | (c & 0x3f));
    } else {
        utf8 += static_cast<char>(0xf0 | (c >> 18));
        utf8 += static_cast<char>(0x80 | ((c >> 12) & 0x3f));
        utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        utf8 += static_cast<char>(0x80 | (c & 0x3f));
    }
    return "'" + utf8 + "'";
}

std::string stepText(const KeyStep& s) {
    switch (s.kind) {
        case KeyStep::Kind::Character:
            return characterText(s.character);
        case KeyStep::Kind::Key:
            return std::string(keys::namedKeyText(s.key));
        case KeyStep::Kind::Press:
            return std::string(keys::namedKeyText(s.key)) + " down";
        case KeyStep::Kind::Release:
            return std::string(keys::namedKeyText(s.key)) + " up";
    }
    return {};
}

void append(std::string& list, const std::string& item) {
    if (!list.empty()) list += ", ";
    list += item;
}

}  // namespace

std::string describeKeySequence(const KeySequence& sequence) {
    std::string text;
    for (const KeyStep& s : sequence)
        append(text, stepText(s));
    return text;
}

TypingResult typeKeySequence(const KeySequence& sequence, keys::KeyboardOutput& keyboard) {
    TypingResult result;
    auto tap = [&keyboard](int code) {
        keyboard.send(code, true);
        keyboard.send(code, false);
    };
    for (const KeyStep& s : sequence) {
        if (s.kind == KeyStep::Kind::Character) {
            const std::optional<keys::KeyCap> cap = keyboard.characterKey(s.character);
            if (!cap) {
                append(result.missing, stepText(s));
                continue;
            }
            const std::optional<int> shift =
                s.autoShift && cap->shift ? keyboard.namedKey(keys::NamedKey::Shift) : std::nullopt;
            if (shift) keyboard.send(*shift, true);
            tap(cap->code);
            if (shift) keyboard.send(*shift, false);
        } else {
            const std::optional<int> code = keyboard.namedKey(s.key);
            if (!code) {
                append(result.missing, std::string(keys::namedKeyText(s.key)));
                continue;
            }
            if (s.kind == KeyStep::Kind::Key) {
                tap(*code);
            } else {
                keyboard.send(*code, s.kind == KeyStep::Kind::Press);
            }
        }
        keyboard.flush();
    }
    // A modifier the sequence pressed and did not release ("\\3\\5") goes up now: left down, it
    // would turn every key the user types next into CTRL+ALT+key.
    keyboard.releaseHeld();
    return result;
}

}  // namespace kivo

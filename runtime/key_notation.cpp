#include "runtime/key_notation.h"

#include <cctype>
#include <optional>

namespace kivo {

namespace {

using keys::NamedKey;

KeyStep character(unsigned char c, bool modifierHeld) {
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
std::optional<NamedKey> backslashKey(unsigned char c) {
    if (c >= 'A' && c <= 'D') return offset(NamedKey::BackSpace, c - 'A');
    if (c >= 'E' && c <= 'P') return offset(NamedKey::F1, c - 'E');
    if (c >= 'Q' && c <= 'Z') return offset(NamedKey::Home, c - 'Q');
    return std::nullopt;
}

// The key of "/" c: keypad 0 to 9, multiply to divide in NamedKey order, SPACE.
std::optional<NamedKey> slashKey(unsigned char c) {
    if (c >= '0' && c <= '9') return offset(NamedKey::Keypad0, c - '0');
    if (c >= 'A' && c <= 'F') return offset(NamedKey::KeypadMultiply, c - 'A');
    if (c == 'G') return NamedKey::Space;
    return std::nullopt;
}

}  // namespace

KeySequence translateKeyNotation(std::string_view notation) {
    KeySequence out;
    bool held = false;
    for (std::size_t i = 0; i < notation.size(); ++i) {
        const auto c = static_cast<unsigned char>(notation[i]);
        if (c != '<' && c != '\\' && c != '/') {
            out.push_back(character(c, held));
            continue;
        }
        if (i + 1 >= notation.size()) break;  // a prefix that ends the text gives nothing
        const auto next = static_cast<unsigned char>(notation[++i]);
        if (c == '<') {
            out.push_back(character(static_cast<unsigned char>(std::tolower(next)), held));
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

std::string stepText(const KeyStep& s) {
    switch (s.kind) {
        case KeyStep::Kind::Character:
            if (s.character >= 0x20 && s.character < 0x7f) {
                return std::string("'") + static_cast<char>(s.character) + "'";
            } else {
                static const char kHex[] = "0123456789ABCDEF";
                return std::string("0x") + kHex[s.character >> 4] + kHex[s.character & 15];
            }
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
    return result;
}

}  // namespace kivo

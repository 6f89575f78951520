#include "devices/boards/board_kinds.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace kivo::devices::boards {

namespace {

// Mega 2560: PWM on 2 to 13 and 44 to 46; pin-change interrupts on 10 to 15, 50 to 53 and A8 to
// A15. The external-interrupt pins (2, 3, 18 to 21) do not count: the firmware reads encoders by
// pin change only.
constexpr std::array<PinRange, 2> kMegaPwm{{{2, 13}, {44, 46}}};
constexpr std::array<PinRange, 3> kMegaPinChange{{{10, 15}, {50, 53}, {62, 69}}};
// Uno/Nano: PWM on 3, 5, 6, 9, 10, 11; every pin 0 to 19 has a pin-change interrupt (A6 and A7
// of the Nano are analogue inputs only).
constexpr std::array<PinRange, 3> kUnoPwm{{{3, 3}, {5, 6}, {9, 11}}};
constexpr std::array<PinRange, 1> kUnoPinChange{{{0, 19}}};

const std::array<BoardKind, 3> kKinds{{
    {1, "mega2560", "Mega 2560", 70, 54, 16, 70, kMegaPwm, kMegaPinChange},
    {2, "uno", "Uno/Nano", 22, 14, 8, 20, kUnoPwm, kUnoPinChange},
    // "nano" is another word for the same kind: the ATmega328P of the Uno.
    {2, "nano", "Uno/Nano", 22, 14, 8, 20, kUnoPwm, kUnoPinChange},
}};

bool inRanges(std::span<const PinRange> ranges, int pin) {
    return std::any_of(ranges.begin(), ranges.end(),
                       [pin](const PinRange& r) { return pin >= r.first && pin <= r.last; });
}

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

bool BoardKind::isPwm(int pin) const {
    return inRanges(pwm, pin);
}

bool BoardKind::hasPinChange(int pin) const {
    return inRanges(pinChange, pin);
}

std::string BoardKind::pinText(int pin) const {
    if (!isAnalog(pin)) return std::to_string(pin);
    return std::to_string(pin) + " (A" + std::to_string(pin - firstAnalogPin) + ")";
}

std::string BoardKind::pinWord(int pin) const {
    if (!isAnalog(pin)) return std::to_string(pin);
    return "A" + std::to_string(pin - firstAnalogPin);
}

std::span<const BoardKind> boardKinds() {
    return std::span<const BoardKind>(kKinds.data(), 2);  // the "nano" entry is an alias
}

const BoardKind* boardKindByWord(std::string_view word) {
    for (const BoardKind& k : kKinds) {
        if (word.size() == k.fileWord.size() &&
            std::equal(word.begin(), word.end(), k.fileWord.begin(),
                       [](char a, char b) { return lower(a) == b; })) {
            return &k;
        }
    }
    return nullptr;
}

const BoardKind* boardKindByIdent(std::uint8_t identKind) {
    for (const BoardKind& k : boardKinds()) {
        if (k.identKind == identKind) return &k;
    }
    return nullptr;
}

std::optional<int> parsePin(std::string_view word, const BoardKind* kind) {
    bool analog = false;
    if (!word.empty() && (word.front() == 'A' || word.front() == 'a')) {
        analog = true;
        word.remove_prefix(1);
    }
    if (word.empty() || word.size() > 3) return std::nullopt;
    int n = 0;
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), n);
    if (ec != std::errc() || end != word.data() + word.size()) return std::nullopt;
    if (!analog) return n;
    // An analogue name needs the kind to say where A0 is; without a "board" line it stays unknown.
    if (kind == nullptr || n >= kind->analogPinCount) return std::nullopt;
    return kind->firstAnalogPin + n;
}

}  // namespace kivo::devices::boards

// Arbitrary bytes as the notation of a "#n" line: translated into key steps, described, and typed
// on a keyboard that counts. Checks what must hold for any text: no step without notation for it,
// each step typed as its presses and releases, no key left down at the end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "runtime/key_notation.h"

namespace {

class CountingKeyboard : public kivo::keys::KeyboardOutput {
public:
    std::string description() const override { return "counting"; }
    bool activateWindow(const std::string&) override { return false; }
    std::optional<kivo::keys::KeyCap> characterKey(char32_t c) override {
        if (c % 7 == 0) return std::nullopt;  // some characters are not on the keyboard
        return kivo::keys::KeyCap{static_cast<int>(c), c % 2 == 0};
    }
    std::optional<int> namedKey(kivo::keys::NamedKey key) override {
        return 0x200000 + static_cast<int>(key);  // past every character
    }
    long presses = 0;
    long releases = 0;

protected:
    void sendKey(int, bool press) override { press ? ++presses : ++releases; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view notation(reinterpret_cast<const char*>(data), size);
    const kivo::KeySequence steps = kivo::translateKeyNotation(notation);
    if (steps.size() > notation.size()) std::abort();
    (void)kivo::describeKeySequence(steps);
    CountingKeyboard keyboard;
    kivo::typeKeySequence(steps, keyboard);
    // Every key and character is a press and a release; modifiers are one or the other.
    long modifiers = 0;
    for (const kivo::KeyStep& s : steps) {
        modifiers += s.kind == kivo::KeyStep::Kind::Press || s.kind == kivo::KeyStep::Kind::Release;
    }
    if (keyboard.presses + keyboard.releases < modifiers) std::abort();
    // Nothing stays down after a sequence, whatever its modifier codes.
    if (!keyboard.heldKeys().empty()) std::abort();
    return 0;
}

/*
 * Maps a named key to its text by using the enum value as an index. XdoKeyboard::namedKey() passes
 * the same text to XStringToKeysym, so a changed spelling changes which key is typed there, not
 * just a message.
 */
#include <array>

#include "platform/keys/keyboard_output.h"

namespace kivo::keys {

std::string_view namedKeyText(NamedKey key) {
    // In the order of NamedKey; the X keysym names, which the key tests and messages show.
    static constexpr std::array<std::string_view, kNamedKeyCount> kTexts = {
        "BackSpace",   "Tab",     "Return",       "Escape",      "F1",         "F2",
        "F3",          "F4",      "F5",           "F6",          "F7",         "F8",
        "F9",          "F10",     "F11",          "F12",         "Home",       "End",
        "Up",          "Down",    "Left",         "Right",       "Prior",      "Next",
        "Insert",      "Delete",  "KP_0",         "KP_1",        "KP_2",       "KP_3",
        "KP_4",        "KP_5",    "KP_6",         "KP_7",        "KP_8",       "KP_9",
        "KP_Multiply", "KP_Add",  "KP_Separator", "KP_Subtract", "KP_Decimal", "KP_Divide",
        "space",       "Shift_L", "Control_L",    "Alt_L",
    };
    const auto i = static_cast<std::size_t>(key);
    // A value outside the enum gives "?". The views point at string literals, so callers may keep
    // them.
    return i < kTexts.size() ? kTexts[i] : std::string_view("?");
}

}  // namespace kivo::keys

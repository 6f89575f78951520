// The keyboard that key sequences are typed on: the keys a sequence can name, and the interface
// through which the runtime finds the target window and presses and releases keys. Implemented
// over an X display with libxdo (XdoKeyboard) and over a /dev/uinput virtual keyboard
// (UinputKeyboard); tests use a recording fake. Plain C++: the runtime sees no X11 and no ioctl.
//
// A key that KIVO presses stays down on the desktop until KIVO releases it, also after KIVO has
// ended: a CTRL left down turns every key the user types into CTRL+key. So every press goes
// through send(), which remembers the keys that are down, and releaseHeld() lets them all go; a
// keyboard's destructor calls it before it closes the display or the device.
//
// Threads: a KeyboardOutput is created, used and destroyed by one thread (the runtime's key
// thread); it is not thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::keys {

// Keys that a key sequence names besides characters.
enum class NamedKey : std::uint8_t {
    BackSpace,
    Tab,
    Enter,
    Escape,
    F1,
    F2,
    F3,
    F4,
    F5,
    F6,
    F7,
    F8,
    F9,
    F10,
    F11,
    F12,
    Home,
    End,
    Up,
    Down,
    Left,
    Right,
    PageUp,
    PageDown,
    Insert,
    Delete,
    Keypad0,
    Keypad1,
    Keypad2,
    Keypad3,
    Keypad4,
    Keypad5,
    Keypad6,
    Keypad7,
    Keypad8,
    Keypad9,
    KeypadMultiply,
    KeypadAdd,
    KeypadSeparator,
    KeypadSubtract,
    KeypadDecimal,
    KeypadDivide,
    Space,
    Shift,
    Control,
    Alt,
};
inline constexpr int kNamedKeyCount = static_cast<int>(NamedKey::Alt) + 1;

// The key's name as messages show it ("F1", "KP_Add", "Shift").
std::string_view namedKeyText(NamedKey key);

// A key of the keyboard in the adapter's own numbering (an X key code, an input event code).
struct KeyCap {
    int code = 0;
    bool shift = false;  // typing the character on this key needs SHIFT
};

class KeyboardOutput {
public:
    virtual ~KeyboardOutput() = default;
    // What the keys go through, for the log ("X display :0", "virtual keyboard /dev/uinput").
    virtual std::string description() const = 0;
    // Called before each sequence (the X keyboard reads the current layout again).
    virtual void beginSequence() {}
    // False once the keyboard cannot type any more (the X server went away).
    virtual bool usable() const { return true; }
    // Finds the top-level window whose title is exactly `title`, restores it when it is
    // minimised, else raises it, and gives it the keyboard focus. False when no window has that
    // title or the adapter cannot look windows up; the keys then go to the focused window.
    virtual bool activateWindow(const std::string& title) = 0;
    // The key that types character c (a Unicode code point) in the current layout, or nothing
    // when the keyboard cannot type it.
    virtual std::optional<KeyCap> characterKey(char32_t c) = 0;
    // The key of a named key, or nothing when the keyboard has none.
    virtual std::optional<int> namedKey(NamedKey key) = 0;
    // Lets the target take the keys sent so far, as a window's pending messages are processed.
    virtual void flush() {}

    // Presses or releases one key, and notes whether it is down.
    void send(int code, bool press);
    // Releases every key that is down, the last pressed first, and flushes.
    void releaseHeld();
    // The keys that are down, in the order they were pressed.
    const std::vector<int>& heldKeys() const { return held_; }

protected:
    // Presses or releases one key on the device (send() keeps the account of what is down).
    virtual void sendKey(int code, bool press) = 0;

private:
    std::vector<int> held_;
};

// The system's keyboard for key sequences: an X display named by DISPLAY (through libxdo), else
// a virtual keyboard on /dev/uinput when it is writable, else nothing and `why` says why.
std::unique_ptr<KeyboardOutput> openSystemKeyboard(std::string& why);

}  // namespace kivo::keys

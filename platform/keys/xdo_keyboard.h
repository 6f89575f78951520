// Key sequences on an X display: windows are looked up by their exact title, restored or raised
// and focused, and keys are pressed with XTEST through libxdo, as a person at the keyboard would
// press them, so they go to the focused window.
//
// Key codes come from the display's current keyboard layout (read again for every sequence); a
// key that the layout lacks (KP_Separator on many layouts, a character of another script) is
// bound to a spare key code for as long as the keyboard is open. A character is looked up by its
// key symbol: Latin-1 characters are their own key symbols, any other one is its Unicode key
// symbol, so "é" is one key that types é whatever the text's encoding was. Keypad keys are pressed
// with NumLock on (locked around the key when it was off), so "/5" arrives as KP_5, not KP_Begin.
//
// Owned and used by one thread (the runtime's key thread), which also opened it. A lost X
// connection (server gone) does not end the program: the keyboard reports itself broken and
// every later call does nothing. Closing releases the keys still down (XTEST keeps them down
// after the client has gone).
#pragma once

#include <memory>
#include <string>

#include "platform/keys/keyboard_output.h"

namespace kivo::keys {

class XdoKeyboard final : public KeyboardOutput {
public:
    // Opens `displayName` (empty: the DISPLAY variable). Nothing, with `why`, when the display
    // cannot be opened or has no XTEST extension.
    static std::unique_ptr<XdoKeyboard> open(const std::string& displayName, std::string& why);
    ~XdoKeyboard() override;

    std::string description() const override;
    void beginSequence() override;
    bool activateWindow(const std::string& title) override;
    std::optional<KeyCap> characterKey(char32_t c) override;
    std::optional<int> namedKey(NamedKey key) override;
    void flush() override;
    // False once the connection to the X server is lost.
    bool usable() const override;

    struct Impl;

protected:
    void sendKey(int code, bool press) override;

private:
    explicit XdoKeyboard(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace kivo::keys

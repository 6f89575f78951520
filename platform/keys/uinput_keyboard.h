// Key sequences without an X display (a Wayland desktop, a console): a virtual keyboard created
// through /dev/uinput. The kernel hands its keys to whichever program reads the keyboards, so
// they go to the focused window of any session; windows cannot be looked up by title.
//
// Characters are mapped with the US layout (the layout the session applies to the key codes is
// unknown here); keypad digits arrive as digits only while the session's NumLock is on. Closing
// releases the keys still down before the device goes.
//
// Owned and used by one thread (the runtime's key thread).
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "platform/keys/keyboard_output.h"

namespace kivo::keys {

class UinputKeyboard final : public KeyboardOutput {
public:
    // Creates the virtual keyboard "KIVO key sequences" on `path` (normally /dev/uinput).
    // Nothing, with `why`, when the node cannot be opened for writing or refuses the device.
    static std::unique_ptr<UinputKeyboard> open(const std::string& path, std::string& why);
    // Writes the key events to `fd` (owned from now on), for a descriptor that is already a
    // device; `settle` is how long the first key waits after creation.
    UinputKeyboard(int fd, std::string description, bool ownsDevice,
                   std::chrono::milliseconds settle = std::chrono::milliseconds(0));
    ~UinputKeyboard() override;

    std::string description() const override { return description_; }
    bool activateWindow(const std::string&) override { return false; }
    std::optional<KeyCap> characterKey(char32_t c) override;
    std::optional<int> namedKey(NamedKey key) override;

protected:
    void sendKey(int code, bool press) override;

private:
    int fd_ = -1;
    std::string description_;
    bool ownsDevice_ = false;
    std::chrono::steady_clock::time_point usableFrom_;
};

}  // namespace kivo::keys

#include <cstdlib>

#include "platform/keys/keyboard_output.h"
#include "platform/keys/uinput_keyboard.h"
#include "platform/keys/xdo_keyboard.h"

namespace kivo::keys {

std::unique_ptr<KeyboardOutput> openSystemKeyboard(std::string& why) {
    std::string x11;
    const char* display = std::getenv("DISPLAY");
    if (display && *display) {
        if (auto keyboard = XdoKeyboard::open(display, x11)) return keyboard;
    } else {
        x11 = "no X display";
    }
    std::string uinput;
    if (auto keyboard = UinputKeyboard::open("/dev/uinput", uinput)) return keyboard;
    why = x11 + ", and " + uinput;
    return nullptr;
}

}  // namespace kivo::keys

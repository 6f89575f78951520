#include "platform/keys/x_keyboard_module.h"

#include <type_traits>

#include "platform/keys/xdo_keyboard.h"

extern "C" __attribute__((visibility("default"))) kivo::keys::KeyboardOutput* kivo_open_x_keyboard(
    const char* display, std::string* why) {
    return kivo::keys::XdoKeyboard::open(display ? display : "", *why).release();
}

// The declaration the program looks the entry point up by.
static_assert(std::is_same_v<decltype(&kivo_open_x_keyboard), KivoOpenXKeyboard>);

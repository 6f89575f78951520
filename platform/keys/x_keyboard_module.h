// The entry point of kivo_keys_x11.so, the X display keyboard as a loadable part: the program
// loads it (dlopen) at the first key sequence typed on an X display and finds this function by
// its name. It opens the display like XdoKeyboard::open; the keyboard it returns is owned by the
// caller (deleted through KeyboardOutput's virtual destructor), and the part stays loaded for as
// long as the program runs.
#pragma once

#include <string>

#include "platform/keys/keyboard_output.h"

#define KIVO_X_KEYBOARD_ENTRY "kivo_open_x_keyboard"

extern "C" {
// Nothing, with *why set, when the display cannot be opened or has no XTEST extension.
using KivoOpenXKeyboard = kivo::keys::KeyboardOutput* (*)(const char* display, std::string* why);
}

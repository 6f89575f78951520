/*
 * Picks the keyboard for key sequences: the loadable X part when DISPLAY is set and not empty,
 * then the uinput device. Each attempt writes its reason to its own string, and the caller sees
 * them joined only when both have failed.
 */
#include <dlfcn.h>

#include <cstdlib>

#include "platform/files/file_locations.h"
#include "platform/keys/keyboard_output.h"
#include "platform/keys/uinput_keyboard.h"
#include "platform/keys/x_keyboard_module.h"

namespace kivo::keys {

namespace {

// The X keyboard from its loadable part. The part is never unloaded: the keyboard's code lives
// there, and a later sequence finds it loaded (dlopen counts the references).
std::unique_ptr<KeyboardOutput> openXKeyboard(const char* display, std::string& why) {
    constexpr const char* kModule = "kivo_keys_x11.so";
    const auto module = files::FileLocations::forThisProgram().moduleFile(kModule);
    if (!module) {
        why = std::string("the X keyboard part ") + kModule + " is not installed";
        return nullptr;
    }
    // RTLD_NOW resolves the part's functions here, so a missing one shows up as a load error with
    // a reason instead of ending the program at a later call.
    void* handle = ::dlopen(module->c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* error = ::dlerror();
        why = "the X keyboard part " + module->string() +
              " cannot be loaded: " + (error ? error : "unknown error");
        return nullptr;
    }
    const auto open = reinterpret_cast<KivoOpenXKeyboard>(::dlsym(handle, KIVO_X_KEYBOARD_ENTRY));
    if (open == nullptr) {
        why = "the X keyboard part " + module->string() + " has no entry point";
        return nullptr;
    }
    // The entry point returns a raw pointer that the caller owns; null passes through as an empty
    // result, with why already filled in.
    return std::unique_ptr<KeyboardOutput>(open(display, &why));
}

}  // namespace

std::unique_ptr<KeyboardOutput> openSystemKeyboard(std::string& why) {
    std::string x11;
    const char* display = std::getenv("DISPLAY");
    if (display && *display) {
        // A failed X attempt is not final: its reason waits in x11 while uinput is tried.
        if (auto keyboard = openXKeyboard(display, x11)) return keyboard;
    } else {
        x11 = "no X display";
    }
    std::string uinput;
    if (auto keyboard = UinputKeyboard::open("/dev/uinput", uinput)) return keyboard;
    why = x11 + ", and " + uinput;
    return nullptr;
}

}  // namespace kivo::keys

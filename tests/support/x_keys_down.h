// The keys that are down on an X display, as any client sees them (XQueryKeymap), by the names of
// their key symbols ("Control_L"): what a user at that desktop would find held. Needs X11.
#pragma once

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <string>

namespace kivo::test {

// Blank-separated, in key code order; "?" when the display cannot be opened.
inline std::string keysDown(const std::string& display) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d) return "?";
    char map[32] = {};
    XQueryKeymap(d, map);
    std::string down;
    for (int code = 0; code < 256; ++code) {
        if ((map[code / 8] & (1 << (code % 8))) == 0) continue;
        const KeySym sym = XkbKeycodeToKeysym(d, static_cast<KeyCode>(code), 0, 0);
        const char* name = XKeysymToString(sym);
        down += (down.empty() ? "" : " ") + std::string(name ? name : std::to_string(code));
    }
    XCloseDisplay(d);
    return down;
}

}  // namespace kivo::test

// kivo_key_recorder TITLE [--focus] [--iconic]: a small X window titled TITLE that prints every
// key it receives, as the key symbol the pressed key gives with the modifiers of the moment, one
// line each ("+Shift_L", "+A", "-A", "-Shift_L"), and "mapped" when it is shown. --focus takes
// the keyboard focus once shown; --iconic starts minimised (not shown, WM_STATE iconic, as a
// window manager leaves a minimised window). Prints "ready" when it listens.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {
constexpr const char* kUsage = "Usage: kivo_key_recorder TITLE [--focus] [--iconic]\n";
}

int main(int argc, char** argv) {
    if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::printf(
            "%s\n"
            "A test helper: opens a small X window titled TITLE and prints every key it receives\n"
            "as its key symbol (\"+A\" pressed, \"-A\" released), \"mapped\" when shown and\n"
            "\"ready\" when it listens.\n"
            "\n"
            "  --focus    take the keyboard focus once shown\n"
            "  --iconic   start minimised\n"
            "  --help     this text\n",
            kUsage);
        return 0;
    }
    if (argc < 2 || argv[1][0] == '-') {
        std::fprintf(stderr, "kivo_key_recorder: %s%s(see kivo_key_recorder --help)\n",
                     argc < 2 ? "needs a window title\n" : "the first argument is the title\n",
                     kUsage);
        return 2;
    }
    bool focus = false;
    bool iconic = false;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--focus") == 0) {
            focus = true;
        } else if (std::strcmp(argv[i], "--iconic") == 0) {
            iconic = true;
        } else {
            std::fprintf(stderr, "kivo_key_recorder: unknown option \"%s\"\n%s", argv[i], kUsage);
            return 2;
        }
    }
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "cannot open the display\n");
        return 1;
    }
    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 10, 10, 200, 100, 0, 0, 0);
    const std::string title = argv[1];
    XStoreName(d, w, title.c_str());
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False),
                    XInternAtom(d, "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title.data()),
                    static_cast<int>(title.size()));
    XSelectInput(d, w, KeyPressMask | KeyReleaseMask | StructureNotifyMask);
    if (iconic) {
        const Atom wmState = XInternAtom(d, "WM_STATE", False);
        const long state[2] = {IconicState, 0};
        XChangeProperty(d, w, wmState, wmState, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(state), 2);
    } else {
        XMapWindow(d, w);
    }
    XSync(d, False);
    if (iconic) {
        std::printf("ready\n");
        std::fflush(stdout);
    }
    while (true) {
        XEvent e;
        XNextEvent(d, &e);
        if (e.type == MapNotify) {
            if (focus) XSetInputFocus(d, w, RevertToParent, CurrentTime);
            XSync(d, False);
            std::printf("mapped\n");
            if (!iconic) std::printf("ready\n");
        } else if (e.type == KeyPress || e.type == KeyRelease) {
            char text[32];
            KeySym sym = NoSymbol;
            XLookupString(&e.xkey, text, sizeof text, &sym, nullptr);
            const char* name = XKeysymToString(sym);
            std::printf("%c%s\n", e.type == KeyPress ? '+' : '-', name ? name : "?");
        } else if (e.type == MappingNotify) {
            XRefreshKeyboardMapping(&e.xmapping);
        }
        std::fflush(stdout);
    }
}

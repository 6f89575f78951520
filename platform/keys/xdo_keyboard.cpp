#include "platform/keys/xdo_keyboard.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

extern "C" {
#include <xdo.h>
}
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace kivo::keys {

namespace {

// In a key code handed out by namedKey(): press this key with NumLock on.
constexpr int kNumLockFlag = 0x10000;
// How deep below the root window a titled window is looked for: a reparenting window manager
// puts a program's window two or three levels down (frame, sometimes a wrapper).
constexpr int kTitleSearchDepth = 3;
// How long a window manager gets to map, raise and activate the target window.
constexpr auto kActivateWait = std::chrono::milliseconds(1000);

// Xlib's error handler is process-wide. Errors on the keyboards' own displays (a window that
// closed between lookup and focus) are ignored; others go to the handler that was there before.
std::mutex gDisplaysMutex;
std::vector<Display*> gDisplays;
XErrorHandler gPreviousHandler = nullptr;
bool gHandlerInstalled = false;

int onXError(Display* display, XErrorEvent* event) {
    XErrorHandler previous = nullptr;
    {
        std::lock_guard lock(gDisplaysMutex);
        if (std::find(gDisplays.begin(), gDisplays.end(), display) != gDisplays.end()) return 0;
        previous = gPreviousHandler;
    }
    return previous ? previous(display, event) : 0;
}

void registerDisplay(Display* display) {
    std::lock_guard lock(gDisplaysMutex);
    if (!gHandlerInstalled) {
        gPreviousHandler = XSetErrorHandler(onXError);
        gHandlerInstalled = true;
    }
    gDisplays.push_back(display);
}

void unregisterDisplay(Display* display) {
    std::lock_guard lock(gDisplaysMutex);
    gDisplays.erase(std::remove(gDisplays.begin(), gDisplays.end(), display), gDisplays.end());
}

}  // namespace

struct XdoKeyboard::Impl {
    xdo_t* xdo = nullptr;
    Display* dpy = nullptr;
    std::string name;
    XkbDescPtr xkb = nullptr;
    unsigned numLockMask = 0;
    bool numLockSetByUs = false;
    std::atomic<bool> broken{false};
    std::map<KeySym, KeyCode> scratch;  // keys the layout lacks, bound to spare key codes
    Window lastTarget = 0;
    Atom wmState = 0;
    Atom netSupported = 0;
    Atom netActiveWindow = 0;

    ~Impl() {
        if (!broken) {
            for (const auto& [sym, code] : scratch) {
                KeySym none[2] = {NoSymbol, NoSymbol};
                XChangeKeyboardMapping(dpy, code, 2, none, 1);
            }
            if (numLockSetByUs) XkbLockModifiers(dpy, XkbUseCoreKbd, numLockMask, 0);
            XSync(dpy, False);
        }
        if (xkb) XkbFreeKeyboard(xkb, 0, True);
        unregisterDisplay(dpy);
        xdo_free(xdo);  // closes the display
    }

    static void connectionLost(Display*, void* self) { static_cast<Impl*>(self)->broken = true; }

    void readLayout() {
        if (xkb) XkbFreeKeyboard(xkb, 0, True);
        xkb = XkbGetMap(dpy, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd);
        numLockMask = XkbKeysymToModifiers(dpy, XK_Num_Lock);
    }

    // The modifiers that select `level` of the key's type in group 1; SHIFT when it does.
    unsigned levelModifiers(int code, int level) const {
        XkbKeyTypePtr type = XkbKeyKeyType(xkb, code, 0);
        unsigned found = 0;
        for (int i = 0; i < type->map_count; ++i) {
            const XkbKTMapEntryRec& e = type->map[i];
            if (!e.active || e.level != level) continue;
            if (e.mods.mask == ShiftMask) return ShiftMask;
            if (found == 0) found = e.mods.mask;
        }
        return found;
    }

    struct Place {
        int code = 0;
        unsigned modifiers = 0;  // 0: the key's first level
    };
    // Where the layout has `sym` in its first group: a first level wins over a second.
    std::optional<Place> find(KeySym sym) const {
        if (!xkb || sym == NoSymbol) return std::nullopt;
        std::optional<Place> second;
        for (int code = xkb->min_key_code; code <= xkb->max_key_code; ++code) {
            if (XkbKeyNumGroups(xkb, code) == 0) continue;
            const int width = std::min(2, static_cast<int>(XkbKeyGroupWidth(xkb, code, 0)));
            for (int level = 0; level < width; ++level) {
                if (XkbKeySymEntry(xkb, code, level, 0) != sym) continue;
                if (level == 0) return Place{code, 0};
                if (!second) {
                    const unsigned mods = levelModifiers(code, level);
                    if (mods != 0) second = Place{code, mods};
                }
            }
        }
        return second;
    }

    // Binds `sym` to a key code that has no symbols, for as long as the keyboard is open.
    std::optional<int> bindSpare(KeySym sym) {
        if (auto it = scratch.find(sym); it != scratch.end()) return it->second;
        int low = 0;
        int high = 0;
        XDisplayKeycodes(dpy, &low, &high);
        int perCode = 0;
        KeySym* map = XGetKeyboardMapping(dpy, static_cast<KeyCode>(low), high - low + 1, &perCode);
        if (!map) return std::nullopt;
        int spare = 0;
        for (int code = high; code >= low && spare == 0; --code) {
            bool empty = true;
            for (int i = 0; i < perCode && empty; ++i)
                empty = map[(code - low) * perCode + i] == NoSymbol;
            const bool taken = std::any_of(scratch.begin(), scratch.end(),
                                           [code](const auto& b) { return b.second == code; });
            if (empty && !taken) spare = code;
        }
        XFree(map);
        if (spare == 0) return std::nullopt;
        KeySym syms[2] = {sym, sym};
        XChangeKeyboardMapping(dpy, spare, 2, syms, 1);
        XSync(dpy, False);
        scratch[sym] = static_cast<KeyCode>(spare);
        readLayout();
        return spare;
    }

    std::string windowTitle(Window w) const {
        unsigned char* name = nullptr;
        int length = 0;
        int type = 0;
        if (xdo_get_window_name(xdo, w, &name, &length, &type) != 0 || !name) return {};
        std::string title(reinterpret_cast<const char*>(name), static_cast<std::size_t>(length));
        XFree(name);
        return title;
    }

    // The first window with exactly this title, topmost first, down to kTitleSearchDepth.
    Window findTitled(Window parent, const std::string& title, int depth) const {
        Window root = 0;
        Window up = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(dpy, parent, &root, &up, &children, &count)) return 0;
        std::vector<Window> list(children, children + count);
        if (children) XFree(children);
        for (auto it = list.rbegin(); it != list.rend(); ++it) {
            if (windowTitle(*it) == title) return *it;
        }
        if (depth + 1 < kTitleSearchDepth) {
            for (auto it = list.rbegin(); it != list.rend(); ++it) {
                if (Window w = findTitled(*it, title, depth + 1)) return w;
            }
        }
        return 0;
    }

    // A property of 32-bit items (Xlib hands them over as longs); empty when the window has none.
    std::vector<long> property32(Window w, Atom name, Atom type, long items) const {
        Atom actualType = 0;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        std::vector<long> values;
        if (XGetWindowProperty(dpy, w, name, 0, items, False, type, &actualType, &format, &count,
                               &after, &data) == Success &&
            data && format == 32) {
            const long* first = reinterpret_cast<const long*>(data);
            values.assign(first, first + count);
        }
        if (data) XFree(data);
        return values;
    }

    bool iconic(Window w) const {
        const std::vector<long> state = property32(w, wmState, wmState, 2);
        return !state.empty() && state[0] == IconicState;
    }

    bool viewable(Window w) const {
        XWindowAttributes attributes{};
        return XGetWindowAttributes(dpy, w, &attributes) && attributes.map_state == IsViewable;
    }

    // True when a window manager that activates windows on request runs on this screen.
    bool managerActivates() const {
        const std::vector<long> atoms =
            property32(DefaultRootWindow(dpy), netSupported, XA_ATOM, 4096);
        return std::find(atoms.begin(), atoms.end(), static_cast<long>(netActiveWindow)) !=
               atoms.end();
    }

    template <typename Condition>
    bool waitUntil(Condition condition) const {
        const auto end = std::chrono::steady_clock::now() + kActivateWait;
        while (!condition()) {
            if (broken || std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
};

XdoKeyboard::XdoKeyboard(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
XdoKeyboard::~XdoKeyboard() {
    releaseHeld();
}

std::unique_ptr<XdoKeyboard> XdoKeyboard::open(const std::string& displayName, std::string& why) {
    const char* name = displayName.empty() ? std::getenv("DISPLAY") : displayName.c_str();
    if (!name || !*name) {
        why = "no X display (DISPLAY is not set)";
        return nullptr;
    }
    xdo_t* xdo = xdo_new(name);
    if (!xdo) {
        why = std::string("cannot open the X display ") + name;
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    impl->xdo = xdo;
    impl->dpy = xdo->xdpy;
    impl->name = name;
    registerDisplay(impl->dpy);
    XSetIOErrorExitHandler(impl->dpy, &Impl::connectionLost, impl.get());
    int opcode = 0;
    int event = 0;
    int error = 0;
    if (!XQueryExtension(impl->dpy, "XTEST", &opcode, &event, &error)) {
        why = std::string("the X display ") + name + " has no XTEST extension";
        return nullptr;
    }
    impl->wmState = XInternAtom(impl->dpy, "WM_STATE", False);
    impl->netSupported = XInternAtom(impl->dpy, "_NET_SUPPORTED", False);
    impl->netActiveWindow = XInternAtom(impl->dpy, "_NET_ACTIVE_WINDOW", False);
    impl->readLayout();
    if (!impl->xkb) {
        why = std::string("the X display ") + name + " has no keyboard map";
        return nullptr;
    }
    return std::unique_ptr<XdoKeyboard>(new XdoKeyboard(std::move(impl)));
}

std::string XdoKeyboard::description() const {
    return "X display " + impl_->name;
}

bool XdoKeyboard::usable() const {
    return !impl_->broken;
}

void XdoKeyboard::beginSequence() {
    if (!impl_->broken) impl_->readLayout();
}

bool XdoKeyboard::activateWindow(const std::string& title) {
    Impl& x = *impl_;
    if (x.broken || title.empty()) return false;
    Window w = 0;
    if (x.lastTarget && x.windowTitle(x.lastTarget) == title) {
        w = x.lastTarget;
    } else {
        w = x.findTitled(DefaultRootWindow(x.dpy), title, 0);
    }
    x.lastTarget = w;
    if (!w) return false;

    // A minimised window is mapped again (a window manager restores it); an open one is raised.
    if (x.iconic(w) || !x.viewable(w)) xdo_map_window(x.xdo, w);
    xdo_raise_window(x.xdo, w);
    if (x.managerActivates()) {
        xdo_activate_window(x.xdo, w);
        x.waitUntil([&] {
            Window active = 0;
            return xdo_get_active_window(x.xdo, &active) == XDO_SUCCESS && active == w;
        });
    } else {
        // No window manager: the window is focused directly once the server shows it.
        x.waitUntil([&] { return x.viewable(w); });
        XSetInputFocus(x.dpy, w, RevertToParent, CurrentTime);
    }
    XSync(x.dpy, False);
    return true;
}

std::optional<KeyCap> XdoKeyboard::characterKey(char32_t c) {
    Impl& x = *impl_;
    if (x.broken) return std::nullopt;
    // Control characters, surrogates and numbers past Unicode have no key.
    if (c < 0x20 || (c >= 0x7f && c < 0xa0) || (c >= 0xd800 && c < 0xe000) || c > 0x10ffff) {
        return std::nullopt;
    }
    // Latin-1 characters are their own key symbols; the others have Unicode key symbols.
    constexpr KeySym kUnicodeKeySym = 0x01000000;
    const KeySym sym = c <= 0xff ? KeySym{c} : kUnicodeKeySym | c;
    if (auto place = x.find(sym)) {
        if (place->modifiers == 0) return KeyCap{place->code, false};
        if (place->modifiers == ShiftMask) return KeyCap{place->code, true};
    }
    // Not on the layout, or only with AltGr or the like: typed from a spare key code.
    if (auto code = x.bindSpare(sym)) return KeyCap{*code, false};
    return std::nullopt;
}

std::optional<int> XdoKeyboard::namedKey(NamedKey key) {
    Impl& x = *impl_;
    if (x.broken) return std::nullopt;
    const KeySym sym = XStringToKeysym(std::string(namedKeyText(key)).c_str());
    if (auto place = x.find(sym)) {
        if (place->modifiers == 0) return place->code;
        if (x.numLockMask != 0 && place->modifiers == x.numLockMask) {
            return place->code | kNumLockFlag;
        }
    }
    return x.bindSpare(sym);
}

void XdoKeyboard::sendKey(int code, bool press) {
    Impl& x = *impl_;
    if (x.broken) return;
    const bool numLock = (code & kNumLockFlag) != 0;
    if (numLock && press) {
        XkbStateRec state{};
        XkbGetState(x.dpy, XkbUseCoreKbd, &state);
        if ((state.locked_mods & x.numLockMask) == 0) {
            XkbLockModifiers(x.dpy, XkbUseCoreKbd, x.numLockMask, x.numLockMask);
            x.numLockSetByUs = true;
        }
    }
    // No modifier mask: SHIFT and the other modifiers are exactly the keys the sequence presses.
    charcodemap_t key{};
    key.code = static_cast<KeyCode>(code & 0xff);
    int modifiers = 0;
    xdo_send_keysequence_window_list_do(x.xdo, CURRENTWINDOW, &key, 1, press ? True : False,
                                        &modifiers, 0);
    if (numLock && !press && x.numLockSetByUs) {
        XkbLockModifiers(x.dpy, XkbUseCoreKbd, x.numLockMask, 0);
        x.numLockSetByUs = false;
    }
}

void XdoKeyboard::flush() {
    if (!impl_->broken) XSync(impl_->dpy, False);
}

}  // namespace kivo::keys

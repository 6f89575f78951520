/*
 * Types through a kernel virtual keyboard. UinputKeyboard::open() declares the keys of the three
 * tables below, creates the device and hands the descriptor to the object, which closes it in its
 * destructor. The lookups return codes from the same tables, and the base class's send() notes
 * each key before sendKey() writes it as events. A code that is not declared before the device is
 * created is dropped by the kernel, so new keys belong in these tables.
 */
#include "platform/keys/uinput_keyboard.h"

#include <fcntl.h>
#include <linux/input.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <thread>

namespace kivo::keys {

namespace {

// How long a desktop takes to pick up a new keyboard; keys sent before are lost.
constexpr std::chrono::milliseconds kSettleTime(500);

// Input event codes of the named keys, in the order of NamedKey.
constexpr std::array<int, kNamedKeyCount> kNamedCodes = {
    KEY_BACKSPACE, KEY_TAB,        KEY_ENTER,    KEY_ESC,     KEY_F1,      KEY_F2,    KEY_F3,
    KEY_F4,        KEY_F5,         KEY_F6,       KEY_F7,      KEY_F8,      KEY_F9,    KEY_F10,
    KEY_F11,       KEY_F12,        KEY_HOME,     KEY_END,     KEY_UP,      KEY_DOWN,  KEY_LEFT,
    KEY_RIGHT,     KEY_PAGEUP,     KEY_PAGEDOWN, KEY_INSERT,  KEY_DELETE,  KEY_KP0,   KEY_KP1,
    KEY_KP2,       KEY_KP3,        KEY_KP4,      KEY_KP5,     KEY_KP6,     KEY_KP7,   KEY_KP8,
    KEY_KP9,       KEY_KPASTERISK, KEY_KPPLUS,   KEY_KPCOMMA, KEY_KPMINUS, KEY_KPDOT, KEY_KPSLASH,
    KEY_SPACE,     KEY_LEFTSHIFT,  KEY_LEFTCTRL, KEY_LEFTALT,
};

// The US layout: the key of each printable ASCII character and whether it needs SHIFT.
struct UsKey {
    char c;
    int code;
    bool shift;
};
constexpr UsKey kUsKeys[] = {
    {' ', KEY_SPACE, false},      {'!', KEY_1, true},
    {'"', KEY_APOSTROPHE, true},  {'#', KEY_3, true},
    {'$', KEY_4, true},           {'%', KEY_5, true},
    {'&', KEY_7, true},           {'\'', KEY_APOSTROPHE, false},
    {'(', KEY_9, true},           {')', KEY_0, true},
    {'*', KEY_8, true},           {'+', KEY_EQUAL, true},
    {',', KEY_COMMA, false},      {'-', KEY_MINUS, false},
    {'.', KEY_DOT, false},        {'/', KEY_SLASH, false},
    {'0', KEY_0, false},          {'1', KEY_1, false},
    {'2', KEY_2, false},          {'3', KEY_3, false},
    {'4', KEY_4, false},          {'5', KEY_5, false},
    {'6', KEY_6, false},          {'7', KEY_7, false},
    {'8', KEY_8, false},          {'9', KEY_9, false},
    {':', KEY_SEMICOLON, true},   {';', KEY_SEMICOLON, false},
    {'<', KEY_COMMA, true},       {'=', KEY_EQUAL, false},
    {'>', KEY_DOT, true},         {'?', KEY_SLASH, true},
    {'@', KEY_2, true},           {'[', KEY_LEFTBRACE, false},
    {'\\', KEY_BACKSLASH, false}, {']', KEY_RIGHTBRACE, false},
    {'^', KEY_6, true},           {'_', KEY_MINUS, true},
    {'`', KEY_GRAVE, false},      {'{', KEY_LEFTBRACE, true},
    {'|', KEY_BACKSLASH, true},   {'}', KEY_RIGHTBRACE, true},
    {'~', KEY_GRAVE, true},
};
// Indexed by the letter's distance from A. A table is needed because the event codes follow the
// rows of a keyboard, not the alphabet.
constexpr int kLetterCodes[26] = {
    KEY_A, KEY_B, KEY_C, KEY_D, KEY_E, KEY_F, KEY_G, KEY_H, KEY_I, KEY_J, KEY_K, KEY_L, KEY_M,
    KEY_N, KEY_O, KEY_P, KEY_Q, KEY_R, KEY_S, KEY_T, KEY_U, KEY_V, KEY_W, KEY_X, KEY_Y, KEY_Z,
};

// The event's time stays zero. True only when the whole structure was written.
bool writeEvent(int fd, unsigned short type, unsigned short code, int value) {
    input_event e{};
    e.type = type;
    e.code = code;
    e.value = value;
    return ::write(fd, &e, sizeof e) == static_cast<ssize_t>(sizeof e);
}

// Reads errno, so it must be called before another system call can overwrite the failed one's
// value.
std::string systemError(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

}  // namespace

std::unique_ptr<UinputKeyboard> UinputKeyboard::open(const std::string& path, std::string& why) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        why = systemError("cannot open " + path + " for writing");
        return nullptr;
    }
    // Once ok is false, the && chains below skip every further ioctl, so errno still belongs to
    // the first call that failed when the reason is built.
    bool ok = ::ioctl(fd, UI_SET_EVBIT, EV_KEY) == 0 && ::ioctl(fd, UI_SET_EVBIT, EV_SYN) == 0;
    for (int code : kNamedCodes)
        ok = ok && ::ioctl(fd, UI_SET_KEYBIT, code) == 0;
    // Several characters share a key, such as '1' and '!'; setting the same bit again does no
    // harm.
    for (const UsKey& k : kUsKeys)
        ok = ok && ::ioctl(fd, UI_SET_KEYBIT, k.code) == 0;
    for (int code : kLetterCodes)
        ok = ok && ::ioctl(fd, UI_SET_KEYBIT, code) == 0;
    uinput_setup setup{};
    setup.id.bustype = BUS_VIRTUAL;
    // The structure starts zeroed and the copy stops one byte short of the field, so the name is
    // always terminated.
    std::strncpy(setup.name, "KIVO key sequences", UINPUT_MAX_NAME_SIZE - 1);
    // The key bits and the setup must be in place before UI_DEV_CREATE, which fixes what the
    // device can send.
    ok = ok && ::ioctl(fd, UI_DEV_SETUP, &setup) == 0 && ::ioctl(fd, UI_DEV_CREATE) == 0;
    if (!ok) {
        // The reason is built before the descriptor is closed, as close may change errno.
        why = systemError(path + " refused the virtual keyboard");
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<UinputKeyboard>(fd, "virtual keyboard " + path, true, kSettleTime);
}

// The settle time counts from construction, so time that passes before the first key shortens its
// wait.
UinputKeyboard::UinputKeyboard(int fd, std::string description, bool ownsDevice,
                               std::chrono::milliseconds settle)
    : fd_(fd),
      description_(std::move(description)),
      ownsDevice_(ownsDevice),
      usableFrom_(std::chrono::steady_clock::now() + settle) {}

// The held keys are released here and not in the base destructor, where sendKey() of this class
// could no longer be reached. The release needs the device, so it comes before the destroy and the
// close.
UinputKeyboard::~UinputKeyboard() {
    if (fd_ < 0) return;
    releaseHeld();
    // A descriptor passed in with ownsDevice false is closed, but no destroy request is sent on
    // it.
    if (ownsDevice_) ::ioctl(fd_, UI_DEV_DESTROY);
    ::close(fd_);
}

// Letters are computed and other characters searched for in the table: 'C' has index 2 and gives
// KEY_C with SHIFT, '?' gives KEY_SLASH with SHIFT. Anything else, such as a line feed or an
// accented letter, has no key.
std::optional<KeyCap> UinputKeyboard::characterKey(char32_t c) {
    if (c >= 'A' && c <= 'Z') return KeyCap{kLetterCodes[c - 'A'], true};
    if (c >= 'a' && c <= 'z') return KeyCap{kLetterCodes[c - 'a'], false};
    for (const UsKey& k : kUsKeys) {
        if (static_cast<char32_t>(k.c) == c) return KeyCap{k.code, k.shift};
    }
    return std::nullopt;
}

std::optional<int> UinputKeyboard::namedKey(NamedKey key) {
    const auto i = static_cast<std::size_t>(key);
    // Guards the table against a value outside the enum.
    if (i >= kNamedCodes.size()) return std::nullopt;
    return kNamedCodes[i];
}

void UinputKeyboard::sendKey(int code, bool press) {
    if (fd_ < 0) return;
    // Holds back keys until the desktop has had time to notice the device: with 500 ms to settle,
    // a key sent 200 ms after creation waits 300 ms. Later calls return at once.
    std::this_thread::sleep_until(usableFrom_);
    writeEvent(fd_, EV_KEY, static_cast<unsigned short>(code), press ? 1 : 0);
    // The sync event closes the report; readers treat the key change as complete only then, so
    // each press and each release gets its own.
    writeEvent(fd_, EV_SYN, SYN_REPORT, 0);
}

}  // namespace kivo::keys

// The virtual keyboard: the input events it writes for a sequence (read back from a pipe), that
// no key stays down after a sequence or after closing, its US layout, and, where /dev/uinput is
// writable, the device the kernel creates.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/input.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

#include "platform/keys/uinput_keyboard.h"
#include "runtime/key_notation.h"

namespace kivo::keys {
namespace {

TEST(UinputKeyboard, WritesKeyEventsWithTheShiftRules) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    {
        UinputKeyboard keyboard(fds[1], "pipe", false);
        typeKeySequence(translateKeyNotation("\\1A\\2<A!/5"), keyboard);
    }  // closes the writing end
    std::string events;
    input_event e{};
    while (::read(fds[0], &e, sizeof e) == static_cast<ssize_t>(sizeof e)) {
        if (e.type == EV_SYN) {
            events += ";";
        } else if (e.type == EV_KEY) {
            events += (e.value ? " +" : " -") + std::to_string(e.code);
        }
    }
    ::close(fds[0]);
    const auto key = [](int code, bool press) {
        return std::string(press ? " +" : " -") + std::to_string(code) + ";";
    };
    const std::string shiftA =
        key(KEY_LEFTSHIFT, true) + key(KEY_A, true) + key(KEY_A, false) + key(KEY_LEFTSHIFT, false);
    const std::string a = key(KEY_A, true) + key(KEY_A, false);
    const std::string bang =
        key(KEY_LEFTSHIFT, true) + key(KEY_1, true) + key(KEY_1, false) + key(KEY_LEFTSHIFT, false);
    const std::string kp5 = key(KEY_KP5, true) + key(KEY_KP5, false);
    EXPECT_EQ(events, shiftA + a + bang + kp5);
}

// The key events written to the pipe `fd` until its writing end closes: code and value (1 press,
// 0 release) of each EV_KEY.
std::vector<std::pair<int, int>> keyEvents(int fd) {
    std::vector<std::pair<int, int>> events;
    input_event e{};
    while (::read(fd, &e, sizeof e) == static_cast<ssize_t>(sizeof e)) {
        if (e.type == EV_KEY) events.emplace_back(e.code, e.value);
    }
    ::close(fd);
    return events;
}

// The keys that are down after the events, as the kernel would count them.
std::set<int> downAfter(const std::vector<std::pair<int, int>>& events) {
    std::set<int> down;
    for (const auto& [code, value] : events) {
        if (value) {
            down.insert(code);
        } else {
            down.erase(code);
        }
    }
    return down;
}

TEST(UinputKeyboard, EveryPressIsReleasedAndClosingReleasesTheRest) {
    // Modifier codes without their release codes: the sequence's end lets them go.
    for (const char* notation : {"\\3\\5", "\\1\\3\\5/5<X\\4", "\\5\\5<F", "\\3<C"}) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        {
            UinputKeyboard keyboard(fds[1], "pipe", false);
            typeKeySequence(translateKeyNotation(notation), keyboard);
            EXPECT_TRUE(keyboard.heldKeys().empty()) << notation;
            keyboard.send(KEY_ESC, true);  // nothing more is written after this one
        }
        auto events = keyEvents(fds[0]);
        ASSERT_GE(events.size(), 2u) << notation;
        EXPECT_EQ(events.back(), std::make_pair(int(KEY_ESC), 0)) << notation;
        events.resize(events.size() - 2);  // the ESC press and the closing's release
        EXPECT_EQ(downAfter(events), std::set<int>{}) << notation;
    }

    // Keys down when the keyboard closes (exit, reload) are released, the last pressed first.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    {
        UinputKeyboard keyboard(fds[1], "pipe", false);
        keyboard.send(KEY_LEFTCTRL, true);
        keyboard.send(KEY_LEFTALT, true);
    }
    const std::vector<std::pair<int, int>> expected = {
        {KEY_LEFTCTRL, 1}, {KEY_LEFTALT, 1}, {KEY_LEFTALT, 0}, {KEY_LEFTCTRL, 0}};
    EXPECT_EQ(keyEvents(fds[0]), expected);
}

TEST(UinputKeyboard, EveryPrintableCharacterHasAKey) {
    UinputKeyboard keyboard(-1, "none", false);
    for (int c = 0x20; c < 0x7f; ++c) {
        EXPECT_TRUE(keyboard.characterKey(static_cast<char32_t>(c))) << char(c);
    }
    EXPECT_FALSE(keyboard.characterKey(0xe9));  // not on a US keyboard
    EXPECT_FALSE(keyboard.characterKey(0x20ac));
    EXPECT_EQ(keyboard.characterKey('<')->code, KEY_COMMA);
    EXPECT_TRUE(keyboard.characterKey('<')->shift);
    EXPECT_FALSE(keyboard.characterKey('z')->shift);
    for (int k = 0; k < kNamedKeyCount; ++k) {
        EXPECT_TRUE(keyboard.namedKey(static_cast<NamedKey>(k))) << k;
    }
}

TEST(UinputKeyboard, TheKernelCreatesTheDevice) {
    if (::access("/dev/uinput", W_OK) != 0) {
        GTEST_SKIP() << "/dev/uinput is not writable here (no uinput module, or no right)";
    }
    std::string why;
    auto keyboard = UinputKeyboard::open("/dev/uinput", why);
    ASSERT_TRUE(keyboard) << why;
    std::ifstream devices("/proc/bus/input/devices");
    std::stringstream text;
    text << devices.rdbuf();
    EXPECT_NE(text.str().find("KIVO key sequences"), std::string::npos);
}

}  // namespace
}  // namespace kivo::keys

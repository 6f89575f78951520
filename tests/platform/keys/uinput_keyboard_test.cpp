// The virtual keyboard: the input events it writes for a sequence (read back from a pipe), its
// US layout, and, where /dev/uinput is writable, the device the kernel creates.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/input.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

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

TEST(UinputKeyboard, EveryPrintableCharacterHasAKey) {
    UinputKeyboard keyboard(-1, "none", false);
    for (int c = 0x20; c < 0x7f; ++c) {
        EXPECT_TRUE(keyboard.characterKey(static_cast<unsigned char>(c))) << char(c);
    }
    EXPECT_FALSE(keyboard.characterKey(0xe9));  // not on a US keyboard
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

// Key notation, the SHIFT rules of typing, and the key thread's table and queue, on a recording
// keyboard. The same sequences on a real X server are in tests/platform/keys.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <thread>

#include "runtime/key_notation.h"
#include "runtime/key_sequence_output.h"
#include "tests/support/collecting_log.h"
#include "tests/support/key_notation_cases.h"
#include "tests/support/recording_keyboard.h"

namespace kivo {
namespace {

using test::RecordingKeyboard;
using namespace std::chrono_literals;

std::string typed(std::string_view notation, const std::u32string& missing = {}) {
    RecordingKeyboard keyboard;
    keyboard.missing = missing;
    typeKeySequence(translateKeyNotation(notation), keyboard);
    return keyboard.text();
}

TEST(KeyNotation, EveryNotationTypesItsKeys) {
    for (const test::KeyNotationCase& c : test::kKeyNotationEdgeCases) {
        EXPECT_EQ(typed(c.notation), c.keys) << c.notation;
    }
    const test::KeyNotationCase more[] = {
        // Characters: digits and unshifted punctuation as they are, shifted ones with SHIFT.
        {"1.", "+1 -1 +. -."},
        {"!", "+Shift_L +! -! -Shift_L"},
        {"<1<!", "+1 -1 +Shift_L +! -! -Shift_L"},
        // Escaped characters.
        {"\\<\\\\//", "+Shift_L +< -< -Shift_L +\\ -\\ +/ -/"},
        {"\\C\\G", "+Return -Return +F3 -F3"},
        // While a modifier is held no automatic SHIFT, until the next modifier release.
        {"\\3A\\4", "+Control_L +A -A -Control_L"},
        {"\\1\\3A\\4B\\2", "+Shift_L +Control_L +A -A -Control_L +Shift_L +B -B -Shift_L -Shift_L"},
        // A pair that is not in the table, or a prefix at the end, gives nothing.
        {"\\7/H\\", ""},
        {"A/", "+Shift_L +A -A -Shift_L"},
        {"<", ""},
        {"", ""},
    };
    for (const test::KeyNotationCase& c : more) {
        EXPECT_EQ(typed(c.notation), c.keys) << c.notation;
    }
}

// A modifier pressed by a sequence stays down until its release code or the sequence's end, and
// no key is down once the sequence is typed.
TEST(KeyNotation, NoModifierStaysDownAfterTheSequence) {
    const test::KeyNotationCase cases[] = {
        {"\\3\\5", "+Control_L +Alt_L -Alt_L -Control_L"},
        {"\\3<C", "+Control_L +c -c -Control_L"},  // CTRL+C, released at the end
        {"\\1\\3\\5<X\\4", "+Shift_L +Control_L +Alt_L +x -x -Control_L -Alt_L -Shift_L"},
        {"\\5\\5<F", "+Alt_L +Alt_L +f -f -Alt_L"},  // pressed twice, released once
        {"\\1A", "+Shift_L +A -A -Shift_L"},
        {"\\4\\6", "-Control_L -Alt_L"},  // releases without presses stay as written
    };
    for (const test::KeyNotationCase& c : cases) {
        RecordingKeyboard keyboard;
        typeKeySequence(translateKeyNotation(c.notation), keyboard);
        EXPECT_EQ(keyboard.text(), c.keys) << c.notation;
        EXPECT_TRUE(keyboard.heldKeys().empty()) << c.notation;
    }
}

// kivo.ini is UTF-8: a character of two or more bytes is one character; a byte that is no UTF-8
// is the Latin-1 character of an older file.
TEST(KeyNotation, TextIsReadAsUtf8) {
    const test::KeyNotationCase cases[] = {
        {"\xc3\xa9", "+\xc3\xa9 -\xc3\xa9"},   // é
        {"<\xc3\x89", "+\xc3\xa9 -\xc3\xa9"},  // <É is é
        {"\xe2\x82\xac"
         "1",
         "+\xe2\x82\xac -\xe2\x82\xac +1 -1"},    // €
        {"\xe9<A", "+\xc3\xa9 -\xc3\xa9 +a -a"},  // é in Latin-1
        {"\\\xc3\xa9<A", "+a -a"},  // "\" and a character not in the table: nothing for both
        {"<A\xe2\x82", "+a -a"},    // a character cut off by the end of the text
        {"\xed\xa0\x80", "+\xc3\xad -\xc3\xad +\xc2\xa0 -\xc2\xa0 +\xc2\x80 -\xc2\x80"},
    };
    for (const test::KeyNotationCase& c : cases) {
        EXPECT_EQ(typed(c.notation), c.keys) << c.notation;
    }
    EXPECT_EQ(translateKeyNotation("\xc3\xa9").size(), 1u);
    EXPECT_EQ(describeKeySequence(translateKeyNotation("\xc3\xa9\x1b")), "'\xc3\xa9', 0x1B");
    RecordingKeyboard keyboard;
    keyboard.missing = U"\u00e9";
    EXPECT_EQ(typeKeySequence(translateKeyNotation("\xc3\xa9"), keyboard).missing, "'\xc3\xa9'");
}

TEST(KeyNotation, DescriptionAndMissingKeys) {
    EXPECT_EQ(describeKeySequence(translateKeyNotation("\\1A\\2<B/5\\E")),
              "Shift_L down, 'A', Shift_L up, 'b', KP_5, F1");
    RecordingKeyboard keyboard;
    keyboard.missing = U"Q";
    const TypingResult result = typeKeySequence(translateKeyNotation("AQB"), keyboard);
    EXPECT_EQ(result.missing, "'Q'");
    EXPECT_EQ(keyboard.text(), "+Shift_L +A -A -Shift_L +Shift_L +B -B -Shift_L");
    EXPECT_EQ(keyboard.flushes, 2);  // after each key typed
}

// The key thread with a keyboard the test keeps a pointer to (the output owns it).
struct KeyThreadFixture : ::testing::Test {
    KeyThreadFixture()
        : output(
              [this](std::string&) {
                  auto k = std::make_unique<RecordingKeyboard>();
                  k->windows = {"X-System"};
                  keyboard = k.get();
                  return k;
              },
              log) {}

    test::CollectingLog log;
    RecordingKeyboard* keyboard = nullptr;
    KeySequenceOutput output;
};

TEST_F(KeyThreadFixture, SequencesGoToTheWindowOrTheFocusedOne) {
    Settings settings;
    settings.keySequences[1] = "<G";
    settings.keySequences[400] = "\\C";
    settings.window = "X-System";
    output.configure(settings);
    output.send(1);
    output.send(0);    // outside 1 to 400: nothing
    output.send(401);  // nothing
    output.send(2);    // empty entry: nothing
    output.send(400);
    ASSERT_TRUE(output.waitIdle(30s));
    EXPECT_EQ(keyboard->text(), "[X-System] +g -g [X-System] +Return -Return");
    EXPECT_EQ(output.typedCount(), 2);

    // A title no window has: the keys still go out (to the focused window), logged once.
    settings.window = "Nobody";
    output.configure(settings);
    output.send(1);
    output.send(1);
    ASSERT_TRUE(output.waitIdle(30s));
    EXPECT_EQ(keyboard->text(), "[Nobody] +g -g [Nobody] +g -g");
    const std::string log1 = log.text();
    EXPECT_NE(log1.find("typed on the recording keyboard"), std::string::npos) << log1;
    const std::string missing = "no window is titled \"Nobody\"; the keys go to the focused window";
    EXPECT_NE(log1.find(missing), std::string::npos) << log1;
    EXPECT_EQ(log1.find(missing), log1.rfind(missing)) << log1;

    // No title: no window lookup at all.
    settings.window.clear();
    output.configure(settings);
    output.send(400);
    ASSERT_TRUE(output.waitIdle(30s));
    EXPECT_EQ(keyboard->text(), "+Return -Return");
}

TEST_F(KeyThreadFixture, AFloodOfSequencesIsBoundedAndReloadDropsThem) {
    Settings settings;
    settings.keySequences[7] = "ABCDEFGHIJKLMNO";
    output.configure(settings);
    ASSERT_TRUE(output.waitIdle(30s));
    // The keyboard is stuck on the first sequence while a thousand more come: the queue keeps
    // its limit and drops the rest; a reload drops what waits.
    std::mutex gate;
    gate.lock();
    keyboard->beforeSequence = [&gate] { std::lock_guard wait(gate); };
    for (int i = 0; i < 1000; ++i)
        output.send(7);
    output.clear();
    gate.unlock();
    ASSERT_TRUE(output.waitIdle(30s));
    EXPECT_LE(output.typedCount(), static_cast<int>(KeySequenceOutput::kQueueLimit) + 1);
    EXPECT_NE(log.text().find("Key sequence 7 dropped"), std::string::npos) << log.text();
    output.shutdown();
    output.send(7);  // after exit: nothing, no crash
}

TEST_F(KeyThreadFixture, ReloadAndExitReleaseTheKeysStillDown) {
    Settings settings;
    settings.keySequences[1] = "<G";
    output.configure(settings);
    ASSERT_TRUE(output.waitIdle(30s));
    // The keyboard outlives neither the exit nor a reopening: its events are kept here.
    std::mutex mutex;
    std::string events;
    keyboard->onEvent = [&](const std::string& e) {
        std::lock_guard lock(mutex);
        events += e + " ";
    };
    const auto code = [](keys::NamedKey k) { return RecordingKeyboard::kNamed + int(k); };
    // Keys left down on the keyboard while it is idle, as a sequence cut short would leave them.
    keyboard->send(code(keys::NamedKey::Control), true);
    keyboard->send(code(keys::NamedKey::Alt), true);
    output.clear();  // reload
    ASSERT_TRUE(output.waitIdle(30s));
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(events, "+Control_L +Alt_L -Alt_L -Control_L ");
        events.clear();
    }
    keyboard->send(code(keys::NamedKey::Shift), true);
    output.shutdown();  // exit
    std::lock_guard lock(mutex);
    EXPECT_EQ(events, "+Shift_L -Shift_L ");
}

TEST(KeyThread, NoKeyboardIsOneLogLine) {
    test::CollectingLog log;
    KeySequenceOutput output(
        [](std::string& why) {
            why = "no X display";
            return nullptr;
        },
        log);
    Settings settings;
    settings.keySequences[3] = "A";
    output.configure(settings);
    output.send(3);
    output.send(3);
    ASSERT_TRUE(output.waitIdle(30s));
    EXPECT_EQ(output.typedCount(), 0);
    EXPECT_EQ(log.lines(), 1);
    EXPECT_NE(log.text().find("Key sequences are not typed: no X display"), std::string::npos);
}

}  // namespace
}  // namespace kivo

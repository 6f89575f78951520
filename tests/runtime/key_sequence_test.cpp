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

std::string typed(std::string_view notation, const std::string& missing = {}) {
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

TEST(KeyNotation, DescriptionAndMissingKeys) {
    EXPECT_EQ(describeKeySequence(translateKeyNotation("\\1A\\2<B/5\\E")),
              "Shift_L down, 'A', Shift_L up, 'b', KP_5, F1");
    RecordingKeyboard keyboard;
    keyboard.missing = "Q";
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

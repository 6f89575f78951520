// Key notation, the SHIFT rules of typing, and the key thread's table and queue, on a recording
// keyboard. The same sequences on a real X server are in tests/platform/keys.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <thread>

#include "runtime/key_notation.h"
#include "runtime/key_sequence_output.h"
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
    struct Case {
        const char* notation;
        const char* keys;
    };
    const Case cases[] = {
        // The edge cases a cockpit builder meets first.
        {"\\1A\\2", "+Shift_L +A -A -Shift_L"},
        {"<A<B", "+a -a +b -b"},
        {"AB", "+Shift_L +A -A -Shift_L +Shift_L +B -B -Shift_L"},
        {"\\E/G\\C", "+F1 -F1 +space -space +Return -Return"},
        // Characters: digits and unshifted punctuation as they are, shifted ones with SHIFT.
        {"1.", "+1 -1 +. -."},
        {"!", "+Shift_L +! -! -Shift_L"},
        {"<1<!", "+1 -1 +Shift_L +! -! -Shift_L"},
        // Escaped characters.
        {"\\<\\\\//", "+Shift_L +< -< -Shift_L +\\ -\\ +/ -/"},
        // Named keys, in table order.
        {"\\A\\B\\C\\D", "+BackSpace -BackSpace +Tab -Tab +Return -Return +Escape -Escape"},
        {"\\F\\P", "+F2 -F2 +F12 -F12"},
        {"\\Q\\R\\S\\T\\U", "+Home -Home +End -End +Up -Up +Down -Down +Left -Left"},
        {"\\V\\W\\X\\Y\\Z",
         "+Right -Right +Prior -Prior +Next -Next +Insert -Insert +Delete -Delete"},
        {"/0/5/9", "+KP_0 -KP_0 +KP_5 -KP_5 +KP_9 -KP_9"},
        {"/A/B/C/D/E/F",
         "+KP_Multiply -KP_Multiply +KP_Add -KP_Add +KP_Separator -KP_Separator "
         "+KP_Subtract -KP_Subtract +KP_Decimal -KP_Decimal +KP_Divide -KP_Divide"},
        // Modifiers are only a press or only a release; while one is held, no automatic SHIFT.
        {"\\3A\\4", "+Control_L +A -A -Control_L"},
        {"\\5<X\\6", "+Alt_L +x -x -Alt_L"},
        {"\\1\\3A\\4B\\2", "+Shift_L +Control_L +A -A -Control_L +Shift_L +B -B -Shift_L -Shift_L"},
        // A pair that is not in the table, or a prefix at the end, gives nothing.
        {"\\7/H\\", ""},
        {"A/", "+Shift_L +A -A -Shift_L"},
        {"<", ""},
        {"", ""},
    };
    for (const Case& c : cases) {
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
    struct Log : LogSink {
        void log(std::string_view line) override {
            std::lock_guard lock(mutex);
            lines.emplace_back(line);
        }
        std::string all() {
            std::lock_guard lock(mutex);
            std::string out;
            for (const std::string& l : lines)
                out += l + "\n";
            return out;
        }
        std::mutex mutex;
        std::vector<std::string> lines;
    };

    KeyThreadFixture()
        : output(
              [this](std::string&) {
                  auto k = std::make_unique<RecordingKeyboard>();
                  k->windows = {"X-System"};
                  keyboard = k.get();
                  return k;
              },
              log) {}

    Log log;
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
    const std::string log1 = log.all();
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
    EXPECT_NE(log.all().find("Key sequence 7 dropped"), std::string::npos) << log.all();
    output.shutdown();
    output.send(7);  // after exit: nothing, no crash
}

TEST(KeyThread, NoKeyboardIsOneLogLine) {
    struct Log : LogSink {
        void log(std::string_view line) override {
            std::lock_guard lock(mutex);
            lines.emplace_back(line);
        }
        std::mutex mutex;
        std::vector<std::string> lines;
    } log;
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
    std::lock_guard lock(log.mutex);
    ASSERT_EQ(log.lines.size(), 1u);
    EXPECT_NE(log.lines[0].find("Key sequences are not typed: no X display"), std::string::npos);
}

}  // namespace
}  // namespace kivo

// Key sequences typed on a real X server (Xvfb, no window manager) through the X keyboard and
// the key thread, into recorder windows that print the key symbols they receive: every row of
// the notation arrives as its key symbols, and the WINDOW window is found by its exact title,
// restored when minimised and focused, the focused window taking the keys when none has it.
#include <gtest/gtest.h>

#include <mutex>

#include "platform/keys/xdo_keyboard.h"
#include "runtime/key_sequence_output.h"
#include "tests/support/x_server.h"

namespace kivo {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;

struct Log : LogSink {
    void log(std::string_view line) override {
        std::lock_guard lock(mutex);
        text += std::string(line) + "\n";
    }
    std::string all() {
        std::lock_guard lock(mutex);
        return text;
    }
    std::mutex mutex;
    std::string text;
};

constexpr int kSentinel = 400;  // F12: everything typed before it has arrived when it has

struct X11Keys : ::testing::Test {
    static void SetUpTestSuite() { server = new test::XServer; }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    void SetUp() override {
        if (!server->running()) GTEST_SKIP() << server->problem();
        settings.keySequences[kSentinel] = "\\P";
    }

    void configure() {
        output.configure(settings);
        ASSERT_TRUE(output.waitIdle(30s));
    }

    // Types sequence n and then the sentinel; the keys `window` got in between.
    std::string type(int n, ChildProcess& window) {
        const std::size_t from = window.output().size();
        output.send(n);
        output.send(kSentinel);
        EXPECT_TRUE(output.waitIdle(30s));
        EXPECT_TRUE(window.waitFor("-F12\n", 20s, from)) << window.output().substr(from);
        std::string keys = test::keysFrom(window.output(), from);
        const std::string sentinel = "+F12 -F12";
        if (keys.size() >= sentinel.size() && keys.ends_with(sentinel)) {
            keys.erase(keys.size() - sentinel.size());
        }
        while (!keys.empty() && keys.back() == ' ')
            keys.pop_back();
        return keys;
    }

    static test::XServer* server;
    Settings settings;
    Log log;
    KeySequenceOutput output{[](std::string& why) -> std::unique_ptr<keys::KeyboardOutput> {
                                 return keys::XdoKeyboard::open(server->display(), why);
                             },
                             log};
};

test::XServer* X11Keys::server = nullptr;

TEST_F(X11Keys, EveryNotationArrivesAsItsKeySymbols) {
    auto window = test::startRecorder(*server, "KIVO Keys", {"--focus"});
    ASSERT_TRUE(window);
    struct Case {
        const char* notation;
        const char* keys;
    };
    const Case cases[] = {
        {"\\1A\\2", "+Shift_L +A -A -Shift_L"},
        {"<A<B", "+a -a +b -b"},
        {"AB", "+Shift_L +A -A -Shift_L +Shift_L +B -B -Shift_L"},
        {"\\E/G\\C", "+F1 -F1 +space -space +Return -Return"},
        {"/0/1/2/3/4/5/6/7/8/9",
         "+KP_0 -KP_0 +KP_1 -KP_1 +KP_2 -KP_2 +KP_3 -KP_3 +KP_4 -KP_4 +KP_5 -KP_5 +KP_6 -KP_6 "
         "+KP_7 -KP_7 +KP_8 -KP_8 +KP_9 -KP_9"},
        {"/A/B/C/D/E/F",
         "+KP_Multiply -KP_Multiply +KP_Add -KP_Add +KP_Separator -KP_Separator "
         "+KP_Subtract -KP_Subtract +KP_Decimal -KP_Decimal +KP_Divide -KP_Divide"},
        {"\\3<A\\4\\5<B\\6", "+Control_L +a -a -Control_L +Alt_L +b -b -Alt_L"},
        {"\\A\\B\\D", "+BackSpace -BackSpace +Tab -Tab +Escape -Escape"},
        {"\\Q\\R\\S\\T\\U\\V\\W\\X\\Y\\Z",
         "+Home -Home +End -End +Up -Up +Down -Down +Left -Left +Right -Right +Prior -Prior "
         "+Next -Next +Insert -Insert +Delete -Delete"},
        {"\\F\\G\\H\\I\\J\\K\\L\\M\\N\\O",
         "+F2 -F2 +F3 -F3 +F4 -F4 +F5 -F5 +F6 -F6 +F7 -F7 +F8 -F8 +F9 -F9 +F10 -F10 +F11 -F11"},
        // Xvfb's 105-key layout has a key of its own for "<", unshifted.
        {"1!\\<\\\\//?",
         "+1 -1 +Shift_L +exclam -exclam -Shift_L +less -less +backslash -backslash "
         "+slash -slash +Shift_L +question -question -Shift_L"},
    };
    int n = 1;
    for (const Case& c : cases)
        settings.keySequences[n++] = c.notation;
    settings.window = "KIVO Keys";
    configure();
    n = 1;
    for (const Case& c : cases) {
        EXPECT_EQ(type(n++, *window), c.keys) << c.notation;
    }
    // A keypad key leaves NumLock as it found it: a digit row typed twice gives the same.
    EXPECT_EQ(type(5, *window), cases[4].keys);
    EXPECT_NE(log.all().find("Key sequences are typed on the X display " + server->display()),
              std::string::npos)
        << log.all();
}

TEST_F(X11Keys, TheWindowIsFoundByItsExactTitleRestoredAndFocused) {
    auto focused = test::startRecorder(*server, "Other", {"--focus"});
    auto target = test::startRecorder(*server, "KIVO Target");
    auto longer = test::startRecorder(*server, "KIVO Target 2");
    auto lower = test::startRecorder(*server, "kivo target");
    auto minimised = test::startRecorder(*server, "Minimised", {"--iconic"});
    ASSERT_TRUE(focused && target && longer && lower && minimised);
    settings.keySequences[1] = "<K";

    settings.window = "KIVO Target";
    configure();
    EXPECT_EQ(type(1, *target), "+k -k");

    // A minimised window is shown again and takes the keys.
    settings.window = "Minimised";
    configure();
    EXPECT_EQ(type(1, *minimised), "+k -k");
    EXPECT_NE(minimised->output().find("mapped"), std::string::npos);

    // No window has the title: the keys go to the focused window, which is now "Minimised".
    settings.window = "Nobody";
    configure();
    EXPECT_EQ(type(1, *minimised), "+k -k");
    EXPECT_NE(log.all().find("no window is titled \"Nobody\"; the keys go to the focused window"),
              std::string::npos)
        << log.all();

    for (ChildProcess* other : {focused.get(), longer.get(), lower.get()}) {
        EXPECT_EQ(test::keysFrom(other->output(), 0), "") << other->output();
    }
}

}  // namespace
}  // namespace kivo

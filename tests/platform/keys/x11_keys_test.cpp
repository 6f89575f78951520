// Key sequences typed on a real X server (Xvfb, no window manager) through the X keyboard and
// the key thread, into recorder windows that print the key symbols they receive: every row of
// the notation arrives as its key symbols, and the WINDOW window is found by its exact title,
// restored when minimised and focused, the focused window taking the keys when none has it; no
// key stays down after a sequence or after the keyboard closes; UTF-8 text arrives as its
// characters.
#include <gtest/gtest.h>

#include <mutex>

#include "platform/keys/xdo_keyboard.h"
#include "runtime/key_sequence_output.h"
#include "tests/support/collecting_log.h"
#include "tests/support/key_notation_cases.h"
#include "tests/support/x_keys_down.h"
#include "tests/support/x_server.h"

namespace kivo {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;

// A sequence typed after each case: everything typed before it has arrived when its release
// has. Its key is one that no case types, or the wait could stop at the case's own release.
constexpr int kSentinel = 400;
constexpr const char* kSentinelNotation = "<Z";
constexpr const char* kSentinelKeys = "+z -z";

struct X11Keys : ::testing::Test {
    static void SetUpTestSuite() { server = new test::XServer; }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    void SetUp() override {
        if (!server->running()) GTEST_SKIP() << server->problem();
        settings.keySequences[kSentinel] = kSentinelNotation;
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
        EXPECT_TRUE(window.waitFor("\n-z\n", 20s, from)) << window.output().substr(from);
        std::string keys = test::keysFrom(window.output(), from);
        const std::string sentinel = kSentinelKeys;
        if (keys.size() >= sentinel.size() && keys.ends_with(sentinel)) {
            keys.erase(keys.size() - sentinel.size());
        }
        while (!keys.empty() && keys.back() == ' ')
            keys.pop_back();
        return keys;
    }

    static test::XServer* server;
    Settings settings;
    test::CollectingLog log;
    KeySequenceOutput output{[](std::string& why) -> std::unique_ptr<keys::KeyboardOutput> {
                                 return keys::XdoKeyboard::open(server->display(), why);
                             },
                             log};
};

test::XServer* X11Keys::server = nullptr;

TEST_F(X11Keys, EveryNotationArrivesAsItsKeySymbols) {
    auto window = test::startRecorder(*server, "KIVO Keys", {"--focus"});
    ASSERT_TRUE(window);
    std::vector<test::KeyNotationCase> cases(std::begin(test::kKeyNotationEdgeCases),
                                             std::end(test::kKeyNotationEdgeCases));
    cases.insert(
        cases.end(),
        {
            {"/1/2/3/4/6/7/8",
             "+KP_1 -KP_1 +KP_2 -KP_2 +KP_3 -KP_3 +KP_4 -KP_4 +KP_6 -KP_6 "
             "+KP_7 -KP_7 +KP_8 -KP_8"},
            {"\\G\\H\\I\\J\\K\\L\\M\\N\\O",
             "+F3 -F3 +F4 -F4 +F5 -F5 +F6 -F6 +F7 -F7 +F8 -F8 +F9 -F9 +F10 -F10 +F11 -F11"},
            // Xvfb's 105-key layout has a key of its own for "<", unshifted.
            {"1!\\<\\\\//?",
             "+1 -1 +Shift_L +exclam -exclam -Shift_L +less -less +backslash -backslash "
             "+slash -slash +Shift_L +question -question -Shift_L"},
        });
    int n = 1;
    for (const test::KeyNotationCase& c : cases) {
        ASSERT_EQ((" " + std::string(c.keys) + " ").find(" +z "), std::string::npos)
            << c.notation << " types the sentinel's key";
        settings.keySequences[n++] = c.notation;
    }
    settings.window = "KIVO Keys";
    configure();
    n = 1;
    for (const test::KeyNotationCase& c : cases) {
        EXPECT_EQ(type(n++, *window), c.keys) << c.notation;
    }
    // A keypad key leaves NumLock as it found it: a digit row typed twice gives the same.
    EXPECT_EQ(type(9, *window), cases[8].keys);
    EXPECT_NE(log.text().find("Key sequences are typed on the X display " + server->display()),
              std::string::npos)
        << log.text();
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
    EXPECT_NE(log.text().find("no window is titled \"Nobody\"; the keys go to the focused window"),
              std::string::npos)
        << log.text();

    for (ChildProcess* other : {focused.get(), longer.get(), lower.get()}) {
        EXPECT_EQ(test::keysFrom(other->output(), 0), "") << other->output();
    }
}

TEST_F(X11Keys, NoKeyStaysDownAfterASequenceOrAtClose) {
    auto window = test::startRecorder(*server, "KIVO Held", {"--focus"});
    ASSERT_TRUE(window);
    const test::KeyNotationCase cases[] = {
        {"\\3\\5", "+Control_L +Alt_L -Alt_L -Control_L"},
        {"\\1\\3<A\\4", "+Shift_L +Control_L +A -A -Control_L -Shift_L"},
        {"\\5/5", "+Alt_L +KP_5 -KP_5 -Alt_L"},
    };
    int n = 1;
    for (const test::KeyNotationCase& c : cases)
        settings.keySequences[n++] = c.notation;
    settings.window = "KIVO Held";
    configure();
    n = 1;
    for (const test::KeyNotationCase& c : cases) {
        EXPECT_EQ(type(n++, *window), c.keys) << c.notation;
        EXPECT_EQ(test::keysDown(server->display()), "") << c.notation;
    }

    // A keyboard closed with keys down (the key thread's exit, a reload) lets them go.
    std::string why;
    auto keyboard = keys::XdoKeyboard::open(server->display(), why);
    ASSERT_TRUE(keyboard) << why;
    keyboard->beginSequence();
    for (keys::NamedKey k : {keys::NamedKey::Control, keys::NamedKey::Alt}) {
        const std::optional<int> code = keyboard->namedKey(k);
        ASSERT_TRUE(code);
        keyboard->send(*code, true);
    }
    keyboard->flush();
    EXPECT_EQ(test::keysDown(server->display()), "Control_L Alt_L");
    keyboard.reset();
    EXPECT_EQ(test::keysDown(server->display()), "");
}

// kivo.ini is UTF-8: "é" is the one key symbol eacute (Latin-1), "€" its Unicode key symbol U20AC,
// on spare key codes where the layout has no key for them.
TEST_F(X11Keys, Utf8TextArrivesAsItsCharacters) {
    auto window = test::startRecorder(*server, "KIVO Text", {"--focus"});
    ASSERT_TRUE(window);
    const test::KeyNotationCase cases[] = {
        {"\xc3\xa9", "+eacute -eacute"},
        {"<\xc3\x89<A", "+eacute -eacute +a -a"},
        {"\xe2\x82\xac", "+U20AC -U20AC"},
    };
    int n = 1;
    for (const test::KeyNotationCase& c : cases)
        settings.keySequences[n++] = c.notation;
    settings.window = "KIVO Text";
    configure();
    n = 1;
    for (const test::KeyNotationCase& c : cases) {
        EXPECT_EQ(type(n++, *window), c.keys) << c.notation;
    }
}

}  // namespace
}  // namespace kivo

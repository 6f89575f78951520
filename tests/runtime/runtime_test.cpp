// The Runtime object in this process, with recording parts: the order in which parts are started
// and stopped, that the tick never runs outside a started script (so a reload cannot free the
// table under it), empty-script mode, settings errors and the initial-value refresh.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>

#include "runtime/runtime.h"
#include "tests/runtime/test_files.h"

namespace kivo::test {
namespace {

// Writes the lifecycle calls as "name.call" into a list, while polls and ticks are only counted,
// since their number depends on timing. The list and the poll counter have no lock, so those calls
// have to come on the thread that runs the test. The tick counters and the current script are
// atomic.
class RecordingPart : public RuntimePart {
public:
    // The list is kept by reference and shared between parts, which makes the order across parts
    // visible. It has to outlive them.
    explicit RecordingPart(std::string name, std::vector<std::string>& events)
        : name_(std::move(name)), events_(events) {}
    std::string_view partName() const override { return name_; }
    void initialise(RuntimeContext&) override { record("initialise"); }
    void scriptStarted(RuntimeContext& ctx, Script& s) override {
        // The context must already give out the new script when the parts are told of it.
        EXPECT_EQ(ctx.script(), &s);
        live_ = &s;
        record("scriptStarted");
    }
    void poll(RuntimeContext&) override { ++polls; }
    void tick(Script& s) override {
        // Counts a tick that comes before scriptStarted or after stop, or with another script than
        // the announced one. The pointer is only compared here, never followed.
        if (live_.load() != &s) ++ticksOutside;
        // The tick changes a variable, so it holds the script's variable lock while it does.
        std::lock_guard lock(s.variableLock());
        s.variable(9999)->value += 1;  // touches the table the Runtime owns
        ++ticks;
    }
    void disconnect(RuntimeContext&) override { record("disconnect"); }
    void stop(RuntimeContext&) override {
        // Cleared before the event is recorded, so any tick from here until the next scriptStarted
        // counts as outside.
        live_ = nullptr;
        record("stop");
    }
    void shutdown(RuntimeContext&) override { record("shutdown"); }

    std::atomic<int> ticks{0};
    std::atomic<int> ticksOutside{0};
    int polls = 0;

private:
    void record(const std::string& what) { events_.push_back(name_ + "." + what); }
    std::string name_;
    std::vector<std::string>& events_;
    std::atomic<Script*> live_{nullptr};
};

class RuntimeTest : public ::testing::Test {
protected:
    // Qt allows one application object per process, so it is created once and kept until the
    // process ends. It refers to argc and argv for its whole life, which is why they are static.
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "runtime_tests";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
    }

    // Runs the event loop on this thread while waiting, since the timers and queued calls of the
    // Runtime get no turn otherwise. The condition is tested first, so one that already holds
    // returns without handling an event. False means that the time ran out.
    bool spinUntil(const std::function<bool()>& done, int ms = 20000) {
        QElapsedTimer t;
        t.start();
        while (!done()) {
            if (t.elapsed() > ms) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        return true;
    }

    // Looks for a part of a line in the whole history, so a message from an earlier start matches
    // as well.
    bool logHas(Runtime& rt, const std::string& text) {
        for (const std::string& l : rt.runtimeLog().history()) {
            if (l.find(text) != std::string::npos) return true;
        }
        return false;
    }

    static bool haveCompiler() {
        return std::filesystem::exists(std::string(KIVO_BIN_DIR) + "/kivo_compiler");
    }

    TempDir dir;
    std::vector<std::string> events;
};

TEST_F(RuntimeTest, PartsStartInOrderStopInReverseAndTheTickStaysInside) {
    std::string script = dir.write("empty.ssi", "");
    // With the compiler at hand a script with timers runs during the reloads; otherwise the empty
    // one does. The expected order of events is the same for both.
    if (haveCompiler()) {
        dir.write("panel.txt", kTimerScript);
        script = dir.file("panel.txt");
    }
    const std::string ini = dir.write("kivo.ini", loopbackSettings(script));
    Runtime rt({ini}, KIVO_BIN_DIR);
    RecordingPart a("a", events), b("b", events);
    rt.addPart(&a);
    rt.addPart(&b);
    rt.programStart();
    // Waiting for more than five ticks makes sure that the tick is really running before the first
    // reload interrupts it.
    ASSERT_TRUE(spinUntil([&] { return rt.scriptIsStarted() && a.ticks > 5; }));
    EXPECT_EQ(rt.statusText("cards.status"), "Disabled");
    EXPECT_EQ(rt.statusText("client0.status"), "Disabled");
    EXPECT_EQ(events, (std::vector<std::string>{"a.initialise", "b.initialise", "a.scriptStarted",
                                                "b.scriptStarted"}));

    // Reloads straight away and through the request flag, while the tick and the timers run.
    for (int i = 0; i < 4; ++i) {
        events.clear();
        // Taken before the reload, so that the wait below needs new ticks and is not satisfied by
        // those of the previous script.
        const int before = a.ticks;
        // Even rounds reload directly, odd ones through the request flag, two of each.
        if (i % 2) {
            rt.requestReload();
        } else {
            rt.reload();
        }
        ASSERT_TRUE(spinUntil(
            [&] { return events.size() >= 8 && rt.scriptIsStarted() && a.ticks > before + 5; }));
        // Every part is disconnected before the first one is stopped, both in reverse order. Then
        // all are initialised before any hears of the new script. A reload sends no shutdown.
        EXPECT_EQ(events, (std::vector<std::string>{"b.disconnect", "a.disconnect", "b.stop",
                                                    "a.stop", "a.initialise", "b.initialise",
                                                    "a.scriptStarted", "b.scriptStarted"}));
    }
    EXPECT_GT(a.polls, 0);

    events.clear();
    // Leaving adds the shutdown calls after all parts have stopped, again in reverse order.
    rt.exit();
    EXPECT_TRUE(rt.exited());
    EXPECT_EQ(rt.script(), nullptr);
    EXPECT_EQ(events, (std::vector<std::string>{"b.disconnect", "a.disconnect", "b.stop", "a.stop",
                                                "b.shutdown", "a.shutdown"}));
    const int ticksAtExit = a.ticks;
    // Gives a tick that is still queued the chance to run, which would raise the count.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(a.ticks, ticksAtExit);
    EXPECT_EQ(a.ticksOutside, 0);
    EXPECT_EQ(b.ticksOutside, 0);
}

TEST_F(RuntimeTest, EmptyScriptModeAndTheReloadButton) {
    // The configured script is itself an empty file, so the panel text has to tell a run of
    // empty.ssi from the empty-script mode.
    const std::string ini = dir.write("kivo.ini", loopbackSettings(dir.write("empty.ssi", "")));
    Runtime rt({ini}, KIVO_BIN_DIR);
    QString panel;
    QObject::connect(&rt, &Runtime::scriptPanelChanged,
                     [&](const QString& text, bool) { panel = text; });
    rt.programStart();
    ASSERT_TRUE(spinUntil([&] { return rt.scriptIsStarted(); }));
    EXPECT_TRUE(panel.endsWith("empty.ssi")) << panel.toStdString();

    rt.emptyScriptButton();
    // This wait needs scriptIsStarted to be false as soon as the button call returns. Otherwise it
    // would end at once and the checks would see the previous run.
    ASSERT_TRUE(spinUntil([&] { return rt.scriptIsStarted(); }));
    EXPECT_TRUE(rt.emptyScriptMode());
    EXPECT_EQ(panel, "-Empty Script-");
    EXPECT_TRUE(logHas(rt, "Running -Empty Script-"));

    rt.reload();  // the icon menu's Reload keeps the mode
    ASSERT_TRUE(spinUntil([&] { return rt.scriptIsStarted(); }));
    EXPECT_TRUE(rt.emptyScriptMode());

    rt.reloadButton();  // the button leaves it
    ASSERT_TRUE(spinUntil([&] { return rt.scriptIsStarted(); }));
    EXPECT_FALSE(rt.emptyScriptMode());
    EXPECT_TRUE(panel.endsWith("empty.ssi"));
    rt.exit();
}

TEST_F(RuntimeTest, SettingsErrorStopsTheStartUntilTheFileIsFixed) {
    const std::string script = dir.write("empty.ssi", "");
    const std::string ini = dir.write("kivo.ini", loopbackSettings(script, "ZELP_PORT=eighty\n"));
    Runtime rt({ini}, KIVO_BIN_DIR);
    rt.programStart();
    // Checked without running the event loop: programStart itself has already given up when it
    // returns.
    EXPECT_FALSE(rt.starting());
    // The bad key is appended to the common settings, so the number 22 depends on how many lines
    // loopbackSettings writes before it.
    EXPECT_TRUE(logHas(rt, "line 22, key ZELP_PORT"));
    QCoreApplication::processEvents(QEventLoop::AllEvents, 300);
    EXPECT_FALSE(rt.scriptIsStarted());

    // The same Runtime has to recover: the button reads the corrected file again without a new
    // object.
    dir.write("kivo.ini", loopbackSettings(script));
    rt.reloadButton();
    ASSERT_TRUE(spinUntil([&] { return rt.scriptIsStarted(); }));
    rt.exit();
}

TEST_F(RuntimeTest, MinimizedHidesOnceAfterTheFirstStartOnly) {
    const std::string ini =
        dir.write("kivo.ini", loopbackSettings(dir.write("empty.ssi", ""), "MINIMIZED=YES\n"));
    Runtime rt({ini}, KIVO_BIN_DIR);
    int hides = 0;
    QObject::connect(&rt, &Runtime::hideToTrayRequested, [&] { ++hides; });
    rt.programStart();
    ASSERT_TRUE(spinUntil([&] { return hides == 1; }, 5000));
    rt.reload();
    ASSERT_TRUE(spinUntil([&] { return rt.scriptIsStarted(); }));
    QElapsedTimer t;
    t.start();
    // Keeps events running for 1.3 seconds after the second start, so that a late second request
    // to hide would be counted.
    spinUntil([&] { return t.elapsed() > 1300; });
    EXPECT_EQ(hides, 1);
    rt.exit();
}

TEST_F(RuntimeTest, InitialValueRefreshSetsInitialValuesAgain) {
    if (!haveCompiler()) GTEST_SKIP() << "kivo_compiler is not built";
    dir.write("values.txt", "Var 0001, name SEVEN, value 7\nVar 0002, name PLAIN\n");
    const std::string ini =
        dir.write("kivo.ini", loopbackSettings(dir.file("values.txt"), "ZELPINI_DELAY=20\n"));
    Runtime rt({ini}, KIVO_BIN_DIR);
    rt.programStart();
    ASSERT_TRUE(spinUntil([&] { return rt.scriptIsStarted(); }));
    Script* s = rt.script();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->variable(1)->value, 7);
    // Moves the variable away from its initial 7, so that the 7 seen later can only come from the
    // refresh.
    s->setVariable(*s->variable(1), 3);
    EXPECT_EQ(s->variable(1)->value, 3);
    rt.armInitialValueRefresh();
    // Reads through the pointer taken before, so the refresh has to act on the running script. A
    // reload would put another Script in its place.
    ASSERT_TRUE(spinUntil([&] { return s->variable(1)->value == 7; }, 2000));
    rt.exit();
}

}  // namespace
}  // namespace kivo::test

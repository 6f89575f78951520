// kivomonitor's windows (offscreen) against real kivo --headless runtimes and kivo_bussim, all on
// 127.0.0.1: the runtimes announce to the monitor's free port (MONITOR_PORT), a bus expansion
// card of kivo_bussim is the card under test.
#include <gtest/gtest.h>

#include <QProcess>
#include <QTcpServer>
#include <filesystem>
#include <memory>
#include <string>

#include "tests/runtime/test_files.h"
#include "tests/tools/monitor/monitor_window_support.h"

namespace kivo::monitor {
namespace {

using test::freePort;

using testing::MonitorUnderTest;
using testing::paintedLamp;
using testing::waitUntil;

const std::string kBin = KIVO_BIN_DIR;

// A program of this project, its standard output and error collected while the event loop runs
// (the monitor under test keeps working while a test waits for a line).
class Program {
public:
    Program(const std::string& name, const QStringList& args, const std::string& workDir = {}) {
        process_.setProcessChannelMode(QProcess::MergedChannels);
        if (!workDir.empty()) process_.setWorkingDirectory(QString::fromStdString(workDir));
        process_.start(QString::fromStdString(kBin + "/" + name), args);
        process_.waitForStarted(10000);
    }
    ~Program() { stop(); }
    // Waits until the output holds `text` after position `from`.
    bool waitFor(const std::string& text, int ms = 30000, std::size_t from = 0) {
        return waitUntil(
            [&] {
                output_ += process_.readAll().toStdString();
                return output_.find(text, from) != std::string::npos;
            },
            ms);
    }
    const std::string& output() {
        output_ += process_.readAll().toStdString();
        return output_;
    }
    void write(const std::string& line) { process_.write((line + "\n").c_str()); }
    bool running() const { return process_.state() == QProcess::Running; }
    // SIGTERM and wait: the runtime ends through its normal exit order.
    int stop() {
        if (process_.state() == QProcess::NotRunning) return process_.exitCode();
        process_.terminate();
        if (!waitUntil([&] { return process_.state() == QProcess::NotRunning; }, 20000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
        output();
        return process_.exitCode();
    }
    bool waitForExit(int ms) {
        return waitUntil([&] { return process_.state() == QProcess::NotRunning; }, ms);
    }

private:
    QProcess process_;
    std::string output_;
};

// True when an output report of bus card 3 printed by kivo_bussim carries the two-byte queue
// entry `entry` (reports pack up to four entries, so the entry may share its line).
bool cardGot(const std::string& output, const std::string& entry) {
    const std::string head = "output 3 kind 0: ";
    for (std::size_t at = output.find(head); at != std::string::npos;
         at = output.find(head, at + 1)) {
        const std::string bytes = output.substr(at + head.size(), 23);
        for (std::size_t e = 0; e + 5 <= bytes.size(); e += 6) {
            if (bytes.compare(e, 5, entry) == 0) return true;
        }
    }
    return false;
}

class MonitorRuntimesTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* program : {"kivo", "kivo_compiler", "kivo_bussim"}) {
            if (!std::filesystem::exists(kBin + "/" + program))
                GTEST_SKIP() << program << " is not built";
        }
        ASSERT_TRUE(ui.opened);
        ASSERT_TRUE(ui.exposed);
        ui.monitor().setConsole(true);
    }

    // A runtime announcing to the monitor every second; `extra` settings come last.
    std::unique_ptr<Program> runtime(test::TempDir& dir, int port, const std::string& extra = {}) {
        dir.write("t.txt", "Var 0001, name X, value 0\n");
        const std::string ini = dir.write(
            "kivo.ini", test::loopbackSettings(
                            "t.txt", "ZELP_PORT=" + std::to_string(port) +
                                         "\nMONITOR_DISABLE=NO\nMONITOR_TIME=1\nMONITOR_PORT=" +
                                         std::to_string(ui.port()) + "\n" + extra));
        auto p = std::make_unique<Program>(
            "kivo", QStringList{"--headless", QString::fromStdString(ini)}, dir.path().string());
        EXPECT_TRUE(p->waitFor("Script started")) << p->output();
        return p;
    }
    // Settings of a runtime whose card layer listens to kivo_bussim.
    static std::string busSettings(int controllerPort, int runtimeBusPort) {
        return "ZELCARD_DISABLE=NO\nCANBUS_DISABLE=NO\nCANBUS_HOST=127.0.0.1\nCANBUS_PORT=" +
               std::to_string(controllerPort) + "\nCANBUS_RPORT=" + std::to_string(runtimeBusPort) +
               "\nCANBUS_NET=100\nCANBUS_TIMEOUT=1\n";
    }
    std::unique_ptr<Program> bus(int controllerPort, int runtimeBusPort) {
        auto p = std::make_unique<Program>(
            "kivo_bussim", QStringList{"--port", QString::number(controllerPort), "--to",
                                       QString::number(runtimeBusPort), "--card", "3,0"});
        EXPECT_TRUE(p->waitFor("ready", 10000)) << p->output();
        return p;
    }
    QString lineOf(int port) { return "IP=127.0.0.1:" + QString::number(port); }
    QTreeWidgetItem* runtimeLine(int port) {
        QTreeWidgetItem* item = ui.line(lineOf(port));
        return item != nullptr && item->parent() == nullptr ? item : nullptr;
    }
    int deviceLines(int port) {
        QTreeWidgetItem* item = runtimeLine(port);
        return item != nullptr ? item->childCount() : -1;
    }

    MonitorUnderTest ui;
};

TEST_F(MonitorRuntimesTest, RuntimesComeAndGoWithTheirDevices) {
    const int portA = freePort(), portB = freePort(), controller = freePort(), busPort = freePort();
    auto sim = bus(controller, busPort);
    test::TempDir dirA, dirB;
    auto a = runtime(dirA, portA, busSettings(controller, busPort));
    auto b = runtime(dirB, portB);

    // Two runtimes on one machine: two lines, A with the bus card.
    ASSERT_TRUE(
        waitUntil([&] { return deviceLines(portA) == 1 && deviceLines(portB) == 0; }, 20000))
        << ui.logText().toStdString() << a->output();
    EXPECT_EQ(ui.runtimeLines(), 2);
    EXPECT_TRUE(runtimeLine(portA)->text(0).startsWith("KIVO - MAINSYSTEM - Ver 8.0 B2 #"));
    EXPECT_TRUE(
        runtimeLine(portA)->child(0)->text(0).endsWith("Bus Expansion card - Device = 5003"));

    // The card goes silent and the runtime drops it: a new generation, a fresh (empty) list.
    const QString before = runtimeLine(portA)->text(0);
    sim->write("silent 3");
    ASSERT_TRUE(waitUntil([&] { return deviceLines(portA) == 0; }, 20000)) << a->output();
    EXPECT_NE(runtimeLine(portA)->text(0), before);
    sim->write("wake 3");
    ASSERT_TRUE(waitUntil([&] { return deviceLines(portA) == 1; }, 20000)) << a->output();

    // B stops: its line goes once its announcements are missed; restarted, it is back.
    EXPECT_EQ(b->stop(), 0);
    ASSERT_TRUE(waitUntil([&] { return runtimeLine(portB) == nullptr; }, 20000));
    EXPECT_NE(runtimeLine(portA), nullptr);
    b = runtime(dirB, portB);
    ASSERT_TRUE(waitUntil([&] { return deviceLines(portB) == 0; }, 20000));
    EXPECT_EQ(ui.runtimeLines(), 2);
}

TEST_F(MonitorRuntimesTest, InformationWindowActsOnTheRuntimeUnlessItRefusesTheMonitor) {
    const int port = freePort();
    test::TempDir dir;
    auto kivo = runtime(dir, port);
    ASSERT_TRUE(waitUntil([&] { return runtimeLine(port) != nullptr; }, 20000));
    ui.doubleClick(runtimeLine(port));
    InfoWindow* info = ui.window->infoWindow();
    auto field = [&](const char* name) { return info->findChild<QLabel*>(name)->text(); };
    ASSERT_TRUE(waitUntil([&] { return field("INFOC") != ""; }, 10000));
    EXPECT_EQ(field("KIVO Server"), "127.0.0.1:" + QString::number(port));
    EXPECT_EQ(field("INFO1"), "Ver 8.0 B2");
    EXPECT_EQ(field("INFO2"), "Disabled");  // ZELCARD_DISABLE=YES
    EXPECT_EQ(field("INFO6"), "0");
    EXPECT_EQ(field("INFO7"), "127.0.0.1");

    auto press = [&](const char* name) {
        QTest::mouseClick(info->findChild<QPushButton*>(name), Qt::LeftButton);
    };
    std::size_t from = kivo->output().size();
    press("Reload KIVO");
    EXPECT_TRUE(kivo->waitFor("reload requested by 127.0.0.1", 10000, from)) << kivo->output();
    EXPECT_TRUE(kivo->waitFor("Script started", 20000, from));
    from = kivo->output().size();
    press("EMPTY Script");
    EXPECT_TRUE(kivo->waitFor("empty script requested by 127.0.0.1", 10000, from));
    EXPECT_TRUE(kivo->waitFor("Script started", 20000, from));
    press("Stop KIVO");
    EXPECT_TRUE(kivo->waitForExit(20000)) << kivo->output();
    EXPECT_TRUE(kivo->output().find("shutdown requested by 127.0.0.1") != std::string::npos);

    // A runtime that allows only another host answers nothing, not even "INFO", and refuses the
    // buttons, with one log line.
    const int guardedPort = freePort();
    test::TempDir guardedDir;
    auto guarded = runtime(guardedDir, guardedPort, "ZELP_ALLOW=127.0.0.2\n");
    ASSERT_TRUE(waitUntil([&] { return runtimeLine(guardedPort) != nullptr; }, 20000));
    from = guarded->output().size();
    ui.doubleClick(runtimeLine(guardedPort));
    press("Reload KIVO");
    press("Stop KIVO");
    EXPECT_TRUE(guarded->waitFor("host 127.0.0.1 is not in ZELP_ALLOW", 10000, from));
    QTest::qWait(2500);  // two one-second ticks, at which a request would act
    EXPECT_EQ(field("INFO1"), "");
    EXPECT_TRUE(guarded->running());
    EXPECT_EQ(guarded->output().find("*RELOADING KIVO*", from), std::string::npos);
}

TEST_F(MonitorRuntimesTest, LinkedBusCardFollowsTheWindowAndIsReleasedOnClose) {
    const int port = freePort(), controller = freePort(), busPort = freePort();
    auto sim = bus(controller, busPort);
    test::TempDir dir;
    auto kivo = runtime(dir, port, busSettings(controller, busPort));
    ASSERT_TRUE(waitUntil([&] { return deviceLines(port) == 1; }, 20000)) << kivo->output();

    ui.doubleClick(runtimeLine(port)->child(0));
    ASSERT_TRUE(waitUntil([&] { return ui.window->cardWindow() != nullptr; }, 10000))
        << ui.logText().toStdString();
    auto* card = dynamic_cast<ExpansionCardWindow*>(ui.window->cardWindow());
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->windowTitle(), "Expansion card Dev=5003");
    ASSERT_TRUE(QTest::qWaitForWindowExposed(card));
    EXPECT_FALSE(ui.window->isEnabled());

    // Output 11 on, from the window to the simulated card; the runtime reports it back.
    QTest::mouseClick(card->outputs(), Qt::LeftButton, {}, card->outputs()->cellRect(11).center());
    EXPECT_TRUE(waitUntil([&] { return cardGot(sim->output(), "0B 01"); }, 10000)) << sim->output();
    EXPECT_TRUE(waitUntil(
        [&] { return paintedLamp(card->outputs(), 11) == lampColour(Lamp::Lime); }, 10000));

    // Inputs 0 and 2 of module 0 close at the simulated card: their indicators turn lime.
    sim->write("input 3 01 01 05 00");
    EXPECT_TRUE(waitUntil(
        [&] {
            return paintedLamp(card->inputs(), 0) == lampColour(Lamp::Lime) &&
                   paintedLamp(card->inputs(), 2) == lampColour(Lamp::Lime);
        },
        10000))
        << ui.logText().toStdString();
    EXPECT_EQ(paintedLamp(card->inputs(), 1), lampColour(Lamp::White));

    // Closing the window ends the session at once: no more changes and no probes reach the
    // monitor (a session left to time out would be probed three more times first).
    card->close();
    EXPECT_TRUE(ui.window->isEnabled());
    const qsizetype closedAt = ui.logText().size();
    sim->write("input 3 01 01 00 00");
    QTest::qWait(2000);
    sim->write("input 3 01 01 05 00");
    QTest::qWait(2000);
    const QString after = ui.logText().mid(closedAt);
    EXPECT_TRUE(after.contains("Received \"KIVO")) << "the runtime still announces";
    EXPECT_FALSE(after.contains("Received \"ED:5003")) << after.toStdString();
    EXPECT_FALSE(after.contains("Received \"PING5003")) << after.toStdString();
}

TEST(KivomonitorProgram, CommandLineAndListeningWhereTold) {
    if (!std::filesystem::exists(kBin + "/kivomonitor")) GTEST_SKIP() << "kivomonitor is not built";
    testing::guiApp();
    Program version("kivomonitor", {"--version"});
    EXPECT_TRUE(version.waitFor("kivomonitor " KIVO_TEST_VERSION, 10000)) << version.output();
    for (const QStringList& wrong : {QStringList{"--port", "0"}, QStringList{"--bind", "::1"},
                                     QStringList{"--port"}, QStringList{"extra"}}) {
        Program p("kivomonitor", wrong);
        EXPECT_TRUE(p.waitForExit(10000));
        EXPECT_EQ(p.stop(), 2) << wrong.join(' ').toStdString();
    }

    const int port = freePort();
    Program monitor("kivomonitor", {"--bind", "127.0.0.1", "--port", QString::number(port)});
    testing::RuntimePeer runtime;
    std::optional<std::string> answer;
    ASSERT_TRUE(waitUntil(
        [&] {
            runtime.send("KIVO - PEER - Ver 8.0 B2 #1", port);
            answer = runtime.next(500);
            return answer.has_value();
        },
        20000))
        << monitor.output();
    EXPECT_EQ(answer, "LISTDEVICES");
}

}  // namespace
}  // namespace kivo::monitor

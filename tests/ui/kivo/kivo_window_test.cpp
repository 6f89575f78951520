// The main window "KIVO" under the offscreen platform: its panels follow the Runtime, its buttons
// drive it, the log clears on a double-click, the script panel turns red for an encoded script,
// and the Setup dialog writes the settings file.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QToolButton>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "net/zelp_runtime_parts.h"
#include "runtime/runtime.h"
#include "runtime/setup_model.h"
#include "tests/runtime/test_files.h"
#include "tests/ui/kivo/widget_test_support.h"
#include "ui/kivo/main_window.h"
#include "ui/kivo/setup_dialog.h"
#include "ui/kivo/trace_window.h"

// The font configuration library keeps a cache for the process's life, which LeakSanitizer
// reports at exit; it is not this program's memory.
extern "C" const char* __lsan_default_suppressions() {
    // LeakSanitizer looks this function up by its exact C name and takes one pattern per line from
    // the text. "leak:" drops a leak when the rest of the pattern matches a function, source file
    // or library in its allocation stack.
    return "leak:libfontconfig\n";
}

namespace kivo::test {
namespace {

// The temporary folder `dir` and the message recorder `messages` come from the base fixture. Tests
// that go on to use the script call programStart() and then wait for scriptIsStarted() before they
// look at the panels.
class WindowTest : public WidgetTest {
protected:
    // Matches a part of the line and ignores case, so a log line may carry other text around the
    // words looked for.
    static bool listHas(QListWidget* list, const QString& text) {
        return !list->findItems(text, Qt::MatchContains).isEmpty();
    }
};

TEST_F(WindowTest, ButtonsDriveTheRuntimeAndPanelsFollow) {
    const std::string script = dir.write("panel.ssi", "");
    // Client 1 is switched on and client 0 is left as the base settings have it, so one window
    // shows both a disabled and an active client panel.
    const std::string ini =
        dir.write("kivo.ini", loopbackSettings(script, "ZELPCLIENT1_DISABLE=NO\n"));
    // The window is built on the Runtime, so `rt` is declared first: locals are destroyed in
    // reverse order and the window goes before it.
    Runtime rt({ini}, KIVO_BIN_DIR);
    MainWindow window(rt);
    // Set before programStart(), so that a message raised during start-up is recorded too; the
    // check for an empty list near the end covers the whole run.
    rt.setUserMessages(&messages);
    window.show();
    EXPECT_EQ(window.windowTitle(), "KIVO");
    rt.programStart();
    ASSERT_TRUE(spinUntil([&] { return rt.scriptIsStarted(); }));

    EXPECT_EQ(window.statusLabel("client0.status")->text(), "Disabled");
    EXPECT_EQ(window.statusLabel("client1.status")->text(), "Active - Not connected");
    EXPECT_EQ(window.statusLabel("client1.host")->text(), "127.0.0.1");
    EXPECT_EQ(window.statusLabel("fsuipc.status")->text(), "Disabled");
    EXPECT_EQ(window.statusLabel("canbus.status")->text(), "Disabled");
    EXPECT_EQ(window.statusLabel("cards.status")->text(), "Disabled");
    EXPECT_EQ(window.statusLabel("cards.version")->text(), "8.0");
    EXPECT_TRUE(window.scriptPanel()->text().endsWith("panel.ssi"));
    EXPECT_FALSE(window.scriptPanelRed());
    // The log is polled, not read once, because its lines may reach the list after the script
    // counts as started.
    ASSERT_TRUE(spinUntil([&] { return listHas(window.logList(), "Starting KIVO"); }));

    QTest::mouseClick(window.button("Empty Script"), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return rt.scriptIsStarted(); }));
    ASSERT_TRUE(spinUntil([&] { return listHas(window.logList(), "Running -Empty Script-"); }));
    EXPECT_EQ(window.scriptPanel()->text(), "-Empty Script-");
    EXPECT_TRUE(listHas(window.logList(), "*RELOADING KIVO*"));

    // The double-click goes to the viewport because a list widget is a scroll area and receives
    // its mouse events there, not on its outer frame.
    QTest::mouseDClick(window.logList()->viewport(), Qt::LeftButton);
    EXPECT_EQ(window.logList()->count(), 0);

    // The log was just emptied, so the "*RELOADING KIVO*" found below must come from this click
    // and not from the earlier "Empty Script" one.
    QTest::mouseClick(window.button("Reload"), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return rt.scriptIsStarted(); }));
    EXPECT_FALSE(rt.emptyScriptMode());
    EXPECT_TRUE(window.scriptPanel()->text().endsWith("panel.ssi"));
    ASSERT_TRUE(spinUntil([&] { return listHas(window.logList(), "*RELOADING KIVO*"); }));
    EXPECT_TRUE(messages.shown.empty());

    QTest::mouseClick(window.button("Exit"), Qt::LeftButton);
    EXPECT_TRUE(rt.exited());
}

TEST_F(WindowTest, EncodedScriptTurnsTheScriptPanelRed) {
    // The count-and-character constructor makes a file of exactly one byte, which is enough to
    // start the script and turn the panel red.
    const std::string script = dir.write("panel.ssc", std::string(1, '\x04'));
    const std::string ini = dir.write("kivo.ini", loopbackSettings(script));
    Runtime rt({ini}, KIVO_BIN_DIR);
    MainWindow window(rt);
    rt.setUserMessages(&messages);
    rt.programStart();
    ASSERT_TRUE(spinUntil([&] { return rt.scriptIsStarted(); }));
    // Both the window's own answer and the colour in the label's palette are checked, so the two
    // cannot drift apart. The palette can be read without showing the window.
    EXPECT_TRUE(window.scriptPanelRed());
    EXPECT_EQ(window.scriptPanel()->palette().color(QPalette::Window), QColor(Qt::red));
    rt.exit();
}

TEST_F(WindowTest, TraceWindowShowsTheLiveTraceSelectsAndPauses) {
    const std::string ini =
        dir.write("kivo.ini", loopbackSettings(dir.write("timer.txt", kTimerScript)));
    Runtime rt({ini}, KIVO_BIN_DIR);
    MainWindow window(rt);
    rt.setUserMessages(&messages);
    rt.programStart();
    ASSERT_TRUE(spinUntil([&] { return rt.scriptIsStarted(); }));

    QTest::mouseClick(window.button("Trace"), Qt::LeftButton);
    TraceWindow* trace = window.traceWindow();
    ASSERT_NE(trace, nullptr);
    EXPECT_EQ(trace->windowTitle(), "Trace");
    // Reads the view afresh at each call, so the waits below see new text as it arrives.
    const auto text = [&] { return trace->text()->toPlainText(); };
    ASSERT_TRUE(spinUntil([&] { return text().contains("V0002 RAMP"); })) << text().toStdString();
    EXPECT_TRUE(text().contains("by TIMER (node"));

    // Only DOUBLE's changes once it is selected.
    QTest::keyClicks(trace->selection(), "double");
    // Typing "double" in lower case selects V0004 DOUBLE. Once its line is there, the RAMP lines
    // shown before the selection must be gone as well.
    ASSERT_TRUE(spinUntil([&] { return text().contains("V0004 DOUBLE"); }));
    EXPECT_FALSE(text().contains("V0002 RAMP")) << text().toStdString();

    // Paused, the view holds still while the events keep coming.
    QTest::mouseClick(trace->pauseButton(), Qt::LeftButton);
    // The text and the counter are taken straight after the click, with no wait between, so both
    // describe the moment of the pause.
    const QString held = text();
    const std::size_t received = trace->view().received();
    // received() goes on counting during the pause. With 40 events at the pause this waits for the
    // 51st, which proves that the text stands still although there is something new to show.
    ASSERT_TRUE(spinUntil([&] { return trace->view().received() > received + 10; }));
    EXPECT_EQ(text(), held);
    QTest::mouseClick(trace->pauseButton(), Qt::LeftButton);
    // There is no wait here: the click that ends the pause must itself bring the view up to date
    // with the events held back.
    EXPECT_NE(text(), held);
    // KIVO_SCREENSHOTS=<folder> keeps a picture of the window (docs/trace_window.png).
    if (const char* folder = std::getenv("KIVO_SCREENSHOTS")) {
        // A selection can also be a range of variable numbers; 1-4 takes in V0002, so RAMP comes
        // back for the picture. The result of the wait is ignored because nothing is tested here.
        trace->selection()->setText("1-4");
        spinUntil([&] { return text().contains("V0002 RAMP"); });
        trace->grab().save(QString(folder) + "/trace_window.png");
    }

    // Closed, the script is no longer traced.
    trace->close();
    // The script must still be loaded after the close; without this check the next line would go
    // through a null pointer if it were not.
    ASSERT_NE(rt.script(), nullptr);
    EXPECT_EQ(rt.script()->trace(), nullptr);
    rt.exit();
}

TEST_F(WindowTest, ScriptDirNamesTheMissingFolderAndWhatToDo) {
    const std::string ini = dir.write("kivo.ini", loopbackSettings(dir.write("s.ssi", "")));
    Runtime rt({ini}, KIVO_BIN_DIR);
    MainWindow window(rt);
    // The window has a message target of its own beside the Runtime's. Both go to the same
    // recorder, so the count of one below also shows that start-up reported nothing.
    window.setUserMessages(&messages);
    rt.setUserMessages(&messages);
    rt.programStart();
    ASSERT_TRUE(spinUntil([&] { return rt.scriptIsStarted(); }));
    QTest::mouseClick(window.button("Script Dir."), Qt::LeftButton);
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_NE(messages.shown[0].find("Error: Cannot open directory " + dir.file("KIVO_Scripts")),
              std::string::npos)
        << messages.shown[0];
    EXPECT_NE(messages.shown[0].find("does not exist"), std::string::npos) << messages.shown[0];
    rt.exit();
}

// The "?" button hands the help page to the desktop; when nothing can show it, a message names the
// page's file, which is there beside the programs.
TEST_F(WindowTest, HelpButtonOpensThePageOrNamesItsFile) {
    const std::string ini = dir.write("kivo.ini", loopbackSettings(dir.write("s.ssi", "")));
    Runtime rt({ini}, KIVO_BIN_DIR);
    MainWindow window(rt);
    window.setUserMessages(&messages);
    std::vector<QUrl> opened;
    bool browser = true;
    // Stands in for the desktop, so no browser starts during the test. The return value tells the
    // window whether the page could be shown; `browser` is captured by reference, so changing it
    // later changes the answer for the next click.
    window.setUrlOpener([&](const QUrl& url) {
        opened.push_back(url);
        return browser;
    });
    auto* help = window.findChild<QPushButton*>("help");
    ASSERT_NE(help, nullptr);

    QTest::mouseClick(help, Qt::LeftButton);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_TRUE(opened[0].isLocalFile());
    EXPECT_TRUE(QFileInfo(opened[0].toLocalFile()).isFile()) << opened[0].toString().toStdString();
    EXPECT_TRUE(messages.shown.empty());

    browser = false;
    QTest::mouseClick(help, Qt::LeftButton);
    // The opener is asked again on the second click, and its refusal is what leads to the message.
    ASSERT_EQ(opened.size(), 2u);
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_NE(messages.shown[0].find("Cannot open the help page " +
                                     opened[1].toLocalFile().toStdString()),
              std::string::npos)
        << messages.shown[0];
    EXPECT_NE(messages.shown[0].find("web browser"), std::string::npos) << messages.shown[0];
}

// "HostAddress : " of the server panel: while ZELP_ALLOW names no host only this PC is answered,
// and the panel says so; with hosts allowed it shows this PC's network address.
TEST_F(WindowTest, ServerPanelShowsWhoCanConnect) {
    struct Case {
        const char* extra;
        bool thisPcOnly;
    };
    // A missing ZELP_ALLOW line and one with an empty value must read the same; the third case
    // names hosts.
    for (const Case& c : {Case{"", true}, Case{"ZELP_ALLOW=\n", true},
                          Case{"ZELP_ALLOW=127.0.0.1,192.168.1.0/24\n", false}}) {
        const std::string ini =
            dir.write("kivo.ini", loopbackSettings(dir.write("s.ssi", ""), c.extra));
        Runtime rt({ini}, KIVO_BIN_DIR);
        ZelpServerPart server;
        // The Runtime is given the address of a local object, so rt.exit() at the end of the pass
        // runs while the part still exists.
        rt.addPart(&server);
        MainWindow window(rt);
        rt.setUserMessages(&messages);
        rt.programStart();
        ASSERT_TRUE(spinUntil([&] { return rt.scriptIsStarted(); })) << c.extra;
        const QString host = window.statusLabel("zelp.host")->text();
        if (c.thisPcOnly) {
            EXPECT_EQ(host, "127.0.0.1 (this PC only)") << c.extra;
            // KIVO_SCREENSHOTS=<folder> keeps a picture of the window (docs/kivo_window.png).
            if (const char* folder = std::getenv("KIVO_SCREENSHOTS"); folder && !*c.extra) {
                // An empty `extra` picks the first case, so the picture is taken once. The wait
                // gives the log some lines to show, and its result is not checked.
                window.show();
                spinUntil([&] { return window.logList()->count() > 3; });
                window.grab().save(QString(folder) + "/kivo_window.png");
            }
        } else {
            EXPECT_TRUE(
                QRegularExpression("^[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+$").match(host).hasMatch())
                << host.toStdString();
        }
        rt.exit();
    }
}

TEST_F(WindowTest, SlaveModeDisablesTheReloadButtons) {
    const std::string ini =
        dir.write("kivo.ini", loopbackSettings(dir.write("s.ssi", ""), "VDEVICES_SLAVE=YES\n"));
    Runtime rt({ini}, KIVO_BIN_DIR);
    MainWindow window(rt);
    rt.setUserMessages(&messages);
    rt.programStart();
    ASSERT_TRUE(spinUntil([&] { return rt.scriptIsStarted(); }));
    for (const char* caption : {"Empty Script", "Reload", "Config Devices", "Multi-Scripts"}) {
        EXPECT_FALSE(window.button(caption)->isEnabled()) << caption;
    }
    EXPECT_TRUE(window.button("Setup")->isEnabled());
    // The settings name s.ssi, yet a slave runs the empty script, so the panel must not show the
    // file.
    EXPECT_EQ(window.scriptPanel()->text(), "-Empty Script-");
    rt.exit();
}

TEST_F(WindowTest, SetupDialogShowsTheFileAndSavesItsFields) {
    const std::string ini = dir.write("kivo.ini", "; mine\nName = cockpit one\nTOGGLE_DELAY=3\n");
    SetupDialog dialog(ini, messages);
    EXPECT_EQ(dialog.windowTitle(), "KIVO: Setup");
    ASSERT_EQ(dialog.pages()->count(), 7);
    EXPECT_EQ(dialog.pages()->currentIndex(), 0);
    EXPECT_EQ(dialog.pages()->tabText(6), "Sound");
    auto* name = dialog.findChild<QLineEdit*>("NAME");
    auto* toggle = dialog.findChild<QLineEdit*>("TOGGLE_DELAY");
    ASSERT_TRUE(name && toggle);
    // The field shows the value as it is normalised, not as typed in the file: "cockpit one" loses
    // its space and becomes upper case.
    EXPECT_EQ(name->text(), "COCKPITONE");
    // The field shows ten times the number in the file: 3 is shown as 30, and saving turns the 30
    // back into 3.
    EXPECT_EQ(toggle->text(), "30");
    name->setText("PANEL");
    ASSERT_TRUE(dialog.save());

    std::ifstream in(ini);
    std::stringstream text;
    text << in.rdbuf();
    // Only the lines the file had; a key without a line keeps the runtime's value.
    EXPECT_EQ(text.str(), "; mine\nName=PANEL\nToggle_delay=3\n");
    EXPECT_TRUE(messages.shown.empty());
}

TEST_F(WindowTest, SetupDialogShowsTheRuntimeValuesAndEveryPageTab) {
    const std::string ini = dir.write("kivo.ini", "ZELP_PORT=9100\n");
    SetupDialog dialog(ini, messages);
    // Keys without a line show what the runtime uses, not example values.
    EXPECT_EQ(dialog.findChild<QLineEdit*>("DIVISOR_AD")->text(), "1");
    EXPECT_EQ(dialog.findChild<QLineEdit*>("VDEVICES_PORT")->text(), "9000");
    EXPECT_EQ(dialog.findChild<QLineEdit*>("VDEVICES_WAIT")->text(), "1");
    EXPECT_EQ(dialog.findChild<QLineEdit*>("VDEVICES_HOST")->text(), "localhost");
    EXPECT_TRUE(dialog.findChild<QCheckBox*>("ZELCARD_DISABLE")->isChecked());

    dialog.show();
    // The tab positions are measured below, so the dialog must be laid out on screen first.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QTabBar* tabs = dialog.pages()->tabBar();
    // Tab 6 is the last of seven, so if its right edge lies inside the bar, the others fit too.
    EXPECT_LE(tabs->tabRect(6).right(), tabs->width()) << tabs->width();
    // Qt's tab bar keeps its scroll arrows as child tool buttons and shows them when the tabs do
    // not fit.
    for (QToolButton* arrow : tabs->findChildren<QToolButton*>()) {
        EXPECT_FALSE(arrow->isVisible());
    }
    // Saving without a change writes the file as it was.
    ASSERT_TRUE(dialog.save());
    std::ifstream in(ini);
    std::stringstream text;
    text << in.rdbuf();
    // The value stays and the key takes the dialog's spelling. The defaults read above, such as
    // port 9000, must not appear as new lines.
    EXPECT_EQ(text.str(), "ZELP_port=9100\n");
}

// The hosts the runtime answers are set on the server page; empty means this PC only, and the
// field says so.
TEST_F(WindowTest, SetupShowsAndSavesTheAllowedHosts) {
    struct Case {
        const char* file;
        const char* shown;
        const char* typed;
        const char* saved;
    };
    // The first case adds a line to a file without one. The second drops the space after the comma
    // for display, and clearing the field keeps the key with an empty value.
    const Case cases[] = {
        {"ZELP_PORT=9100\n", "", "192.168.1.0/24", "ZELP_port=9100\nZELP_allow=192.168.1.0/24\n"},
        {"ZELP_ALLOW = 127.0.0.1, 10.0.0.0/8\n", "127.0.0.1,10.0.0.0/8", "", "ZELP_allow=\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string ini = dir.write("kivo.ini", c.file);
        SetupDialog dialog(ini, messages);
        auto* allow = dialog.findChild<QLineEdit*>("ZELP_ALLOW");
        ASSERT_NE(allow, nullptr);
        EXPECT_EQ(allow->text(), c.shown);
        EXPECT_TRUE(allow->placeholderText().contains("this PC only"));
        QWidget* page = allow->parentWidget();
        // indexOf() gives -1 when the field's parent is not itself a page, and the tab text is
        // then empty, so this also checks where the field sits.
        EXPECT_EQ(dialog.pages()->tabText(dialog.pages()->indexOf(page)), "KIVO Server");
        allow->setText(c.typed);
        ASSERT_TRUE(dialog.save());
        std::ifstream in(ini);
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_EQ(text.str(), c.saved);
    }
}

TEST_F(WindowTest, SetupSavesOverAnEmptySettingsFileAndThroughALink) {
    struct Case {
        const char* name;
        bool linked;
    };
    for (const Case c : {Case{"empty", false}, Case{"linked", true}}) {
        SCOPED_TRACE(c.name);
        // Clears what the pass before left: create_symlink() throws if kivo.ini exists, and an old
        // backup would satisfy the check at the end. Removing a file that is absent is no error,
        // so the first pass gets through.
        std::filesystem::remove(dir.file("kivo.ini"));
        std::filesystem::remove(dir.file("kivo.ini.bak"));
        const std::string real = dir.write(std::string(c.name) + ".ini", "");
        const std::string ini = dir.file("kivo.ini");
        if (c.linked) {
            std::filesystem::create_symlink(real, ini);
        } else {
            std::filesystem::rename(real, ini);
        }
        SetupDialog dialog(ini, messages);
        // A changed field gets its line; the file was empty, so it is the only one.
        dialog.findChild<QLineEdit*>("NAME")->setText("COCKPIT");
        auto* save = dialog.findChild<QPushButton*>("save");
        ASSERT_NE(save, nullptr);
        QTest::mouseClick(save, Qt::LeftButton);
        // Accepted shows that the button saved and closed the dialog.
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_TRUE(messages.shown.empty()) << messages.shown.front();

        // For the link, the target is read directly, which proves that the save went through it.
        // In the other case `real` was renamed and no longer exists, so `ini` is read.
        std::ifstream in(c.linked ? real : ini);
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_NE(text.str().find("=COCKPIT"), std::string::npos) << text.str();
        // Volume was not touched and had no line, so the save must not write its default.
        EXPECT_EQ(text.str().find("Volume="), std::string::npos) << text.str();
        EXPECT_EQ(std::filesystem::is_symlink(ini), c.linked);
        EXPECT_TRUE(std::filesystem::exists(ini + ".bak"));
        // The backup holds the content from before the save, which was empty, hence zero bytes.
        EXPECT_EQ(std::filesystem::file_size(ini + ".bak"), 0u);
    }
}

}  // namespace
}  // namespace kivo::test

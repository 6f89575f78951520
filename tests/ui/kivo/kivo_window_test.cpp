// The main window "KIVO" under the offscreen platform: its panels follow the Runtime, its buttons
// drive it, the log clears on a double-click, the script panel turns red for an encoded script,
// and the Setup dialog writes the settings file.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "runtime/runtime.h"
#include "runtime/setup_model.h"
#include "tests/runtime/test_files.h"
#include "ui/kivo/main_window.h"
#include "ui/kivo/setup_dialog.h"

// The font configuration library keeps a cache for the process's life, which LeakSanitizer
// reports at exit; it is not this program's memory.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig\n";
}

namespace kivo::test {
namespace {

class CapturedMessages : public UserMessages {
public:
    void show(Icon, std::string_view caption, std::string_view text) override {
        shown.push_back(std::string(caption) + ": " + std::string(text));
    }
    std::vector<std::string> shown;
};

class WindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "ui_tests";
        static char* argv[] = {name, nullptr};
        if (!QApplication::instance()) new QApplication(argc, argv);
    }
    bool spinUntil(const std::function<bool()>& done, int ms = 20000) {
        QElapsedTimer t;
        t.start();
        while (!done()) {
            if (t.elapsed() > ms) return false;
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        return true;
    }
    static bool listHas(QListWidget* list, const QString& text) {
        return !list->findItems(text, Qt::MatchContains).isEmpty();
    }
    TempDir dir;
    CapturedMessages messages;
};

TEST_F(WindowTest, ButtonsDriveTheRuntimeAndPanelsFollow) {
    const std::string script = dir.write("panel.ssi", "");
    const std::string ini =
        dir.write("kivo.ini", loopbackSettings(script, "ZELPCLIENT1_DISABLE=NO\n"));
    Runtime rt({ini}, KIVO_BIN_DIR);
    MainWindow window(rt);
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
    ASSERT_TRUE(spinUntil([&] { return listHas(window.logList(), "Starting KIVO"); }));

    QTest::mouseClick(window.button("Empty Script"), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return rt.scriptIsStarted(); }));
    ASSERT_TRUE(spinUntil([&] { return listHas(window.logList(), "Running -Empty Script-"); }));
    EXPECT_EQ(window.scriptPanel()->text(), "-Empty Script-");
    EXPECT_TRUE(listHas(window.logList(), "*RELOADING KIVO*"));

    QTest::mouseDClick(window.logList()->viewport(), Qt::LeftButton);
    EXPECT_EQ(window.logList()->count(), 0);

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
    const std::string script = dir.write("panel.ssc", std::string(1, '\x04'));
    const std::string ini = dir.write("kivo.ini", loopbackSettings(script));
    Runtime rt({ini}, KIVO_BIN_DIR);
    MainWindow window(rt);
    rt.setUserMessages(&messages);
    rt.programStart();
    ASSERT_TRUE(spinUntil([&] { return rt.scriptIsStarted(); }));
    EXPECT_TRUE(window.scriptPanelRed());
    EXPECT_EQ(window.scriptPanel()->palette().color(QPalette::Window), QColor(Qt::red));
    rt.exit();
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
    EXPECT_EQ(name->text(), "COCKPITONE");
    EXPECT_EQ(toggle->text(), "30");
    name->setText("PANEL");
    ASSERT_TRUE(dialog.save());

    std::ifstream in(ini);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str().rfind("; mine\nName=PANEL\nToggle_delay=3\n", 0), 0u) << text.str();
    EXPECT_NE(text.str().find("\nVolume=100\n"), std::string::npos);
    EXPECT_TRUE(messages.shown.empty());
}

TEST_F(WindowTest, SetupSavesOverAnEmptySettingsFileAndThroughALink) {
    struct Case {
        const char* name;
        bool linked;
    };
    for (const Case c : {Case{"empty", false}, Case{"linked", true}}) {
        SCOPED_TRACE(c.name);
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
        auto* save = dialog.findChild<QPushButton*>("save");
        ASSERT_NE(save, nullptr);
        QTest::mouseClick(save, Qt::LeftButton);
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_TRUE(messages.shown.empty()) << messages.shown.front();

        std::ifstream in(c.linked ? real : ini);
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_EQ(text.str().rfind("Name=MAIN\n", 0), 0u) << text.str();
        EXPECT_NE(text.str().find("\nVolume=100\n"), std::string::npos) << text.str();
        EXPECT_EQ(std::filesystem::is_symlink(ini), c.linked);
        EXPECT_TRUE(std::filesystem::exists(ini + ".bak"));
        EXPECT_EQ(std::filesystem::file_size(ini + ".bak"), 0u);
    }
}

}  // namespace
}  // namespace kivo::test

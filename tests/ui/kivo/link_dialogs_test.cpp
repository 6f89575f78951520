// The "Multiple Scripts" and "KIVO Config Devices" dialogs under the offscreen platform, driven
// through their real buttons and lists on real files in a temporary folder; the main window's
// buttons and the double click on its device list open them and reload the runtime afterwards.
// With KIVO_SCREENSHOT_DIR set, the dialogs are saved there as PNG pictures.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "devices/device_layer.h"
#include "platform/hid/fake_hid_backend.h"
#include "runtime/runtime.h"
#include "tests/runtime/test_files.h"
#include "tests/ui/kivo/widget_test_support.h"
#include "ui/kivo/config_devices_dialog.h"
#include "ui/kivo/link_dialogs.h"
#include "ui/kivo/main_window.h"
#include "ui/kivo/multi_scripts_dialog.h"
#include "ui/kivo/script_device_idx_prompt.h"

// The font configuration library keeps a cache for the process's life, which LeakSanitizer
// reports at exit; it is not this program's memory.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig\n";
}

namespace kivo::test {
namespace {

namespace fs = std::filesystem;

// Runs act on the next modal window of type T that opens (a question box, the IDX prompt, a
// dialog opened by a button), from the event loop that the modal window runs.
template <typename T>
void whenModal(std::function<void(T*)> act) {
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        auto* w = qobject_cast<T*>(QApplication::activeModalWidget());
        if (w == nullptr || !w->isVisible()) return;
        timer->stop();
        timer->deleteLater();
        act(w);
    });
    timer->start(20);
}

void answer(QMessageBox::StandardButton button) {
    whenModal<QMessageBox>([button](QMessageBox* box) {
        EXPECT_EQ(box->text(), "Are you sure ?");
        box->button(button)->click();
    });
}

void typeIdx(const QString& text) {
    whenModal<ScriptDeviceIdxPrompt>([text](ScriptDeviceIdxPrompt* prompt) {
        EXPECT_EQ(prompt->windowTitle(), "Script Device IDX");
        prompt->field()->setText(text);
        QTest::mouseClick(prompt->findChild<QPushButton*>("ok"), Qt::LeftButton);
    });
}

std::vector<std::string> items(QListWidget* list) {
    std::vector<std::string> out;
    for (int i = 0; i < list->count(); ++i)
        out.push_back(list->item(i)->text().toStdString());
    return out;
}

using Lines = std::vector<std::string>;

// A double click on a list row as a user makes it: the first click, then the second one.
void doubleClick(QListWidget* list, int row) {
    const QPoint at = list->visualItemRect(list->item(row)).center();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
}

void screenshot(QWidget& w, const char* name) {
    const QByteArray folder = qgetenv("KIVO_SCREENSHOT_DIR");
    if (folder.isEmpty()) return;
    w.show();
    QApplication::processEvents();
    w.grab().save(QString::fromUtf8(folder) + "/" + name);
}

class LinkDialogs : public WidgetTest {
protected:
    void script(const std::string& name, const std::string& text) {
        fs::create_directories(dir.path() / "KIVO_Scripts");
        std::ofstream(dir.path() / "KIVO_Scripts" / name, std::ios::binary) << text;
    }
};

TEST_F(LinkDialogs, MultipleScriptsLoadsEditsAnIdxAndSavesTheGroup) {
    const std::string ini = dir.write("kivo.ini", "CONFIG_FILE=old.ssi\n");
    script("overhead.txt",
           "// overhead panel\n"
           "Var 0001, name ENGINE, Link ZELCARD_SW, Input 12 // master\n"
           "Var 0002, name GEAR, Link USB_SERVOS, Output 1, Device 5\n");
    script("pedestal.txt", "Var 0001, name ENGINE, Link USB_DCMOTOR, Output 1\n");
    MultiScriptsDialog dialog(ini, messages);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    EXPECT_EQ(dialog.windowTitle(), "Multiple Scripts");
    EXPECT_EQ(items(dialog.availableList()), Lines({"[ ]overhead.txt", "[ ]pedestal.txt"}));
    EXPECT_FALSE(dialog.button("Edit")->isEnabled());

    // "View Code" shows the selected script from its start.
    dialog.availableList()->setCurrentRow(0);
    QTest::mouseClick(dialog.button("View Code"), Qt::LeftButton);
    EXPECT_TRUE(dialog.codeBox()->toPlainText().startsWith("// overhead panel\n"));

    // A double click loads; "Load Script" loads the selected one.
    doubleClick(dialog.availableList(), 0);
    dialog.availableList()->setCurrentRow(1);
    QTest::mouseClick(dialog.button("Load Script"), Qt::LeftButton);
    EXPECT_EQ(items(dialog.availableList()), Lines({"[*]overhead.txt", "[*]pedestal.txt"}));
    EXPECT_EQ(items(dialog.loadedList()), Lines({"overhead.txt", "pedestal.txt"}));
    EXPECT_EQ(items(dialog.deviceList()),
              Lines({"overhead.txt           Master    0", "overhead.txt           Servos    5"}));

    // Edit: a text that is no IDX brings the box back; 3 is written into the copy.
    dialog.deviceList()->setCurrentRow(0);
    EXPECT_TRUE(dialog.button("Edit")->isEnabled());
    typeIdx("abc");
    QTimer::singleShot(0, [] { typeIdx("300"); });
    QTimer::singleShot(0, [] { QTimer::singleShot(0, [] { typeIdx("3"); }); });
    QTest::mouseClick(dialog.button("Edit"), Qt::LeftButton);
    EXPECT_EQ(items(dialog.deviceList()).front(), "overhead.txt           Master    3");
    EXPECT_NE(fileText(dir.path() / "KIVO_Scripts" / "Temp" / "overhead.txt")
                  .find("Input 12 , device 3 // master"),
              std::string::npos);
    screenshot(dialog, "multi_scripts_dialog.png");

    // "Save && Exit" asks first; No keeps the dialog open and writes nothing.
    answer(QMessageBox::No);
    QTest::mouseClick(dialog.button("Save && Exit"), Qt::LeftButton);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_FALSE(fs::exists(dir.path() / "kivo.lst"));
    answer(QMessageBox::Yes);
    QTest::mouseClick(dialog.button("Save && Exit"), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(dialog.isVisible());
    EXPECT_EQ(fileText(dir.path() / "kivo.lst"),
              "./KIVO_Scripts/Loaded/overhead.txt\n./KIVO_Scripts/Loaded/pedestal.txt\n");
    EXPECT_EQ(fileText(dir.path() / "KIVO_Scripts" / "Loaded" / "pedestal.txt"),
              "VAR 0001, NAME 1ENGINE, LINK USB_DCMOTOR, OUTPUT 1\n");
    EXPECT_EQ(fileText(ini), "CONFIG_FILE=" + dir.path().string() + "/kivo.lst\n");
    EXPECT_TRUE(messages.shown.empty());
}

TEST_F(LinkDialogs, MultipleScriptsShowsFileErrorsAndStaysOpen) {
    const std::string ini = dir.write("kivo.ini", "CONFIG_FILE=old.ssi\n");
    script("a.txt", "Var 0001, name A\n");
    script("b.txt", "Var 0001, name B // " + std::string(10 * 1024 * 1024, 'x') + "\n");
    MultiScriptsDialog dialog(ini, messages);
    dialog.show();
    // A 10 MB line is shown cut, with a note of what is not shown.
    dialog.availableList()->setCurrentRow(1);
    QTest::mouseClick(dialog.button("View Code"), Qt::LeftButton);
    const QString shown = dialog.codeBox()->toPlainText();
    EXPECT_LT(shown.size(), 2 * MultiScriptsDialog::kShownLineLength);
    EXPECT_TRUE(
        shown.contains(QString(" ... (%1 more characters)")
                           .arg(10 * 1024 * 1024 + 20 - MultiScriptsDialog::kShownLineLength)));
    dialog.availableList()->setCurrentRow(0);
    QTest::mouseClick(dialog.button("Load Script"), Qt::LeftButton);
    dir.write("KIVO_Scripts/Loaded", "a file where the folder should be");
    answer(QMessageBox::Yes);
    QTest::mouseClick(dialog.button("Save && Exit"), Qt::LeftButton);
    EXPECT_TRUE(dialog.isVisible());
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_NE(messages.shown[0].find("KIVO_Scripts/Loaded"), std::string::npos);
    EXPECT_EQ(fileText(ini), "CONFIG_FILE=old.ssi\n");
    answer(QMessageBox::Yes);
    QTest::mouseClick(dialog.button("Exit"), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

// With no script to list, "Available Scripts" names the folder and what to put there.
TEST_F(LinkDialogs, MultipleScriptsSaysWhereToPutScriptsWhenThereAreNone) {
    const std::string ini = dir.write("kivo.ini", "CONFIG_FILE=old.ssi\n");
    const std::string folder = dir.file("KIVO_Scripts");
    struct Case {
        std::function<void()> prepare;
        std::string hint;  // empty: no hint shown
    };
    const std::vector<Case> cases = {
        {[] {}, "No folder " + folder + ": create it and put .txt scripts there"},
        {[&] { fs::create_directories(folder); },
         "No scripts in " + folder + ": put .txt scripts there"},
        {[&] { script("overhead.txt", "Var 0001, name A\n"); }, ""},
    };
    for (const Case& c : cases) {
        c.prepare();
        MultiScriptsDialog dialog(ini, messages);
        dialog.show();
        EXPECT_EQ(dialog.availableHint()->isVisibleTo(&dialog), !c.hint.empty()) << c.hint;
        if (!c.hint.empty()) {
            EXPECT_EQ(dialog.availableHint()->text().toStdString(), c.hint);
        }
    }
    EXPECT_TRUE(messages.shown.empty());
}

class ConfigDevices : public LinkDialogs {
protected:
    ConfigDevices() : layer(&hid, nullptr, 1) {}
    devices::DeviceLinks model(const std::vector<VariableRecord>& used) {
        return devices::DeviceLinks(devices::DeviceLinks::workingList(layer, {}),
                                    devices::ScriptCards::collect(used));
    }
    static VariableRecord var(LinkKind kind, int device, int io, std::string description = {}) {
        VariableRecord v;
        v.name = "LAMP";
        v.linkKind = static_cast<int32_t>(kind);
        v.device = device;
        v.ioNumber = io;
        v.description = std::move(description);
        return v;
    }
    hid::FakeHidBackend hid;
    devices::DeviceLayer layer;
};

TEST_F(ConfigDevices, LinkingACardAndSavingWritesTheDeviceLines) {
    hid.plugCard(0, 17, "ZC Expansion");
    hid.plugCard(2, 30, "ZC Keys");
    layer.configure({});
    layer.startDevices();
    const std::string ini = dir.write("kivo.ini", "ZELP_PORT=8092\nMaster = 1,4,1,17\n");
    bool starting = false;
    ConfigDevicesDialog dialog(model({var(LinkKind::ZelcardOut, 0, 40, "#SC#overhead.txt#lamp")}),
                               {ini, "/cockpit/kivo.ssi", "Ver 8.0 B2"}, messages,
                               [&starting] { return starting; });
    dialog.show();
    EXPECT_EQ(dialog.windowTitle(), "KIVO Config Devices");
    EXPECT_EQ(items(dialog.requirementList()),
              Lines({"Master      0      1    Not Linked  overhead.txt#l"}));
    EXPECT_EQ(items(dialog.variableList()),
              Lines({"IDX(0)  ZELCARD_OUT 40 LAMP //overhead.txt#l"}));
    EXPECT_FALSE(dialog.editPanel()->isEnabled());
    EXPECT_FALSE(dialog.button("LINK")->isEnabled());

    // The keys card is of another group: no LINK; the expansion card can be linked.
    dialog.requirementList()->setCurrentRow(0);
    dialog.cardList()->setCurrentRow(1);
    EXPECT_TRUE(dialog.editPanel()->isEnabled());
    EXPECT_FALSE(dialog.modulesField()->isVisibleTo(&dialog));
    EXPECT_FALSE(dialog.button("LINK")->isEnabled());
    dialog.cardList()->setCurrentRow(0);
    EXPECT_TRUE(dialog.modulesField()->isVisibleTo(&dialog));
    ASSERT_TRUE(dialog.button("LINK")->isEnabled());
    QTest::mouseClick(dialog.button("LINK"), Qt::LeftButton);
    EXPECT_EQ(items(dialog.requirementList()).front(),
              "Master      0      1    *LINKED*  overhead.txt#l");
    EXPECT_EQ(dialog.cardList()->currentRow(), 0);
    EXPECT_FALSE(dialog.button("LINK")->isEnabled());
    EXPECT_EQ(dialog.idxField()->text(), "0");

    // The edit panel: a text that is no number changes nothing; 7 and 2 modules do.
    dialog.cardList()->setCurrentRow(1);
    dialog.idxField()->setText("x");
    QTest::mouseClick(dialog.button("OK"), Qt::LeftButton);
    EXPECT_TRUE(items(dialog.cardList())[1].ends_with("Keys ??? 1"));
    dialog.idxField()->setText("7");
    QTest::mouseClick(dialog.button("OK"), Qt::LeftButton);
    EXPECT_TRUE(items(dialog.cardList())[1].ends_with("Keys    7      1"))
        << items(dialog.cardList())[1];
    dialog.defaultsBox()->setChecked(true);
    screenshot(dialog, "config_devices_dialog.png");

    // Saving is refused while the runtime starts; then it writes and closes.
    starting = true;
    answer(QMessageBox::Yes);
    QTest::mouseClick(dialog.button("Save && Exit"), Qt::LeftButton);
    ASSERT_EQ(messages.shown.size(), 1u);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(fileText(ini), "ZELP_PORT=8092\nMaster = 1,4,1,17\n");
    starting = false;
    answer(QMessageBox::Yes);
    QTest::mouseClick(dialog.button("Save && Exit"), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    const std::string written = fileText(ini);
    EXPECT_EQ(written.rfind("ZELP_PORT=8092\n[Master = 1,4,1,17]\n[ --- KIVO Autoconfig Devices "
                            "Ver 8.0 B2 ==> ",
                            0),
              0u)
        << written;
    EXPECT_NE(written.find(" <== ----]\nMASTER=0,4,1,17\nUSBKeys=7,30\nUSBStepper=0,0\n"
                           "USBServos=0,0\nUSBRelays=0,0\nUSBDCmotor=0,0\nUSBAnalogic=0,0\n\n"),
              std::string::npos)
        << written;
}

// The dialog opens with no card chosen, also once it has the keyboard focus (a list that takes
// the focus makes its first row current without selecting it): the edit panel is empty and
// disabled and "LINK" is disabled until the user selects a card and a script IDX.
TEST_F(ConfigDevices, OpensWithNothingSelectedUntilTheUserPicksACard) {
    hid.plugCard(0, 17, "ZC Expansion");
    hid.plugCard(2, 30, "ZC Keys");
    layer.configure({false, {DeviceLine{3, 4, 1, 17, 1}}, 1});
    layer.startDevices();
    const std::string ini = dir.write("kivo.ini", "MASTER=3,4,1,17\n");
    ConfigDevicesDialog dialog(model({var(LinkKind::ZelcardOut, 0, 40, "#SC#a.txt#lamp")}),
                               {ini, "", "V"}, messages, {});
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    auto nothingChosen = [&dialog](const char* when) {
        EXPECT_FALSE(dialog.editPanel()->isEnabled()) << when;
        EXPECT_TRUE(dialog.idxField()->text().isEmpty()) << when;
        EXPECT_FALSE(dialog.button("LINK")->isEnabled()) << when;
        EXPECT_TRUE(dialog.cardList()->selectedItems().isEmpty()) << when;
    };
    nothingChosen("opened");
    dialog.cardList()->setFocus(Qt::TabFocusReason);
    dialog.requirementList()->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    nothingChosen("after the lists took the focus");
    EXPECT_FALSE(dialog.cardsHint()->isVisibleTo(&dialog));
    screenshot(dialog, "config_devices_opened.png");

    // A card clicked by the user fills and enables the panel; LINK waits for a script IDX.
    QListWidget* cards = dialog.cardList();
    QTest::mouseClick(cards->viewport(), Qt::LeftButton, {},
                      cards->visualItemRect(cards->item(0)).center());
    EXPECT_TRUE(dialog.editPanel()->isEnabled());
    EXPECT_EQ(dialog.idxField()->text(), "3");
    EXPECT_FALSE(dialog.button("LINK")->isEnabled());
    QListWidget* required = dialog.requirementList();
    QTest::mouseClick(required->viewport(), Qt::LeftButton, {},
                      required->visualItemRect(required->item(0)).center());
    EXPECT_TRUE(dialog.button("LINK")->isEnabled());
}

// With no card connected the card list says what to do instead of staying blank.
TEST_F(ConfigDevices, AnEmptyCardListSaysWhatToDo) {
    layer.configure({});
    layer.startDevices();
    ConfigDevicesDialog dialog(model({}), {dir.write("kivo.ini", ""), "", "V"}, messages, {});
    dialog.show();
    EXPECT_EQ(dialog.cardList()->count(), 0);
    ASSERT_TRUE(dialog.cardsHint()->isVisibleTo(&dialog));
    EXPECT_EQ(dialog.cardsHint()->text(),
              "No cards found: plug a card in, or check the udev rule (README, Troubleshooting)");
}

TEST_F(ConfigDevices, ClearAllAsksFirstAndCancelWritesNothing) {
    hid.plugCard(0, 17, "ZC Expansion");
    layer.configure({false, {DeviceLine{3, 4, 1, 17, 1}}, 1});
    layer.startDevices();
    const std::string ini = dir.write("kivo.ini", "MASTER=3,4,1,17\n");
    ConfigDevicesDialog dialog(model({}), {ini, "", "V"}, messages, {});
    dialog.show();
    EXPECT_TRUE(items(dialog.cardList())[0].ends_with("Master    3      1"));
    answer(QMessageBox::No);
    QTest::mouseClick(dialog.button("Clear all IDX"), Qt::LeftButton);
    EXPECT_TRUE(items(dialog.cardList())[0].ends_with("Master    3      1"));
    answer(QMessageBox::Yes);
    QTest::mouseClick(dialog.button("Clear all IDX"), Qt::LeftButton);
    EXPECT_TRUE(items(dialog.cardList())[0].ends_with("Master ??? 1"));
    answer(QMessageBox::Yes);
    QTest::mouseClick(dialog.button("Cancel && Exit"), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(fileText(ini), "MASTER=3,4,1,17\n");
}

TEST_F(ConfigDevices, TheMainWindowOpensBothDialogsAndReloadsAfterThem) {
    fs::create_directories(dir.path() / "KIVO_Scripts");
    const std::string ini = dir.write("kivo.ini", loopbackSettings(dir.write("s.ssi", "")));
    Runtime rt({ini}, KIVO_BIN_DIR);
    MainWindow window(rt);
    rt.setUserMessages(&messages);
    installLinkDialogs(window, rt, layer);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    rt.programStart();
    ASSERT_TRUE(spinUntil([&] { return rt.scriptIsStarted(); }));
    QTest::mouseClick(window.button("Empty Script"), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return rt.scriptIsStarted() && rt.emptyScriptMode(); }));

    // "Multi-Scripts": the dialog opens; closing it leaves empty-script mode and reloads.
    whenModal<MultiScriptsDialog>([](MultiScriptsDialog* d) {
        answer(QMessageBox::Yes);
        QTest::mouseClick(d->button("Exit"), Qt::LeftButton);
    });
    QTest::mouseClick(window.button("Multi-Scripts"), Qt::LeftButton);
    EXPECT_FALSE(rt.emptyScriptMode());
    ASSERT_TRUE(spinUntil([&] { return rt.scriptIsStarted(); }));

    // "Config Devices", and a double click on the device list, open the device link dialog.
    int opened = 0;
    auto closeDevices = [&opened] {
        whenModal<ConfigDevicesDialog>([&opened](ConfigDevicesDialog* d) {
            ++opened;
            answer(QMessageBox::Yes);
            QTest::mouseClick(d->button("Cancel && Exit"), Qt::LeftButton);
        });
    };
    closeDevices();
    QTest::mouseClick(window.button("Config Devices"), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return rt.scriptIsStarted(); }));
    rt.setDeviceList({"IDX = * - ZC Expansion - Device = 17"});
    closeDevices();
    doubleClick(window.deviceList(), 0);
    EXPECT_EQ(opened, 2);
    ASSERT_TRUE(spinUntil([&] { return rt.scriptIsStarted(); }));
    EXPECT_TRUE(messages.shown.empty());
    rt.exit();
}

}  // namespace
}  // namespace kivo::test

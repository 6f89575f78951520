// kivomonitor's windows under the offscreen platform, driven with QTest, against a test socket that
// plays a runtime on loopback: what the monitor sends is checked byte for byte.
//
// With KIVO_SCREENSHOT_DIR set, the main window, the expansion card window and the stepper card
// window are saved there as PNG files (the pictures of the README).
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>

#include "tests/tools/monitor/monitor_window_support.h"

namespace kivo::monitor {
namespace {

using testing::MonitorUnderTest;
using testing::paintedLamp;
using testing::RuntimePeer;
using testing::waitUntil;

// Runs the real main window over a loopback endpoint, with RuntimePeer as the other side. The
// fixture's announce fills the tree and takes the request this causes off the peer's queue; link
// then double clicks a device line, answers the request and hands back the card window. From there
// a test works the controls and reads the peer's queue, or sends reports and looks at labels and
// painted colours. Both sides share one thread, so a wait has to keep the event loop running.
// Checks with drain compare the whole queue, which also catches a datagram too many.
void screenshot(QWidget* w, const char* name) {
    const QByteArray dir = qgetenv("KIVO_SCREENSHOT_DIR");
    if (dir.isEmpty()) return;
    // save() creates no directories, so the one named has to exist.
    w->grab().save(QString::fromUtf8(dir) + "/" + name);
}

class MonitorWindowTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so the bodies can count on an
    // open endpoint, an exposed window and a bound peer.
    void SetUp() override {
        ASSERT_TRUE(ui.opened);
        ASSERT_TRUE(ui.exposed);
        ASSERT_GT(runtime.port(), 0);
    }
    // The runtime announces itself and answers the monitor's "LISTDEVICES" with `devices`.
    void announce(const std::vector<std::string>& devices, int generation = 5) {
        runtime.send("KIVO - TESTRIG - Ver 8.0 B2 #" + std::to_string(generation), ui.port());
        // next() also takes the request out of the queue, so a test starts after it. A failing
        // ASSERT in this helper leaves the helper, not the test that called it.
        ASSERT_EQ(runtime.next(), "LISTDEVICES");
        runtime.send("CDEVICES:Ver 8.0 B2", ui.port());
        for (const std::string& d : devices)
            runtime.send("DEVICES:" + d, ui.port());
        // The datagrams reach the tree only once the event loop has handled them, so the wait is
        // for the child count to match.
        ASSERT_TRUE(waitUntil([&] {
            QTreeWidgetItem* top = ui.tree()->topLevelItem(0);
            return top != nullptr && top->childCount() == static_cast<int>(devices.size());
        }));
    }
    // Double click on the device line, answer with `deviceInfo`: the card window opens.
    CardWindow* link(const QString& line, const std::string& number,
                     const std::string& deviceInfo) {
        // A step that fails gives nullptr, which the callers assert against. A timeout in next()
        // yields an empty optional, which differs from the expected text and so ends here too.
        QTreeWidgetItem* item = ui.line(line);
        if (item == nullptr) return nullptr;
        ui.doubleClick(item);
        if (runtime.next() != "LINKDEVICE " + number) return nullptr;
        runtime.send(deviceInfo, ui.port());
        waitUntil([&] { return ui.window->cardWindow() != nullptr; });
        CardWindow* card = ui.window->cardWindow();
        if (card != nullptr && !QTest::qWaitForWindowExposed(card)) return nullptr;
        return card;
    }
    template <typename W>
    W* child(QWidget* parent, const QString& name) {
        // findChild searches everything below parent by object name, so the names the windows give
        // their widgets are part of what these tests rely on.
        W* w = parent->findChild<W*>(name);
        EXPECT_NE(w, nullptr) << name.toStdString();
        return w;
    }

    // ui comes first because building it creates the application object before the peer makes its
    // socket.
    MonitorUnderTest ui;
    RuntimePeer runtime;
};

TEST_F(MonitorWindowTest, TreeConsoleAndInformationWindow) {
    EXPECT_EQ(ui.window->windowTitle(), "KIVO Monitor ver 2.3");
    EXPECT_EQ(ui.tree()->toolTip(), "(Double click for connect)");
    announce({"IDX = 3 - Relays card - Device = 17"});
    // The system picks the peer's port at each run, so the expected line is put together here.
    const QString runtimeLine =
        "KIVO - TESTRIG - Ver 8.0 B2 #5 - IP=127.0.0.1:" + QString::number(runtime.port());
    ASSERT_NE(ui.line(runtimeLine), nullptr);
    EXPECT_NE(ui.line("IDX = 3 - Relays card - Device = 17"), nullptr);

    auto* console = child<QCheckBox>(ui.window.get(), "Consola ON/OFF");
    EXPECT_EQ(console->toolTip(), "Console: every datagram received goes to the log");
    MonitorUnderTest::clickBox(console);
    runtime.send("PING4", ui.port());
    EXPECT_TRUE(waitUntil([&] {
        return ui.logText().contains("Received \"PING4\" from 127.0.0.1 on port " +
                                     QString::number(runtime.port()));
    }));
    // The log line proves that PING4 was handled, so a reply would have been sent by now; the
    // drain gives it time to arrive.
    EXPECT_TRUE(runtime.drain(200).empty()) << "no probe answer without a card window";

    // A double click on a runtime line opens the information window; on a device line it asks for
    // a link.
    ui.doubleClick(ui.line(runtimeLine));
    EXPECT_EQ(runtime.next(), "INFO");
    InfoWindow* info = ui.window->infoWindow();
    ASSERT_TRUE(waitUntil([&] { return info->isVisible(); }));
    EXPECT_EQ(info->windowTitle(), "KIVO information");
    EXPECT_EQ(child<QLabel>(info, "KIVO Server")->text(),
              "127.0.0.1:" + QString::number(runtime.port()));
    runtime.send("INFO1:Ver 8.0 B2", ui.port());
    runtime.send("INFO2:Running", ui.port());
    runtime.send("INFOA:127.0.0.1", ui.port());
    // INFOA was sent last, so once it shows, the two replies before it have been handled and need
    // no wait of their own.
    ASSERT_TRUE(waitUntil([&] { return child<QLabel>(info, "INFOA")->text() == "127.0.0.1"; }));
    EXPECT_EQ(child<QLabel>(info, "INFO1")->text(), "Ver 8.0 B2");
    EXPECT_EQ(child<QLabel>(info, "INFO2")->text(), "Running");

    for (const auto& [button, sent] :
         std::vector<std::pair<QString, std::string>>{{"Reload KIVO", "RELOAD"},
                                                      {"EMPTY Script", "EMPTY"},
                                                      {"Stop KIVO", "QUIT"},
                                                      {"Refresh INFO", "INFO"}}) {
        QTest::mouseClick(child<QPushButton>(info, button), Qt::LeftButton);
        EXPECT_EQ(runtime.next(), sent) << button.toStdString();
    }
    screenshot(ui.window.get(), "kivomonitor_main.png");
    QTest::mouseClick(child<QPushButton>(info, "Exit"), Qt::LeftButton);
    EXPECT_FALSE(info->isVisible());
    EXPECT_FALSE(ui.monitor().infoOpen());
}

TEST_F(MonitorWindowTest, ASecondMonitorOnTheSamePortIsToldSo) {
    MonitorEndpoint second;
    QString error;
    // The fixture's endpoint already holds this port, so open has to fail and name the address and
    // port in its message.
    EXPECT_FALSE(second.open(QHostAddress::LocalHost, static_cast<quint16>(ui.port()), error));
    EXPECT_TRUE(error.startsWith("Cannot listen on 127.0.0.1:" + QString::number(ui.port())))
        << error.toStdString();
}

TEST_F(MonitorWindowTest, ExpansionCardWindowSendsExactlyWhatItsControlsSay) {
    announce({"IDX = 0 - Expansion card - Device = 17"});
    // The counts give 72 inputs, 45 outputs from number 11, 4 analogue inputs, 64 digits and one
    // module, so outputs 11 to 55 can be switched.
    CardWindow* card = link("Device = 17", "17", "DEVICE_INFO:17:4:72:45:11:4:0:0:0:64:0:0:1:");
    ASSERT_NE(card, nullptr);
    // link returns the base type; the cast gives null unless type 4 opened an expansion card
    // window.
    auto* window = dynamic_cast<ExpansionCardWindow*>(card);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), "Expansion card Dev=17");
    EXPECT_FALSE(ui.window->isEnabled());
    EXPECT_EQ(child<QLabel>(window, "display")->text(), "64 (0-63)");
    ASSERT_TRUE(waitUntil([&] { return window->isVisible(); }));

    // The card's full state, then changes: inputs lime, outputs lime.
    runtime.send("ED:17:0,0;3,1;", ui.port());
    runtime.send("SD:17:12,1;5,1;", ui.port());
    runtime.send("EA:17:2,180;", ui.port());
    // The EA report went out last, so when its label shows 180 the ED and SD reports have been
    // applied and the colours can be read.
    ASSERT_TRUE(waitUntil([&] { return child<QLabel>(window, "analog2")->text() == "180"; }));
    EXPECT_EQ(paintedLamp(window->inputs(), 3), lampColour(Lamp::Lime));
    EXPECT_EQ(paintedLamp(window->inputs(), 0), lampColour(Lamp::White));
    EXPECT_EQ(paintedLamp(window->inputs(), 72), lampColour(Lamp::Grey));
    EXPECT_EQ(paintedLamp(window->outputs(), 12), lampColour(Lamp::Lime));
    // The report named output 5 as lit, but it lies below 11 and is reserved, so it stays maroon.
    EXPECT_EQ(paintedLamp(window->outputs(), 5), lampColour(Lamp::Maroon));
    EXPECT_EQ(paintedLamp(window->outputs(), 64), lampColour(Lamp::Grey));

    // Clicks: a white output is switched on, a lime one off, a maroon one not at all.
    auto click = [&](int n) {
        QTest::mouseClick(window->outputs(), Qt::LeftButton, {},
                          window->outputs()->cellRect(n).center());
    };
    click(11);
    click(12);
    click(5);
    click(64);
    // Four clicks make two datagrams: 5 is maroon and 64 is past the single module.
    EXPECT_EQ(runtime.drain(300), (std::deque<std::string>{"SD:17:11,1;", "SD:17:12,0;"}));

    // ALL ON: every usable output, then every digit with code 8.
    std::string outputsOn = "SD:17:";
    for (int n = 11; n <= 55; ++n)
        outputsOn += std::to_string(n) + ",1;";
    std::string digits8 = "DDP:17:";
    for (int d = 0; d < 64; ++d)
        digits8 += std::to_string(d) + ",8;";
    QTest::mouseClick(child<QPushButton>(window, "ALL ON"), Qt::LeftButton);
    EXPECT_EQ(runtime.drain(300), (std::deque<std::string>{outputsOn, digits8}));

    // Display sends with their entry checks.
    auto type = [&](const char* field, const QString& text) {
        QLineEdit* e = child<QLineEdit>(window, field);
        // keyClicks adds to the text already there, so the old entry has to go first.
        e->clear();
        QTest::keyClicks(e, text);
    };
    // Position 64 is one past the last of 64 digits, so it is reset and nothing is sent. The 9
    // stays in its field and goes out with position 63.
    type("Position", "64");
    type("Value 0-15", "9");
    QTest::mouseClick(child<QPushButton>(window, "digitSend"), Qt::LeftButton);
    EXPECT_EQ(child<QLineEdit>(window, "Position")->text(), "0");
    type("Position", "63");
    QTest::mouseClick(child<QPushButton>(window, "digitSend"), Qt::LeftButton);
    // 12345 takes five digits: 60 + 5 = 65 passes the end, while 59 + 5 = 64 just fits.
    type("Initial Pos.", "60");
    type("Number", "12345");
    QTest::mouseClick(child<QPushButton>(window, "numberSend"), Qt::LeftButton);
    EXPECT_EQ(child<QLineEdit>(window, "Initial Pos.")->text(), "0");
    type("Initial Pos.", "59");
    QTest::mouseClick(child<QPushButton>(window, "numberSend"), Qt::LeftButton);
    EXPECT_EQ(runtime.drain(300), (std::deque<std::string>{"DDP:17:63,9;", "DDN:17:59,12345;"}));

    // Probes of the linked runtime are answered while the window is open.
    runtime.send("PING17", ui.port());
    EXPECT_EQ(runtime.next(), "PONG17:");

    runtime.send("ED:17:9,1;18,1;", ui.port());
    waitUntil([&] { return paintedLamp(window->inputs(), 18) == lampColour(Lamp::Lime); });
    screenshot(window, "kivomonitor_card.png");

    QTest::mouseClick(child<QPushButton>(window, "EXIT"), Qt::LeftButton);
    EXPECT_EQ(runtime.next(), "STOPDEVICE 17:");
    EXPECT_TRUE(ui.window->isEnabled());
    EXPECT_FALSE(ui.monitor().linked());
    // The same probe was answered while the card was open; after STOPDEVICE it gets silence.
    runtime.send("PING17", ui.port());
    EXPECT_TRUE(runtime.drain(300).empty());
}

TEST_F(MonitorWindowTest, AuxiliaryCardWindowsOfStepperAndRelaysCards) {
    announce({"IDX = 0 - Stepper card - Device = 21", "IDX = 1 - Relays card - Device = 22"});
    CardWindow* stepper = link("Device = 21", "21", "DEVICE_INFO:21:90:0:0:0:3:0:0:3:0:0:0:1:");
    ASSERT_NE(stepper, nullptr);
    EXPECT_EQ(stepper->windowTitle(), "Stepper card Dev=21");
    EXPECT_FALSE(child<QSlider>(stepper, "S-1")->isEnabled()) << "only the stepper part";
    EXPECT_TRUE(child<QPushButton>(stepper, "Initialize 2")->isEnabled());
    screenshot(stepper, "kivomonitor_stepper.png");
    // The captions stay on top of the motor rows however tall the window is made: the spare
    // height goes below the rows, never between the captions and the first motor.
    QLabel* caption = nullptr;
    for (QLabel* l : stepper->findChildren<QLabel*>()) {
        if (l->text() == "Motor") caption = l;
    }
    ASSERT_NE(caption, nullptr);
    QLineEdit* target1 = child<QLineEdit>(stepper, "Target 1");
    for (int taller : {0, 300}) {
        stepper->resize(stepper->width(), stepper->sizeHint().height() + taller);
        // Lets the layout settle; without it geometry() could still give the positions from before
        // the resize.
        QApplication::processEvents();
        const int captionText = caption->fontMetrics().height();
        // The formula takes the text as centred in its label, ending at top + (height + text
        // height) / 2. With top 10, height 30 and text 16 that is 33; a field at 40 leaves a band
        // of 7, within the limit of 12.
        const int band = target1->geometry().top() -
                         (caption->geometry().top() + (caption->height() + captionText) / 2);
        EXPECT_LE(band, 12) << "empty band of " << band << " px above the first motor, window "
                            << taller << " px taller";
    }

    // Sends the fields as the window opens with them: H, 6, 4 and 0, with H written as 1.
    QTest::mouseClick(child<QPushButton>(stepper, "Initialize 2"), Qt::LeftButton);
    QLineEdit* max3 = child<QLineEdit>(stepper, "Max 3");
    // 999 is out of range, so the first click on Initialize 3 only puts the field back to 4. The
    // drain below therefore holds one datagram for motor 3, from the second click, with F written
    // as 0.
    max3->setText("999");
    QTest::mouseClick(child<QPushButton>(stepper, "Initialize 3"), Qt::LeftButton);
    EXPECT_EQ(max3->text(), "4");
    child<QLineEdit>(stepper, "H/F 3")->setText("F");
    QTest::mouseClick(child<QPushButton>(stepper, "Initialize 3"), Qt::LeftButton);
    child<QLineEdit>(stepper, "Target 1")->setText("-100");
    QTest::mouseClick(child<QPushButton>(stepper, "Send 1"), Qt::LeftButton);
    EXPECT_EQ(runtime.drain(300), (std::deque<std::string>{"CST:21:2,1,6,4,0;", "CST:21:3,0,6,4,0;",
                                                           "SST:21:1,-100;"}));
    runtime.send("EA:21:1,10;2,20;3,30;", ui.port());
    ASSERT_TRUE(waitUntil([&] { return child<QLabel>(stepper, "analog3")->text() == "30"; }));
    // Closing the window without its EXIT button has to release the card just the same.
    stepper->close();
    EXPECT_EQ(runtime.next(), "STOPDEVICE 21:");
    // The old window must be gone before the next link, which waits for cardWindow() to be
    // non-null: a leftover window would satisfy that at once.
    ASSERT_TRUE(waitUntil([&] { return ui.window->cardWindow() == nullptr; }));

    CardWindow* relays = link("Device = 22", "22", "DEVICE_INFO:22:93:0:0:0:5:0:0:0:0:0:7:1:");
    ASSERT_NE(relays, nullptr);
    QTest::mouseClick(child<QPushButton>(relays, "REL-2"), Qt::LeftButton);
    EXPECT_EQ(runtime.next(), "SR:22:2,1;");
    // The lamp follows the runtime's report, and the next click asks for the opposite of what is
    // shown, so it sends 0 now that relay 2 is on.
    runtime.send("SR:22:1,0;2,1;3,0;4,0;5,0;6,0;7,0;", ui.port());
    ASSERT_TRUE(
        waitUntil([&] { return child<QLabel>(relays, "relay2")->property("on").toBool(); }));
    QTest::mouseClick(child<QPushButton>(relays, "REL-2"), Qt::LeftButton);
    EXPECT_EQ(runtime.next(), "SR:22:2,0;");
    relays->close();
    EXPECT_EQ(runtime.next(), "STOPDEVICE 22:");
}

TEST_F(MonitorWindowTest, ServoSlidersDriveTheChosenBank) {
    announce({"IDX = 0 - Servos card - Device = 3"});
    CardWindow* servos = link("Device = 3", "3", "DEVICE_INFO:3:92:0:0:0:7:16:0:0:0:0:0:1:");
    ASSERT_NE(servos, nullptr);
    QSlider* s1 = child<QSlider>(servos, "S-1");
    EXPECT_EQ(s1->value(), 512);
    s1->setFocus();
    // One key press moves the slider a single step, from 512 to 513, which gives an exact value to
    // check.
    QTest::keyClick(s1, Qt::Key_Right);
    EXPECT_EQ(runtime.next(), "SSR:3:1,513;");
    MonitorUnderTest::clickBox(child<QRadioButton>(servos, "9 to 16"));
    // Slider 1 now stands for channel 9, still at 0. Setting it for display must not count as a
    // move, or switching banks would drive the servos.
    EXPECT_EQ(s1->value(), 0);
    EXPECT_TRUE(runtime.drain(200).empty()) << "showing a bank moves nothing";
    QTest::keyClick(s1, Qt::Key_Right);
    EXPECT_EQ(runtime.next(), "SSR:3:9,1;");
    MonitorUnderTest::clickBox(child<QRadioButton>(servos, "1 to 8"));
    // Channel 1 was left at 513, and its value comes back with its bank.
    EXPECT_EQ(s1->value(), 513);
    QTest::mouseClick(child<QPushButton>(servos, "Reset S-1"), Qt::LeftButton);
    EXPECT_EQ(runtime.next(), "SSR:3:1,0;");
    servos->close();
    EXPECT_EQ(runtime.next(), "STOPDEVICE 3:");
}

TEST_F(MonitorWindowTest, ARuntimeThatRestartsWithANewGenerationClosesItsCardWindow) {
    announce({"IDX = 0 - Keys card - Device = 4"});
    CardWindow* keys = link("Device = 4", "4", "DEVICE_INFO:4:91:0:0:0:0:0:0:0:0:88:0:1:");
    ASSERT_NE(keys, nullptr);
    // One report carries two keys and makes two rows in the order given, so 66 is the second.
    runtime.send("SK:4:65;66;", ui.port());
    auto* list = child<QListWidget>(keys, "keys");
    ASSERT_TRUE(waitUntil([&] { return list->count() == 2; }));
    EXPECT_EQ(list->item(1)->text(), " Key [66]");

    // announce used generation 5, so 6 from the same port replaces the runtime: the card is
    // released first, then the new list is asked for.
    runtime.send("KIVO - TESTRIG - Ver 8.0 B2 #6", ui.port());
    EXPECT_EQ(runtime.next(), "STOPDEVICE 4:");
    EXPECT_EQ(runtime.next(), "LISTDEVICES");
    EXPECT_TRUE(waitUntil([&] { return ui.window->cardWindow() == nullptr; }));
    EXPECT_TRUE(ui.window->isEnabled());
    ASSERT_TRUE(ui.waitForLine("#6"));
    // The new line takes the place of the old one rather than joining it.
    EXPECT_EQ(ui.runtimeLines(), 1);
}

}  // namespace
}  // namespace kivo::monitor

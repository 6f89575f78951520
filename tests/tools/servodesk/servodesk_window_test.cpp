// servodesk's window under the offscreen platform with simulated 16-servo cards: the reports its
// controls send, the replies it shows, two cards, unplugging, and limits that survive a restart
// of the program because the card stored them.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <deque>
#include <functional>

#include "devices/cards/card_kinds.h"
#include "tests/tools/widget_test_support.h"
#include "tools/servodesk/servodesk_window.h"
#include "tools/servodesk/simulated_servo_card.h"

// The font configuration library keeps a cache for the process's life, which LeakSanitizer
// reports at exit; it is not this program's memory.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig\n";
}

namespace kivo::servodesk {
namespace {

using Bytes = std::vector<std::uint8_t>;

using widget_test::waitUntil;

class ServodeskWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { widget_test::offscreenApplication(); }

    void TearDown() override {
        window.reset();
        QCoreApplication::processEvents();  // replies still posted find the back end gone
    }

    // Starts (or restarts) the program: a new window over the same back end and cards.
    ServodeskWindow& open() {
        window.reset();
        window = std::make_unique<ServodeskWindow>(backend);
        window->setQuestion([this](const QString& q) {
            questions << q;
            return answer;
        });
        window->setMessage([this](const QString& m) { messages << m; });
        window->show();
        waitUntil([&] { return window->desk().cards().size() == plugged.size(); });
        settle();
        return *window;
    }
    hid::HidHandle plug(std::uint16_t number) {
        cards.emplace_back();
        const hid::HidHandle h = backend.plug(cards.back(), number);
        plugged.push_back(h);
        return h;
    }
    // Lets the simulated replies arrive.
    void settle() {
        QTest::qWait(20);
        QCoreApplication::processEvents();
    }
    template <typename T>
    T* child(const QString& name) {
        return window->findChild<T*>(name);
    }
    QString field(const char* what, int servo) {
        return child<QLineEdit>(what + QString::number(servo))->text();
    }
    std::vector<int> commands(hid::HidHandle h) {
        std::vector<int> out;
        for (const auto& r : backend.fake().takeWritten(h))
            out.push_back(r.at(1));
        return out;
    }
    bool reversed(int servo) {
        return child<QPushButton>("reverse" + QString::number(servo))
            ->property("reversed")
            .toBool();
    }

    SimulatedServoBackend backend{[](std::function<void()> job) {
        QTimer::singleShot(0, QCoreApplication::instance(), std::move(job));
    }};
    std::deque<SimulatedServoCard> cards;
    std::vector<hid::HidHandle> plugged;
    std::unique_ptr<ServodeskWindow> window;
    QStringList questions, messages;
    bool answer = true;
};

TEST_F(ServodeskWindowTest, ASliderSendsThePositionsAndAReplyShowsTheLimit) {
    const hid::HidHandle card = plug(17);
    open();
    EXPECT_EQ(window->windowTitle(), "Servodesk ver 1.0 B2");
    EXPECT_EQ(child<QComboBox>("device")->currentText(), "17");
    EXPECT_EQ(commands(card), (std::vector{4, 3}));
    // The card's replies have arrived; it keeps a limit as value div 2, so its maximum 1023 reads
    // back as 1022.
    EXPECT_EQ(field("max", 1), "1022");

    // Servo 3 at 700: command 0, byte 2 bit 2 set, byte 6 = 94.
    QSlider* slider = child<QSlider>("slider3");
    EXPECT_EQ(slider->maximum(), 1023);
    EXPECT_EQ(slider->tickInterval(), 32);
    slider->setValue(700);
    const auto written = backend.fake().takeWritten(card);
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].size(), kReportSize);
    EXPECT_EQ(written[0][1], 0);
    EXPECT_TRUE(written[0][2] & 0x04);
    EXPECT_EQ(written[0][6], 94);
    EXPECT_EQ(field("value", 3), "700");

    // A reply 3 with d1 = 0x01 and d2 = 0x10: servo 1's maximum is 544.
    backend.fake().feed(card, {3, 0x01, 0x10, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(field("max", 1), "544");

    // "READ LIMITS" asks first; "no" sends nothing, "yes" command 3.
    answer = false;
    child<QPushButton>("READ LIMITS")->click();
    EXPECT_EQ(questions, QStringList{"Are you sure ?"});
    EXPECT_TRUE(commands(card).empty());
    answer = true;
    child<QPushButton>("READ LIMITS")->click();
    EXPECT_EQ(commands(card), std::vector{3});
    settle();
    EXPECT_EQ(field("max", 1), "1022");

    // The screenshot of the README, when asked for.
    if (const QByteArray shots = qgetenv("KIVO_SCREENSHOT_DIR"); !shots.isEmpty()) {
        for (int s = 1; s <= kServos; ++s)
            child<QSlider>("slider" + QString::number(s))->setValue(64 * s - 1);
        child<QPushButton>("reverse4")->click();
        backend.fake().feed(card, {1, 0, 10, 20, 30, 40, 50, 60, 70, 80, 0x08, 0});
        QApplication::processEvents();
        window->grab().save(QString(shots) + "/servodesk.png");
    }
}

TEST_F(ServodeskWindowTest, TwoCardsAreListedTheSecondCanBeChosenAndUnpluggingClearsTheFields) {
    const hid::HidHandle first = plug(1);
    const hid::HidHandle second = plug(2);
    // The second card has limits of its own.
    ServoValues min{};
    min.fill(200);
    cards[1].receive(valuesReport(Command::Minimums, min));
    open();
    QComboBox* device = child<QComboBox>("device");
    ASSERT_EQ(device->count(), 2);
    EXPECT_EQ(device->currentText(), "1");
    EXPECT_EQ(field("min", 1), "0");
    EXPECT_EQ(commands(first), (std::vector{4, 3}));

    // The user picks the second: its limits are read.
    device->setFocus();
    QTest::keyClick(device, Qt::Key_Down);
    EXPECT_EQ(device->currentText(), "2");
    EXPECT_EQ(commands(second), (std::vector{4, 3}));
    ASSERT_TRUE(waitUntil([&] { return field("min", 16) == "200"; }));

    child<QSlider>("slider1")->setValue(300);
    EXPECT_EQ(field("value", 1), "300");
    backend.unplug(second);
    EXPECT_EQ(device->count(), 1);
    EXPECT_EQ(device->currentIndex(), -1);
    EXPECT_EQ(field("min", 16), "");
    EXPECT_EQ(field("value", 1), "");
    EXPECT_EQ(child<QSlider>("slider1")->value(), 0);
    // Nothing is selected: the controls send nothing.
    child<QPushButton>("UPDATE LIMITS")->click();
    child<QPushButton>("setMin1")->click();
    EXPECT_TRUE(commands(first).empty());
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(ServodeskWindowTest, LimitsAndReverseFlagsStoredByUpdateLimitsSurviveARestart) {
    const hid::HidHandle card = plug(5);
    open();
    child<QSlider>("slider2")->setValue(120);
    child<QPushButton>("setMin2")->click();
    child<QSlider>("slider2")->setValue(880);
    child<QPushButton>("setMax2")->click();
    child<QPushButton>("reverse5")->click();
    EXPECT_TRUE(reversed(5));
    EXPECT_EQ(field("min", 2), "120");
    EXPECT_EQ(field("max", 2), "880");
    child<QPushButton>("UPDATE LIMITS")->click();
    EXPECT_EQ(messages, QStringList{"Limits updated"});

    // Restart the program with the card powered off and on.
    window.reset();
    backend.unplug(card);
    plugged.clear();
    plugged.push_back(backend.plug(cards[0], 5));
    open();
    ASSERT_TRUE(waitUntil([&] { return field("max", 2) == "880"; }));
    EXPECT_EQ(field("min", 2), "120");
    EXPECT_TRUE(reversed(5));
    EXPECT_FALSE(reversed(4));

    // "<<=== COPY TO ALL LIMITS" without "UPDATE LIMITS": lost at the next power cycle.
    child<QPushButton>("copyToAll")->click();
    EXPECT_EQ(field("min", 16), "0");
    EXPECT_EQ(field("max", 16), "1022");
    child<QPushButton>("reverse5")->click();
    window.reset();
    backend.unplug(plugged[0]);
    plugged.clear();
    plugged.push_back(backend.plug(cards[0], 5));
    open();
    ASSERT_TRUE(waitUntil([&] { return field("max", 2) == "880"; }));
    EXPECT_TRUE(reversed(5));
}

TEST_F(ServodeskWindowTest, GarbageReportsAreLoggedOnceAndAFailedWriteIsReportedOnce) {
    const hid::HidHandle card = plug(3);
    open();
    backend.fake().feed(card, {9, 9});
    backend.fake().feed(card, Bytes(100, 1));
    backend.fake().feed(card, {3});
    const auto bad = window->logLines().filter("bad reports");
    EXPECT_EQ(bad.size(), 1);
    EXPECT_TRUE(child<QLabel>("messageLine")->text().contains("Card 3"));

    backend.fake().setWriteError(card, true);
    child<QSlider>("slider1")->setValue(10);
    child<QSlider>("slider1")->setValue(20);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].contains("stays in the list")) << messages[0].toStdString();
    EXPECT_EQ(child<QComboBox>("device")->count(), 1);
}

}  // namespace
}  // namespace kivo::servodesk

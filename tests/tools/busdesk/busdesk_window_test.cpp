// busdesk's window under the offscreen platform: its datagrams, byte-exact, caught by a test
// socket playing the controller, and the renumbering seen through kivo_bussim.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <filesystem>
#include <functional>

#include "tests/devices/canbus/canbus_process.h"
#include "tests/devices/canbus/canbus_test_support.h"
#include "tools/busdesk/busdesk_window.h"

namespace kivo::busdesk {
namespace {

using canbus_test::bytes;
using canbus_test::freeUdpPort;
using canbus_test::hex;
using Bytes = std::vector<std::uint8_t>;

// Runs this thread's Qt events until done() holds or ms have passed. The window and the test
// socket live in this thread, so a plain sleep would deliver nothing to them. done() is tested
// before the deadline, so a condition that already holds succeeds even with ms = 0.
bool waitUntil(const std::function<bool()>& done, int ms = 5000) {
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

class BusdeskWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static int argc = 1;
        static char name[] = "busdesk_window_tests";
        static char* argv[] = {name, nullptr};
        // QApplication keeps references to argc and argv, hence the statics. It is created once
        // for the process, as Qt allows only one instance.
        if (QApplication::instance() == nullptr) new QApplication(argc, argv);
    }

    void SetUp() override {
        // Port 0 lets the system pick a port. The bind comes first because the window is given
        // localPort() as an argument.
        ASSERT_TRUE(controller.bind(QHostAddress::LocalHost, 0));
        serverPort = freeUdpPort();
        window = std::make_unique<BusdeskWindow>(
            QStringList{"127.0.0.1", QString::number(controller.localPort()),
                        QString::number(serverPort), "100"});
        window->setMessageSink([this](const QString& m) { messages.push_back(m); });
        window->show();
    }

    // Looks up by object name, which must match exactly; an unknown name gives nullptr.
    QPushButton* button(const char* text) { return window->findChild<QPushButton*>(text); }
    QTableWidget* list() { return window->findChild<QTableWidget*>("cards"); }
    std::vector<int> addresses() {
        std::vector<int> out;
        for (int r = 0; r < list()->rowCount(); ++r)
            out.push_back(list()->item(r, 0)->text().toInt());
        return out;
    }
    // The datagrams the controller receives within ms.
    std::vector<Bytes> received(std::size_t count, int ms = 3000) {
        std::vector<Bytes> out;
        // The result is ignored on purpose: on a timeout the caller gets what did arrive and its
        // comparison shows the difference. Expecting an empty result therefore means waiting out
        // the whole ms. The inner loop drains the socket, so more than count datagrams can come
        // back.
        waitUntil(
            [&] {
                while (controller.hasPendingDatagrams()) {
                    QByteArray b(static_cast<int>(controller.pendingDatagramSize()), '\0');
                    controller.readDatagram(b.data(), b.size());
                    out.emplace_back(b.begin(), b.end());
                }
                return out.size() >= count;
            },
            ms);
        return out;
    }
    // Plays a card reporting itself. Press ON first: a datagram sent to a port nobody has open is
    // lost.
    void announce(std::uint16_t address, std::uint8_t kind, std::uint8_t net,
                  std::uint16_t signature) {
        const devices::BusDatagram d = devices::encodeBusAnnounce(address, kind, net, signature);
        controller.writeDatagram(reinterpret_cast<const char*>(d.data()), 36,
                                 QHostAddress::LocalHost, serverPort);
    }

    QUdpSocket controller;
    quint16 serverPort = 0;
    std::unique_ptr<BusdeskWindow> window;
    std::vector<QString> messages;
};

// 20*17 stands for seventeen bytes of 20, so the frame has 4 + 17 + 15 = 36 bytes, as many as
// announce() sends. 64 is net 100.
const char* kRefresh100 = "00 24 00 80 20*17 08 20 20 80 00 00 00 02 00 64 00 00 20 20 20";

TEST_F(BusdeskWindowTest, ArgumentsFillTheFieldsAndNothingIsSentWhileNotListening) {
    EXPECT_EQ(window->windowTitle(), "Busdesk ver 1.0");
    EXPECT_EQ(window->findChild<QLineEdit*>("IP")->text(), "127.0.0.1");
    EXPECT_EQ(window->findChild<QLineEdit*>("Port")->text().toUInt(), controller.localPort());
    EXPECT_EQ(window->findChild<QLineEdit*>("ServerPort")->text().toUInt(), serverPort);
    EXPECT_EQ(window->findChild<QLineEdit*>("Net")->text(), "100");
    EXPECT_FALSE(window->findChild<QLabel*>("indicator")->property("listening").toBool());
    button("Refresh")->click();
    button("Update ALL")->click();
    button("Update<>Net")->click();
    EXPECT_TRUE(received(1, 300).empty());
    // With two arguments instead of four, the IP field shows its default, not "a".
    EXPECT_EQ(BusdeskWindow({"a", "b"}).findChild<QLineEdit*>("IP")->text(), "10.0.0.99");
}

TEST_F(BusdeskWindowTest, RefreshAndUpdateAllAreByteExactAndTheListIsRefreshedASecondLater) {
    button("ON")->click();
    ASSERT_TRUE(window->findChild<QLabel*>("indicator")->property("listening").toBool());
    button("Refresh")->click();
    EXPECT_EQ(received(1), std::vector<Bytes>{hex(kRefresh100)});
    // The addresses are out of order and one card is on another net, so numbering by row can be
    // told from numbering by address.
    announce(7, 9, 100, 0x0101);
    announce(3, 5, 7, 0x0202);
    announce(9, 2, 100, 0x0303);
    ASSERT_TRUE(waitUntil([&] { return list()->rowCount() == 3; }));
    EXPECT_EQ(addresses(), (std::vector{7, 3, 9}));
    EXPECT_EQ(list()->item(1, 2)->text(), "7");
    // The signature is shown in decimal: 0x0202 = 2 * 256 + 2 = 514.
    EXPECT_EQ(list()->item(1, 3)->text(), "514");

    button("Update ALL")->click();
    EXPECT_EQ(list()->rowCount(), 0);
    // New numbers follow the rows: 7 becomes 1, 3 becomes 2, 9 becomes 3, all on net 100 (64). The
    // fourth datagram is the delayed refresh, well within the 3000 ms wait.
    EXPECT_EQ(
        received(4),
        (std::vector<Bytes>{hex("00 24 00 80 20*17 08 20 20 83 00 07 09 01 64 01 01 01 20 20 20"),
                            hex("00 24 00 80 20*17 08 20 20 83 00 03 05 01 64 02 02 02 20 20 20"),
                            hex("00 24 00 80 20*17 08 20 20 83 00 09 02 01 64 03 03 03 20 20 20"),
                            hex(kRefresh100)}));
}

TEST_F(BusdeskWindowTest, UpdateNetMovesOtherNetsAndRefusesAFullNet) {
    button("ON")->click();
    announce(1, 9, 100, 1);
    announce(2, 9, 100, 2);
    announce(1, 9, 5, 0x0A0B);
    ASSERT_TRUE(waitUntil([&] { return list()->rowCount() == 3; }));
    button("Update<>Net")->click();
    // Only the card of net 5 is sent an update. Numbers 1 and 2 are taken on net 100, so it gets
    // 3; its signature 0x0A0B travels low byte first, as 0B 0A.
    EXPECT_EQ(
        received(2),
        (std::vector<Bytes>{hex("00 24 00 80 20*17 08 20 20 83 00 01 09 01 64 03 0B 0A 20 20 20"),
                            hex(kRefresh100)}));

    // The list must be empty before the next announcements, or the count of 65 (64 cards on net
    // 100 plus one on net 5) would not hold.
    ASSERT_TRUE(waitUntil([&] { return list()->rowCount() == 0; }));
    for (std::uint16_t a = 1; a <= 64; ++a)
        announce(a, 9, 100, a);
    announce(1, 9, 5, 0x0A0B);
    ASSERT_TRUE(waitUntil([&] { return list()->rowCount() == 65; }));
    button("Update<>Net")->click();
    // 1500 ms outlasts the one-second delay of the refresh, so this rules out a late refresh as
    // well as a move.
    EXPECT_TRUE(received(1, 1500).empty());
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].contains("no card was moved"));

    // Set parameters' UPDATE for one row.
    window->updateRow(64, "12", "100");
    // Row 64 counts from 0, so it is the 65th, the card of net 5; the new number 12 is sent as 0C.
    // at(0) throws if nothing arrived, which fails the test.
    EXPECT_EQ(received(1).at(0),
              hex("00 24 00 80 20*17 08 20 20 83 00 01 09 01 64 0C 0B 0A 20 20 20"));
}

TEST_F(BusdeskWindowTest, UpdateAllRenumbersTheCardsOfKivoBussim) {
    if (!std::filesystem::exists(canbus_test::binDir() + "/kivo_bussim")) {
        GTEST_SKIP() << "kivo_bussim is not built";
    }
    const quint16 simPort = freeUdpPort();
    canbus_test::Program sim(
        "kivo_bussim", {"--port", QString::number(simPort), "--to", QString::number(serverPort),
                        "--card", "7,9,100", "--card", "3,9,100", "--card", "9,5,100"});
    // Without this wait the Refresh could be sent before the simulator has its port open, and be
    // lost.
    ASSERT_TRUE(sim.waitFor("ready")) << sim.output();
    // From here the window talks to the simulator instead of the test's own socket.
    window->findChild<QLineEdit*>("Port")->setText(QString::number(simPort));
    button("ON")->click();
    button("Refresh")->click();
    ASSERT_TRUE(waitUntil([&] { return list()->rowCount() == 3; })) << sim.output();
    EXPECT_EQ(addresses(), (std::vector{7, 3, 9}));
    button("Update ALL")->click();
    // The new numbers must come back from the simulator itself. An empty or partly filled list
    // compares unequal and the wait goes on; sorting leaves the order of the answers open.
    ASSERT_TRUE(waitUntil([&] {
        auto a = addresses();
        std::sort(a.begin(), a.end());
        return a == std::vector{1, 2, 3};
    })) << sim.output();
    button("OFF")->click();
    EXPECT_FALSE(window->listening());
}

}  // namespace
}  // namespace kivo::busdesk

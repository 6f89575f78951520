// Helpers of kivomonitor's window tests: the application object, waits with the event loop
// running, the real windows over an endpoint on a free loopback port, double clicks on tree
// lines, and a peer socket that plays a runtime.
#pragma once

#include <QApplication>
#include <QDeadlineTimer>
#include <QNetworkDatagram>
#include <QTest>
#include <QUdpSocket>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "tools/monitor/monitor_window.h"

namespace kivo::monitor::testing {

inline void guiApp() {
    static int argc = 1;
    static char name[] = "monitor_window_tests";
    static char* argv[] = {name, nullptr};
    if (QApplication::instance() == nullptr) new QApplication(argc, argv);
}

inline bool waitUntil(const std::function<bool()>& done, int ms = 5000) {
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired()) return done();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QTest::qWait(5);
    }
    return true;
}

// The monitor's endpoint on 127.0.0.1 and a free port, with its main window shown.
struct MonitorUnderTest {
    MonitorUnderTest() {
        QString error;
        opened = endpoint.open(QHostAddress::LocalHost, 0, error);
        window = std::make_unique<MonitorWindow>(endpoint);
        window->show();
        exposed = QTest::qWaitForWindowExposed(window.get());
    }
    int port() const { return endpoint.localPort(); }
    Monitor& monitor() { return endpoint.monitor(); }
    QTreeWidget* tree() { return window->tree(); }

    // The first tree line (runtime line or device line) whose text contains `text`.
    QTreeWidgetItem* line(const QString& text) {
        for (QTreeWidgetItemIterator it(tree()); *it; ++it) {
            if ((*it)->text(0).contains(text)) return *it;
        }
        return nullptr;
    }
    bool waitForLine(const QString& text, int ms = 5000) {
        return waitUntil([&] { return line(text) != nullptr; }, ms);
    }
    int runtimeLines() { return tree()->topLevelItemCount(); }
    void doubleClick(QTreeWidgetItem* item) {
        tree()->scrollToItem(item);
        const QPoint at = tree()->visualItemRect(item).center();
        // The view takes a double click on the line it was pressed on: press it first.
        QTest::mouseClick(tree()->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(tree()->viewport(), Qt::LeftButton, {}, at);
    }
    // Clicks a check box or radio button on its box (the far end of its row does not toggle it).
    static void clickBox(QAbstractButton* box) {
        QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(6, box->height() / 2));
    }
    QString logText() { return window->findChild<QPlainTextEdit*>("log")->toPlainText(); }

    // The application object exists before the endpoint starts its timer.
    bool app = (guiApp(), true);
    MonitorEndpoint endpoint;
    std::unique_ptr<MonitorWindow> window;
    bool opened = false;
    bool exposed = false;
};

// A runtime stand-in: its own UDP socket on 127.0.0.1.
class RuntimePeer {
public:
    RuntimePeer() { socket_.bind(QHostAddress::LocalHost, 0); }
    int port() const { return socket_.localPort(); }
    void send(const std::string& text, int port) {
        socket_.writeDatagram(text.data(), static_cast<qint64>(text.size()),
                              QHostAddress::LocalHost, static_cast<quint16>(port));
    }
    // The next datagram within ms.
    std::optional<std::string> next(int ms = 3000) {
        waitUntil(
            [&] {
                read();
                return !pending_.empty();
            },
            ms);
        if (pending_.empty()) return std::nullopt;
        std::string t = pending_.front();
        pending_.pop_front();
        return t;
    }
    // Everything that arrives within ms.
    std::deque<std::string> drain(int ms) {
        QTest::qWait(ms);
        read();
        return std::exchange(pending_, {});
    }

private:
    void read() {
        while (socket_.hasPendingDatagrams())
            pending_.push_back(socket_.receiveDatagram().data().toStdString());
    }
    QUdpSocket socket_;
    std::deque<std::string> pending_;
};

// The colour painted at indicator n of a grid (a corner of its cell, away from the number).
inline QColor paintedLamp(IndicatorGrid* grid, int n) {
    const QImage image = grid->grab().toImage();
    return image.pixelColor(grid->cellRect(n).topLeft() + QPoint(2, 2));
}

}  // namespace kivo::monitor::testing

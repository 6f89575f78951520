// kivomonitor's windows over its endpoint: the main window "KIVO Monitor ver 2.3" (the tree of
// runtimes and their devices, the log box, "Consola ON/OFF"), the information window "KIVO
// information", and the card window of the linked card. The main window is the Monitor's view: it
// shows what the Monitor reports and forwards double clicks and buttons to it. While a card is
// linked the main window is disabled.
//
// Owned by the program's main() (or a test); main thread only.
#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTimer>
#include <QTreeWidget>
#include <QWidget>
#include <array>
#include <map>

#include "tools/monitor/card_windows.h"
#include "tools/monitor/monitor_endpoint.h"

namespace kivo::monitor {

class InfoWindow : public QWidget {
public:
    explicit InfoWindow(Monitor& monitor);
    // Shows the Monitor's texts again: reply 0 to 11, or -1 for the server field.
    void showText(int reply);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    Monitor& monitor_;
    QLabel* server_;
    std::array<QLabel*, datagram::kInfoReplyCount> replies_{};
};

class MonitorWindow : public QWidget, public MonitorView {
public:
    explicit MonitorWindow(MonitorEndpoint& endpoint);
    ~MonitorWindow() override;

    // A line of the log box (the endpoint's bind failure, for example).
    void log(const QString& line);

    QTreeWidget* tree() { return tree_; }
    InfoWindow* infoWindow() { return info_; }
    CardWindow* cardWindow() { return card_; }

    // MonitorView
    void logLine(const std::string& line) override;
    void runtimeAdded(const RuntimeRecord& runtime) override;
    void runtimeRemoved(int id) override;
    void devicesCleared(int id) override;
    void deviceAdded(int id, const std::string& line) override;
    void infoOpened() override;
    void infoChanged(int reply) override;
    void infoClosed() override;
    void cardLinked() override;
    void cardChanged() override;
    void cardUnlinked() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void doubleClicked(QTreeWidgetItem* item);

    MonitorEndpoint& endpoint_;
    Monitor& monitor_;
    QTreeWidget* tree_;
    QPlainTextEdit* log_;
    QCheckBox* console_;
    std::map<int, QTreeWidgetItem*> lines_;  // runtime id -> its line
    InfoWindow* info_;
    QPointer<CardWindow> card_;
    // A card may report every 10 ms; its window shows the latest state at most this often.
    QTimer cardRefresh_;
};

}  // namespace kivo::monitor

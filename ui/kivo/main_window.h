// The runtime's main window "KIVO": the module panels with their status labels, the device list,
// the log, the script-name panel, the buttons and the notification-area icon. It shows what the
// Runtime reports and turns buttons into Runtime calls; it holds no lifecycle logic itself.
//
// Lives on the main thread; it observes a Runtime that outlives it. Log lines may arrive from any
// thread and are queued to the main thread.
#pragma once

#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QMap>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QUrl>
#include <QWidget>
#include <functional>
#include <memory>

#include "runtime/runtime.h"
#include "ui/kivo/message_boxes.h"

namespace kivo {

class TraceWindow;

// The log panel: read-only lines; a double-click clears it. Keeps the last maxLines lines.
class LogList : public QListWidget {
    Q_OBJECT
public:
    using QListWidget::QListWidget;
    void appendLine(const QString& line);
    static constexpr int maxLines = 5000;

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
};

class MainWindow : public QWidget {
    Q_OBJECT
public:
    explicit MainWindow(Runtime& runtime, QWidget* parent = nullptr);
    ~MainWindow() override;

    // Dialogs of other parts of the program ("Config Devices", "Multi-Scripts"): each runs its
    // dialog modally; the window then leaves empty-script mode and reloads.
    using DialogHook = std::function<void(QWidget* parent)>;
    void setConfigDevicesDialog(DialogHook hook) { configDevices_ = std::move(hook); }
    void setMultiScriptsDialog(DialogHook hook) { multiScripts_ = std::move(hook); }

    UserMessages& messageBoxes() { return *messages_; }
    // Where the window's own messages go (tests capture them); nullptr: the message boxes.
    void setUserMessages(UserMessages* messages) {
        messages_ = messages ? messages : messageBoxes_.get();
    }
    // How the window hands a file, folder or web page to the desktop's application for it
    // (tests replace it); false when nothing could open it.
    using UrlOpener = std::function<bool(const QUrl&)>;
    void setUrlOpener(UrlOpener opener) { openUrl_ = std::move(opener); }
    // Widgets by name for tests: a status label ("fsuipc.status"), a button by caption.
    QLabel* statusLabel(const QString& key) const { return statusLabels_.value(key); }
    QPushButton* button(const QString& caption) const;
    LogList* logList() const { return log_; }
    QListWidget* deviceList() const { return devices_; }
    QLabel* scriptPanel() const { return scriptName_; }
    bool scriptPanelRed() const { return scriptRed_; }
    QSystemTrayIcon* trayIcon() const { return tray_; }

    void hideToTray();
    void showFromTray();
    // The "Trace" window (made at its first use; it traces while it is shown).
    void showTrace();
    TraceWindow* traceWindow() const { return trace_; }
    void openHelp();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QGroupBox* panel(const QString& title, const QList<QPair<QString, QString>>& rows);
    QPushButton* addButton(const QString& caption, std::function<void()> action);
    void launch(const QString& program, const QStringList& arguments);
    void log(const std::string& line) { runtime_.runtimeLog().log(line); }
    void setScriptPanel(const QString& text, bool encoded);

    void editScript();
    void zelpConsole();
    void editIni();
    void openSetup();
    void scriptDir();
    void busControl();
    void canbusConfig();
    void configDevices();
    void multiScripts();

    Runtime& runtime_;
    std::unique_ptr<MessageBoxes> messageBoxes_;
    UserMessages* messages_ = nullptr;
    QMap<QString, QLabel*> statusLabels_;
    QList<QPushButton*> buttons_;
    LogList* log_ = nullptr;
    QListWidget* devices_ = nullptr;
    QLabel* scriptName_ = nullptr;
    bool scriptRed_ = false;
    QSystemTrayIcon* tray_ = nullptr;
    bool trayMissingLogged_ = false;
    int logListener_ = 0;
    TraceWindow* trace_ = nullptr;
    DialogHook configDevices_;
    DialogHook multiScripts_;
    UrlOpener openUrl_;
};

// The window's icon, drawn at run time (also used by the notification-area icon).
QIcon kivoIcon();

}  // namespace kivo

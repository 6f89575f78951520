// zelpconsole's main window "ZELP Console": the connection fields and buttons, the grid of the
// 10000 variables over the console's table, the name, value, selection and log controls, the
// filter box, the menus (configuration files, name import, language, about) and zelpconsole.ini.
// It shows the table and the connection and forwards the user's actions to them; everything runs
// on the main thread.
#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <memory>

#include "platform/files/file_locations.h"
#include "tools/console/console_client.h"
#include "tools/console/console_model.h"
#include "tools/console/console_settings.h"

namespace kivo::console {

// The window's file dialogs and message boxes; tests replace them.
class ConsoleDialogs {
public:
    virtual ~ConsoleDialogs() = default;
    // An existing file to open, or an empty text when cancelled.
    virtual QString openFileName(QWidget* parent, const QString& start, const QString& filter) = 0;
    // A file to write (the window asks before replacing one), or an empty text when cancelled.
    virtual QString saveFileName(QWidget* parent, const QString& start, const QString& filter) = 0;
    virtual bool question(QWidget* parent, const QString& caption, const QString& text) = 0;
    virtual void message(QWidget* parent, const QString& caption, const QString& text) = 0;
};

// The program's version as the about box shows it.
inline constexpr const char* kConsoleVersion = "Ver 2.6B1";
// The log box keeps this many lines; older ones scroll away.
inline constexpr int kLogBoxLines = 10000;
// The grid and the log box are redrawn at most this often while changes arrive.
inline constexpr int kRefreshMs = 50;

class ConsoleWindow : public QMainWindow {
public:
    // arguments: the command line after the program name (host, port, compiled script).
    // `dialogs` null: real file dialogs and message boxes.
    ConsoleWindow(const QStringList& arguments, files::FileLocations locations,
                  ConsoleDialogs* dialogs = nullptr);
    ~ConsoleWindow() override;

    // The user's operations (buttons and menu items).
    void connectToServer();
    void disconnectFromServer();
    void sendValue();
    void enterName();
    void toggleSelectAll();
    void toggleLog();
    void openConfiguration();
    void saveConfiguration();
    void closeConfiguration();
    void importNames();
    // Imports from a named compiled script; false (with its message) when refused.
    bool importNamesFrom(const QString& path);
    void setLanguage(int code);
    void showAbout();
    // Writes zelpconsole.ini (also done when the window closes).
    bool writeSettings();

    const ConsoleTable& table() const { return table_; }
    ConsoleClient& client() { return *client_; }
    QTableView* grid() const { return grid_; }
    ConsoleFilter* filter() const { return filter_; }
    const ConsoleSettings& settings() const { return settings_; }
    const ConsoleTexts& texts() const { return texts_; }
    // Refreshes of the grid that had changes to show (the benchmark counts them).
    std::size_t repaints() const { return repaints_; }
    // Takes what arrived into the grid and the log box now (the timer does it every 50 ms).
    void refresh();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void buildWindow();
    void showTexts();
    void layoutClientArea();
    void connectionState(ConsoleClient::State state, const QString& reason);
    void setLogRunning(bool on);
    void appendLog(const QString& line);
    void gridClicked(const QModelIndex& index);
    void gridDoubleClicked(const QModelIndex& index);
    void filterChanged();
    void startFromArguments();
    void message(TextLine caption, const QString& text);
    QString text(TextLine line) const;

    QStringList arguments_;
    files::FileLocations locations_;
    std::unique_ptr<ConsoleDialogs> ownDialogs_;
    ConsoleDialogs* dialogs_;
    ConsoleSettings settings_;
    ConsoleTexts texts_;
    ConsoleTable table_;
    std::unique_ptr<ConsoleClient> client_;
    bool allSelected_ = true;
    bool started_ = false;
    std::size_t repaints_ = 0;
    QTimer refreshTimer_;

    QWidget* topPanel_ = nullptr;
    QMenu* fileMenu_ = nullptr;
    QMenu* languageMenu_ = nullptr;
    QAction* aboutAction_ = nullptr;
    QAction* openAction_ = nullptr;
    QAction* saveAction_ = nullptr;
    QAction* closeAction_ = nullptr;
    QAction* importAction_ = nullptr;
    QAction* exitAction_ = nullptr;
    QAction* englishAction_ = nullptr;
    QAction* spanishAction_ = nullptr;
    QLabel* hostLabel_ = nullptr;
    QLabel* portLabel_ = nullptr;
    QLabel* nameLabel_ = nullptr;
    QLabel* numberLabel_ = nullptr;
    QLabel* valueLabel_ = nullptr;
    QLabel* filterLabel_ = nullptr;
    QLineEdit* host_ = nullptr;
    QLineEdit* port_ = nullptr;
    QLineEdit* name_ = nullptr;
    QLineEdit* number_ = nullptr;
    QLineEdit* value_ = nullptr;
    QLineEdit* filterText_ = nullptr;
    QPushButton* connectButton_ = nullptr;
    QPushButton* disconnectButton_ = nullptr;
    QPushButton* sendButton_ = nullptr;
    QPushButton* nameButton_ = nullptr;
    QPushButton* selectButton_ = nullptr;
    QPushButton* logButton_ = nullptr;
    QCheckBox* firstThousand_ = nullptr;
    QCheckBox* changedOnly_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* logStatus_ = nullptr;
    QPlainTextEdit* log_ = nullptr;
    QTableView* grid_ = nullptr;
    ConsoleModel* model_ = nullptr;
    ConsoleFilter* filter_ = nullptr;
};

}  // namespace kivo::console

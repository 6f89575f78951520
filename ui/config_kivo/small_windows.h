// The editor's small windows: "Log" (the compile log with a success or failure picture),
// "Files" (the compiler's input and output files), "About", the group list window of the batch
// compile, and the two progress windows (a busy bar while compiling, a stepping bar while
// encoding). They only show and forward; the main window owns the state they show.
#pragma once

#include <QBoxLayout>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <functional>
#include <string>
#include <vector>

#include "authoring/language_file.h"
#include "ui/config_kivo/editor_prompts.h"

namespace kivo::config_kivo {

// The "OK" and "Cancel" buttons of a dialog, at the right of a new row of `layout`: "Cancel"
// rejects, "OK" (the default button) is the caller's to connect. Returns "OK".
QPushButton* addOkCancel(QDialog* dialog, QBoxLayout* layout, const QString& ok,
                         const QString& cancel);

// The line above "OK" where a dialog says why its "OK" refused: red, wrapped, empty at first.
QLabel* addReasonLine(QDialog* dialog, QBoxLayout* layout);
// "Label : why" for the refused widget `field` of `dialog`, the label being the QLabel whose buddy
// the field is; just `why` when it has none.
QString reasonText(const QDialog* dialog, const QWidget* field, const QString& why);

class LogWindow : public QDialog {
public:
    LogWindow(const std::vector<std::string>& lines, bool failed, QWidget* parent = nullptr);
    QPlainTextEdit* text() const { return text_; }
    bool showsFailure() const { return failed_; }

private:
    QPlainTextEdit* text_;
    bool failed_;
};

// "Files": the input (".txt") and output (".ssi") of "Compilador" / "Ejecutar". The paths are
// chosen only through the folder pictures, so their fields have the read-only look. Its
// "Compiler" button (enabled once both paths are set) closes the window asking the main window to
// compile at once; "Cancel" closes it and the main window keeps the paths it had.
class FilesWindow : public QDialog {
public:
    FilesWindow(const authoring::LanguageTexts& texts, EditorPrompts& prompts, QString input,
                QString output, QWidget* parent = nullptr);
    QString input() const { return input_->text(); }
    QString output() const { return output_->text(); }
    QLineEdit* inputField() const { return input_; }
    QLineEdit* outputField() const { return output_; }
    // The folder pictures.
    void chooseInput();
    void chooseOutput();
    QToolButton* inputButton() const { return inputButton_; }
    QToolButton* outputButton() const { return outputButton_; }
    QPushButton* compileButton() const { return compile_; }
    // True when the window was closed with "Compiler".
    bool compileRequested() const { return compileRequested_; }

private:
    void pathsChanged();

    const authoring::LanguageTexts& texts_;
    EditorPrompts& prompts_;
    QLineEdit* input_;
    QLineEdit* output_;
    QToolButton* inputButton_;
    QToolButton* outputButton_;
    QPushButton* compile_;
    bool compileRequested_ = false;
};

class AboutWindow : public QDialog {
public:
    AboutWindow(const QString& title, const QString& version, QWidget* parent = nullptr);
};

// "Group Files // Grupo de ficheros (TXT)": the group list as plain text, one path per line.
// Closing it hands the list over (the main window then writes the settings file).
class GroupListWindow : public QDialog {
public:
    using ClosedHandler = std::function<void(const std::vector<std::string>&)>;
    GroupListWindow(const std::vector<std::string>& list, ClosedHandler closed,
                    QWidget* parent = nullptr);
    void setList(const std::vector<std::string>& list);
    std::vector<std::string> list() const;
    QPlainTextEdit* text() const { return text_; }

protected:
    void done(int result) override;

private:
    QPlainTextEdit* text_;
    ClosedHandler closed_;
};

// A small window with a progress bar: busy() moves it up and down every 100 ms while the owner
// works; step() sets it. The owner keeps the user interface loop turning (processEvents).
class ProgressWindow : public QDialog {
public:
    ProgressWindow(const QString& caption, QWidget* parent = nullptr);
    void busy();
    void steps(int maximum);
    void step(int value);
    QProgressBar* bar() const { return bar_; }

private:
    void tick();

    QProgressBar* bar_;
    QTimer timer_;
    int direction_ = 1;
};

}  // namespace kivo::config_kivo

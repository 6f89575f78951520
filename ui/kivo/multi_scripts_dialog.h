// "Multiple Scripts": the scripts of KIVO_Scripts, the loaded ones, the code of a script, the
// cards each loaded script uses with their IDX, and the buttons that load, unload, change an IDX,
// run the loaded scripts as one group ("Save && Exit") or go back to one script ("Single
// Script"). The folders and files are handled by MultiScripts; this window shows its lists and
// forwards the clicks. Lives on the main thread for one exec() of the main window's button.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>

#include "core/hooks.h"
#include "runtime/multi_scripts.h"

namespace kivo {

class MultiScriptsDialog : public QDialog {
    Q_OBJECT
public:
    MultiScriptsDialog(const std::string& configFile, UserMessages& messages,
                       QWidget* parent = nullptr);

    const MultiScripts& model() const { return model_; }
    QListWidget* availableList() const { return available_; }
    // The line under "Available Scripts" that says where to put scripts when there are none.
    QLabel* availableHint() const { return availableHint_; }
    QListWidget* loadedList() const { return loaded_; }
    QListWidget* deviceList() const { return devices_; }
    QPlainTextEdit* codeBox() const { return code_; }
    QPushButton* button(const QString& caption) const;

    // The code box shows at most this much of a script; longer lines are cut for showing.
    static constexpr int kShownCharacters = 1 << 20;
    static constexpr int kShownLineLength = 4096;

private:
    void refresh();
    void viewCode();
    void loadSelected();
    void unloadSelected();
    void editDevice();
    void saveAndExit();
    void singleScript();
    void exitDialog();
    void showError(const std::string& error);

    MultiScripts model_;
    UserMessages& messages_;
    QListWidget* available_ = nullptr;
    QLabel* availableHint_ = nullptr;
    QListWidget* loaded_ = nullptr;
    QListWidget* devices_ = nullptr;
    QPlainTextEdit* code_ = nullptr;
    QLabel* problems_ = nullptr;
    QList<QPushButton*> buttons_;
};

}  // namespace kivo

// "KIVO Config Devices": the cards connected now, the card IDX values the loaded script uses with
// their status, every card variable of the script, and the edit panel and buttons that give a
// card an IDX (by LINK or typed) and write the device lines of kivo.ini. The data and the file
// rewrite are DeviceLinks'; this window shows the lists and forwards the clicks.
// Lives on the main thread for one exec() of the main window's "Config Devices".
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <functional>

#include "core/hooks.h"
#include "devices/device_links.h"

namespace kivo {

class ConfigDevicesDialog : public QDialog {
    Q_OBJECT
public:
    struct Files {
        std::string configFile;  // kivo.ini, shown at the top and rewritten by "Save && Exit"
        std::string scriptFile;  // the script's full name, shown at the bottom
        std::string versionText;
    };
    // starting() tells whether the runtime is starting, when saving is refused.
    ConfigDevicesDialog(devices::DeviceLinks model, Files files, UserMessages& messages,
                        std::function<bool()> starting, QWidget* parent = nullptr);

    const devices::DeviceLinks& model() const { return model_; }
    QListWidget* cardList() const { return cards_; }
    QListWidget* requirementList() const { return requirements_; }
    QListWidget* variableList() const { return variables_; }
    // The line under the card list that says what to do when no card is connected.
    QLabel* cardsHint() const { return cardsHint_; }
    QGroupBox* editPanel() const { return edit_; }
    QLineEdit* idxField() const { return idx_; }
    QLineEdit* modulesField() const { return modules_; }
    QCheckBox* defaultsBox() const { return defaults_; }
    QPushButton* button(const QString& caption) const;

private:
    void fillLists();
    // The rows the user selected; -1 for none. A list's current row alone is no choice: a list
    // that takes the keyboard focus makes its first row current without selecting it.
    int selectedCard() const;
    int selectedRequirement() const;
    void cardSelected();
    void updateLink();
    void linkCard();
    void editOk();
    void clearAll();
    void saveAndExit();
    void cancelAndExit();

    devices::DeviceLinks model_;
    Files files_;
    UserMessages& messages_;
    std::function<bool()> starting_;
    QListWidget* cards_ = nullptr;
    QLabel* cardsHint_ = nullptr;
    QListWidget* requirements_ = nullptr;
    QListWidget* variables_ = nullptr;
    QGroupBox* edit_ = nullptr;
    QLabel* editName_ = nullptr;
    QLabel* editNumber_ = nullptr;
    QLineEdit* idx_ = nullptr;
    QLineEdit* modules_ = nullptr;
    QLabel* modulesLabel_ = nullptr;
    QCheckBox* defaults_ = nullptr;
    QList<QPushButton*> buttons_;
};

}  // namespace kivo

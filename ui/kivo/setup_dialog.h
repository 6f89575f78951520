// "KIVO: Setup": the seven pages that edit the plain settings of kivo.ini. The file model
// (runtime/setup_model.h) decides what is shown and written; this class only maps it to widgets.
// Lives on the main thread, created for one exec() by the main window.
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QTabWidget>
#include <array>
#include <string>

#include "core/hooks.h"
#include "runtime/setup_model.h"

namespace kivo {

class SetupDialog : public QDialog {
    Q_OBJECT
public:
    SetupDialog(std::string configFile, UserMessages& messages, QWidget* parent = nullptr);

    // The values the fields show now (for tests).
    SetupValues values() const;
    void setValues(const SetupValues& v);
    QTabWidget* pages() const { return pages_; }
    // "Save & Exit": writes the file; false (with a message) when it cannot be written.
    bool save();

private:
    void chooseScript();

    std::string configFile_;
    UserMessages& messages_;
    SetupFile file_;
    SetupValues shown_;  // what the fields showed when the dialog opened
    QTabWidget* pages_ = nullptr;
    std::array<QLineEdit*, kSetupFieldCount> edits_{};
    std::array<QCheckBox*, kSetupFieldCount> checks_{};
};

}  // namespace kivo

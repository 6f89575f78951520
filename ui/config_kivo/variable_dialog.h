// The variable dialog ("Parámetros"): the fields of a variable record, the link panel that opens
// the "Links" window, and the offset field whose double click opens the offsets window. It only
// shows and forwards: which fields a link kind uses and what "OK" accepts are the variable form's
// rules (authoring/variable_form.h). "OK" that refuses keeps the dialog open, marks the first
// field that failed with a red frame and a tooltip saying why, and writes the field's label and
// the reason in the line above "OK". A field that the link kind disables loses its mark.
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <array>

#include "authoring/catalogue.h"
#include "authoring/document.h"
#include "authoring/language_file.h"
#include "authoring/variable_form.h"
#include "ui/config_kivo/editor_prompts.h"

namespace kivo::config_kivo {

class VariableDialog : public QDialog {
public:
    VariableDialog(const authoring::Document& doc, authoring::NodeIndex node,
                   const authoring::LanguageTexts& texts, const authoring::Catalogue& catalogue,
                   EditorPrompts& prompts, QWidget* parent = nullptr);

    // The text field of `f`; nullptr for the check box and the link panel.
    QLineEdit* field(authoring::VariableField f) const {
        return fields_[static_cast<std::size_t>(f)];
    }
    QCheckBox* staticBox() const { return static_; }
    QPushButton* linkPanel() const { return linkPanel_; }
    QPushButton* okButton() const { return ok_; }
    QLabel* positionNote(int i) const { return positionNotes_[static_cast<std::size_t>(i)]; }
    // Why the last "OK" refused, with the label of the field; empty after an "OK" that did not.
    QLabel* reason() const { return reason_; }

    int32_t linkKind() const { return linkKind_; }
    // Shows the kind in the link panel, enables its fields, clears and disables the others.
    void setLinkKind(int32_t kind);
    // The "Links" window and the offsets window, run through the prompts.
    void chooseLink();
    void chooseOffset();
    // "OK": the record is in record() when the dialog was accepted.
    void ok();
    const VariableRecord& record() const { return record_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLineEdit* addField(authoring::VariableField f, const QString& name);
    void mark(int field, const QString& why);
    void clearMarks();
    void unmark(QWidget* w);

    const authoring::Document& doc_;
    authoring::NodeIndex node_;
    const authoring::LanguageTexts& texts_;
    const authoring::Catalogue& catalogue_;
    EditorPrompts& prompts_;
    std::array<QLineEdit*, authoring::kVariableFieldCount> fields_{};
    std::array<QLabel*, 3> positionNotes_{};
    QCheckBox* static_;
    QPushButton* linkPanel_;
    QPushButton* ok_;
    QLabel* reason_;
    QWidget* marked_ = nullptr;
    int32_t linkKind_ = 0;
    VariableRecord record_;
};

}  // namespace kivo::config_kivo

// The command dialog ("Parámetros"): the type and function lists, the comment, and the three
// groups of operand fields (assignment, function, condition) whose lists offer the registers and
// the document's variables and also take typed operands. It only shows and forwards: what "OK"
// accepts is the command form's rules (authoring/command_form.h). "OK" that refuses keeps the
// dialog open, marks the first field that failed with a red frame and a tooltip saying why, and
// writes the field's group and the reason in the line above "OK". Every operand box is wide
// enough for the longest operand of the document, so a name is never shown cut.
#pragma once

#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStringListModel>
#include <array>

#include "authoring/command_form.h"
#include "authoring/document.h"
#include "authoring/language_file.h"

namespace kivo::config_kivo {

class CommandDialog : public QDialog {
public:
    CommandDialog(const authoring::Document& doc, authoring::NodeIndex node,
                  const authoring::LanguageTexts& texts, QWidget* parent = nullptr);

    QComboBox* typeList() const { return type_; }
    QComboBox* functionList() const { return function_; }
    QLineEdit* comment() const { return comment_; }
    // The operand fields and the two operator lists, by CommandField.
    QComboBox* list(authoring::CommandField f) const { return lists_[static_cast<std::size_t>(f)]; }
    QPushButton* okButton() const { return ok_; }
    // Why the last "OK" refused; empty after an "OK" that did not.
    QLabel* reason() const { return reason_; }

    // "OK": the result is in check() when the dialog was accepted.
    void ok();
    const authoring::CommandCheck& check() const { return check_; }

private:
    QComboBox* addList(authoring::CommandField f, const QString& name, QStringListModel* model);
    QComboBox* addOperatorList(authoring::CommandField f, const QString& name,
                               const QStringList& items);
    void typeChanged();
    void mark(int field, const QString& why);
    void unmark(QWidget* w);

    const authoring::Document& doc_;
    authoring::NodeIndex node_;
    const authoring::LanguageTexts& texts_;
    QStringListModel* withConditions_;
    QStringListModel* withoutConditions_;
    QComboBox* type_;
    QComboBox* function_;
    QLineEdit* comment_;
    std::array<QComboBox*, authoring::kCommandFieldCount> lists_{};
    QGroupBox* assignment_;
    QGroupBox* functionGroup_;
    QGroupBox* condition_;
    QPushButton* ok_;
    QLabel* reason_;
    QWidget* marked_ = nullptr;
    int widestOperand_ = 0;  // pixels
    authoring::CommandCheck check_;
};

}  // namespace kivo::config_kivo

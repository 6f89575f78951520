/*
 * Edits one command of a document in a dialog. The constructor builds the fields and fills them
 * from the node's record, typeChanged enables the group that the chosen type uses, and ok gathers
 * the fields into a CommandForm for checkCommandForm. A refusal marks one field and leaves the
 * dialog open; an accepted form leaves its result in check_ and closes it. The document is only
 * read here. lists_ ties operand and operator boxes to their CommandField, and marked_ remembers
 * the refused field.
 */
#include "ui/config_kivo/command_dialog.h"

#include <algorithm>

#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "authoring/compiler.h"
#include "authoring/editor_captions.h"
#include "core/codes.h"
#include "core/record_codec.h"
#include "ui/config_kivo/editor_prompts.h"
#include "ui/config_kivo/small_windows.h"

namespace kivo::config_kivo {

using authoring::Caption;
using CF = authoring::CommandField;

namespace {

constexpr const char* kRefusedStyle = "border: 2px solid #d02020;";

QStringList toStringList(const std::vector<std::string>& texts) {
    QStringList out;
    out.reserve(static_cast<qsizetype>(texts.size()));
    for (const std::string& t : texts)
        out << fromText(t);
    return out;
}

// Entry 0 is a blank whatever the table holds there, and entry i is symbol i, so a list index
// serves directly as the code in a CommandForm.
template <std::size_t N>
QStringList symbols(const std::array<std::string_view, N>& table) {
    QStringList out{" "};
    for (std::size_t i = 1; i < N; ++i)
        out << QString::fromLatin1(table[i].data(), static_cast<qsizetype>(table[i].size()));
    return out;
}

}  // namespace

CommandDialog::CommandDialog(const authoring::Document& doc, authoring::NodeIndex node,
                             const authoring::LanguageTexts& texts, QWidget* parent)
    : QDialog(parent), doc_(doc), node_(node), texts_(texts) {
    auto caption = [&](Caption c) { return fromText(captionText(texts, c)); };
    setWindowTitle(caption(Caption::CommandCaption));
    setObjectName("CommandDialog");
    // One list of the document's operands for every field (a large script has thousands).
    withConditions_ =
        new QStringListModel(toStringList(authoring::operandChoices(doc, true)), this);
    withoutConditions_ =
        new QStringListModel(toStringList(authoring::operandChoices(doc, false)), this);
    // Measured before the first addList call, because addList sizes its box from widestOperand_.
    // The list with conditions sets the width for the boxes without them too.
    const QFontMetrics metrics(font());
    for (const QString& operand : withConditions_->stringList())
        widestOperand_ = std::max(widestOperand_, metrics.horizontalAdvance(operand));

    auto* command = new QGroupBox(caption(Caption::CommandGroup), this);
    auto* commandGrid = new QGridLayout(command);
    type_ = new QComboBox(command);
    type_->setObjectName("type");
    // The blank makes index 0 mean no type and keeps the other indices in step with the
    // CommandKind values that typeChanged compares.
    type_->addItem(" ");
    for (Caption c : {Caption::CommandType1, Caption::CommandType2, Caption::CommandType3,
                      Caption::CommandType4, Caption::CommandType5}) {
        type_->addItem(caption(c));
    }
    function_ = new QComboBox(command);
    function_->setObjectName("function");
    function_->addItems(symbols(kFunctionNames));
    function_->setMaxVisibleItems(26);
    comment_ = new QLineEdit(command);
    comment_->setObjectName("comment");
    comment_->setMaxLength(static_cast<int>(kCommentCapacity));
    auto label = [](const QString& text, QWidget* field) {
        auto* l = new QLabel(text);
        l->setBuddy(field);  // names the field in the reason line
        return l;
    };
    commandGrid->addWidget(label(caption(Caption::CommandTypeLabel), type_), 0, 0);
    commandGrid->addWidget(type_, 0, 1);
    commandGrid->addWidget(label(caption(Caption::CommandFunctionLabel), function_), 0, 2);
    commandGrid->addWidget(function_, 0, 3);
    commandGrid->addWidget(label(caption(Caption::CommandCommentLabel), comment_), 1, 0);
    commandGrid->addWidget(comment_, 1, 1, 1, 3);

    auto group = [&](Caption c, const char* name) {
        auto* box = new QGroupBox(caption(c), this);
        box->setObjectName(name);
        return box;
    };
    auto equals = [] { return new QLabel("="); };
    assignment_ = group(Caption::CommandGroupAssignment, "assignment");
    auto* a = new QHBoxLayout(assignment_);
    a->addWidget(addList(CF::AssignDestination, "destination", withConditions_));
    a->addWidget(equals());
    a->addWidget(addList(CF::AssignSource1, "source1", withConditions_));
    QComboBox* assignOp =
        addOperatorList(CF::AssignOperator, "assignOperator", symbols(kAssignOpSymbols));
    a->addWidget(assignOp);
    a->addWidget(addList(CF::AssignSource2, "source2", withConditions_));

    functionGroup_ = group(Caption::CommandGroupFunction, "functionGroup");
    auto* f = new QHBoxLayout(functionGroup_);
    f->addWidget(addList(CF::FunctionDestination, "functionDestination", withConditions_));
    f->addWidget(equals());
    f->addWidget(addList(CF::Argument1, "argument1", withoutConditions_));
    f->addWidget(addList(CF::Argument2, "argument2", withoutConditions_));
    f->addWidget(addList(CF::Argument3, "argument3", withoutConditions_));

    condition_ = group(Caption::CommandGroupCondition, "condition");
    auto* c = new QHBoxLayout(condition_);
    c->addWidget(new QLabel("IF"));
    c->addWidget(addList(CF::ConditionLeft, "left", withConditions_));
    QComboBox* conditionOp =
        addOperatorList(CF::ConditionOperator, "conditionOperator", symbols(kConditionOpSymbols));
    c->addWidget(conditionOp);
    c->addWidget(addList(CF::ConditionRight, "right", withConditions_));

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(command);
    layout->addWidget(assignment_);
    layout->addWidget(functionGroup_);
    layout->addWidget(condition_);
    reason_ = addReasonLine(this, layout);
    ok_ = addOkCancel(this, layout, caption(Caption::DialogOk), caption(Caption::DialogCancel));

    // A filled node shows its record.
    const CommandRecord& rec = doc.command(node);
    if (rec.filled) {
        const authoring::CommandForm form =
            authoring::commandFormFromRecord(rec, doc.numberNames());
        // A code outside the list falls back to the blank entry, since an invalid index would
        // leave the box with no current entry: type 7 shows as blank. The function and the
        // operators are treated alike.
        type_->setCurrentIndex(form.type >= 0 && form.type <= 5 ? form.type : 0);
        function_->setCurrentIndex(
            form.function >= 0 && form.function <= kFunctionCount ? form.function : 0);
        comment_->setText(fromText(form.comment));
        assignOp->setCurrentIndex(
            form.assignOperator >= 0 && form.assignOperator <= 12 ? form.assignOperator : 0);
        conditionOp->setCurrentIndex(form.conditionOperator >= 0 && form.conditionOperator <= 8
                                         ? form.conditionOperator
                                         : 0);
        for (int i = 0; i < authoring::kCommandFieldCount; ++i) {
            QComboBox* box = lists_[static_cast<std::size_t>(i)];
            // Operator boxes are in lists_ too, but they are not editable and were set above by
            // index. Type, function and comment have widgets of their own and no box here.
            if (box != nullptr && box->isEditable()) {
                box->setEditText(fromText(form.operands[static_cast<std::size_t>(i)]));
            }
        }
    }
    // Connected after the fields are filled, so loading a record does not run typeChanged halfway;
    // the call at the end sets the groups once, for filled and empty nodes alike.
    connect(type_, &QComboBox::currentIndexChanged, this, [this] { typeChanged(); });
    connect(ok_, &QPushButton::clicked, this, [this] { ok(); });
    typeChanged();
}

QComboBox* CommandDialog::addList(CF f, const QString& name, QStringListModel* model) {
    auto* box = new QComboBox(this);
    box->setObjectName(name);
    box->setEditable(true);
    // Without NoInsert, pressing Enter could add the typed text to the model, which is shared, and
    // it would appear in other fields' lists as well.
    box->setInsertPolicy(QComboBox::NoInsert);
    box->setModel(model);
    // setModel selects the first entry of the model; clearing the text keeps an untouched field
    // empty instead of naming that operand.
    box->setEditText({});
    // Wide enough for the longest operand ("&" and 14 characters): the box never scrolls a name
    // so that only its end shows. A short document keeps room for a typed "V0001" or number. The
    // box counts its width in "X"s; the text's own width decides how many.
    const QFontMetrics metrics(box->font());
    // At least 1, since the width is divided by it below.
    const int x = std::max(1, metrics.horizontalAdvance(QLatin1Char('X')));
    box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    // Rounded up to whole X widths, plus one spare, and at least 8. With a widest operand of 100
    // pixels and an X of 9, (100 + 8) / 9 = 12, so the box asks for 13.
    box->setMinimumContentsLength(std::max(8, (widestOperand_ + x - 1) / x + 1));
    lists_[static_cast<std::size_t>(f)] = box;
    return box;
}

// Not editable, so the current index is the operator's code. The box goes into lists_ so that mark
// can find it and ok can unmark it.
QComboBox* CommandDialog::addOperatorList(CF f, const QString& name, const QStringList& items) {
    auto* box = new QComboBox(this);
    box->setObjectName(name);
    box->addItems(items);
    lists_[static_cast<std::size_t>(f)] = box;
    return box;
}

// Only the group the type uses is enabled; the others keep what they hold.
void CommandDialog::typeChanged() {
    const int t = type_->currentIndex();
    assignment_->setEnabled(t == static_cast<int>(CommandKind::Assignment));
    // A call uses the same group as a function, but function_ stays disabled for it because only
    // the Function type picks an entry from that list.
    functionGroup_->setEnabled(t == static_cast<int>(CommandKind::Function) ||
                               t == static_cast<int>(CommandKind::Call));
    function_->setEnabled(t == static_cast<int>(CommandKind::Function));
    condition_->setEnabled(t == static_cast<int>(CommandKind::If));
    // A refusal of a field the new type switched off no longer applies.
    if (marked_ != nullptr && !marked_->isEnabled()) unmark(marked_);
}

void CommandDialog::unmark(QWidget* w) {
    w->setStyleSheet({});
    w->setToolTip({});
    // The reason line belongs to the marked field, so it is cleared only together with that one.
    if (marked_ == w) {
        marked_ = nullptr;
        reason_->clear();
    }
}

void CommandDialog::mark(int field, const QString& why) {
    QWidget* w = nullptr;
    if (field == static_cast<int>(CF::Type)) w = type_;
    if (field == static_cast<int>(CF::Function)) w = function_;
    if (field == static_cast<int>(CF::Comment)) w = comment_;
    if (w == nullptr && field >= 0 && field < authoring::kCommandFieldCount) {
        w = lists_[static_cast<std::size_t>(field)];
    }
    // A field with no widget, or a number out of range, falls back to the type box, so the refusal
    // is still shown somewhere.
    if (w == nullptr) w = type_;
    w->setStyleSheet(kRefusedStyle);
    w->setToolTip(why);
    w->setFocus();
    marked_ = w;
    reason_->setText(reasonText(this, w, why));
}

void CommandDialog::ok() {
    // Old marks go first, so that a field corrected since the last try does not stay outlined.
    for (QWidget* w : std::initializer_list<QWidget*>{type_, function_, comment_})
        unmark(w);
    for (QComboBox* box : lists_) {
        if (box != nullptr) unmark(box);
    }
    authoring::CommandForm form;
    form.type = type_->currentIndex();
    form.function = function_->currentIndex();
    form.comment = toText(comment_->text());
    form.assignOperator = list(CF::AssignOperator)->currentIndex();
    form.conditionOperator = list(CF::ConditionOperator)->currentIndex();
    // Operands of disabled groups are sent along too; checkCommandForm gets the type with them.
    for (int i = 0; i < authoring::kCommandFieldCount; ++i) {
        QComboBox* box = lists_[static_cast<std::size_t>(i)];
        if (box != nullptr && box->isEditable()) {
            form.operands[static_cast<std::size_t>(i)] = toText(box->currentText());
        }
    }
    // check_ is a member, so the accepted result outlives this call and is still there after the
    // dialog closes.
    check_ = authoring::checkCommandForm(doc_, node_, form);
    if (!check_.accepted) {
        mark(check_.refusal.field, fromText(authoring::messageText(texts_, check_.refusal.message) +
                                            check_.refusal.detail));
        return;
    }
    accept();
}

}  // namespace kivo::config_kivo

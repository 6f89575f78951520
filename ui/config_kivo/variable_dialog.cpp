/*
 * Edits one variable record in a form whose enabled fields depend on the link kind. The
 * constructor builds the widgets, fills them from the node's record and then applies the link kind
 * through setLinkKind(), the same path a later choice in the links window takes. On "OK" the texts
 * are gathered into a form and checked against the document; the result is either a stored record
 * and an accepted dialog, or one marked widget with a reason. The document itself is not written
 * here: the owner takes the record from record(). Document, texts, catalogue and prompts are held
 * by reference and must outlive the dialog.
 */
#include "ui/config_kivo/variable_dialog.h"

#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "authoring/compiler.h"
#include "authoring/editor_captions.h"
#include "core/record_codec.h"
#include "ui/config_kivo/link_windows.h"
#include "ui/config_kivo/pictures.h"
#include "ui/config_kivo/small_windows.h"

namespace kivo::config_kivo {

using authoring::Caption;
using F = authoring::VariableField;

namespace {

// Where a refusal is shown: the marked widget keeps this frame until the next "OK".
constexpr const char* kRefusedStyle = "border: 2px solid #d02020;";
// The link panel's normal style. Setting a style sheet replaces the whole previous one, so mark()
// and unmark() both have to include it again.
constexpr const char* kPanelStyle = "text-align: left; padding: 4px;";
// The offset field's normal tooltip, which unmark() puts back after a refusal has replaced it.
constexpr const char* kOffsetHint = "Double click: FSUIPC offsets";

}  // namespace

VariableDialog::VariableDialog(const authoring::Document& doc, authoring::NodeIndex node,
                               const authoring::LanguageTexts& texts,
                               const authoring::Catalogue& catalogue, EditorPrompts& prompts,
                               QWidget* parent)
    : QDialog(parent),
      doc_(doc),
      node_(node),
      texts_(texts),
      catalogue_(catalogue),
      prompts_(prompts) {
    auto caption = [&](Caption c) { return fromText(captionText(texts, c)); };
    setWindowTitle(caption(Caption::VariableCaption));
    setObjectName("VariableDialog");

    auto* data = new QGroupBox(caption(Caption::VariableGroupData), this);
    auto* dataGrid = new QGridLayout(data);
    // Takes two grid columns, the label at c and the widget at c + 1, which is why fields side by
    // side start at columns 0, 2 and 4.
    auto row = [](QGridLayout* grid, int r, int c, const QString& label, QWidget* w) {
        auto* name = new QLabel(label);
        name->setBuddy(w);  // names the field in the reason line
        grid->addWidget(name, r, c);
        grid->addWidget(w, r, c + 1);
    };
    row(dataGrid, 0, 0, caption(Caption::VariableNumber), addField(F::Number, "number"));
    static_ = new QCheckBox(caption(Caption::VariableStatic), data);
    static_->setObjectName("static");
    dataGrid->addWidget(static_, 0, 2);
    row(dataGrid, 1, 0, caption(Caption::VariableName), addField(F::Name, "name"));
    row(dataGrid, 2, 0, caption(Caption::VariableDescription),
        addField(F::Description, "description"));
    row(dataGrid, 3, 0, caption(Caption::VariableInitialValue),
        addField(F::InitialValue, "initialValue"));
    linkPanel_ = new QPushButton(data);
    linkPanel_->setObjectName("link");
    linkPanel_->setIconSize(QSize(32, 32));
    linkPanel_->setStyleSheet(kPanelStyle);
    row(dataGrid, 4, 0, caption(Caption::VariableLink), linkPanel_);
    dataGrid->setColumnStretch(1, 1);

    auto* link = new QGroupBox(caption(Caption::VariableGroupLink), this);
    auto* linkGrid = new QGridLayout(link);
    row(linkGrid, 0, 0, caption(Caption::VariableOffset), addField(F::Offset, "offset"));
    row(linkGrid, 0, 2, caption(Caption::VariableLength), addField(F::Length, "length"));
    // A line edit has no double-click signal, so the dialog watches the field's events in
    // eventFilter().
    field(F::Offset)->installEventFilter(this);
    field(F::Offset)->setToolTip(kOffsetHint);

    auto* device = new QGroupBox(caption(Caption::VariableGroupDevice), this);
    auto* deviceGrid = new QGridLayout(device);
    row(deviceGrid, 0, 0, caption(Caption::VariableDevice), addField(F::Device, "device"));
    row(deviceGrid, 0, 2, caption(Caption::VariableIo), addField(F::IoNumber, "io"));
    row(deviceGrid, 0, 4, caption(Caption::VariableType), addField(F::Type, "type"));
    row(deviceGrid, 1, 0, caption(Caption::VariableFirstDigit),
        addField(F::FirstDigit, "firstDigit"));
    row(deviceGrid, 1, 2, caption(Caption::VariableDigits), addField(F::DigitCount, "digits"));
    row(deviceGrid, 1, 4, caption(Caption::VariableAcceleration),
        addField(F::Acceleration, "acceleration"));
    row(deviceGrid, 2, 0, caption(Caption::VariablePosL), addField(F::PosL, "posL"));
    row(deviceGrid, 2, 2, caption(Caption::VariablePosC), addField(F::PosC, "posC"));
    row(deviceGrid, 2, 4, caption(Caption::VariablePosR), addField(F::PosR, "posR"));
    // The stepper's meaning of the three positions.
    const char* notes[3] = {"Speed", "Steps", "MaxStps"};
    for (int i = 0; i < 3; ++i) {
        positionNotes_[static_cast<std::size_t>(i)] = new QLabel(notes[i], device);
        // Columns 1, 3 and 5 of the row below, so each note stands under its position field.
        deviceGrid->addWidget(positionNotes_[static_cast<std::size_t>(i)], 3, 1 + 2 * i);
    }

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(data);
    layout->addWidget(link);
    layout->addWidget(device);
    reason_ = addReasonLine(this, layout);
    ok_ = addOkCancel(this, layout, caption(Caption::DialogOk), caption(Caption::DialogCancel));

    connect(linkPanel_, &QPushButton::clicked, this, [this] { chooseLink(); });
    connect(ok_, &QPushButton::clicked, this, [this] { ok(); });

    // A filled node shows its record; an unfilled one starts empty, without a link.
    const VariableRecord& rec = doc.variable(node);
    if (rec.filled) {
        const authoring::VariableForm form = authoring::variableFormFromRecord(rec);
        for (int i = 0; i < authoring::kVariableFieldCount; ++i) {
            if (fields_[static_cast<std::size_t>(i)] != nullptr) {
                fields_[static_cast<std::size_t>(i)]->setText(
                    fromText(form.texts[static_cast<std::size_t>(i)]));
            }
        }
        static_->setChecked(form.isStatic);
        // Stored directly here, because setLinkKind() must wait until all texts are in.
        linkKind_ = rec.linkKind;
    }
    // Runs last: it clears the texts that this kind does not use, and it needs the panel, the
    // notes and the reason line to exist. An unfilled node arrives here with kind 0.
    setLinkKind(linkKind_);
}

// Files the edit under its field number, so field() works for it from here on. Numbers that get no
// edit stay null in the array, which is why the loops over fields_ test for null.
QLineEdit* VariableDialog::addField(F f, const QString& name) {
    auto* edit = new QLineEdit(this);
    edit->setObjectName(name);
    edit->setMaxLength(authoring::variableFieldMaxLength(f));
    fields_[static_cast<std::size_t>(f)] = edit;
    return edit;
}

void VariableDialog::setLinkKind(int32_t kind) {
    linkKind_ = kind;
    const unsigned used = authoring::variableFieldsUsed(kind);
    for (int i = 0; i < authoring::kVariableFieldCount; ++i) {
        QLineEdit* edit = fields_[static_cast<std::size_t>(i)];
        if (edit == nullptr) continue;
        // Bit i stands for field number i: a mask of binary 101 keeps fields 0 and 2 and turns the
        // others off.
        const bool on = (used & (1u << i)) != 0;
        if (!on) {
            // The text is dropped, not hidden, so switching to another kind and back does not
            // restore it. It also means that ok() sends empty texts for fields that are off.
            edit->clear();
            // A refusal of a field that is now off no longer applies: the field gets the
            // disabled look back and the reason line is emptied.
            if (marked_ == edit) unmark(edit);
        }
        edit->setEnabled(on);
    }
    const int entry = authoring::linkEntryOfKind(kind);
    linkPanel_->setText(fromText(authoring::linkEntryText(texts_, entry)));
    linkPanel_->setIcon(QIcon(linkPicture(kind, 32)));
    for (QLabel* note : positionNotes_)
        note->setVisible(kind == static_cast<int32_t>(LinkKind::UsbStepper));
}

void VariableDialog::chooseLink() {
    LinksWindow window(texts_, linkKind_, this);
    // Both tests matter: a cancelled window, or one accepted without a choice, leaves the kind and
    // the field texts as they were.
    if (prompts_.run(window) == QDialog::Accepted && window.chosen()) setLinkKind(*window.chosen());
}

void VariableDialog::chooseOffset() {
    // The event filter calls this without looking at the field's state, so the guard has to be
    // here; otherwise an offset could be written into a field that the link kind has turned off.
    if (!field(F::Offset)->isEnabled()) return;
    OffsetsWindow window(catalogue_, texts_, this);
    if (prompts_.run(window) != QDialog::Accepted || !window.chosen()) return;
    const authoring::CatalogueEntry& e = *window.chosen();
    std::string code = e.offset;
    // Drops one leading "#" from a local copy, so "#0BC8" is entered as "0BC8" and the catalogue
    // entry stays unchanged.
    if (!code.empty() && code[0] == '#') code.erase(0, 1);
    field(F::Offset)->setText(fromText(code));
    // Overwrites any description already typed, after fitting the new one to the record's
    // capacity.
    field(F::Description)
        ->setText(fromText(authoring::fitText(e.description, kDescriptionCapacity)));
    // A disabled length field has to stay empty, as setLinkKind() left it.
    if (field(F::Length)->isEnabled()) field(F::Length)->setText(fromText(e.length()));
}

bool VariableDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == field(F::Offset) && event->type() == QEvent::MouseButtonDblClick) {
        chooseOffset();
        // Consumes the double click, so the line edit does not also select a word.
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

// Maps the refusal's field number to a widget: a text field if there is one under that number, the
// check box for F::Static, and the link panel for anything else, including numbers out of range.
void VariableDialog::mark(int field, const QString& why) {
    QWidget* w = field >= 0 && field < authoring::kVariableFieldCount
                     ? static_cast<QWidget*>(fields_[static_cast<std::size_t>(field)])
                     : nullptr;
    if (w == nullptr) {
        w = field == static_cast<int>(F::Static) ? static_cast<QWidget*>(static_) : linkPanel_;
    }
    w->setStyleSheet(QString(w == linkPanel_ ? kPanelStyle : "") + kRefusedStyle);
    w->setToolTip(why);
    w->setFocus();
    marked_ = w;
    // The check box has no buddy label, so its reason line begins with the title of the group box
    // around it.
    reason_->setText(reasonText(this, w, why));
}

// Restores the normal look of a widget whether or not it was marked. The reason line is emptied
// just when the widget is the marked one, so turning off some other field leaves a current refusal
// readable.
void VariableDialog::unmark(QWidget* w) {
    w->setStyleSheet(w == linkPanel_ ? kPanelStyle : "");
    w->setToolTip(w == field(F::Offset) ? kOffsetHint : "");
    if (marked_ == w) {
        marked_ = nullptr;
        reason_->clear();
    }
}

void VariableDialog::clearMarks() {
    for (QLineEdit* edit : fields_) {
        if (edit != nullptr) unmark(edit);
    }
    unmark(static_);
    unmark(linkPanel_);
}

// Old marks go first, so a second attempt shows its own refusal alone. All rules are left to
// checkVariableForm(), which also gets the node number along with the document.
void VariableDialog::ok() {
    clearMarks();
    authoring::VariableForm form;
    for (int i = 0; i < authoring::kVariableFieldCount; ++i) {
        if (fields_[static_cast<std::size_t>(i)] != nullptr) {
            form.texts[static_cast<std::size_t>(i)] =
                toText(fields_[static_cast<std::size_t>(i)]->text());
        }
    }
    form.isStatic = static_->isChecked();
    form.linkKind = linkKind_;
    const authoring::VariableCheck check = authoring::checkVariableForm(doc_, node_, form);
    if (!check.accepted) {
        mark(check.refusal.field, fromText(authoring::messageText(texts_, check.refusal.message) +
                                           check.refusal.detail));
        // The dialog stays open with the typed texts untouched, and record_ keeps its previous
        // value.
        return;
    }
    // Stored before accept(), so that record() is already valid for code that reacts to the
    // closing.
    record_ = check.record;
    accept();
}

}  // namespace kivo::config_kivo

/*
 * Builds the pages and their fields from the tables kSetupPages and kSetupFields, so a field's
 * place in its table is also its index in edits_, checks_ and SetupValues. On opening, the
 * settings file is loaded into file_, turned into values and put into the widgets. Saving goes the
 * other way: the widgets are read, applied to file_ together with the values shown at opening, and
 * written to disk. The dialog closes as accepted only when that write succeeds.
 */
#include "ui/kivo/setup_dialog.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace kivo {

namespace {

QString q(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<int>(s.size()));
}

}  // namespace

SetupDialog::SetupDialog(std::string configFile, UserMessages& messages, QWidget* parent)
    : QDialog(parent), configFile_(std::move(configFile)), messages_(messages) {
    setWindowTitle("KIVO: Setup");
    setModal(true);
    pages_ = new QTabWidget(this);

    // One form per page, under the same index as in kSetupPages; the field loop below picks its
    // form by that index.
    std::array<QFormLayout*, kSetupPages.size()> forms{};
    for (std::size_t p = 0; p < kSetupPages.size(); ++p) {
        auto* page = new QWidget;
        auto* box = new QVBoxLayout(page);
        forms[p] = new QFormLayout;
        box->addLayout(forms[p]);
        if (kSetupPages[p] == "VirtualDevices") {
            box->addWidget(new QLabel("-Esperimental Beta Version -"));
        }
        // The stretch takes the spare height, so the rows stay together at the top of the page.
        box->addStretch();
        pages_->addTab(page, q(kSetupPages[p]));
    }

    for (int i = 0; i < kSetupFieldCount; ++i) {
        const SetupField& f = kSetupFields[static_cast<std::size_t>(i)];
        std::size_t page = 0;
        // The search has no other end than a match: the page of every field must be listed in
        // kSetupPages.
        while (kSetupPages[page] != f.page)
            ++page;
        const auto idx = static_cast<std::size_t>(i);
        // A field gets either a check box or a line edit, and its entry in the other array stays
        // null. values() and setValues() rely on this to tell the two apart.
        if (f.kind == SetupFieldKind::CheckDisabling || f.kind == SetupFieldKind::CheckEnabling) {
            checks_[idx] = new QCheckBox;
            checks_[idx]->setObjectName(q(f.key));
            forms[page]->addRow(q(f.label), checks_[idx]);
            continue;
        }
        edits_[idx] = new QLineEdit;
        edits_[idx]->setObjectName(q(f.key));
        if (f.kind == SetupFieldKind::ScriptFile) {
            // The path cannot be typed; the user changes it through the folder button.
            edits_[idx]->setReadOnly(true);
            auto* row = new QHBoxLayout;
            auto* folder = new QToolButton;
            folder->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
            connect(folder, &QToolButton::clicked, this, &SetupDialog::chooseScript);
            row->addWidget(edits_[idx]);
            row->addWidget(folder);
            forms[page]->addRow(q(f.label), row);
        } else {
            if (f.key == "ZELP_ALLOW") {
                // Empty is a setting of its own here, so the field says what it means.
                edits_[idx]->setPlaceholderText("this PC only (e.g. 192.168.1.0/24)");
                edits_[idx]->setToolTip(
                    "Hosts and networks that may connect and send datagrams, separated by "
                    "commas (127.0.0.1,192.168.1.0/24). Empty: only this PC. "
                    "0.0.0.0/0,::/0: every host.");
            }
            forms[page]->addRow(q(f.label), edits_[idx]);
        }
    }

    auto* buttons = new QDialogButtonBox;
    auto* saveButton = buttons->addButton("Save && Exit", QDialogButtonBox::AcceptRole);
    saveButton->setObjectName("save");
    buttons->addButton("Cancel", QDialogButtonBox::RejectRole);
    // The accept role does not close the dialog by itself, so a failed save leaves it open with
    // the entries intact.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        if (save()) accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(pages_);
    layout->addWidget(buttons);

    // A file that cannot be read shows what the runtime uses without one; saving creates it.
    std::string error;
    if (!file_.load(configFile_, error)) file_.parse("");
    // Kept unchanged from here on, as the state that save() passes along with the current values.
    shown_ = SetupValues::fromFile(file_);
    setValues(shown_);
    pages_->setCurrentIndex(0);

    // Wide enough for every page tab: the tab bar shows all seven without scroll arrows.
    pages_->tabBar()->setUsesScrollButtons(false);
    pages_->tabBar()->setExpanding(false);
    // Only the width can grow here, since the height of 0 never exceeds the hint. With a hint 500
    // wide and a tab bar of 620, the dialog becomes 668 wide.
    resize(sizeHint().expandedTo(QSize(pages_->tabBar()->sizeHint().width() + 48, 0)));
}

SetupValues SetupDialog::values() const {
    SetupValues v;
    // For a check box the text entry keeps its default value, and for a line edit the checked
    // entry does.
    for (std::size_t i = 0; i < kSetupFieldCount; ++i) {
        if (edits_[i]) v.text[i] = edits_[i]->text().toStdString();
        if (checks_[i]) v.checked[i] = checks_[i]->isChecked();
    }
    return v;
}

void SetupDialog::setValues(const SetupValues& v) {
    for (std::size_t i = 0; i < kSetupFieldCount; ++i) {
        if (edits_[i]) edits_[i]->setText(QString::fromStdString(v.text[i]));
        if (checks_[i]) checks_[i]->setChecked(v.checked[i]);
    }
}

bool SetupDialog::save() {
    // Changes file_ in memory first. After a failed write those changes remain there, and the next
    // attempt applies the fields on top of them.
    values().applyTo(file_, shown_);
    std::string error;
    if (!file_.save(configFile_, true, error)) {
        messages_.show(UserMessages::Icon::Error, "Error", error);
        return false;
    }
    return true;
}

void SetupDialog::chooseScript() {
    // This key must belong to a field with a line edit, because its pointer is used below without
    // a check.
    const auto idx = static_cast<std::size_t>(setupFieldIndex("CONFIG_FILE"));
    QFileDialog dialog(this);
    dialog.setNameFilters({"KIVO script .SSI (*.ssi *.SSI)", "KIVO script group .LST (*.lst *.LST)",
                           "KIVO script cod. .SSC (*.ssc *.SSC)",
                           "KIVO script text .TXT (*.txt *.TXT)"});
    dialog.setDefaultSuffix("ssi");
    dialog.setFileMode(QFileDialog::ExistingFile);
    // Starts in the folder of the settings file, not in that of the script chosen before.
    dialog.setDirectory(QFileInfo(QString::fromStdString(configFile_)).absolutePath());
    if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()) {
        // Changes only the field; the file gets the new path when the user saves. Cancelling keeps
        // the old path.
        edits_[idx]->setText(dialog.selectedFiles().first());
    }
}

}  // namespace kivo

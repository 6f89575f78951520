/*
 * Builds the lists, the code box and the buttons, then keeps the lists a plain copy of what the
 * model holds. Loading, unloading and changing an IDX take the current row of a list as the index
 * into the model's matching list, call the model, show its error text if it fails, and end in
 * refresh(), which refills the lists. That index fits because refresh() adds the rows in the
 * model's order. The buttons that save the group or return to a single script close the dialog
 * only after a confirmed and successful model call.
 */
#include "ui/kivo/multi_scripts_dialog.h"

#include <QFontDatabase>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <filesystem>

#include "ui/kivo/message_boxes.h"
#include "ui/kivo/script_device_idx_prompt.h"

namespace kivo {

namespace {

QString q(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<int>(s.size()));
}

// The text of a script as the code box shows it: long lines and very long scripts cut, with a
// note of what is not shown. The file itself is never changed here.
QString shownCode(const std::string& text) {
    // Goes through the text line by line; start is the byte offset of the next line that is not
    // yet shown.
    QString out;
    std::size_t start = 0;
    while (start < text.size()) {
        // The limit is tested only between lines, so the result may exceed it by one cut line and
        // the notes. The count in the note runs from the first line left out to the end of the
        // text.
        if (out.size() >= MultiScriptsDialog::kShownCharacters) {
            out += QString("\n... (%1 more bytes not shown)").arg(text.size() - start);
            break;
        }
        // The last line may lack a newline; it then ends with the text.
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::size_t length = end - start;
        const std::size_t shown =
            std::min<std::size_t>(length, MultiScriptsDialog::kShownLineLength);
        // Latin-1 turns every byte into exactly one character, so a cut after any byte is possible
        // and the byte counts equal the character counts in the notes.
        out += QString::fromLatin1(text.data() + start, static_cast<int>(shown));
        // A line of 5000 bytes shows its first 4096 and then "(904 more characters)".
        if (shown < length) out += QString(" ... (%1 more characters)").arg(length - shown);
        out += '\n';
        // Steps over the newline. After a last line without one, start is one past the size, which
        // also ends the loop.
        start = end + 1;
    }
    return out;
}

}  // namespace

MultiScriptsDialog::MultiScriptsDialog(const std::string& configFile, UserMessages& messages,
                                       QWidget* parent)
    : QDialog(parent), model_(configFile), messages_(messages) {
    setWindowTitle("Multiple Scripts");
    setModal(true);
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);

    // Makes a button and records it in buttons_, where button() finds it by its text. The caption
    // is stored as written, so the save button is found as "Save && Exit" with both ampersands,
    // although the screen shows one.
    auto makeButton = [this](const QString& caption, void (MultiScriptsDialog::*slot)()) {
        auto* b = new QPushButton(caption);
        b->setObjectName(caption);
        connect(b, &QPushButton::clicked, this, slot);
        buttons_.append(b);
        return b;
    };

    auto* availableBox = new QGroupBox("Available Scripts");
    available_ = new QListWidget;
    available_->setObjectName("available");
    available_->setFont(fixed);
    auto* availableLayout = new QVBoxLayout(availableBox);
    availableLayout->addWidget(available_);
    availableHint_ = new QLabel;
    availableHint_->setObjectName("availableHint");
    availableHint_->setWordWrap(true);
    availableHint_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    availableLayout->addWidget(availableHint_);
    auto* availableButtons = new QHBoxLayout;
    availableButtons->addWidget(makeButton("View Code", &MultiScriptsDialog::viewCode));
    availableButtons->addWidget(makeButton("Load Script", &MultiScriptsDialog::loadSelected));
    availableLayout->addLayout(availableButtons);

    auto* loadedBox = new QGroupBox("Scripts Loaded");
    loaded_ = new QListWidget;
    loaded_->setObjectName("loaded");
    loaded_->setFont(fixed);
    auto* loadedLayout = new QVBoxLayout(loadedBox);
    loadedLayout->addWidget(loaded_);
    loadedLayout->addWidget(makeButton("Unload Script", &MultiScriptsDialog::unloadSelected));

    auto* codeBox = new QGroupBox("Script Code");
    code_ = new QPlainTextEdit;
    code_->setObjectName("code");
    code_->setReadOnly(true);
    code_->setFont(fixed);
    code_->setLineWrapMode(QPlainTextEdit::NoWrap);
    (new QVBoxLayout(codeBox))->addWidget(code_);

    auto* devicesBox = new QGroupBox("Script Devices");
    auto* titles = new QLabel(q(MultiScripts::deviceTitles()));
    titles->setFont(fixed);
    devices_ = new QListWidget;
    devices_->setObjectName("devices");
    devices_->setFont(fixed);
    auto* devicesLayout = new QVBoxLayout(devicesBox);
    devicesLayout->addWidget(titles);
    devicesLayout->addWidget(devices_);
    QPushButton* edit = makeButton("Edit", &MultiScriptsDialog::editDevice);
    devicesLayout->addWidget(edit, 0, Qt::AlignLeft);

    problems_ = new QLabel;
    problems_->setObjectName("problems");
    problems_->setWordWrap(true);
    problems_->setStyleSheet("color: #a00000");

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(problems_, 1);
    bottom->addWidget(makeButton("Save && Exit", &MultiScriptsDialog::saveAndExit));
    bottom->addWidget(makeButton("Single Script", &MultiScriptsDialog::singleScript));
    bottom->addWidget(makeButton("Exit", &MultiScriptsDialog::exitDialog));

    auto* grid = new QGridLayout;
    grid->addWidget(availableBox, 0, 0);
    grid->addWidget(loadedBox, 0, 1);
    // The code box fills the third column over both rows; the device list lies under the two
    // script lists. Only the third column stretches, so extra width goes to the code.
    grid->addWidget(codeBox, 0, 2, 2, 1);
    grid->addWidget(devicesBox, 1, 0, 1, 2);
    grid->setColumnStretch(2, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid, 1);
    layout->addLayout(bottom);
    resize(1000, 620);

    // A double-click makes the clicked row current first, so the button handlers can serve it
    // unchanged.
    connect(available_, &QListWidget::itemDoubleClicked, this, &MultiScriptsDialog::loadSelected);
    connect(loaded_, &QListWidget::itemDoubleClicked, this, &MultiScriptsDialog::unloadSelected);
    connect(devices_, &QListWidget::itemDoubleClicked, this, &MultiScriptsDialog::editDevice);
    // The row is -1 when the list has no current item, and there is nothing to edit then.
    connect(devices_, &QListWidget::currentRowChanged, this,
            [edit](int row) { edit->setEnabled(row >= 0); });

    // The model is opened before the first refresh(), which only copies what the model already
    // holds. refresh() also needs every widget and the "Edit" button to exist, so both calls come
    // last.
    model_.open();
    refresh();
}

// Compares the full text, case included, and returns nullptr when no button matches.
QPushButton* MultiScriptsDialog::button(const QString& caption) const {
    for (QPushButton* b : buttons_) {
        if (b->text() == caption) return b;
    }
    return nullptr;
}

void MultiScriptsDialog::refresh() {
    // clear() drops the current row, so it is remembered and set again by position, not by name.
    // If the list became shorter and the position no longer exists, no row is selected. The other
    // two lists start without a selection after each refresh.
    const int availableRow = available_->currentRow();
    available_->clear();
    for (const AvailableScript& s : model_.available())
        available_->addItem(q(MultiScripts::availableLine(s)));
    if (availableRow >= 0 && availableRow < available_->count())
        available_->setCurrentRow(availableRow);
    availableHint_->setVisible(model_.available().empty());
    if (model_.available().empty()) {
        // With an error code the check does not throw; a folder that cannot be examined gets the
        // same hint as a missing one.
        std::error_code error;
        const std::filesystem::path folder = model_.scriptsFolder();
        const QString text = std::filesystem::is_directory(folder, error)
                                 ? "No scripts in %1: put .txt scripts there"
                                 : "No folder %1: create it and put .txt scripts there";
        availableHint_->setText(text.arg(QString::fromStdString(folder.string())));
    }
    loaded_->clear();
    for (const std::string& name : model_.loaded())
        loaded_->addItem(q(name));
    devices_->clear();
    for (const ScriptDevice& row : model_.devices())
        devices_->addItem(q(MultiScripts::deviceLine(row)));
    // The refilled device list has no current row. On the first call no row change has been
    // signalled yet either, so the button must be switched off here.
    button("Edit")->setEnabled(false);
    QStringList problems;
    for (const std::string& p : model_.problems())
        problems << q(p);
    problems_->setText(problems.join('\n'));
}

void MultiScriptsDialog::viewCode() {
    const int row = available_->currentRow();
    // Without a selection the row is -1, and the click does nothing. The upper check keeps the
    // index inside the model's list.
    if (row < 0 || row >= static_cast<int>(model_.available().size())) return;
    std::string text, error;
    if (!model_.readAvailable(model_.available()[static_cast<std::size_t>(row)].name, text,
                              error)) {
        // The code box keeps the script it showed before when the new one cannot be read.
        showError(error);
        return;
    }
    code_->setPlainText(shownCode(text));
    // Starts the reader at the top of the script.
    code_->moveCursor(QTextCursor::Start);
}

void MultiScriptsDialog::loadSelected() {
    const int row = available_->currentRow();
    if (row < 0 || row >= static_cast<int>(model_.available().size())) return;
    std::string error;
    if (!model_.load(model_.available()[static_cast<std::size_t>(row)].name, error))
        showError(error);
    // Runs after a failure too, so the lists show the model's state whatever the call did before
    // it failed.
    refresh();
}

void MultiScriptsDialog::unloadSelected() {
    const int row = loaded_->currentRow();
    if (row < 0 || row >= static_cast<int>(model_.loaded().size())) return;
    std::string error;
    if (!model_.unload(model_.loaded()[static_cast<std::size_t>(row)], error)) showError(error);
    refresh();
}

void MultiScriptsDialog::editDevice() {
    const int row = devices_->currentRow();
    if (row < 0 || row >= static_cast<int>(model_.devices().size())) return;
    // A copy, so the script, kind and old IDX stay the same while the prompt is open and while the
    // model changes its rows.
    const ScriptDevice device = model_.devices()[static_cast<std::size_t>(row)];
    const std::optional<int> idx = ScriptDeviceIdxPrompt::ask(device.idx, devices_, this);
    // Closing the prompt without "OK" leaves the model untouched.
    if (!idx) return;
    std::string error;
    // The old IDX goes along with script and kind to tell the model which card is meant; *idx is
    // the new one.
    if (!model_.changeIdx(device.script, device.kind, device.idx, *idx, error)) showError(error);
    refresh();
}

void MultiScriptsDialog::saveAndExit() {
    if (!areYouSure(this, "Multiple Scripts")) return;
    std::string error;
    if (!model_.saveGroup(error)) {
        // The dialog stays open after a failed save, so the user can correct the cause and try
        // again.
        showError(error);
        return;
    }
    accept();
}

void MultiScriptsDialog::singleScript() {
    if (!areYouSure(this, "Multiple Scripts")) return;
    std::string error;
    if (!model_.singleScript(error)) {
        showError(error);
        return;
    }
    // Reached only after the model has switched to the single script; a refusal or an error leaves
    // the dialog open.
    accept();
}

void MultiScriptsDialog::exitDialog() {
    if (areYouSure(this, "Multiple Scripts")) reject();
}

void MultiScriptsDialog::showError(const std::string& error) {
    messages_.show(UserMessages::Icon::Error, "Error", error);
}

}  // namespace kivo

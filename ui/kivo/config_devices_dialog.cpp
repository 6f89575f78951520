/*
 * Shows a modal window over one DeviceLinks model and turns clicks into calls on it. After each
 * change to the model the lists are filled again and cardSelected() runs by hand, because
 * fillLists() keeps the list signals silent; that call refreshes the edit panel and, through
 * updateLink(), the LINK button. Rows of the card and requirement lists serve directly as indexes
 * into the model, so these lists must not be sorted. Edits stay in model_ until saveAndExit()
 * writes them to the configuration file.
 */
#include "ui/kivo/config_devices_dialog.h"

#include <QFontDatabase>
#include <QFormLayout>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QRegularExpression>
#include <QVBoxLayout>

#include "devices/cards/card_kinds.h"
#include "ui/kivo/message_boxes.h"

namespace kivo {

namespace {

QString q(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<int>(s.size()));
}

// A decimal number as the edit panel takes it: digits, the IDX field also "-1" to unlink.
std::optional<int> decimal(const QString& text) {
    // The pattern turns away "+5", which toInt() alone would accept. A match can still overflow
    // int, so ok decides: "2147483648" gives nullopt, " -1 " gives -1.
    static const QRegularExpression number("^-?[0-9]+$");
    if (!number.match(text.trimmed()).hasMatch()) return std::nullopt;
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

int selectedRow(const QListWidget* list) {
    const QList<QListWidgetItem*> items = list->selectedItems();
    return items.isEmpty() ? -1 : list->row(items.first());
}

QLabel* titles(const std::string& text, const QFont& font) {
    auto* label = new QLabel(q(text));
    label->setFont(font);
    return label;
}

}  // namespace

// Keeps only a reference to messages, which must outlive the dialog. The widgets come first, then
// the connections, then the first fill, which needs both the lists and the LINK button.
ConfigDevicesDialog::ConfigDevicesDialog(devices::DeviceLinks model, Files files,
                                         UserMessages& messages, std::function<bool()> starting,
                                         QWidget* parent)
    : QDialog(parent),
      model_(std::move(model)),
      files_(std::move(files)),
      messages_(messages),
      starting_(std::move(starting)) {
    setWindowTitle("KIVO Config Devices");
    setModal(true);
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // Keeps each button in buttons_, where button() later finds it by its caption; a button made
    // without this helper would not be found.
    auto makeButton = [this](const QString& caption, void (ConfigDevicesDialog::*slot)()) {
        auto* b = new QPushButton(caption);
        b->setObjectName(caption);
        connect(b, &QPushButton::clicked, this, slot);
        buttons_.append(b);
        return b;
    };
    auto makeList = [&fixed](const char* name) {
        auto* list = new QListWidget;
        list->setObjectName(name);
        list->setFont(fixed);
        return list;
    };

    auto* configName = new QLabel(q(files_.configFile));
    configName->setObjectName("configFile");
    auto* scriptName = new QLabel(q(files_.scriptFile));
    scriptName->setObjectName("scriptFile");

    auto* cardsBox = new QGroupBox("Devices Connected");
    cards_ = makeList("cards");
    auto* cardsLayout = new QVBoxLayout(cardsBox);
    cardsLayout->addWidget(titles(devices::DeviceLinks::cardTitles(), fixed));
    cardsLayout->addWidget(cards_);
    cardsHint_ = new QLabel(
        "No cards found: plug a card in, or check the udev rule (README, Troubleshooting)");
    cardsHint_->setObjectName("cardsHint");
    cardsHint_->setWordWrap(true);
    cardsLayout->addWidget(cardsHint_);

    auto* requirementsBox = new QGroupBox("Script Device IDX Detected");
    requirements_ = makeList("requirements");
    auto* requirementsLayout = new QVBoxLayout(requirementsBox);
    requirementsLayout->addWidget(titles(devices::DeviceLinks::requirementTitles(), fixed));
    requirementsLayout->addWidget(requirements_);

    auto* variablesBox = new QGroupBox("All Device IDXs Definitions in Script");
    variables_ = makeList("variables");
    (new QVBoxLayout(variablesBox))->addWidget(variables_);

    edit_ = new QGroupBox("Device");
    edit_->setObjectName("edit");
    editName_ = new QLabel;
    editNumber_ = new QLabel;
    idx_ = new QLineEdit;
    idx_->setObjectName("idx");
    // Three characters allow -99 to 999, so "-1" fits.
    idx_->setMaxLength(3);
    modules_ = new QLineEdit;
    modules_->setObjectName("modules");
    modules_->setMaxLength(3);
    modulesLabel_ = new QLabel("#Cards:");
    auto* editLayout = new QFormLayout(edit_);
    editLayout->addRow("Name:", editName_);
    editLayout->addRow("Device:", editNumber_);
    editLayout->addRow("Dev.IDX:", idx_);
    editLayout->addRow(modulesLabel_, modules_);
    editLayout->addRow(makeButton("OK", &ConfigDevicesDialog::editOk));

    defaults_ = new QCheckBox("Default entry for each tipe of device");
    defaults_->setObjectName("defaults");

    const int fieldWidth = idx_->fontMetrics().horizontalAdvance("-0000") + 12;
    idx_->setFixedWidth(fieldWidth);
    modules_->setFixedWidth(fieldWidth);
    auto* sidePanel = new QWidget;
    sidePanel->setFixedWidth(260);
    auto* side = new QVBoxLayout(sidePanel);
    side->setContentsMargins(0, 0, 0, 0);
    side->addWidget(edit_);
    side->addWidget(makeButton("LINK", &ConfigDevicesDialog::linkCard));
    side->addWidget(makeButton("Clear all IDX", &ConfigDevicesDialog::clearAll));
    side->addStretch();
    side->addWidget(defaults_);
    side->addWidget(makeButton("Save && Exit", &ConfigDevicesDialog::saveAndExit));
    side->addWidget(makeButton("Cancel && Exit", &ConfigDevicesDialog::cancelAndExit));

    auto* grid = new QGridLayout;
    grid->addWidget(cardsBox, 0, 0);
    grid->addWidget(requirementsBox, 1, 0);
    grid->addWidget(variablesBox, 2, 0);
    grid->addWidget(sidePanel, 0, 1, 3, 1);
    grid->setColumnStretch(0, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(configName);
    layout->addLayout(grid, 1);
    layout->addWidget(scriptName);

    connect(cards_, &QListWidget::itemSelectionChanged, this, &ConfigDevicesDialog::cardSelected);
    connect(requirements_, &QListWidget::itemSelectionChanged, this,
            &ConfigDevicesDialog::updateLink);

    // Nothing is selected at first: the edit panel is empty and disabled, and so is "LINK".
    fillLists();
    // fillLists() sends no selection signal, so this call sets the empty state. The LINK button
    // must exist by now, as updateLink() dereferences what button() returns.
    cardSelected();
    setFixedSize(QSize(980, 640).expandedTo(sizeHint()));
}

// Compares the full caption text, so the save button is found as "Save && Exit" with both
// ampersands. An unknown caption gives nullptr.
QPushButton* ConfigDevicesDialog::button(const QString& caption) const {
    for (QPushButton* b : buttons_) {
        if (b->text() == caption) return b;
    }
    return nullptr;
}

int ConfigDevicesDialog::selectedCard() const {
    return selectedRow(cards_);
}

int ConfigDevicesDialog::selectedRequirement() const {
    return selectedRow(requirements_);
}

// Rebuilds the three lists from the model and puts the selection back by row number. The rows are
// read before clear(), which drops the selection, and a row that no longer exists stays
// unselected. The callers run cardSelected() afterwards, since the blocked signals leave the edit
// panel and LINK as they were.
void ConfigDevicesDialog::fillLists() {
    const QSignalBlocker blockCards(cards_);
    const QSignalBlocker blockRequirements(requirements_);
    const int card = selectedCard();
    const int requirement = selectedRequirement();
    cards_->clear();
    for (std::size_t i = 0; i < model_.cards().size(); ++i)
        cards_->addItem(q(model_.cardLine(i)));
    requirements_->clear();
    for (std::size_t j = 0; j < model_.requirements().size(); ++j)
        requirements_->addItem(q(model_.requirementLine(j)));
    variables_->clear();
    for (std::size_t k = 0; k < model_.variables().size(); ++k)
        variables_->addItem(q(model_.variableLine(k)));
    if (card >= 0 && card < cards_->count()) cards_->setCurrentRow(card);
    if (requirement >= 0 && requirement < requirements_->count())
        requirements_->setCurrentRow(requirement);
    cardsHint_->setVisible(cards_->count() == 0);
}

// Loads the selected card into the edit panel, or empties and disables the panel when no row is
// chosen. Text typed but not confirmed with OK is replaced by the model's values.
void ConfigDevicesDialog::cardSelected() {
    const int row = selectedCard();
    if (row < 0 || row >= static_cast<int>(model_.cards().size())) {
        editName_->clear();
        editNumber_->clear();
        idx_->clear();
        modules_->clear();
        modules_->setVisible(false);
        modulesLabel_->setVisible(false);
        edit_->setEnabled(false);
        updateLink();
        return;
    }
    const devices::c_device2& card = model_.cards()[static_cast<std::size_t>(row)];
    const std::string line = model_.cardLine(static_cast<std::size_t>(row));
    // Name and number are cut from the list line by position: characters 0 to 17 are the name, 18
    // to 33 the number. A change of the columns in cardLine() must be matched here, and a line
    // shorter than 18 would make the second substr() throw.
    editName_->setText(q(line.substr(0, 18)).trimmed());
    editNumber_->setText(q(line.substr(18, 16)).trimmed());
    idx_->setText(QString::number(card.idx));
    // Filled even when the field is hidden, because editOk() reads it for every kind of card and
    // hands the value back to the model.
    modules_->setText(QString::number(card.modules));
    const bool expansion = card.deviceType == devices::kExpansionType && !card.analogEntry;
    modules_->setVisible(expansion);
    modulesLabel_->setVisible(expansion);
    edit_->setEnabled(true);
    updateLink();
}

// LINK needs a row in both lists and canLink() for that pair. The row tests come first, so -1 is
// never cast to an index.
void ConfigDevicesDialog::updateLink() {
    const int card = selectedCard();
    const int requirement = selectedRequirement();
    button("LINK")->setEnabled(
        card >= 0 && requirement >= 0 &&
        model_.canLink(static_cast<std::size_t>(card), static_cast<std::size_t>(requirement)));
}

void ConfigDevicesDialog::linkCard() {
    const int card = selectedCard();
    const int requirement = selectedRequirement();
    if (card < 0 || requirement < 0) return;
    model_.link(static_cast<std::size_t>(card), static_cast<std::size_t>(requirement));
    fillLists();
    cardSelected();
    // cardSelected() has just set LINK from canLink(); it is switched off here regardless, until a
    // selection change computes it again.
    button("LINK")->setEnabled(false);
}

// Both fields must hold a number or nothing is changed: an empty IDX leaves the card as it is,
// without a message. The refill then shows the values the model holds after setCard().
void ConfigDevicesDialog::editOk() {
    const int card = selectedCard();
    if (card < 0) return;
    const std::optional<int> idx = decimal(idx_->text());
    const std::optional<int> modules = decimal(modules_->text());
    if (!idx || !modules) return;
    model_.setCard(static_cast<std::size_t>(card), *idx, *modules);
    fillLists();
    cardSelected();
}

void ConfigDevicesDialog::clearAll() {
    if (!areYouSure(this, "KIVO Config Devices")) return;
    model_.clearAll();
    fillLists();
    cardSelected();
}

// Each return before accept() leaves the dialog open with the edits still in model_, so the user
// can try again.
void ConfigDevicesDialog::saveAndExit() {
    if (!areYouSure(this, "KIVO Config Devices")) return;
    // Asked after the question is answered, so the state is current when the file is written. An
    // empty starting_ counts as not starting.
    if (starting_ && starting_()) {
        messages_.show(UserMessages::Icon::Warning, "KIVO Config Devices",
                       "The runtime is starting: save again in a moment");
        return;
    }
    std::string error;
    if (!model_.save(files_.configFile, defaults_->isChecked(), files_.versionText,
                     devices::localDateTimeText(), error)) {
        messages_.show(UserMessages::Icon::Error, "Error", error);
        return;
    }
    accept();
}

void ConfigDevicesDialog::cancelAndExit() {
    if (areYouSure(this, "KIVO Config Devices")) reject();
}

}  // namespace kivo

/*
 * Builds the Qt windows for the two kinds of card on top of the card models. Signals from buttons,
 * grids and sliders ask the model for a datagram text, which goes to the monitor's sendToCard. In
 * the other direction, refresh() brings the widgets up to date with the model. The common base
 * supplies the analogue row, the field checking and the closing, and each window holds a shared
 * pointer that keeps its model alive. The constructors create all widgets first and call refresh()
 * last, because it uses them.
 */
#include "tools/monitor/card_windows.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "tools/monitor/monitor.h"

namespace kivo::monitor {

namespace {

QString styleOf(Lamp lamp) {
    return QString("background-color: %1; border: 1px solid gray;").arg(lampColour(lamp).name());
}

}  // namespace

// --- common part --------------------------------------------------------------------------------

CardWindow::CardWindow(Monitor& monitor, AnalogLabels& labels)
    : QWidget(nullptr), monitor_(monitor), labels_(labels) {
    // Closing only hides the window: Qt does not delete the object, so its owner must.
    setAttribute(Qt::WA_DeleteOnClose, false);
}

// The parent given here owns the new field and deletes it, as with the other child widgets in
// these windows.
QLineEdit* CardWindow::field(const QString& name, const QString& text, QWidget* parent) {
    auto* e = new QLineEdit(text, parent);
    e->setObjectName(name);
    e->setMaximumWidth(80);
    return e;
}

QPushButton* CardWindow::button(const QString& name, const QString& text, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    return b;
}

// Called by each window's constructor while it builds its layout. Whether a label is enabled is
// read from the model only here, so a later change of the active count would not show.
QWidget* CardWindow::analogRow() {
    auto* row = new QWidget(this);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    for (int a = 1; a <= AnalogLabels::kLabels; ++a) {
        auto* caption = new QLabel("#" + QString::number(a), row);
        auto* value = new QLabel(row);
        value->setObjectName("analog" + QString::number(a));
        value->setMinimumWidth(40);
        value->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        caption->setEnabled(labels_.active(a));
        value->setEnabled(labels_.active(a));
        // Stored under the label's own number, 1 to 8, which is also how refresh() reads it.
        analog_[static_cast<std::size_t>(a)] = value;
        layout->addWidget(caption);
        layout->addWidget(value);
    }
    auto* notShow = new QCheckBox("Not Show", row);
    notShow->setObjectName("Not Show");
    // The flag is set in the model itself, where it makes incoming reports be ignored; the texts
    // already shown stay.
    connect(notShow, &QCheckBox::toggled, this, [this](bool on) { labels_.notShow = on; });
    layout->addWidget(notShow);
    layout->addStretch();
    QPushButton* exit = button("EXIT", "EXIT", row);
    // Goes through close(), so this button reaches closeEvent() and its handler in the same way as
    // the window's own close control.
    connect(exit, &QPushButton::clicked, this, [this] { close(); });
    layout->addWidget(exit);
    return row;
}

void CardWindow::refresh() {
    for (int a = 1; a <= AnalogLabels::kLabels; ++a) {
        if (QLabel* l = analog_[static_cast<std::size_t>(a)])
            l->setText(QString::fromLatin1(labels_.text(a)));
    }
}

void CardWindow::send(const std::optional<std::string>& text) {
    // An empty optional means that the model refused the click or entry, and nothing is sent.
    if (text) monitor_.sendToCard(*text);
}

// Copies the field texts into a vector, lets the check judge and correct them, sends the result if
// there is one and writes all texts back. A wrong entry is thus replaced in its field even though
// nothing is sent: "x" under H/F becomes "H". The check reads the texts in the order of the fields
// and must leave their number unchanged, since the loop below uses the same index for both.
void CardWindow::sendChecked(
    const std::vector<QLineEdit*>& fields,
    const std::function<std::optional<std::string>(std::vector<std::string>&)>& check) {
    std::vector<std::string> texts;
    for (QLineEdit* f : fields)
        texts.push_back(f->text().toStdString());
    send(check(texts));
    for (std::size_t i = 0; i < fields.size(); ++i)
        fields[i]->setText(QString::fromStdString(texts[i]));
}

void CardWindow::closeEvent(QCloseEvent* event) {
    event->accept();
    // The handler is taken out of the member before it runs, so it is called once at most, even if
    // it closes the window again, and it stays alive for the whole call.
    if (auto handler = std::exchange(onClose_, nullptr)) handler();
}

// --- expansion card -----------------------------------------------------------------------------

ExpansionCardWindow::ExpansionCardWindow(Monitor& monitor,
                                         std::shared_ptr<ExpansionCardModel> model,
                                         const QString& title)
    : CardWindow(monitor, model->analog()), keep_(std::move(model)), model_(*keep_) {
    // The base takes its label reference from the model before the pointer is moved into keep_,
    // since bases are initialised first. model_ refers to the object held by keep_, so keep_ has
    // to be declared before it.
    setWindowTitle(title);
    using M = ExpansionCardModel;
    // The grids are given functions that read the model, not copies of its lamps, so a repaint is
    // all they need after a report.
    inputs_ = new IndicatorGrid(M::kModules, M::kInputGroups, M::kInputBits,
                                [this](int n) { return model_.input(n); });
    inputs_->setObjectName("inputs");
    outputs_ = new IndicatorGrid(M::kModules, M::kOutputGroups, M::kOutputBits,
                                 [this](int n) { return model_.output(n); });
    outputs_->setObjectName("outputs");
    // No refresh follows the click, because the lamp changes only with the card's report.
    outputs_->setClickHandler([this](int n) { send(model_.clickOutput(n)); });

    auto* inputBox = new QGroupBox("Inputs", this);
    (new QVBoxLayout(inputBox))->addWidget(inputs_);
    auto* outputBox = new QGroupBox("Outputs", this);
    (new QVBoxLayout(outputBox))->addWidget(outputs_);

    auto* displayBox = new QGroupBox("Display", this);
    auto* grid = new QGridLayout(displayBox);
    auto* digits = new QLabel(QString::fromStdString(model_.displayText()), displayBox);
    digits->setObjectName("display");
    position_ = field("Position", "0", displayBox);
    value_ = field("Value 0-15", "0", displayBox);
    initial_ = field("Initial Pos.", "0", displayBox);
    number_ = field("Number", "0", displayBox);
    QPushButton* digitButton = button("digitSend", "Send", displayBox);
    QPushButton* numberButton = button("numberSend", "Send", displayBox);
    grid->addWidget(new QLabel("Digits", displayBox), 0, 0);
    grid->addWidget(digits, 0, 1);
    grid->addWidget(new QLabel("Position", displayBox), 1, 0);
    grid->addWidget(position_, 1, 1);
    grid->addWidget(new QLabel("Value 0-15", displayBox), 1, 2);
    grid->addWidget(value_, 1, 3);
    grid->addWidget(digitButton, 1, 4);
    grid->addWidget(new QLabel("Initial Pos.", displayBox), 2, 0);
    grid->addWidget(initial_, 2, 1);
    grid->addWidget(new QLabel("Number", displayBox), 2, 2);
    grid->addWidget(number_, 2, 3);
    grid->addWidget(numberButton, 2, 4);
    connect(digitButton, &QPushButton::clicked, this, [this] {
        // The order of the fields decides the meaning of t: t[0] is the position and t[1] the
        // value.
        sendChecked({position_, value_}, [this](auto& t) { return model_.digitSend(t[0], t[1]); });
    });
    connect(numberButton, &QPushButton::clicked, this, [this] {
        sendChecked({initial_, number_}, [this](auto& t) { return model_.numberSend(t[0], t[1]); });
    });

    auto* allBox = new QWidget(this);
    auto* allLayout = new QVBoxLayout(allBox);
    QPushButton* allOn = button("ALL ON", "ALL ON", allBox);
    QPushButton* allOff = button("ALL OFF", "ALL OFF", allBox);
    allLayout->addWidget(allOn);
    allLayout->addWidget(allOff);
    allLayout->addStretch();
    // The model returns up to two messages, outputs before digits, and an empty list when the card
    // has neither; they are sent in that order.
    connect(allOn, &QPushButton::clicked, this, [this] {
        for (const std::string& m : model_.allOn())
            monitor_.sendToCard(m);
    });
    connect(allOff, &QPushButton::clicked, this, [this] {
        for (const std::string& m : model_.allOff())
            monitor_.sendToCard(m);
    });

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(displayBox);
    bottom->addWidget(allBox);
    bottom->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(inputBox);
    layout->addWidget(outputBox);
    layout->addLayout(bottom);
    layout->addWidget(analogRow());
    refresh();
}

void ExpansionCardWindow::refresh() {
    CardWindow::refresh();
    inputs_->update();
    outputs_->update();
}

// --- auxiliary cards ----------------------------------------------------------------------------

AuxCardWindow::AuxCardWindow(Monitor& monitor, std::shared_ptr<AuxCardModel> model,
                             const QString& title)
    : CardWindow(monitor, model->analog()), keep_(std::move(model)), model_(*keep_) {
    setWindowTitle(title);
    // All five parts are built for every card and only the one matching its type is enabled.
    // refresh() relies on this, as it uses the relay lamps and the key list whatever the type. The
    // layout below picks the parts by index, so the order of this table matters.
    const std::array<std::pair<QWidget*, int>, 5> parts{{
        {stepperPart(), AuxCardModel::kStepperType},
        {keysPart(), AuxCardModel::kKeysType},
        {servosPart(), AuxCardModel::kServosType},
        {relaysPart(), AuxCardModel::kRelaysType},
        {dcMotorPart(), AuxCardModel::kDcMotorType},
    }};
    for (const auto& [part, type] : parts)
        part->setEnabled(model_.enabled(type));

    auto* top = new QHBoxLayout;
    top->addWidget(parts[0].first, 2);
    top->addWidget(parts[1].first, 1);
    auto* middle = new QHBoxLayout;
    middle->addWidget(parts[2].first);
    middle->addWidget(parts[4].first);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(middle);
    layout->addWidget(parts[3].first);
    layout->addWidget(analogRow());
    refresh();
}

QWidget* AuxCardWindow::stepperPart() {
    auto* box = new QGroupBox("Stepper", this);
    auto* grid = new QGridLayout(box);
    const QStringList captions = {"Motor", "Target", "", "H/F", "Spd", "Max", "Steps/turn", ""};
    for (int c = 0; c < captions.size(); ++c)
        grid->addWidget(new QLabel(captions[c], box), 0, c);
    // Row 0 holds the captions, so motor m sits in row m. The number is also appended to the
    // object names to keep them distinct, as in "Spd 2".
    for (int m = 1; m <= AuxCardModel::kSteppers; ++m) {
        const QString k = " " + QString::number(m);
        QLineEdit* target = field("Target" + k, "0", box);
        QPushButton* sendButton = button("Send" + k, "Send", box);
        QLineEdit* hf = field("H/F" + k, "H", box);
        // These starting texts are the same values the model puts back after a wrong entry.
        QLineEdit* speed = field("Spd" + k, "6", box);
        QLineEdit* maximum = field("Max" + k, "4", box);
        QLineEdit* steps = field("Steps/turn" + k, "0", box);
        QPushButton* init = button("Initialize" + k, "Initialize", box);
        grid->addWidget(new QLabel(QString::number(m), box), m, 0);
        grid->addWidget(target, m, 1);
        grid->addWidget(sendButton, m, 2);
        grid->addWidget(hf, m, 3);
        grid->addWidget(speed, m, 4);
        grid->addWidget(maximum, m, 5);
        grid->addWidget(steps, m, 6);
        grid->addWidget(init, m, 7);
        // The motor number and the field pointers are captured by value because these locals end
        // with each pass of the loop, long before a click.
        connect(sendButton, &QPushButton::clicked, this, [this, m, target] {
            sendChecked({target}, [this, m](auto& t) { return model_.stepperTarget(m, t[0]); });
        });
        connect(init, &QPushButton::clicked, this, [this, m, hf, speed, maximum, steps] {
            sendChecked({hf, speed, maximum, steps}, [this, m](auto& t) {
                return model_.stepperInitialize(m, t[0], t[1], t[2], t[3]);
            });
        });
    }
    // The group is as tall as the keys list beside it; its spare height goes below the motor
    // rows, not into the caption row, which would part the captions from their fields.
    grid->setRowStretch(AuxCardModel::kSteppers + 1, 1);
    return box;
}

QWidget* AuxCardWindow::keysPart() {
    auto* box = new QGroupBox("Keys", this);
    keys_ = new QListWidget(box);
    keys_->setObjectName("keys");
    (new QVBoxLayout(box))->addWidget(keys_);
    return box;
}

// Builds one grid row with name, slider, value and reset button, and calls moved on each change of
// the value. start and reset are separate because servo sliders begin at 512 but reset to 0, while
// DC motor sliders use 129 for both.
QSlider* AuxCardWindow::slider(const QString& name, int maximum, int start, int reset,
                               QWidget* parent, QGridLayout* grid, int row,
                               const std::function<void(int)>& moved) {
    auto* s = new QSlider(Qt::Horizontal, parent);
    s->setObjectName(name);
    // The range comes first: a new slider only reaches 99, so a start value of 512 would be cut to
    // that.
    s->setRange(0, maximum);
    s->setValue(start);
    s->setMinimumWidth(160);
    auto* value = new QLabel(QString::number(start), parent);
    value->setMinimumWidth(36);
    QPushButton* resetButton = button("Reset " + name, "Reset", parent);
    grid->addWidget(new QLabel(name, parent), row, 0);
    grid->addWidget(s, row, 1);
    grid->addWidget(value, row, 2);
    grid->addWidget(resetButton, row, 3);
    // Connected after the start value is set, so building the window sends nothing to the card.
    connect(s, &QSlider::valueChanged, this, [value, moved](int v) {
        value->setText(QString::number(v));
        moved(v);
    });
    // Reset takes the same path as a drag and therefore sends the new position. If the slider
    // already stands at the reset value, Qt signals no change and nothing is sent.
    connect(resetButton, &QPushButton::clicked, s, [s, reset] { s->setValue(reset); });
    return s;
}

QWidget* AuxCardWindow::servosPart() {
    auto* box = new QGroupBox("Servos", this);
    auto* grid = new QGridLayout(box);
    auto* low = new QRadioButton("1 to 8", box);
    auto* high = new QRadioButton("9 to 16", box);
    low->setObjectName("1 to 8");
    high->setObjectName("9 to 16");
    low->setChecked(true);
    // The group makes the two buttons exclusive, so choosing either one toggles "9 to 16".
    // Watching that button alone therefore covers both directions.
    auto* bank = new QButtonGroup(box);
    bank->addButton(low);
    bank->addButton(high);
    grid->addWidget(low, 0, 0, 1, 2);
    grid->addWidget(high, 0, 2, 1, 2);
    for (int k = 1; k <= AuxCardModel::kServoSliders; ++k) {
        servos_[static_cast<std::size_t>(k - 1)] =
            slider("S-" + QString::number(k), AuxCardModel::kServoMax, AuxCardModel::kServoStart, 0,
                   box, grid, k, [this, k](int v) {
                       // The number label still follows the slider while a bank is being shown;
                       // only the message is held back.
                       if (!showingBank_) monitor_.sendToCard(model_.servoMoved(k, v));
                   });
    }
    connect(high, &QRadioButton::toggled, this, [this](bool on) {
        // The model must switch first, because showServoBank() reads the slider positions that
        // selectBank() loads.
        model_.selectBank(on);
        showServoBank();
    });
    return box;
}

void AuxCardWindow::showServoBank() {
    // Showing the bank's stored positions moves no servo.
    showingBank_ = true;
    // setValue() emits its signal before it returns, so a plain flag around the loop is enough. If
    // slider 1 stands at 512 and channel 9 at 300, choosing the high bank moves it to 300 without
    // a message.
    for (int k = 1; k <= AuxCardModel::kServoSliders; ++k)
        servos_[static_cast<std::size_t>(k - 1)]->setValue(model_.slider(k));
    showingBank_ = false;
}

QWidget* AuxCardWindow::relaysPart() {
    auto* box = new QGroupBox("Relays", this);
    auto* grid = new QGridLayout(box);
    for (int r = 1; r <= AuxCardModel::kRelays; ++r) {
        const QString name = "REL-" + QString::number(r);
        QPushButton* b = button(name, name, box);
        auto* lamp = new QLabel(box);
        lamp->setObjectName("relay" + QString::number(r));
        lamp->setFixedSize(40, 16);
        // The lamp gets its colour from the first refresh(), not here.
        relays_[static_cast<std::size_t>(r - 1)] = lamp;
        grid->addWidget(lamp, 0, r - 1, Qt::AlignCenter);
        grid->addWidget(b, 1, r - 1);
        connect(b, &QPushButton::clicked, this, [this, r] { send(model_.clickRelay(r)); });
    }
    return box;
}

QWidget* AuxCardWindow::dcMotorPart() {
    auto* box = new QGroupBox("DC motor", this);
    auto* grid = new QGridLayout(box);
    for (int m = 1; m <= AuxCardModel::kDcMotors; ++m) {
        // There is no caption row here, so motor 1 goes into row 0.
        slider("M-" + QString::number(m), AuxCardModel::kDcMotorMax, AuxCardModel::kDcMotorStart,
               AuxCardModel::kDcMotorStart, box, grid, m - 1,
               [this, m](int v) { monitor_.sendToCard(model_.dcMotorMoved(m, v)); });
    }
    return box;
}

void AuxCardWindow::refresh() {
    CardWindow::refresh();
    for (int r = 1; r <= AuxCardModel::kRelays; ++r) {
        QLabel* lamp = relays_[static_cast<std::size_t>(r - 1)];
        const bool on = model_.relay(r) == Lamp::Red;
        // A lamp that has no "on" property yet is styled in any case, so relays that are off get
        // their white at the first call. Later calls set the style sheet only when the state has
        // changed.
        if (lamp->property("on").isValid() && lamp->property("on").toBool() == on) continue;
        lamp->setProperty("on", on);
        lamp->setStyleSheet(styleOf(model_.relay(r)));
    }
    const auto& keys = model_.keyList();
    // The difference of the two totals is the number of codes not yet shown, limited to what the
    // model still holds. With 5 added, 3 shown and 5 held, 2 are fresh and the loop starts at
    // index 3; with 1005 added and none shown, only the latest 1000 can be copied.
    const std::uint64_t fresh =
        std::min<std::uint64_t>(model_.keysAdded() - keysShown_, keys.size());
    for (std::size_t i = keys.size() - static_cast<std::size_t>(fresh); i < keys.size(); ++i)
        keys_->addItem(QString::fromStdString(keys[i]));
    keysShown_ = model_.keysAdded();
    // Keeps the widget to the same limit as the model, dropping the oldest rows. takeItem() hands
    // the item over to the caller, so it has to be deleted here.
    while (keys_->count() > static_cast<int>(AuxCardModel::kMaxKeys))
        delete keys_->takeItem(0);
    // Scrolls only when a key has arrived, so other reports do not pull the list away from where
    // the user has scrolled.
    if (fresh > 0) keys_->scrollToBottom();
}

}  // namespace kivo::monitor

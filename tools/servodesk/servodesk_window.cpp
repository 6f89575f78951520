/*
 * Builds the controls and joins them to the ServoDesk in both directions. User actions go to
 * desk_, and after a change of limits the fields are redrawn from the selected card; the desk
 * calls back through the ServoDeskView overrides when its cards, selection or limits change. The
 * widgets mirror the desk's data, so a refresh rereads the card instead of reusing what is shown.
 * Discovery starts after the first show, and the destructor stops the desk before the members go
 * away.
 */
#include "tools/servodesk/servodesk_window.h"

#include <QGridLayout>
#include <QMessageBox>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>

namespace kivo::servodesk {

namespace {

constexpr int kIndicatorSize = 20;

QLineEdit* readOnlyField(QWidget* parent, const QString& name) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(name);
    e->setReadOnly(true);
    e->setFixedWidth(48);
    e->setAlignment(Qt::AlignRight);
    return e;
}

QPushButton* button(QWidget* parent, const QString& text, const QString& name) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setAutoDefault(false);
    return b;
}

}  // namespace

// desk_ takes *this while the members declared after it, such as rows_ and device_, are not set up
// yet, so no view callback may come before this constructor has finished.
ServodeskWindow::ServodeskWindow(hid::HidBackend& backend, QWidget* parent)
    : QWidget(parent), desk_(backend, *this) {
    setWindowTitle("Servodesk ver 1.0 B2");
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(2);
    grid->addWidget(new QLabel("Min", this), 0, 3, Qt::AlignCenter);
    grid->addWidget(new QLabel("Max", this), 0, 5, Qt::AlignCenter);
    grid->addWidget(new QLabel("Reverse", this), 0, 7, Qt::AlignCenter);
    for (int s = 1; s <= kServos; ++s) {
        Row& row = rows_[static_cast<std::size_t>(s - 1)];
        const QString n = QString::number(s);
        auto* label = new QLabel("SERVO-" + n, this);
        row.slider = new QSlider(Qt::Horizontal, this);
        row.slider->setObjectName("slider" + n);
        row.slider->setRange(0, 1023);
        row.slider->setTickInterval(32);
        row.slider->setTickPosition(QSlider::TicksBelow);
        row.slider->setPageStep(32);
        row.slider->setMinimumWidth(300);
        row.value = readOnlyField(this, "value" + n);
        row.minimum = readOnlyField(this, "min" + n);
        row.maximum = readOnlyField(this, "max" + n);
        QPushButton* setMin = button(this, "Set", "setMin" + n);
        QPushButton* setMax = button(this, "Set", "setMax" + n);
        row.reverse = button(this, QString(), "reverse" + n);
        row.reverse->setFixedSize(kIndicatorSize, kIndicatorSize);
        grid->addWidget(label, s, 0);
        grid->addWidget(row.slider, s, 1);
        grid->addWidget(row.value, s, 2);
        grid->addWidget(row.minimum, s, 3);
        grid->addWidget(setMin, s, 4);
        grid->addWidget(row.maximum, s, 5);
        grid->addWidget(setMax, s, 6);
        grid->addWidget(row.reverse, s, 7, Qt::AlignCenter);
        setIndicator(s, false);

        // Runs for any change of the slider, by the user or by setValue, and passes the position
        // to the desk. Code that merely displays a position must block the slider's signals and
        // fill the value field itself, as selectionChanged does.
        connect(row.slider, &QSlider::valueChanged, this, [this, s](int v) {
            rows_[static_cast<std::size_t>(s - 1)].value->setText(QString::number(v));
            desk_.setPosition(s, v);
        });
        connect(setMin, &QPushButton::clicked, this, [this, s] {
            desk_.setMinimumFromPosition(s);
            showLimits();
        });
        connect(setMax, &QPushButton::clicked, this, [this, s] {
            desk_.setMaximumFromPosition(s);
            showLimits();
        });
        connect(row.reverse, &QPushButton::clicked, this, [this, s] {
            desk_.toggleReverse(s);
            showLimits();
        });
    }

    auto* side = new QVBoxLayout;
    QPushButton* copy = button(this, "<<=== COPY TO ALL LIMITS", "copyToAll");
    side->addWidget(copy);
    side->addSpacing(24);
    side->addWidget(new QLabel("Device :", this));
    device_ = new QComboBox(this);
    device_->setObjectName("device");
    device_->setMinimumWidth(120);
    side->addWidget(device_);
    side->addSpacing(12);
    QPushButton* read = button(this, "READ LIMITS", "READ LIMITS");
    QPushButton* update = button(this, "UPDATE LIMITS", "UPDATE LIMITS");
    side->addWidget(read);
    side->addWidget(update);
    side->addStretch(1);

    auto* top = new QHBoxLayout;
    top->addLayout(grid);
    top->addSpacing(12);
    top->addLayout(side);
    messageLine_ = new QLabel(this);
    messageLine_->setObjectName("messageLine");
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(messageLine_);
    // A fixed border: the window keeps the size its controls need.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(copy, &QPushButton::clicked, this, [this] {
        desk_.copyToAll();
        showLimits();
    });
    connect(read, &QPushButton::clicked, this, [this] { readLimits(); });
    connect(update, &QPushButton::clicked, this, [this] { updateLimits(); });
    // activated comes from a choice by the user and not from setCurrentIndex, so cardsChanged and
    // selectionChanged can move the index without selecting the card again.
    connect(device_, &QComboBox::activated, this, [this](int index) { desk_.select(index); });
}

ServodeskWindow::~ServodeskWindow() {
    // Stopping in the body happens while the members still exist. desk_ is declared first and so
    // destroyed last of them; a callback during that time would reach log_ or rows_ after their
    // end.
    desk_.stop();
}

void ServodeskWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (started_) return;
    started_ = true;
    // The zero timer lets the show event finish before discovery can raise a message box. With
    // this as its context, the job is dropped if the window is destroyed first.
    QTimer::singleShot(0, this, [this] { startDiscovery(); });
}

void ServodeskWindow::startDiscovery() {
    // Set here as well, so that a direct call before the first show keeps showEvent from starting
    // discovery a second time.
    started_ = true;
    desk_.start();
}

void ServodeskWindow::setIndicator(int servo, bool reversed) {
    QPushButton* b = rows_[static_cast<std::size_t>(servo - 1)].reverse;
    b->setProperty("reversed", reversed);
    b->setStyleSheet(
        QString("background-color: %1; border: 1px solid #606060; border-radius: %2px;")
            .arg(reversed ? "#e02020" : "#ffffff")
            .arg(kIndicatorSize / 2));
}

void ServodeskWindow::cardsChanged() {
    const QSignalBlocker block(device_);
    device_->clear();
    // Items are added in the order of desk_.cards(), so an index in the combo box is also a card
    // index; select and selectedIndex rely on that.
    for (const ServoCard& card : desk_.cards())
        device_->addItem(QString::number(card.deviceNumber));
    device_->setCurrentIndex(desk_.selectedIndex());
}

void ServodeskWindow::selectionChanged() {
    device_->setCurrentIndex(desk_.selectedIndex());
    const ServoCard* card = desk_.selected();
    for (int s = 1; s <= kServos; ++s) {
        Row& row = rows_[static_cast<std::size_t>(s - 1)];
        // Without the block, setValue would run the valueChanged handler and pass the shown
        // position to the desk as if the user had moved the slider. With no card the sliders go to
        // 0 and the fields are emptied.
        const QSignalBlocker block(row.slider);
        const int position = card ? card->position[static_cast<std::size_t>(s - 1)] : 0;
        row.slider->setValue(position);
        row.value->setText(card ? QString::number(position) : QString());
    }
    showLimits();
}

void ServodeskWindow::limitsChanged() {
    showLimits();
}

void ServodeskWindow::showLimits() {
    const ServoCard* card = desk_.selected();
    for (int s = 1; s <= kServos; ++s) {
        Row& row = rows_[static_cast<std::size_t>(s - 1)];
        const auto i = static_cast<std::size_t>(s - 1);
        row.minimum->setText(card ? QString::number(card->minimum[i]) : QString());
        row.maximum->setText(card ? QString::number(card->maximum[i]) : QString());
        setIndicator(s, card != nullptr && card->reversed[i]);
    }
}

void ServodeskWindow::readLimits() {
    // With no card there is nothing to ask about. After a Yes the fields are not redrawn here;
    // they follow when the desk calls limitsChanged.
    if (desk_.selected() == nullptr) return;
    if (ask("Are you sure ?")) desk_.readLimits();
}

void ServodeskWindow::updateLimits() {
    if (desk_.updateLimits()) tell("Limits updated");
}

bool ServodeskWindow::ask(const QString& text) {
    // A function set with setQuestion replaces the modal box, so the window can run with nobody
    // there to click. In the box, anything but Yes counts as a refusal.
    if (question_) return question_(text);
    return QMessageBox::question(this, windowTitle(), text, QMessageBox::Yes | QMessageBox::No) ==
           QMessageBox::Yes;
}

void ServodeskWindow::tell(const QString& text) {
    if (message_) {
        message_(text);
    } else {
        QMessageBox::information(this, windowTitle(), text);
    }
}

void ServodeskWindow::showLog(const QString& line) {
    log_.push_back(line);
    messageLine_->setText(line);
    std::fprintf(stderr, "servodesk: %s\n", line.toLocal8Bit().constData());
}

void ServodeskWindow::reportProblem(const QString& line) {
    // The log line comes first because tell may open a modal box, which returns only once it is
    // closed.
    showLog(line);
    tell(line);
}

void ServodeskWindow::log(std::string_view line) {
    showLog(QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size())));
}

void ServodeskWindow::writeFailed(const ServoCard& card) {
    tell("Card " + QString::number(card.deviceNumber) +
         " did not take the last command. Is it unplugged, or is its USB connection failing? "
         "It stays in the list until it is unplugged.");
}

}  // namespace kivo::servodesk

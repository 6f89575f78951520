// The card windows of kivomonitor, over the card models of the linked card: the expansion card
// window (device types below 90) and the auxiliary card window (90 and above). They only show the
// model and forward clicks and entries; what is sent, and every entry check, is the model's.
// Closing a window (its "EXIT" button or the window's close) unlinks the card.
//
// Created and destroyed by the MonitorWindow; main thread only.
#pragma once

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "tools/monitor/card_models.h"
#include "tools/monitor/indicator_grid.h"

namespace kivo::monitor {

class Monitor;

// What both card windows have: the title, the analogue labels with "Not Show", "EXIT", and the
// unlink on close.
class CardWindow : public QWidget {
public:
    CardWindow(Monitor& monitor, AnalogLabels& labels);
    // Shows the model's state again (after the card reported something).
    virtual void refresh();
    // Called once when the user closes the window.
    void setCloseHandler(std::function<void()> handler) { onClose_ = std::move(handler); }

protected:
    void closeEvent(QCloseEvent* event) override;
    // "#1" to "#8", "Not Show" and "EXIT" in one row.
    QWidget* analogRow();
    void send(const std::optional<std::string>& text);
    // Runs an entry check over the texts of `fields` (it may reset them), shows the texts again
    // and sends the check's datagram, if any.
    void sendChecked(
        const std::vector<QLineEdit*>& fields,
        const std::function<std::optional<std::string>(std::vector<std::string>&)>& check);
    QLineEdit* field(const QString& name, const QString& text, QWidget* parent);
    QPushButton* button(const QString& name, const QString& text, QWidget* parent);

    Monitor& monitor_;

private:
    AnalogLabels& labels_;
    std::array<QLabel*, AnalogLabels::kLabels + 1> analog_{};
    std::function<void()> onClose_;
};

class ExpansionCardWindow : public CardWindow {
public:
    ExpansionCardWindow(Monitor& monitor, std::shared_ptr<ExpansionCardModel> model,
                        const QString& title);
    void refresh() override;
    IndicatorGrid* inputs() { return inputs_; }
    IndicatorGrid* outputs() { return outputs_; }

private:
    std::shared_ptr<ExpansionCardModel> keep_;
    ExpansionCardModel& model_;
    IndicatorGrid* inputs_;
    IndicatorGrid* outputs_;
    QLineEdit* position_;
    QLineEdit* value_;
    QLineEdit* initial_;
    QLineEdit* number_;
};

class AuxCardWindow : public CardWindow {
public:
    AuxCardWindow(Monitor& monitor, std::shared_ptr<AuxCardModel> model, const QString& title);
    void refresh() override;

private:
    QWidget* stepperPart();
    QWidget* keysPart();
    QWidget* servosPart();
    QWidget* relaysPart();
    QWidget* dcMotorPart();
    // A row of sliders with a value label and a reset button each.
    QSlider* slider(const QString& name, int maximum, int start, int reset, QWidget* parent,
                    QGridLayout* grid, int row, const std::function<void(int)>& moved);
    void showServoBank();

    std::shared_ptr<AuxCardModel> keep_;
    AuxCardModel& model_;
    QListWidget* keys_ = nullptr;
    std::uint64_t keysShown_ = 0;
    std::array<QSlider*, AuxCardModel::kServoSliders> servos_{};
    bool showingBank_ = false;
    std::array<QLabel*, AuxCardModel::kRelays> relays_{};
};

}  // namespace kivo::monitor

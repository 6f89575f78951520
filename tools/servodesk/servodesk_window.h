// servodesk's window "Servodesk ver 1.0 B2": for each of the 16 servos a label, a slider (0 to
// 1023, ticks every 32) with its value, the minimum and maximum with their "Set" buttons and the
// round reverse indicator; beside them "Device :" with the connected cards, "READ LIMITS",
// "UPDATE LIMITS" and "<<=== COPY TO ALL LIMITS"; a message line at the bottom. It shows the
// ServoDesk and forwards the user's actions to it. Main thread.
#pragma once

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QWidget>
#include <array>
#include <functional>

#include "tools/servodesk/servo_desk.h"

namespace kivo::servodesk {

class ServodeskWindow : public QWidget, public ServoDeskView {
public:
    // The back end must outlive the window.
    explicit ServodeskWindow(hid::HidBackend& backend, QWidget* parent = nullptr);
    ~ServodeskWindow() override;

    // Questions ("Are you sure ?") and messages ("Limits updated"); message boxes unless set.
    void setQuestion(std::function<bool(const QString&)> ask) { question_ = std::move(ask); }
    void setMessage(std::function<void(const QString&)> show) { message_ = std::move(show); }

    // A log line: the message line and standard error.
    void showLog(const QString& line);
    // A problem the user must see (a card that cannot be opened): a log line and a message.
    void reportProblem(const QString& line);
    const QStringList& logLines() const { return log_; }

    ServoDesk& desk() { return desk_; }
    // Starts discovery (done when the window is first shown).
    void startDiscovery();

    // ServoDeskView
    void cardsChanged() override;
    void selectionChanged() override;
    void limitsChanged() override;
    void log(std::string_view line) override;
    void writeFailed(const ServoCard& card) override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    struct Row {
        QSlider* slider;
        QLineEdit* value;
        QLineEdit* minimum;
        QLineEdit* maximum;
        QPushButton* reverse;
    };
    void showLimits();
    void setIndicator(int servo, bool reversed);
    void readLimits();
    void updateLimits();
    bool ask(const QString& text);
    void tell(const QString& text);

    ServoDesk desk_;
    std::array<Row, kServos> rows_{};
    QComboBox* device_ = nullptr;
    QLabel* messageLine_ = nullptr;
    QStringList log_;
    std::function<bool(const QString&)> question_;
    std::function<void(const QString&)> message_;
    bool started_ = false;
};

}  // namespace kivo::servodesk

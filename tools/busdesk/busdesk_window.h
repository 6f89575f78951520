// busdesk's main window "Busdesk ver 1.0" and its "Set parameters" window: the controller and
// server settings, listening on the server port (ON/OFF with the round indicator), the card list
// filled from announces, and the buttons that renumber cards. Everything runs on the main thread.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QUdpSocket>
#include <functional>

#include "tools/busdesk/card_table.h"

namespace kivo::busdesk {

// "Set parameters": the new address ("N.Device") and net ("Net:") of one card.
class SetParametersDialog : public QDialog {
public:
    SetParametersDialog(int address, int net, QWidget* parent = nullptr);
    QString addressText() const { return address_->text(); }
    QString netText() const { return net_->text(); }

private:
    QLineEdit* address_;
    QLineEdit* net_;
};

class BusdeskWindow : public QWidget {
public:
    // arguments: the command line after the program name; exactly four replace controller IP,
    // controller port, server port and net.
    explicit BusdeskWindow(const QStringList& arguments, QWidget* parent = nullptr);
    ~BusdeskWindow() override;

    // Where messages go; a warning box unless set (tests capture them).
    void setMessageSink(std::function<void(const QString&)> sink) { message_ = std::move(sink); }

    // The buttons.
    void on();
    void off();
    void refresh();
    void updateAll();
    void updateNet();
    void exitProgram();
    // "UPDATE" of "Set parameters" for a row of the list.
    void updateRow(int row, const QString& addressText, const QString& netText);

    bool listening() const;
    const CardTable& table() const { return table_; }

private:
    void readPending();
    void send(const devices::BusDatagram& d);
    void showRows();
    void startTimer();
    void oneSecond();
    void rowDoubleClicked(int row);
    void setIndicator(bool green);
    std::uint8_t netField() const;

    QLineEdit* ip_;
    QLineEdit* port_;
    QLineEdit* serverPort_;
    QLineEdit* net_;
    QLabel* indicator_;
    QTableWidget* list_;
    QUdpSocket socket_;
    QTimer timer_;
    CardTable table_;
    std::function<void(const QString&)> message_;
};

}  // namespace kivo::busdesk

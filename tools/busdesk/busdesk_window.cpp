/*
 * Shows the cards on a bus in a table and sends them new addresses and nets over UDP. ON binds the
 * socket; refreshing and updating do nothing until it is bound. A refresh empties the table and
 * sends a request, and the answers come in later through readPending(), which fills table_ and
 * redraws the list from it. An update does not write the new values into the table: it sends its
 * datagrams and starts the one-second timer, whose refresh then shows what the cards report.
 */
#include "tools/busdesk/busdesk_window.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMessageBox>
#include <QVBoxLayout>

namespace kivo::busdesk {

namespace {

// The text doubles as the object name, so a button can be looked up by its label, for example with
// findChild and "Refresh".
QPushButton* button(const QString& text, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(text);
    return b;
}

QLineEdit* field(const QString& name, const QString& text, QWidget* parent) {
    auto* e = new QLineEdit(text, parent);
    e->setObjectName(name);
    return e;
}

}  // namespace

// The dialog sends nothing itself: UPDATE and CANCEL only end exec(), and the caller then reads
// the two fields as text.
SetParametersDialog::SetParametersDialog(int address, int net, QWidget* parent) : QDialog(parent) {
    setWindowTitle("Set parameters");
    auto* grid = new QGridLayout(this);
    address_ = field("N.Device", QString::number(address), this);
    net_ = field("Net:", QString::number(net), this);
    grid->addWidget(new QLabel("N.Device", this), 0, 0);
    grid->addWidget(address_, 0, 1);
    grid->addWidget(new QLabel("Net:", this), 1, 0);
    grid->addWidget(net_, 1, 1);
    QPushButton* update = button("UPDATE", this);
    QPushButton* cancel = button("CANCEL", this);
    grid->addWidget(update, 2, 0);
    grid->addWidget(cancel, 2, 1);
    connect(update, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

BusdeskWindow::BusdeskWindow(const QStringList& arguments, QWidget* parent) : QWidget(parent) {
    setWindowTitle("Busdesk ver 1.0");
    QStringList initial = {"10.0.0.99", "8200", "50000", "100"};
    // In order: controller IP, controller port, server port, net. Any other number of arguments
    // leaves all four defaults in place.
    if (arguments.size() == 4) initial = arguments;

    auto* controller = new QGroupBox("Controller", this);
    auto* cGrid = new QGridLayout(controller);
    ip_ = field("IP", initial[0], controller);
    port_ = field("Port", initial[1], controller);
    cGrid->addWidget(new QLabel("IP", controller), 0, 0);
    cGrid->addWidget(ip_, 0, 1);
    cGrid->addWidget(new QLabel("Port", controller), 1, 0);
    cGrid->addWidget(port_, 1, 1);

    auto* server = new QGroupBox("Server", this);
    auto* sGrid = new QGridLayout(server);
    serverPort_ = field("ServerPort", initial[2], server);
    QPushButton* onButton = button("ON", server);
    QPushButton* offButton = button("OFF", server);
    indicator_ = new QLabel(server);
    indicator_->setObjectName("indicator");
    indicator_->setFixedSize(16, 16);
    sGrid->addWidget(new QLabel("Port", server), 0, 0);
    sGrid->addWidget(serverPort_, 0, 1);
    sGrid->addWidget(onButton, 1, 0);
    sGrid->addWidget(offButton, 1, 1);
    sGrid->addWidget(indicator_, 1, 2);

    net_ = field("Net", initial[3], this);
    QPushButton* refreshButton = button("Refresh", this);
    QPushButton* allButton = button("Update ALL", this);
    QPushButton* netButton = button("Update<>Net", this);
    QPushButton* exitButton = button("EXIT", this);

    list_ = new QTableWidget(0, 4, this);
    list_->setObjectName("cards");
    list_->setHorizontalHeaderLabels({"Device N.", "Type", "Net", "Signature"});
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->verticalHeader()->setVisible(false);

    auto* top = new QHBoxLayout;
    top->addWidget(controller);
    top->addWidget(server);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(new QLabel("Net", this));
    buttons->addWidget(net_);
    buttons->addWidget(refreshButton);
    buttons->addWidget(allButton);
    buttons->addWidget(netButton);
    buttons->addWidget(exitButton);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(buttons);
    layout->addWidget(list_);

    connect(onButton, &QPushButton::clicked, this, [this] { on(); });
    connect(offButton, &QPushButton::clicked, this, [this] { off(); });
    connect(refreshButton, &QPushButton::clicked, this, [this] { refresh(); });
    connect(allButton, &QPushButton::clicked, this, [this] { updateAll(); });
    connect(netButton, &QPushButton::clicked, this, [this] { updateNet(); });
    connect(exitButton, &QPushButton::clicked, this, [this] { exitProgram(); });
    connect(list_, &QTableWidget::cellDoubleClicked, this,
            [this](int row, int) { rowDoubleClicked(row); });
    connect(&socket_, &QUdpSocket::readyRead, this, [this] { readPending(); });
    // The timer would repeat by itself; oneSecond() stops it, which makes each start good for one
    // refresh.
    timer_.setInterval(1000);
    connect(&timer_, &QTimer::timeout, this, [this] { oneSecond(); });
    setIndicator(false);
}

BusdeskWindow::~BusdeskWindow() {
    socket_.close();
}

bool BusdeskWindow::listening() const {
    return socket_.state() == QAbstractSocket::BoundState;
}

void BusdeskWindow::setIndicator(bool green) {
    indicator_->setProperty("listening", green);
    indicator_->setStyleSheet(
        QString("background-color: %1; border-radius: 8px;").arg(green ? "#20c020" : "#d02020"));
}

// Keeps the low 8 bits, so 300 gives 44. Text that is not a number gives 0.
std::uint8_t BusdeskWindow::netField() const {
    return static_cast<std::uint8_t>(net_->text().toInt() & 0xFF);
}

void BusdeskWindow::on() {
    // A bound socket cannot be bound again, so a second ON, perhaps with a new port, first has to
    // let go of the old one.
    socket_.close();
    const bool ok =
        socket_.bind(QHostAddress::AnyIPv4, static_cast<quint16>(serverPort_->text().toUInt()));
    setIndicator(ok);
    if (!ok && message_)
        message_("Cannot listen on port " + serverPort_->text() + ": " + socket_.errorString());
}

void BusdeskWindow::off() {
    socket_.close();
    // Drops a refresh still due from an update, which could otherwise run after a quick OFF and
    // ON.
    timer_.stop();
    setIndicator(false);
}

void BusdeskWindow::exitProgram() {
    off();
    close();
}

void BusdeskWindow::send(const devices::BusDatagram& d) {
    // QHostAddress parses numeric addresses only and looks no names up, so a host name gives a
    // null address and nothing is sent.
    const QHostAddress host(ip_->text().trimmed());
    if (host.isNull()) return;
    socket_.writeDatagram(reinterpret_cast<const char*>(d.data()), static_cast<qint64>(d.size()),
                          host, static_cast<quint16>(port_->text().toUInt()));
}

void BusdeskWindow::showRows() {
    const auto& rows = table_.rows();
    // Row i of the list stands for rows[i] of the table, which double clicks rely on. setItem
    // takes ownership of the new items and deletes those they replace.
    list_->setRowCount(static_cast<int>(rows.size()));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const CardRow& r = rows[i];
        const int row = static_cast<int>(i);
        list_->setItem(row, 0, new QTableWidgetItem(QString::number(r.address)));
        list_->setItem(row, 1, new QTableWidgetItem(QString::number(r.kind)));
        list_->setItem(row, 2, new QTableWidgetItem(QString::number(r.net)));
        list_->setItem(row, 3, new QTableWidgetItem(QString::number(r.signature)));
    }
}

void BusdeskWindow::readPending() {
    bool added = false;
    while (socket_.hasPendingDatagrams()) {
        const qint64 size = socket_.pendingDatagramSize();
        QByteArray bytes(static_cast<qsizetype>(std::max<qint64>(size, 0)), '\0');
        const qint64 got = socket_.readDatagram(bytes.data(), bytes.size());
        if (got != size || got < 0) continue;
        // The |= calls accept() for each complete datagram, where a short-circuiting || would skip
        // it after the first new row. The list is redrawn once for the whole batch.
        added |= table_.accept(std::span(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                         static_cast<std::size_t>(got)));
    }
    if (added) showRows();
}

void BusdeskWindow::refresh() {
    if (!listening()) return;
    // Cards that no longer answer disappear, because the rows are built again from the answers
    // alone.
    table_.clear();
    showRows();
    send(devices::encodeBusRefreshRequest(netField()));
}

void BusdeskWindow::startTimer() {
    // Starting a running timer begins its second again, so updates in quick succession end in one
    // refresh.
    timer_.start();
}

void BusdeskWindow::oneSecond() {
    timer_.stop();
    if (listening()) refresh();
}

void BusdeskWindow::rowDoubleClicked(int row) {
    if (row < 0 || row >= static_cast<int>(table_.rows().size())) return;
    const CardRow r = table_.rows()[static_cast<std::size_t>(row)];
    SetParametersDialog dialog(r.address, r.net, this);
    // exec() runs its own event loop, so datagrams and the timer are still handled while the
    // dialog is open.
    if (dialog.exec() == QDialog::Accepted) updateRow(row, dialog.addressText(), dialog.netText());
}

void BusdeskWindow::updateRow(int row, const QString& addressText, const QString& netText) {
    if (!listening() || row < 0 || row >= static_cast<int>(table_.rows().size())) return;
    const CardRow r = table_.rows()[static_cast<std::size_t>(row)];
    // The old address, kind and signature describe the card as last reported. The new net goes
    // before the new address, the reverse of this method's parameters, and both are cut to 8 bits.
    send(devices::encodeBusSetAddress(
        r.address, r.kind, static_cast<std::uint8_t>(netText.toInt() & 0xFF),
        static_cast<std::uint8_t>(addressText.toInt() & 0xFF), r.signature));
    startTimer();
}

void BusdeskWindow::updateAll() {
    if (!listening()) return;
    // Copied before table_ is cleared, since renumberAll() works from these rows.
    const std::vector<CardRow> rows = table_.rows();
    table_.clear();
    showRows();
    for (const devices::BusDatagram& d : renumberAll(rows, netField()))
        send(d);
    startTimer();
}

void BusdeskWindow::updateNet() {
    if (!listening()) return;
    // The moves are worked out before the first one is sent, so a net without enough room leaves
    // the cards where they are. The table is not cleared here; the refresh a second later does
    // that.
    const auto datagrams = moveToNet(table_.rows(), netField());
    if (!datagrams) {
        const QString text = "Net " + QString::number(netField()) +
                             " has not enough free addresses (1 to 64) for the cards of other "
                             "nets; no card was moved.";
        if (message_) {
            message_(text);
        } else {
            QMessageBox::warning(this, "Update<>Net", text);
        }
        return;
    }
    for (const devices::BusDatagram& d : *datagrams)
        send(d);
    startTimer();
}

}  // namespace kivo::busdesk

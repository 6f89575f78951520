/*
 * Puts the Monitor's state on screen and turns clicks into calls on it. News comes in through the
 * MonitorView methods, while button presses, double clicks and closed windows go out as Monitor
 * methods. The windows keep no copy of the protocol state: they read texts and card data from the
 * Monitor when told that something changed. Tree items carry the ids that a later double click
 * hands back, and a short timer limits how often the card window is redrawn.
 */
#include "tools/monitor/monitor_window.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace kivo::monitor {

namespace {

constexpr int kLogLines = 5000;
constexpr int kCardRefreshMs = 40;
// The runtime id sits on top-level items and the device index on their children, so a reader must
// first know which level an item is on.
constexpr int kRuntimeIdRole = Qt::UserRole;
constexpr int kDeviceIndexRole = Qt::UserRole + 1;

// Latin-1 maps each byte to one character, so no received byte can make the conversion fail.
QString latin1(const std::string& s) {
    return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size()));
}

}  // namespace

// --- information window -------------------------------------------------------------------------

InfoWindow::InfoWindow(Monitor& monitor) : QWidget(nullptr), monitor_(monitor) {
    setWindowTitle("KIVO information");
    auto* layout = new QVBoxLayout(this);

    auto value = [this](const QString& name, QWidget* parent) {
        auto* l = new QLabel(parent);
        l->setObjectName(name);
        l->setMinimumWidth(160);
        // The texts come from the network; plain text keeps Qt from interpreting markup in them.
        l->setTextFormat(Qt::PlainText);
        return l;
    };
    // Creates the label for one reply and files it under its index, which also gives its object
    // name: index 0 is INFO1, index 9 is INFOA and index 11 is INFOC. The constructor must do this
    // for each index from 0 to 11, because showText() uses the stored pointers without a null
    // check.
    auto reply = [&](int index, QWidget* parent) {
        QLabel* l = value(QString("INFO") + QString("123456789ABC")[index], parent);
        replies_[static_cast<std::size_t>(index)] = l;
        return l;
    };
    // A framed panel of caption/value rows.
    auto panel = [&](const QString& caption, const std::vector<std::pair<QString, int>>& rows) {
        auto* box = new QGroupBox(caption, this);
        auto* grid = new QGridLayout(box);
        for (std::size_t r = 0; r < rows.size(); ++r) {
            grid->addWidget(new QLabel(rows[r].first, box), static_cast<int>(r), 0);
            grid->addWidget(reply(rows[r].second, box), static_cast<int>(r), 1);
        }
        layout->addWidget(box);
    };

    auto* top = new QGridLayout;
    server_ = value("KIVO Server", this);
    top->addWidget(new QLabel("KIVO Server : ", this), 0, 0);
    top->addWidget(server_, 0, 1);
    top->addWidget(new QLabel("Version : ", this), 1, 0);
    top->addWidget(reply(0, this), 1, 1);
    top->addWidget(new QLabel("Clients On-line:", this), 2, 0);
    top->addWidget(reply(5, this), 2, 1);
    layout->addLayout(top);
    panel("<Zelcards>", {{"Status : ", 1}});
    // The numbers are reply indexes, not row numbers; the row follows from the position in the
    // list.
    panel("<FSUIPC>", {{"Status : ", 2}, {"Version : ", 3}, {"Simulator : ", 4}});
    panel("<ZELP Client #0>", {{"Ip : ", 6}, {"Port : ", 7}, {"Status : ", 8}});
    panel("<ZELP Client #1>", {{"Ip : ", 9}, {"Port : ", 10}, {"Status : ", 11}});

    auto* buttons = new QHBoxLayout;
    const std::array<std::pair<const char*, std::function<void()>>, 5> actions{{
        {"Reload KIVO", [this] { monitor_.reloadRuntime(); }},
        {"EMPTY Script", [this] { monitor_.emptyScript(); }},
        {"Stop KIVO", [this] { monitor_.stopRuntime(); }},
        {"Refresh INFO", [this] { monitor_.refreshInfo(); }},
        {"Exit", [this] { close(); }},
    }};
    for (const auto& [text, action] : actions) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(text);
        connect(b, &QPushButton::clicked, this, action);
        buttons->addWidget(b);
    }
    layout->addLayout(buttons);
    // Fills the labels with what the Monitor already holds; -1 stands for the server field.
    for (int i = -1; i < static_cast<int>(datagram::kInfoReplyCount); ++i)
        showText(i);
}

void InfoWindow::showText(int reply) {
    const InfoTexts& t = monitor_.infoTexts();
    if (reply < 0) {
        server_->setText(latin1(t.server));
    } else if (reply < static_cast<int>(t.replies.size())) {
        replies_[static_cast<std::size_t>(reply)]->setText(
            latin1(t.replies[static_cast<std::size_t>(reply)]));
    }
}

void InfoWindow::closeEvent(QCloseEvent* event) {
    event->accept();
    monitor_.closeInfo();
}

// --- main window --------------------------------------------------------------------------------

MonitorWindow::MonitorWindow(MonitorEndpoint& endpoint)
    : QWidget(nullptr), endpoint_(endpoint), monitor_(endpoint.monitor()) {
    setWindowTitle("KIVO Monitor ver 2.3");
    tree_ = new QTreeWidget(this);
    tree_->setObjectName("runtimes");
    tree_->setHeaderHidden(true);
    tree_->setToolTip("(Double click for connect)");
    // A double click on a runtime opens its information, so it must not fold the line as well.
    tree_->setExpandsOnDoubleClick(false);
    log_ = new QPlainTextEdit(this);
    log_->setObjectName("log");
    log_->setReadOnly(true);
    // Beyond this number of lines the log drops its oldest ones, which bounds its memory.
    log_->setMaximumBlockCount(kLogLines);
    console_ = new QCheckBox("Consola ON/OFF", this);
    console_->setObjectName("Consola ON/OFF");
    // The monitor's one Spanish caption is its own name for the switch; the hint says it in
    // English like every other text of the window.
    console_->setToolTip("Console: every datagram received goes to the log");

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tree_, 3);
    layout->addWidget(log_, 2);
    layout->addWidget(console_);
    resize(640, 480);

    connect(tree_, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem* item, int) { doubleClicked(item); });
    connect(console_, &QCheckBox::toggled, this, [this](bool on) { monitor_.setConsole(on); });

    // The first change starts the timer and later ones leave it running, so a steady stream still
    // gets a redraw about every 40 ms. Restarting it on each change would postpone the redraw for
    // as long as changes kept coming.
    cardRefresh_.setSingleShot(true);
    cardRefresh_.setInterval(kCardRefreshMs);
    connect(&cardRefresh_, &QTimer::timeout, this, [this] {
        if (card_) card_->refresh();
    });
    // The information window must exist before the Monitor gets its view, since infoOpened(),
    // infoChanged() and infoClosed() use it unchecked.
    info_ = new InfoWindow(monitor_);
    monitor_.setView(this);
}

MonitorWindow::~MonitorWindow() {
    // Detached first, so that the Monitor cannot call into a view whose windows are being deleted.
    // The information window has no parent and so needs its own delete.
    monitor_.setView(nullptr);
    delete card_.data();
    delete info_;
}

void MonitorWindow::log(const QString& line) {
    log_->appendPlainText(line);
}

// The information window has no parent, so closing this window does not close it by itself; the
// Monitor is told to end both the card and the information.
void MonitorWindow::closeEvent(QCloseEvent* event) {
    monitor_.closeCard();
    monitor_.closeInfo();
    event->accept();
}

void MonitorWindow::doubleClicked(QTreeWidgetItem* item) {
    if (item == nullptr) return;
    // An item with a parent is a device, one without is a runtime. A device is ignored while a
    // card is already linked.
    if (QTreeWidgetItem* parent = item->parent()) {
        if (monitor_.linked()) return;
        monitor_.linkDevice(parent->data(0, kRuntimeIdRole).toInt(),
                            item->data(0, kDeviceIndexRole).toULongLong());
        return;
    }
    monitor_.openInfo(item->data(0, kRuntimeIdRole).toInt());
    tree_->expandAll();
}

// --- the Monitor's news -------------------------------------------------------------------------

void MonitorWindow::logLine(const std::string& line) {
    log(latin1(line));
}

void MonitorWindow::runtimeAdded(const RuntimeRecord& runtime) {
    auto* item = new QTreeWidgetItem(tree_, QStringList{latin1(runtime.text)});
    item->setData(0, kRuntimeIdRole, runtime.id);
    lines_[runtime.id] = item;
}

void MonitorWindow::runtimeRemoved(int id) {
    const auto it = lines_.find(id);
    if (it == lines_.end()) return;
    // Deleting the item also takes it out of the tree and deletes its device lines; the map entry
    // must go with it or it would dangle.
    delete it->second;
    lines_.erase(it);
}

void MonitorWindow::devicesCleared(int id) {
    const auto it = lines_.find(id);
    if (it == lines_.end()) return;
    // takeChildren() hands over ownership of the detached items, so they have to be deleted here.
    qDeleteAll(it->second->takeChildren());
}

void MonitorWindow::deviceAdded(int id, const std::string& line) {
    const auto it = lines_.find(id);
    if (it == lines_.end()) return;
    auto* item = new QTreeWidgetItem(it->second, QStringList{latin1(line)});
    // The constructor has already appended the item, so the count includes it: the first device
    // gets 1 - 1 = 0. After devicesCleared() the numbering starts at 0 again.
    item->setData(0, kDeviceIndexRole, it->second->childCount() - 1);
    tree_->expandAll();
}

void MonitorWindow::infoOpened() {
    info_->move(mapToGlobal(QPoint(200, 20)));
    info_->show();
    info_->raise();
}

void MonitorWindow::infoChanged(int reply) {
    info_->showText(reply);
}

void MonitorWindow::infoClosed() {
    info_->hide();
}

// Builds the window that fits the linked card, trying expansion before auxiliary. If neither is
// there, no window opens and the main window stays enabled.
void MonitorWindow::cardLinked() {
    const LinkedCard* card = monitor_.linkedCard();
    if (card == nullptr) return;
    const QString title = latin1(card->title);
    if (monitor_.expansion()) {
        card_ = new ExpansionCardWindow(monitor_, monitor_.expansion(), title);
    } else if (monitor_.auxiliary()) {
        card_ = new AuxCardWindow(monitor_, monitor_.auxiliary(), title);
    } else {
        return;
    }
    card_->setCloseHandler([this] { monitor_.closeCard(); });
    card_->show();
    card_->raise();
    // This disables the main window and its children; the information window is a separate
    // top-level window and stays usable.
    setEnabled(false);
}

void MonitorWindow::cardChanged() {
    if (card_ && !cardRefresh_.isActive()) cardRefresh_.start();
}

void MonitorWindow::cardUnlinked() {
    if (card_) {
        // The window may be inside its own close handling: it goes once that has returned.
        card_->setCloseHandler(nullptr);
        card_->hide();
        card_->deleteLater();
        // Cleared at once, although the window lives until the event loop deletes it, so that
        // later changes and refreshes no longer reach it.
        card_ = nullptr;
    }
    cardRefresh_.stop();
    setEnabled(true);
}

}  // namespace kivo::monitor

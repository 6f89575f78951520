/*
 * Shows the runtime's state in one fixed-size window and turns its buttons into runtime calls,
 * dialogs or started tools. The constructor builds the widgets, then connects the Runtime's
 * signals and registers the log listener; the destructor withdraws the listener and the message
 * boxes. Status texts travel by key: panel() files a label under each key and the statusChanged
 * handler looks it up. The runtime is held by reference and must outlive the window, whose
 * destructor still calls it.
 */
#include "ui/kivo/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QProcess>
#include <QShortcut>
#include <QUrl>
#include <QVBoxLayout>

#include "runtime/compile_step.h"
#include "ui/kivo/setup_dialog.h"
#include "ui/kivo/trace_window.h"

namespace kivo {

namespace {

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

}  // namespace

QIcon kivoIcon() {
    QPixmap pixmap(32, 32);
    pixmap.fill(QColor(20, 60, 120));
    QPainter painter(&pixmap);
    painter.setPen(Qt::white);
    QFont font = painter.font();
    font.setBold(true);
    font.setPixelSize(24);
    painter.setFont(font);
    painter.drawText(pixmap.rect(), Qt::AlignCenter, "K");
    return QIcon(pixmap);
}

// Adds first and trims after, so the list ends with at most maxLines lines, the oldest going
// first. takeItem() hands the item over to the caller, hence the delete.
void LogList::appendLine(const QString& line) {
    addItem(line);
    while (count() > maxLines)
        delete takeItem(0);
    scrollToBottom();
}

// Empties the list on screen only; the history in the runtime's log is not touched.
void LogList::mouseDoubleClickEvent(QMouseEvent*) {
    clear();
}

// messages_ takes its pointer from messageBoxes_, so messageBoxes_ must be declared before it in
// the class. URLs are opened through openUrl_, whose bool result tells the callers whether the
// desktop took the request.
MainWindow::MainWindow(Runtime& runtime, QWidget* parent)
    : QWidget(parent),
      runtime_(runtime),
      messageBoxes_(std::make_unique<MessageBoxes>(this)),
      messages_(messageBoxes_.get()),
      openUrl_([](const QUrl& url) { return QDesktopServices::openUrl(url); }) {
    setWindowTitle("KIVO");
    setWindowIcon(kivoIcon());
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);

    // Header: title, version and help.
    auto* header = new QHBoxLayout;
    auto* title = new QLabel("_KIVO_");
    QFont big = title->font();
    big.setPointSize(big.pointSize() + 8);
    big.setBold(true);
    title->setFont(big);
    header->addWidget(title);
    header->addWidget(new QLabel(kVersionText));
    header->addStretch();
    auto* help = new QPushButton("?");
    help->setObjectName("help");
    help->setToolTip("Help (F1)");
    help->setFixedWidth(32);
    connect(help, &QPushButton::clicked, this, &MainWindow::openHelp);
    header->addWidget(help);
    new QShortcut(QKeySequence::HelpContents, this, [this] { openHelp(); });

    // Module panels.
    auto* modules = new QVBoxLayout;
    // Each pair is the visible caption and the key under which the runtime reports the value. A
    // key that differs from the runtime's leaves its label empty.
    QGroupBox* cards = panel("«Zelcards» Module", {{"Zelcard device ver: ", "cards.version"},
                                                   {"", "cards.disabled"},
                                                   {"Status :", "cards.status"}});
    modules->addWidget(cards);
    modules->addWidget(panel("«FSUIPC» Module", {{"FSUIPC status : ", "fsuipc.status"},
                                                 {"FSUIPC version : ", "fsuipc.version"},
                                                 {"Simulator : ", "fsuipc.simulator"}}));
    modules->addWidget(panel("«ZELP» SERVER", {{"HostAddress : ", "zelp.host"},
                                               {"Port : ", "zelp.port"},
                                               {"Clients connecteds : ", "zelp.clients"}}));
    for (int link = 0; link < 2; ++link) {
        const QString k = QString("client%1.").arg(link);
        modules->addWidget(
            panel(QString("«ZELP» Client Module #%1").arg(link), {{"HostAddress : ", k + "host"},
                                                                  {"Port : ", k + "port"},
                                                                  {"Status : ", k + "status"}}));
    }
    modules->addWidget(panel("«CANBus» Module", {{"HostAddress : ", "canbus.host"},
                                                 {"Port : ", "canbus.port"},
                                                 {"RcvPort : ", "canbus.rport"},
                                                 {"Net : ", "canbus.net"},
                                                 {"Status : ", "canbus.status"}}));
    modules->addStretch();

    // Devices and log.
    auto* lists = new QVBoxLayout;
    auto* devicesBox = new QGroupBox("Devices");
    devices_ = new QListWidget;
    devices_->setObjectName("devices");
    // Sorted by text, so the rows need not follow the order of the runtime's list and a row number
    // is no index into it.
    devices_->setSortingEnabled(true);
    connect(devices_, &QListWidget::itemDoubleClicked, this, [this] { configDevices(); });
    (new QVBoxLayout(devicesBox))->addWidget(devices_);
    auto* logBox = new QGroupBox("LOG");
    log_ = new LogList;
    log_->setObjectName("log");
    log_->setSelectionMode(QAbstractItemView::NoSelection);
    (new QVBoxLayout(logBox))->addWidget(log_);
    lists->addWidget(devicesBox, 1);
    lists->addWidget(logBox, 3);

    auto* middle = new QHBoxLayout;
    middle->addLayout(modules);
    middle->addLayout(lists, 1);

    scriptName_ = new QLabel;
    scriptName_->setObjectName("scriptName");
    scriptName_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    scriptName_->setAutoFillBackground(true);
    scriptName_->setTextInteractionFlags(Qt::TextSelectableByMouse);

    // Buttons.
    auto* buttonGrid = new QGridLayout;
    // The order here is the order on screen. With eight buttons in a row, entry 8 ("BUS Control ")
    // lands in row 1, column 0, and entry 14 ("Exit") in row 1, column 6. The slave mode handler
    // finds four of them by caption, so a renamed caption must be changed there too.
    const QList<QPair<QString, std::function<void()>>> actions = {
        {"Reload", [this] { runtime_.reloadButton(); }},
        {"Empty Script", [this] { runtime_.emptyScriptButton(); }},
        {"Edit Script", [this] { editScript(); }},
        {"ZELPConsole", [this] { zelpConsole(); }},
        {"KIVO Monitor",
         [this] {
             log("Launch KIVO_Monitor");
             // A monitor started here listens where this runtime announces.
             const int port = runtime_.settings().monitorPort;
             QStringList arguments;
             // A port equal to the default, or not above 0, is left out and the monitor starts
             // without arguments.
             if (port > 0 && port != Settings{}.monitorPort)
                 arguments << "--port" << QString::number(port);
             launch("kivomonitor", arguments);
         }},
        {"Edit .INI", [this] { editIni(); }},
        {"Setup", [this] { openSetup(); }},
        {"Script Dir.", [this] { scriptDir(); }},
        {"BUS Control ", [this] { busControl(); }},
        {"CANBus Cfg.", [this] { canbusConfig(); }},
        {"Config Devices", [this] { configDevices(); }},
        {"Multi-Scripts", [this] { multiScripts(); }},
        {"Trace", [this] { showTrace(); }},
        {"Tray", [this] { hideToTray(); }},
        {"Exit", [this] { runtime_.exit(); }},
    };
    constexpr int kButtonsPerRow = 8;
    for (int i = 0; i < actions.size(); ++i) {
        buttonGrid->addWidget(addButton(actions[i].first, actions[i].second), i / kButtonsPerRow,
                              i % kButtonsPerRow);
    }

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(header);
    layout->addLayout(middle, 1);
    layout->addWidget(scriptName_);
    layout->addLayout(buttonGrid);
    resize(900, 720);
    setFixedSize(sizeHint().expandedTo(QSize(900, 720)));

    // Notification-area icon and its menu.
    tray_ = new QSystemTrayIcon(kivoIcon(), this);
    // The icon is only prepared here: hideToTray() shows it and showFromTray() hides it again.
    tray_->setToolTip("KIVO");
    auto* menu = new QMenu(this);
    menu->addAction("Maximize", this, [this] { showFromTray(); });
    menu->addAction("Reload", this, [this] { runtime_.reload(); });
    menu->addAction("End program", this, [this] { runtime_.exit(); });
    tray_->setContextMenu(menu);
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
        if (r == QSystemTrayIcon::Trigger || r == QSystemTrayIcon::DoubleClick) showFromTray();
    });

    // What the Runtime reports.
    connect(&runtime_, &Runtime::statusChanged, this, [this](const QString& key, const QString& t) {
        // A key without a label gives nullptr and is ignored.
        if (QLabel* l = statusLabels_.value(key)) l->setText(t);
    });
    connect(&runtime_, &Runtime::scriptPanelChanged, this, &MainWindow::setScriptPanel);
    connect(&runtime_, &Runtime::deviceListChanged, this, [this](const QStringList& lines) {
        devices_->clear();
        devices_->addItems(lines);
    });
    connect(&runtime_, &Runtime::slaveModeChanged, this, [this](bool slave) {
        for (const char* caption : {"Empty Script", "Reload", "Config Devices", "Multi-Scripts"}) {
            if (QPushButton* b = button(caption)) b->setEnabled(!slave);
        }
    });
    connect(&runtime_, &Runtime::hideToTrayRequested, this, &MainWindow::hideToTray);

    // Lines written before the window existed, then every new line, on the main thread. The
    // listener is removed in the destructor, after which no queued line can reach this window.
    for (const std::string& line : runtime_.runtimeLog().history())
        log_->appendLine(q(line));
    // The queued call carries its own QString, since the line reference need not last until the
    // event loop runs it.
    logListener_ = runtime_.runtimeLog().addListener([this](const std::string& line) {
        QMetaObject::invokeMethod(
            this, [this, l = q(line)] { log_->appendLine(l); }, Qt::QueuedConnection);
    });
    runtime_.setUserMessages(messageBoxes_.get());
}

// Both links are cut in the body, while the members are still alive: messageBoxes_ is destroyed
// only afterwards, and the runtime would otherwise keep a pointer to it.
MainWindow::~MainWindow() {
    runtime_.runtimeLog().removeListener(logListener_);
    runtime_.setUserMessages(nullptr);
}

// Builds one row per pair and files the value label in statusLabels_ under its key. Keys must be
// unique over all panels, because a lookup returns one label. The box has no parent yet; the
// caller must put it into a layout.
QGroupBox* MainWindow::panel(const QString& title, const QList<QPair<QString, QString>>& rows) {
    auto* box = new QGroupBox(title);
    auto* grid = new QGridLayout(box);
    for (int r = 0; r < rows.size(); ++r) {
        grid->addWidget(new QLabel(rows[r].first), r, 0);
        auto* value = new QLabel;
        value->setObjectName("status." + rows[r].second);
        value->setMinimumWidth(150);
        grid->addWidget(value, r, 1);
        statusLabels_.insert(rows[r].second, value);
    }
    return box;
}

// The button shows the caption as given, while its object name is trimmed: "BUS Control " is named
// "BUS Control". The lambda drops the checked flag that clicked() sends.
QPushButton* MainWindow::addButton(const QString& caption, std::function<void()> action) {
    auto* b = new QPushButton(caption);
    b->setObjectName(caption.trimmed());
    connect(b, &QPushButton::clicked, this, [action = std::move(action)] { action(); });
    buttons_.append(b);
    return b;
}

// Accepts the caption with or without its outer spaces, so "BUS Control" finds "BUS Control ";
// nullptr when there is no such button.
QPushButton* MainWindow::button(const QString& caption) const {
    for (QPushButton* b : buttons_) {
        if (b->text() == caption || b->text().trimmed() == caption) return b;
    }
    return nullptr;
}

// Starts from the style's standard palette each time, so the red of an encoded script does not
// stay on when a plain one follows. The colour shows because the label fills its own background.
void MainWindow::setScriptPanel(const QString& text, bool encoded) {
    scriptName_->setText(text);
    scriptRed_ = encoded;
    QPalette palette = scriptName_->style()->standardPalette();
    if (encoded) palette.setColor(QPalette::Window, Qt::red);
    scriptName_->setPalette(palette);
}

// A tool that cannot be started gives nothing beyond its log line.
void MainWindow::launch(const QString& program, const QStringList& arguments) {
    // Started detached, the tool goes on running after this program ends. The arguments go as a
    // list, so a path with spaces stays one argument.
    QProcess::startDetached(q(runtime_.programDirectory()) + "/" + program, arguments);
}

// In empty script mode the editor starts without a file. A name that isPlainScriptName() turns
// down ends the call after the log line, with nothing started.
void MainWindow::editScript() {
    log("Launch Config_Kivo");
    const std::string& script = runtime_.scriptFileName();
    if (!isPlainScriptName(script)) return;
    QStringList args;
    if (!runtime_.emptyScriptMode()) args << q(scriptFullName(script));
    launch("config_kivo", args);
}

// The arguments are positional: host, port, script. Empty script mode sends an empty third
// argument; a name that is not plain sends only the first two, and the console is launched all the
// same.
void MainWindow::zelpConsole() {
    log("Launch ZELPConsole");
    QStringList args{"localhost", QString::number(runtime_.settings().zelpPort)};
    const std::string& script = runtime_.scriptFileName();
    if (isPlainScriptName(script)) {
        args << (runtime_.emptyScriptMode() ? QString() : q(scriptFullName(script)));
    }
    launch("zelpconsole", args);
}

// The text in problem doubles as the result: it stays empty when the desktop took the file. The
// missing file is tested first, since its advice differs. The path is made absolute so that it
// does not depend on the current directory.
void MainWindow::editIni() {
    const QString file = QFileInfo(q(runtime_.configurationFileName())).absoluteFilePath();
    QString problem;
    if (!QFileInfo(file).isFile()) {
        problem =
            "The settings file does not exist. Create it (data/demo/kivo.ini is an "
            "example), then press Reload.";
    } else if (!openUrl_(QUrl::fromLocalFile(file))) {
        problem =
            "No text editor was found to open it (the desktop has no application for "
            "text files). Open it in any text editor, or change the settings with Setup, "
            "then press Reload.";
    }
    if (problem.isEmpty()) return;
    log("Cannot open " + file.toStdString());
    messages_->show(UserMessages::Icon::Warning, "Error",
                    ("Cannot open " + file + "\n\n" + problem).toStdString());
}

// Does nothing while the runtime is starting. The reload follows only an accepted dialog; a
// cancelled one leaves the runtime as it is.
void MainWindow::openSetup() {
    if (runtime_.starting()) return;
    SetupDialog dialog(runtime_.configurationFileName(), *messages_, this);
    if (dialog.exec() == QDialog::Accepted) runtime_.reload();
}

void MainWindow::scriptDir() {
    const QString dir =
        QFileInfo(q(runtime_.configurationFileName())).absolutePath() + "/KIVO_Scripts";
    QString problem;
    if (!QFileInfo(dir).isDir()) {
        problem =
            "The folder does not exist. Create it beside the settings file to keep the "
            "scripts there (mkdir \"" +
            dir + "\").";
    } else if (!openUrl_(QUrl::fromLocalFile(dir))) {
        problem =
            "No file manager was found to show it (the desktop has no application for "
            "folders). Open the folder in a terminal or install a file manager.";
    }
    if (problem.isEmpty()) return;
    messages_->show(UserMessages::Icon::Warning, "Error",
                    ("Cannot open directory " + dir + "\n\n" + problem).toStdString());
}

// The order matters: CANBus is turned off here before the tool starts with the same host, ports
// and net. Those four arguments are positional, and the log tells the user that a reload brings
// CANBus back.
void MainWindow::busControl() {
    log("Launch BUS Control program");
    log("CANBus disabled !!");
    log("Remember RELOAD to re-enable CANBus");
    runtime_.command("canbus.off");
    const Settings& s = runtime_.settings();
    launch("busdesk", {q(s.canbusHost), QString::number(s.canbusPort),
                       QString::number(s.canbusRport), QString::number(s.canbusNet)});
}

// Switches CANBus off and writes the new state into its panel before the page of the configured
// host is opened.
void MainWindow::canbusConfig() {
    runtime_.command("canbus.off");
    runtime_.setStatusText("canbus.status", "Disabled");
    log("Launch CANBus Configurator site");
    openUrl_(QUrl("http://" + q(runtime_.settings().canbusHost)));
}

// The stored function is tested because calling an empty one would throw. The reload comes once
// the dialog has closed, and however it was closed, as its result does not come back here.
void MainWindow::configDevices() {
    if (runtime_.starting()) return;
    if (!configDevices_) {
        log("Config Devices: the device link dialog is not available in this build");
        return;
    }
    configDevices_(this);
    runtime_.reloadLeavingEmptyMode();
}

void MainWindow::multiScripts() {
    if (!multiScripts_) {
        log("Multi-Scripts: the multiple-scripts dialog is not available in this build");
        return;
    }
    multiScripts_(this);
    runtime_.reloadLeavingEmptyMode();
}

// Built at the first click and used again after that. showNormal() also brings it back from
// minimised.
void MainWindow::showTrace() {
    if (!trace_) trace_ = new TraceWindow(runtime_, this);
    trace_->showNormal();
    trace_->raise();
    trace_->activateWindow();
}

void MainWindow::hideToTray() {
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        // Without a notification area a hidden window could not be brought back.
        if (!trayMissingLogged_) {
            log("No notification area: the window is minimised instead");
            trayMissingLogged_ = true;
        }
        showMinimized();
        return;
    }
    // The icon is shown before the window goes, so the way back is there first.
    tray_->show();
    hide();
}

void MainWindow::showFromTray() {
    showNormal();
    raise();
    activateWindow();
    tray_->hide();
}

void MainWindow::openHelp() {
    // Spanish pages when the editor's language choice (first line of Config_kivo.ini) is "1".
    const files::FileLocations& files = runtime_.files();
    QFile choice(QString::fromStdString(files.settingsFileToRead("Config_kivo.ini").string()));
    bool spanish = false;
    // A missing file or any other first line leaves the English pages. trimmed() removes the line
    // end that readLine() keeps, so "1\r\n" counts as "1".
    if (choice.open(QIODevice::ReadOnly)) spanish = choice.readLine().trimmed() == "1";
    const QString page = QString::fromStdString(
        files.dataFile(spanish ? "help/kivo.html" : "help/kivoeng.html").string());
    QString problem;
    if (!QFileInfo(page).isFile()) {
        problem =
            "The help page is missing. It is installed with KIVO (share/kivo/help/); in a "
            "build folder it is copied from data/help/ beside the programs.";
    } else if (!openUrl_(QUrl::fromLocalFile(page))) {
        problem =
            "No web browser was found to show it (the desktop has no application for web "
            "pages). Open the file above in any web browser.";
    }
    if (problem.isEmpty()) return;
    log("Cannot open the help page " + page.toStdString());
    messages_->show(UserMessages::Icon::Warning, "Help",
                    ("Cannot open the help page " + page + "\n\n" + problem).toStdString());
}

// Closing the window calls the runtime's exit(), as the Exit button does; it does not go to the
// tray.
void MainWindow::closeEvent(QCloseEvent* event) {
    runtime_.exit();
    event->accept();
}

}  // namespace kivo

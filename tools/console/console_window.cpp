/*
 * Builds the window and turns the user's actions into calls on the table, the client and the
 * client's receiver. What the server sends waits in the table and in the receiver's log queue
 * until refresh moves it to the screen: on a single-shot timer while connected, and directly after
 * an edit of the rows, as the timer rests while disconnected. Captions are created empty and
 * filled by showTexts, which runs again when the language changes. The constructor depends on its
 * order: dialogs, client and settings first, then the widgets, then the calls that write into
 * them.
 */
#include "tools/console/console_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QFileDialog>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenuBar>
#include <QMessageBox>
#include <QScrollBar>
#include <QVBoxLayout>

#include "core/file_io.h"
#include "core/record_codec.h"
#include "tools/console/con_file.h"
#include "tools/console/name_import.h"
#include "ui/dialogs/message_boxes.h"

namespace kivo::console {

namespace {

// The client area: the controls in a band along the top, the grid on the left below them and the
// log box filling the rest (as wide as the client area - 492, both as high as it - 117).
constexpr int kMinimumWidth = 709;
constexpr int kMinimumHeight = 597;
constexpr int kMargin = 6;
// The grid starts at 117: margin 6, band 105, margin 6.
constexpr int kTopBand = 117 - 2 * kMargin;
// This makes the grid 474 wide, so the log box beside it starts at 6 + 474 + 6 = 486.
constexpr int kGridWidth = 492 - 3 * kMargin;
// The last width is nominal, as buildWindow lets the last column fill what the others leave.
constexpr int kColumnWidths[kColumns] = {30, 15, 100, 75, 200};
constexpr int kRowHeight = 18;

const char* kConfigurationFilter = "Console configuration (*.con)";
const char* kScriptFilter = "Compiled script (*.ssi)";

std::string fileName(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

// The settings and language files are a few kilobytes; a file beyond this is not one of them.
constexpr std::size_t kMaxTextFileBytes = std::size_t{1} << 20;

// Every file the console reads is read with readRegularFile: a named pipe or a device picked in
// a dialog (or named on the command line) is refused with a message instead of freezing the
// window, and no read goes past the largest size the file can validly have.
std::optional<std::vector<std::uint8_t>> readSmallTextFile(const std::string& path) {
    return readRegularFile(path, kMaxTextFileBytes);
}

// The boxes' buttons read Spanish while the window does (`spanish` is asked at each box).
class StandardDialogs : public ConsoleDialogs {
public:
    explicit StandardDialogs(std::function<bool()> spanish) : spanish_(std::move(spanish)) {}
    QString openFileName(QWidget* parent, const QString& start, const QString& filter) override {
        return QFileDialog::getOpenFileName(parent, {}, start, filter);
    }
    QString saveFileName(QWidget* parent, const QString& start, const QString& filter) override {
        // saveConfiguration asks before it replaces a file, so the file dialog must not ask as
        // well.
        return QFileDialog::getSaveFileName(parent, {}, start, filter, nullptr,
                                            QFileDialog::DontConfirmOverwrite);
    }
    bool question(QWidget* parent, const QString& caption, const QString& text) override {
        return dialogs::askYesNo(parent, caption, text, language());
    }
    void message(QWidget* parent, const QString& caption, const QString& text) override {
        dialogs::showMessage(parent, QMessageBox::Information, caption, text, language());
    }

private:
    dialogs::BoxLanguage language() const {
        return spanish_() ? dialogs::BoxLanguage::Spanish : dialogs::BoxLanguage::English;
    }

    std::function<bool()> spanish_;
};

// The central widget: lays its children out by the client-area rules whenever it is resized.
class ClientArea : public QWidget {
public:
    // The callback uses widgets that buildWindow creates after this one. That works because Qt
    // holds back the resize event of a hidden widget until it is shown, and by then they exist.
    explicit ClientArea(std::function<void()> onResize) : onResize_(std::move(onResize)) {}

protected:
    void resizeEvent(QResizeEvent*) override { onResize_(); }

private:
    std::function<void()> onResize_;
};

QLabel* label(QWidget* parent, const char* name) {
    auto* l = new QLabel(parent);
    l->setObjectName(name);
    return l;
}

QLineEdit* field(QWidget* parent, const char* name, int maxLength, int width) {
    auto* e = new QLineEdit(parent);
    e->setObjectName(name);
    // 0 leaves Qt's own limit in place, as for the host, port and filter fields.
    if (maxLength > 0) e->setMaxLength(maxLength);
    e->setFixedWidth(width);
    return e;
}

QPushButton* button(QWidget* parent, const char* name) {
    auto* b = new QPushButton(parent);
    b->setObjectName(name);
    b->setAutoDefault(false);
    return b;
}

void setColour(QLabel* label, const QColor& colour) {
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, colour);
    label->setPalette(p);
}

}  // namespace

ConsoleWindow::ConsoleWindow(const QStringList& arguments, files::FileLocations locations,
                             ConsoleDialogs* dialogs)
    : arguments_(arguments), locations_(std::move(locations)), dialogs_(dialogs) {
    // Dialogs passed in are borrowed and must outlive the window; ownDialogs_ is filled just when
    // none were given.
    if (dialogs_ == nullptr) {
        ownDialogs_ =
            std::make_unique<StandardDialogs>([this] { return settings_.language == kSpanish; });
        dialogs_ = ownDialogs_.get();
    }
    // Made before the widgets because buildWindow, showTexts and setLogRunning already use its
    // receiver. Its callbacks write to the labels and the log box, so no connection may be opened
    // until buildWindow has run.
    client_ = std::make_unique<ConsoleClient>(
        table_,
        [this](ConsoleClient::State s, const QString& reason) { connectionState(s, reason); },
        [this](const QString& line) { appendLog(line); });

    // English and the default configuration path until zelpconsole.ini says otherwise.
    ConsoleSettings defaults;
    // The defaults serve twice: as they are when zelpconsole.ini cannot be read, and as the base
    // handed to parseSettings when it can.
    defaults.configurationPath = locations_.settingsFile("default.con").string();
    settings_ = defaults;
    if (const auto text =
            readSmallTextFile(locations_.settingsFileToRead("zelpconsole.ini").string())) {
        settings_ = parseSettings(
            std::string_view(reinterpret_cast<const char*>(text->data()), text->size()), defaults);
    }

    buildWindow();
    // Reaches showTexts, which writes to the menus, labels and buttons, so they must exist by now.
    // setLogRunning then adds the colour of the log status, which showTexts does not set.
    setLanguage(settings_.language);
    setLogRunning(false);
    move(settings_.left, settings_.top);
    // A saved width of 400 opens as 709; larger sizes are kept.
    resize(std::max(settings_.width, kMinimumWidth), std::max(settings_.height, kMinimumHeight));

    // Started again after each refresh (not periodic), so that a late refresh is never followed
    // by one sooner than kRefreshMs after it.
    refreshTimer_.setTimerType(Qt::PreciseTimer);
    refreshTimer_.setSingleShot(true);
    refreshTimer_.setInterval(kRefreshMs);
    QObject::connect(&refreshTimer_, &QTimer::timeout, this, [this] {
        refresh();
        // The state is asked after the refresh, so the chain of shots ends by itself once the
        // client is no longer connected; connectionState starts it again.
        if (client_->state() == ConsoleClient::State::Connected) refreshTimer_.start();
    });
}

ConsoleWindow::~ConsoleWindow() {
    refreshTimer_.stop();
    // Destroyed here while the timer and the widgets still live. Left to the order of the members,
    // refreshTimer_ would go before client_, and a state callback made during the teardown would
    // reach a dead timer.
    client_.reset();
}

void ConsoleWindow::buildWindow() {
    setWindowTitle("ZELP Console");
    auto* area = new ClientArea([this] { layoutClientArea(); });
    area->setMinimumSize(kMinimumWidth, kMinimumHeight);
    setCentralWidget(area);

    fileMenu_ = menuBar()->addMenu(QString());
    openAction_ = fileMenu_->addAction(QString(), this, [this] { openConfiguration(); });
    saveAction_ = fileMenu_->addAction(QString(), this, [this] { saveConfiguration(); });
    closeAction_ = fileMenu_->addAction(QString(), this, [this] { closeConfiguration(); });
    importAction_ = fileMenu_->addAction(QString(), this, [this] { importNames(); });
    fileMenu_->addSeparator();
    exitAction_ = fileMenu_->addAction(QString(), this, [this] { close(); });
    languageMenu_ = menuBar()->addMenu(QString());
    englishAction_ = languageMenu_->addAction(QString(), this, [this] { setLanguage(kEnglish); });
    spanishAction_ = languageMenu_->addAction(QString(), this, [this] { setLanguage(kSpanish); });
    aboutAction_ = menuBar()->addAction(QString(), this, [this] { showAbout(); });

    topPanel_ = new QWidget(area);
    hostLabel_ = label(topPanel_, "hostLabel");
    host_ = field(topPanel_, "host", 0, 150);
    host_->setText("localhost");
    portLabel_ = label(topPanel_, "portLabel");
    port_ = field(topPanel_, "port", 0, 60);
    port_->setText("8092");
    connectButton_ = button(topPanel_, "connect");
    disconnectButton_ = button(topPanel_, "disconnect");
    status_ = label(topPanel_, "status");
    firstThousand_ = new QCheckBox("0-999", topPanel_);
    firstThousand_->setObjectName("firstThousand");

    numberLabel_ = label(topPanel_, "numberLabel");
    // Four characters are enough for 0 to 9999; enterName still checks the text, since letters or
    // a sign can be typed.
    number_ = field(topPanel_, "number", 4, 50);
    nameLabel_ = label(topPanel_, "nameLabel");
    name_ = field(topPanel_, "name", static_cast<int>(kNameCapacity), 130);
    nameButton_ = button(topPanel_, "enterName");
    valueLabel_ = label(topPanel_, "valueLabel");
    value_ = field(topPanel_, "value", 10, 100);
    sendButton_ = button(topPanel_, "send");

    selectButton_ = button(topPanel_, "select");
    logButton_ = button(topPanel_, "log");
    logStatus_ = label(topPanel_, "logStatus");
    filterLabel_ = label(topPanel_, "filterLabel");
    filterText_ = field(topPanel_, "filter", 0, 130);
    filterText_->setClearButtonEnabled(true);
    changedOnly_ = new QCheckBox(topPanel_);
    changedOnly_->setObjectName("changedOnly");

    auto* rows = new QVBoxLayout(topPanel_);
    rows->setContentsMargins(0, 0, 0, 0);
    // The stretch at the end takes the spare width, so the controls of a line keep to the left.
    const auto row = [&](std::initializer_list<QWidget*> widgets) {
        auto* line = new QHBoxLayout;
        for (QWidget* w : widgets)
            line->addWidget(w);
        line->addStretch(1);
        rows->addLayout(line);
    };
    row({hostLabel_, host_, portLabel_, port_, connectButton_, disconnectButton_, firstThousand_,
         status_});
    row({numberLabel_, number_, nameLabel_, name_, nameButton_, valueLabel_, value_, sendButton_});
    row({selectButton_, logButton_, logStatus_, filterLabel_, filterText_, changedOnly_});

    model_ = new ConsoleModel(table_, this);
    // The grid shows the filter's rows, not the model's, so an index from a click must go through
    // mapToSource before its row is a variable number.
    filter_ = new ConsoleFilter(table_, this);
    filter_->setSourceModel(model_);
    grid_ = new QTableView(area);
    grid_->setObjectName("grid");
    grid_->setModel(filter_);
    grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid_->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid_->setSelectionMode(QAbstractItemView::SingleSelection);
    grid_->verticalHeader()->setVisible(false);
    grid_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    grid_->verticalHeader()->setDefaultSectionSize(kRowHeight);
    grid_->horizontalHeader()->setStretchLastSection(true);
    for (int c = 0; c < kColumns; ++c)
        grid_->setColumnWidth(c, kColumnWidths[c]);
    // A fixed-width font small enough for the 32 binary digits beside the other columns.
    QFont digits = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // Width left for the binary digits: 474 less the frame, the scroll bar, a reserve of 8 pixels
    // and the columns before them.
    int room =
        kGridWidth - 2 * grid_->frameWidth() - grid_->verticalScrollBar()->sizeHint().width() - 8;
    for (int c = 0; c < kColumnBinary; ++c)
        room -= kColumnWidths[c];
    // Shrinks in half-point steps: from 10 points it takes at most 8 steps to reach 6, and it
    // stops there even if the digits are still too wide. A font sized in pixels reports -1 and is
    // left as it is.
    while (digits.pointSizeF() > 6 &&
           QFontMetrics(digits).horizontalAdvance(QString(32, '0')) > room)
        digits.setPointSizeF(digits.pointSizeF() - 0.5);
    grid_->setFont(digits);

    log_ = new QPlainTextEdit(area);
    log_->setObjectName("log");
    log_->setReadOnly(true);
    // Past this count Qt drops the oldest lines itself, so the code that appends needs no
    // trimming.
    log_->setMaximumBlockCount(kLogBoxLines);

    QObject::connect(connectButton_, &QPushButton::clicked, this, [this] { connectToServer(); });
    QObject::connect(disconnectButton_, &QPushButton::clicked, this,
                     [this] { disconnectFromServer(); });
    QObject::connect(sendButton_, &QPushButton::clicked, this, [this] { sendValue(); });
    QObject::connect(nameButton_, &QPushButton::clicked, this, [this] { enterName(); });
    QObject::connect(selectButton_, &QPushButton::clicked, this, [this] { toggleSelectAll(); });
    QObject::connect(logButton_, &QPushButton::clicked, this, [this] { toggleLog(); });
    // The signal comes on a change alone, so until the box is first ticked the client keeps its
    // own starting setting.
    QObject::connect(firstThousand_, &QCheckBox::toggled, this,
                     [this](bool on) { client_->setFirstThousandOnly(on); });
    QObject::connect(filterText_, &QLineEdit::textChanged, this, [this] { filterChanged(); });
    QObject::connect(changedOnly_, &QCheckBox::toggled, this, [this] { filterChanged(); });
    QObject::connect(grid_, &QTableView::clicked, this,
                     [this](const QModelIndex& i) { gridClicked(i); });
    QObject::connect(grid_, &QTableView::doubleClicked, this,
                     [this](const QModelIndex& i) { gridDoubleClicked(i); });

    // Sets the first status by the same path as a later disconnect. It comes last because that
    // path ends in refresh, which needs the model and the log box.
    connectionState(ConsoleClient::State::Disconnected, {});
}

// At the smallest client area, 709 by 597, the log box starts at x 486 and is 217 wide, which
// leaves a margin of 6 on the right; it and the grid are 480 high and reach the bottom edge.
void ConsoleWindow::layoutClientArea() {
    const QSize client = centralWidget()->size();
    const int below = kMargin + kTopBand + kMargin;
    topPanel_->setGeometry(kMargin, kMargin, client.width() - 2 * kMargin, kTopBand);
    grid_->setGeometry(kMargin, below, kGridWidth, client.height() - 117);
    log_->setGeometry(2 * kMargin + kGridWidth, below, client.width() - 492, client.height() - 117);
}

QString ConsoleWindow::text(TextLine line) const {
    // The texts are decoded as Latin-1, one byte for each character; a language file stored as
    // UTF-8 would show two characters for an accented letter.
    return QString::fromLatin1(texts_[line]);
}

void ConsoleWindow::showTexts() {
    fileMenu_->setTitle(text(kMenuFile));
    languageMenu_->setTitle(text(kMenuLanguage));
    aboutAction_->setText(text(kMenuAbout));
    openAction_->setText(text(kItemOpen));
    saveAction_->setText(text(kItemSave));
    closeAction_->setText(text(kItemClose));
    importAction_->setText(text(kItemImport));
    exitAction_->setText(text(kItemExit));
    englishAction_->setText(text(kItemEnglish));
    spanishAction_->setText(text(kItemSpanish));
    hostLabel_->setText(text(kLabelHost));
    portLabel_->setText(text(kLabelPort));
    nameLabel_->setText(text(kLabelName));
    numberLabel_->setText(text(kLabelNumber));
    valueLabel_->setText(text(kLabelValue));
    nameButton_->setText(text(kButtonName));
    connectButton_->setText(text(kButtonConnect));
    disconnectButton_->setText(text(kButtonDisconnect));
    sendButton_->setText(text(kButtonSend));
    // Captions with two forms follow the current state, so changing the language while the log
    // runs keeps the stop caption.
    selectButton_->setText(text(allSelected_ ? kButtonUnselectAll : kButtonSelectAll));
    const bool logging = client_->receiver().logging();
    logButton_->setText(text(logging ? kButtonLogStop : kButtonLogStart));
    logStatus_->setText(text(logging ? kLogRunning : kLogStopped));
    filterLabel_->setText(text(kLabelFilter));
    changedOnly_->setText(text(kCheckChangedOnly));
    model_->setHeaders(
        {text(kHeaderKey), text(kHeaderName), text(kHeaderDecimal), text(kHeaderBinary)});
}

void ConsoleWindow::setLanguage(int code) {
    // Any code other than kSpanish counts as English, so languageFile is asked for one of two
    // values, whatever number the settings held.
    settings_.language = code == kSpanish ? kSpanish : kEnglish;
    const auto path = locations_.dataFile(languageFile(settings_.language));
    const auto bytes = readSmallTextFile(path.string());
    // An unreadable language file is no error here: a default ConsoleTexts takes its place and no
    // message is shown.
    texts_ = bytes ? ConsoleTexts::fromFile(std::string_view(
                         reinterpret_cast<const char*>(bytes->data()), bytes->size()))
                   : ConsoleTexts();
    showTexts();
}

void ConsoleWindow::showAbout() {
    dialogs_->message(this, text(kMenuAbout),
                      QString("ZELP Console\n") + kConsoleVersion + "\n(zelpconsole " +
                          QApplication::applicationVersion() + ")");
}

void ConsoleWindow::message(TextLine caption, const QString& body) {
    dialogs_->message(this, text(caption), body);
}

// --- connection ------------------------------------------------------------------------------

void ConsoleWindow::connectToServer() {
    // Both texts go over as typed, with no check in this method; the client reports its state
    // through connectionState.
    client_->open(host_->text(), port_->text());
}

void ConsoleWindow::disconnectFromServer() {
    client_->close();
}

void ConsoleWindow::connectionState(ConsoleClient::State state, const QString& reason) {
    switch (state) {
        case ConsoleClient::State::Connected:
            status_->setText("CONNECTED");
            setColour(status_, Qt::black);
            refreshTimer_.start();
            break;
        // An attempt in progress changes nothing on the screen: the former status text stays until
        // the client reports another state.
        case ConsoleClient::State::Connecting:
            break;
        case ConsoleClient::State::Disconnected:
            status_->setText(reason.isEmpty() ? QString("DISCONNECTED")
                                              : "DISCONNECTED: " + reason);
            setColour(status_, Qt::red);
            // A reason is shown beside the status and also put in the log box; an empty one, as at
            // the start, gives plain DISCONNECTED and no log line.
            if (!reason.isEmpty())
                appendLog("Cannot connect to " + host_->text() + " port " + port_->text() + ": " +
                          reason);
            // With the timer stopped, nothing else would fetch what arrived after its last shot,
            // so one more refresh brings it in.
            refreshTimer_.stop();
            refresh();
            break;
    }
}

void ConsoleWindow::sendValue() {
    client_->sendValue(number_->text(), value_->text());
}

// --- grid, names and selection ----------------------------------------------------------------

void ConsoleWindow::refresh() {
    if (model_->refresh()) ++repaints_;
    const std::deque<std::string> lines = client_->receiver().takeLog();
    if (lines.empty()) return;
    // One insertion for the whole batch; the box keeps its last kLogBoxLines lines.
    QString batch;
    // Of 10500 waiting lines the first 500 are skipped, as the box would drop them at once anyway.
    const std::size_t from = lines.size() > kLogBoxLines ? lines.size() - kLogBoxLines : 0;
    for (std::size_t i = from; i < lines.size(); ++i) {
        // appendPlainText begins a new paragraph itself, so the batch needs breaks just between
        // its own lines.
        if (!batch.isEmpty()) batch.append('\n');
        batch.append(QString::fromLatin1(lines[i]));
    }
    log_->appendPlainText(batch);
}

void ConsoleWindow::appendLog(const QString& line) {
    log_->appendPlainText(line);
}

void ConsoleWindow::enterName() {
    // An empty number means variable 0, and the field is filled in so that the user sees which row
    // got the name.
    if (number_->text().isEmpty()) number_->setText("0");
    bool ok = false;
    const int n = number_->text().trimmed().toInt(&ok);
    // setName uses its number as an index unchecked, so "12a" and "-1" have to be stopped here.
    if (!ok || !ConsoleTable::valid(n)) {
        message(kMessageCaption, "\"" + number_->text() + "\" is not a variable number 0 to 9999.");
        return;
    }
    table_.setName(n, name_->text().toLatin1().toStdString());
    refresh();
}

void ConsoleWindow::toggleSelectAll() {
    // allSelected_ remembers what this button did last, not what the rows hold: a row toggled by a
    // double click leaves it and the caption unchanged.
    allSelected_ = !allSelected_;
    table_.setAllSelected(allSelected_);
    selectButton_->setText(text(allSelected_ ? kButtonUnselectAll : kButtonSelectAll));
    refresh();
}

void ConsoleWindow::gridClicked(const QModelIndex& index) {
    // With a filter on, the top row of the grid may be variable 120, and the number field must
    // then get 120, not 0.
    const int row = filter_->mapToSource(index).row();
    // An index that maps to no source row gives -1, which must not reach the table.
    if (!ConsoleTable::valid(row)) return;
    number_->setText(QString::number(row));
    name_->setText(QString::fromLatin1(table_.row(row).name));
    // A click on a name readies the name field and a click elsewhere the value field, so the user
    // can type at once.
    if (index.column() == kColumnName) {
        name_->setFocus();
    } else {
        value_->setFocus();
    }
}

void ConsoleWindow::gridDoubleClicked(const QModelIndex& index) {
    const int row = filter_->mapToSource(index).row();
    // A double click outside the mark column does no more than its first click, which has already
    // filled the fields through gridClicked.
    if (index.column() != kColumnMark || !ConsoleTable::valid(row)) return;
    table_.setSelected(row, !table_.row(row).selected);
    refresh();
}

void ConsoleWindow::filterChanged() {
    filter_->setFilter(filterText_->text(), changedOnly_->isChecked());
}

// --- log ---------------------------------------------------------------------------------------

void ConsoleWindow::setLogRunning(bool on) {
    // The receiver holds the logging flag, and toggleLog and showTexts read it back from there, so
    // the window has no second copy to keep in step.
    client_->receiver().setLogging(on);
    logButton_->setText(text(on ? kButtonLogStop : kButtonLogStart));
    logStatus_->setText(text(on ? kLogRunning : kLogStopped));
    setColour(logStatus_, on ? QColor(0, 128, 0) : QColor(Qt::red));
}

void ConsoleWindow::toggleLog() {
    const bool start = !client_->receiver().logging();
    if (start) {
        // Lines still waiting from the previous run are thrown away before logging goes on;
        // otherwise the next refresh would put them at the head of the new log. Stopping leaves
        // the box as it is.
        client_->receiver().takeLog();
        log_->clear();
    }
    setLogRunning(start);
}

// --- configuration files and names -------------------------------------------------------------

void ConsoleWindow::openConfiguration() {
    const QString path = dialogs_->openFileName(
        this, QString::fromStdString(settings_.configurationPath), kConfigurationFilter);
    if (path.isEmpty()) return;
    std::string error;
    // Bytes after the record are ignored, so the record is all that is read.
    const auto bytes = readRegularFile(fileName(path), kConfigurationSize, &error);
    if (!bytes) {
        message(kMessageCaption, "Cannot read " + path + ": " + QString::fromStdString(error));
        return;
    }
    const ConfigurationRead read = decodeConfiguration(*bytes);
    // Both refusals return before the fields or the table are touched, so a file that is turned
    // down leaves the current names and settings in place.
    if (read.status == ConfigurationRead::Status::WrongVersion) {
        message(kMessageCaption, text(kMessageNotConfiguration) + "\n" + path);
        return;
    }
    if (read.status == ConfigurationRead::Status::Truncated) {
        message(kMessageCaption, text(kMessageNotConfiguration) + "\n" + path + ": " +
                                     QString::number(bytes->size()) + " bytes instead of " +
                                     QString::number(kConfigurationSize) + " (cut short?)");
        return;
    }
    // Loading neither opens nor closes a connection; the new host and port count from the next
    // press of the connect button.
    host_->setText(QString::fromLatin1(read.config.host));
    port_->setText(QString::number(read.config.port));
    applyConfiguration(table_, read.config);
    // The next file dialog starts from this path. It is set after the file was accepted, so a
    // refused one is not remembered.
    settings_.configurationPath = fileName(path);
    refresh();
}

void ConsoleWindow::saveConfiguration() {
    const QString path = dialogs_->saveFileName(
        this, QString::fromStdString(settings_.configurationPath), kConfigurationFilter);
    if (path.isEmpty()) return;
    bool ok = false;
    const int port = port_->text().trimmed().toInt(&ok);
    // Tested before the overwrite question, so the user is not asked to replace a file for a save
    // that cannot go ahead. An empty field and "80a" both fail.
    if (!ok) {
        message(kMessageCaption, "The port \"" + port_->text() +
                                     "\" is not a whole number; the configuration was not saved.");
        return;
    }
    if (QFile::exists(path) &&
        !dialogs_->question(this, text(kMessageCaption), text(kQuestionOverwrite) + "\n" + path)) {
        return;
    }
    const auto bytes =
        encodeConfiguration(configurationOf(table_, host_->text().toLatin1().toStdString(), port));
    std::string error;
    if (!replaceFile(fileName(path), std::span<const std::uint8_t>(bytes), {}, &error)) {
        message(kMessageCaption, QString::fromStdString(error));
        return;
    }
    // Reached after a successful write, so a cancelled or failed save keeps the former path.
    settings_.configurationPath = fileName(path);
}

void ConsoleWindow::closeConfiguration() {
    table_.clearNames();
    // Names, selection and log return to their starting state, while the values, the change marks,
    // the host and port fields and the connection stay. The flag is set before showTexts, which
    // picks the caption of the select button by it.
    allSelected_ = true;
    table_.setAllSelected(true);
    setLogRunning(false);
    showTexts();
    refresh();
}

void ConsoleWindow::importNames() {
    const QString path = dialogs_->openFileName(
        this, QString::fromStdString(settings_.configurationPath), kScriptFilter);
    if (!path.isEmpty()) importNamesFrom(path);
}

bool ConsoleWindow::importNamesFrom(const QString& path) {
    std::string error;
    bool longer = false;
    const auto bytes = readRegularFile(fileName(path), kMaxCompiledFileBytes, &error, &longer);
    // The limit can be reached with bytes in hand, so this case is tested apart from a failed
    // read: the beginning of a larger file must not be decoded as if it were the whole.
    if (bytes && longer) {
        message(kMessageCaption, "Cannot read " + path + ": larger than " +
                                     QString::number(kMaxCompiledFileBytes) +
                                     " bytes, more than any compiled script");
        return false;
    }
    if (!bytes) {
        message(kMessageCaption, "Cannot read " + path + ": " + QString::fromStdString(error));
        return false;
    }
    // The qualifier is needed: inside the class, plain importNames finds the member without
    // parameters and hides the function of the namespace.
    const NameImport import = console::importNames(*bytes);
    if (!import.ok()) {
        message(kMessageCaption, text(kMessageNotScript) + "\n" + path + ": " +
                                     QString::fromStdString(import.detail));
        return false;
    }
    applyNames(table_, import);
    // Numbers without a row do not fail the import: the names that fit are already applied, the
    // log box tells how many were left over, and the result is still true.
    if (import.outOfRange > 0) {
        appendLog(QString::number(import.outOfRange) + " variable(s) of " + path +
                  " have numbers above 9999 and no row");
    }
    refresh();
    return true;
}

// --- start and exit ----------------------------------------------------------------------------

void ConsoleWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Qt sends a show event again when a hidden window is shown once more; without this flag the
    // console would connect and import a second time.
    if (started_) return;
    started_ = true;
    // A delay of 0 runs the start from the event loop once this event is done, so a message box
    // from the import does not hold up the showing of the window.
    QTimer::singleShot(0, this, [this] { startFromArguments(); });
}

void ConsoleWindow::startFromArguments() {
    // Two or more arguments connect, but a script is read with exactly three; a single argument
    // has no effect.
    if (arguments_.size() >= 2) {
        host_->setText(arguments_[0]);
        port_->setText(arguments_[1]);
        connectToServer();
    }
    // The runtime passes an empty script name when it runs no script.
    if (arguments_.size() == 3 && !arguments_[2].isEmpty()) importNamesFrom(arguments_[2]);
}

bool ConsoleWindow::writeSettings() {
    // pos() counts the window frame, as move() in the constructor does, while width() and height()
    // leave it out, as resize() does; mixing the two would shift or grow the window at each start.
    // Language and configuration path are already current in settings_.
    settings_.top = pos().y();
    settings_.left = pos().x();
    settings_.height = height();
    settings_.width = width();
    std::string error;
    if (!replaceFile(locations_.settingsFile("zelpconsole.ini").string(),
                     std::string_view(settingsText(settings_)), {}, &error)) {
        message(kMessageCaption, QString::fromStdString(error));
        return false;
    }
    return true;
}

void ConsoleWindow::closeEvent(QCloseEvent* event) {
    client_->close();
    // The result is not used: writeSettings has shown its own message by then, and the window
    // closes even when the settings could not be written.
    writeSettings();
    event->accept();
}

}  // namespace kivo::console

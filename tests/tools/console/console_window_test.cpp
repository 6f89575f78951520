// zelpconsole's window under the offscreen platform: against a real kivo --headless on 127.0.0.1
// (values, names from its compiled script, a value sent back through the script, the runtime going
// away and coming back), against a test server that checks the bytes and misbehaves, and with its
// files (.con, zelpconsole.ini, language files) in a temporary program folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QUdpSocket>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/file_io.h"
#include "tests/net/net_test_support.h"
#include "tests/runtime/child_process.h"
#include "tests/runtime/test_files.h"
#include "tests/tools/widget_test_support.h"
#include "tools/console/con_file.h"
#include "tools/console/console_window.h"

// The font configuration library keeps a cache for the process's life, which LeakSanitizer
// reports at exit; it is not this program's memory.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig\n";
}

namespace kivo::console {
namespace {

using test::freePort;

namespace fs = std::filesystem;
using test::ChildProcess;
using test::LineClient;
using test::TempDir;

const std::string kKivo = std::string(KIVO_BIN_DIR) + "/kivo";

using widget_test::waitUntil;

class FakeDialogs : public ConsoleDialogs {
public:
    QString openFileName(QWidget*, const QString& start, const QString&) override {
        starts.push_back(start);
        return next(openNames);
    }
    QString saveFileName(QWidget*, const QString& start, const QString&) override {
        starts.push_back(start);
        return next(saveNames);
    }
    bool question(QWidget*, const QString&, const QString& text) override {
        questions.push_back(text);
        return answer;
    }
    void message(QWidget*, const QString& caption, const QString& text) override {
        messages.push_back(caption + ": " + text);
    }
    static QString next(QStringList& names) {
        return names.isEmpty() ? QString() : names.takeFirst();
    }

    QStringList openNames, saveNames, starts, questions, messages;
    bool answer = false;
};

// The script kivo runs: 10 doubles into 11, 12 starts at -1, 5000 is only seen with all ten
// subscription lines.
const char* kScript =
    "Var 0010, name SWITCH\n"
    "{\n"
    "  V0011 = V0010 * 2\n"
    "}\n"
    "Var 0011, name DOUBLE\n"
    "Var 0012, value -1\n"
    "Var 5000, name FAR_AWAY, value 3\n";

class ConsoleWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { widget_test::offscreenApplication(); }

    void SetUp() override {
        folder = dir.path() / "bin";
        fs::create_directories(folder);
        for (const char* lng : {"zelpconsole_eng.lng", "zelpconsole_spa.lng"})
            fs::copy_file(fs::path(KIVO_SOURCE_DIR) / "data" / lng, folder / lng);
    }

    ConsoleWindow& open(const QStringList& arguments = {}) {
        window = std::make_unique<ConsoleWindow>(arguments, files::FileLocations(folder), &dialogs);
        window->show();
        return *window;
    }
    template <typename T>
    T* child(const char* name) {
        return window->findChild<T*>(name);
    }
    QString status() { return child<QLabel>("status")->text(); }
    // A double-click as the user makes it: the first click, then the second.
    void doubleClick(int variable, int column) {
        QTableView* grid = window->grid();
        const QModelIndex index = grid->model()->index(variable, column);
        grid->scrollTo(index);
        const QPoint at = grid->visualRect(index).center();
        QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, at);
    }
    QString logText() { return child<QPlainTextEdit>("log")->toPlainText(); }
    // The grid's text of a variable (rows of the filter in front of the model).
    QString cell(int variable, int column) {
        window->refresh();
        return window->grid()->model()->index(variable, column).data().toString();
    }

    std::unique_ptr<ChildProcess> startKivo(int port) {
        dir.write("panel.txt", kScript);
        const std::string ini = dir.write(
            "kivo.ini",
            test::loopbackSettings("panel.txt", "ZELP_PORT=" + std::to_string(port) + "\n"));
        auto kivo = std::make_unique<ChildProcess>(
            std::vector<std::string>{kKivo, "--headless", ini}, dir.path().string());
        EXPECT_TRUE(kivo->waitFor("Script started")) << kivo->output();
        return kivo;
    }

    TempDir dir;
    fs::path folder;
    FakeDialogs dialogs;
    std::unique_ptr<ConsoleWindow> window;
};

TEST_F(ConsoleWindowTest, WatchesKivoSetsAVariableThroughItsScriptAndReconnects) {
    if (!fs::exists(kKivo)) GTEST_SKIP() << "kivo is not built";
    const int port = freePort();
    auto kivo = startKivo(port);
    // The second ZELP client watches what the console's write does inside the runtime.
    LineClient watcher;
    ASSERT_TRUE(waitUntil([&] { return watcher.connect(port); })) << kivo->output();
    watcher.send("Arn.Inicio:11:\r\n");
    EXPECT_EQ(watcher.line(), "Arn.Vivo:");
    EXPECT_EQ(watcher.line(), "Arn.Resp:");

    // As the runtime's Console button starts it: host, port and the plain compiled script.
    open({"localhost", QString::number(port), QString::fromStdString(dir.file("panel.ssi"))});
    ASSERT_TRUE(waitUntil([&] { return status() == "CONNECTED"; })) << status().toStdString();
    ASSERT_TRUE(waitUntil([&] { return cell(5000, kColumnDecimal) == "3"; }));
    EXPECT_EQ(cell(12, kColumnDecimal), "-1");
    EXPECT_EQ(cell(12, kColumnBinary), QString(32, '1'));
    EXPECT_EQ(cell(5000, kColumnBinary), QString(30, '0') + "11");
    EXPECT_EQ(cell(10, kColumnName), "SWITCH");
    EXPECT_EQ(cell(12, kColumnName), "V0012");
    EXPECT_EQ(cell(5000, kColumnName), "FAR_AWAY");

    child<QPushButton>("log")->click();
    child<QLineEdit>("number")->setText("10");
    child<QLineEdit>("value")->setText("21");
    child<QPushButton>("send")->click();
    std::optional<std::string> seen;
    waitUntil([&] { return (seen = watcher.line(10)).has_value(); });
    EXPECT_EQ(seen, "Arn.Resp:11=42:");
    ASSERT_TRUE(waitUntil([&] { return cell(11, kColumnDecimal) == "42"; }));
    EXPECT_EQ(cell(10, kColumnDecimal), "21");
    EXPECT_EQ(cell(11, kColumnBinary), QString(26, '0') + "101010");
    ASSERT_TRUE(waitUntil([&] { return logText().contains("11=42 - DOUBLE"); }));
    EXPECT_TRUE(logText().startsWith("10=21 - SWITCH")) << logText().toStdString();

    // The screenshot of the README, when asked for.
    if (const QByteArray shots = qgetenv("KIVO_SCREENSHOT_DIR"); !shots.isEmpty()) {
        window->setLanguage(kEnglish);
        window->resize(1000, 640);
        QApplication::processEvents();
        window->grab().save(QString(shots) + "/zelpconsole.png");
    }

    // The runtime stops: DISCONNECTED; started again, Connect works.
    EXPECT_EQ(kivo->stop(SIGINT), 0) << kivo->output();
    ASSERT_TRUE(waitUntil([&] { return status() == "DISCONNECTED"; })) << status().toStdString();
    kivo = startKivo(port);
    LineClient probe;
    ASSERT_TRUE(waitUntil([&] { return probe.connect(port); })) << kivo->output();
    child<QPushButton>("connect")->click();
    ASSERT_TRUE(waitUntil([&] { return status() == "CONNECTED"; })) << status().toStdString();
    ASSERT_TRUE(waitUntil([&] { return cell(5000, kColumnDecimal) == "3"; }));
    EXPECT_EQ(cell(11, kColumnDecimal), "0");  // reset by the subscription, never set since
    child<QPushButton>("disconnect")->click();
    EXPECT_EQ(status(), "DISCONNECTED");
    EXPECT_EQ(kivo->stop(SIGINT), 0) << kivo->output();
}

// A server played by the test: what the console sends, and lines the console must survive.
class TestServer {
public:
    TestServer() { server_.listen(QHostAddress::LocalHost, 0); }
    QString port() const { return QString::number(server_.serverPort()); }
    QTcpSocket* accept() {
        if (!waitUntil([&] { return server_.hasPendingConnections(); })) return nullptr;
        return server_.nextPendingConnection();
    }
    // Everything the peer sent until `done` holds of it.
    static QByteArray readUntil(QTcpSocket* s, const std::function<bool(const QByteArray&)>& done) {
        QByteArray got;
        waitUntil([&] {
            got += s->readAll();
            return done(got);
        });
        return got;
    }

private:
    QTcpServer server_;
};

TEST_F(ConsoleWindowTest, SubscribesWithOneOrTenLinesAndEndsWithFinWithoutLineEnd) {
    open();
    TestServer server;
    child<QLineEdit>("host")->setText("127.0.0.1");
    child<QLineEdit>("port")->setText(server.port());
    for (bool firstThousand : {true, false}) {
        child<QCheckBox>("firstThousand")->setChecked(firstThousand);
        child<QPushButton>("connect")->click();
        QTcpSocket* peer = server.accept();
        ASSERT_NE(peer, nullptr);
        const int lines = firstThousand ? 1 : 10;
        const QByteArray got = TestServer::readUntil(
            peer, [&](const QByteArray& b) { return b.count("\r\n") == lines; });
        ASSERT_EQ(got.count("\r\n"), lines);
        const QList<QByteArray> split = got.split('\n');
        for (int l = 0; l < lines; ++l) {
            const QByteArray& line = split[l];
            EXPECT_TRUE(line.startsWith("Arn.Inicio:" + QByteArray::number(l * 1000) + ":"));
            EXPECT_TRUE(line.endsWith(":" + QByteArray::number(l * 1000 + 999) + ":\r"));
            EXPECT_EQ(line.count(':'), 1001);
        }
        child<QPushButton>("disconnect")->click();
        EXPECT_EQ(TestServer::readUntil(peer, [](const QByteArray& b) { return !b.isEmpty(); }),
                  "Arn.Fin:");
        delete peer;
    }
}

TEST_F(ConsoleWindowTest, ProbesAreAnsweredAndGarbageOrAnEndlessLineNeverBreaksTheConsole) {
    // Nothing listens on the port given at start: the attempt fails and says why.
    open({"127.0.0.1", QString::number(freePort())});
    ASSERT_TRUE(waitUntil([&] { return status() == "DISCONNECTED: Connection refused"; }))
        << status().toStdString();
    TestServer server;
    child<QLineEdit>("port")->setText(server.port());
    child<QPushButton>("connect")->click();
    QTcpSocket* peer = server.accept();
    ASSERT_NE(peer, nullptr);
    TestServer::readUntil(peer, [](const QByteArray& b) { return b.count("\r\n") == 10; });
    peer->write(
        "Arn.Vivo:\r\nArn.Resp:\r\n\r\n\xff\xfe:::==::\r\nArn.Resp:=:=5:5==:-1=2:"
        "99999999999999=1:7=99999999999:\r\nArn.Resp:3=4:\r\nArn.Vivo:\r\n");
    EXPECT_EQ(TestServer::readUntil(peer, [](const QByteArray& b) { return b.size() >= 22; }),
              "Arn.Vivo:\r\nArn.Vivo:\r\n");
    EXPECT_EQ(cell(3, kColumnDecimal), "4");
    EXPECT_EQ(cell(5, kColumnDecimal), "0");
    EXPECT_TRUE(logText().contains("not a 32-bit number")) << logText().toStdString();

    // An endless line: the console closes the connection with a log line and stays usable.
    const QByteArray chunk(256 * 1024, '1');
    ASSERT_TRUE(waitUntil(
        [&] {
            if (peer->bytesToWrite() < chunk.size()) peer->write(chunk);
            return status() == "DISCONNECTED";
        },
        60000));
    EXPECT_TRUE(logText().contains("without a line end: connection closed"))
        << logText().toStdString();
    delete peer;
    child<QPushButton>("connect")->click();
    EXPECT_NE(server.accept(), nullptr);
    EXPECT_TRUE(waitUntil([&] { return status() == "CONNECTED"; }));
}

TEST_F(ConsoleWindowTest, ConfigurationFilesSaveOpenAndCloseAndRefuseOtherFiles) {
    open();
    EXPECT_EQ(window->settings().configurationPath, (folder / "default.con").string());
    child<QLineEdit>("host")->setText("cockpit-pc");
    child<QLineEdit>("port")->setText("8100");
    child<QLineEdit>("number")->setText("");
    child<QLineEdit>("name")->setText("ZERO");
    child<QPushButton>("enterName")->click();
    child<QLineEdit>("number")->setText("9999");
    child<QLineEdit>("name")->setText("LAST");
    child<QPushButton>("enterName")->click();
    EXPECT_EQ(cell(0, kColumnName), "ZERO");
    // Unselect variable 7 by a double-click on its mark.
    doubleClick(7, kColumnMark);
    EXPECT_FALSE(window->table().row(7).selected);

    const QString path = QString::fromStdString(dir.file("panel.con"));
    dialogs.saveNames = {path};
    window->saveConfiguration();
    auto bytes = readFileBytes(path.toStdString());
    ASSERT_TRUE(bytes);
    ConsoleTable expected;
    expected.setName(0, "ZERO");
    expected.setName(9999, "LAST");
    expected.setSelected(7, false);
    EXPECT_EQ(*bytes, encodeConfiguration(configurationOf(expected, "cockpit-pc", 8100)));
    EXPECT_TRUE(dialogs.questions.isEmpty());
    EXPECT_EQ(window->settings().configurationPath, path.toStdString());

    // Saving over it again asks first; "no" writes nothing.
    child<QLineEdit>("number")->setText("1");
    child<QPushButton>("enterName")->click();
    dialogs.saveNames = {path};
    window->saveConfiguration();
    EXPECT_EQ(dialogs.questions.size(), 1);
    EXPECT_EQ(*readFileBytes(path.toStdString()), *bytes);

    // Close clears names and selects all; open brings back names, flags, host and port but not
    // values.
    window->closeConfiguration();
    EXPECT_EQ(cell(0, kColumnName), "");
    EXPECT_TRUE(window->table().row(7).selected);
    child<QLineEdit>("host")->clear();
    dialogs.openNames = {path};
    window->openConfiguration();
    EXPECT_EQ(dialogs.starts.last(), path);  // the dialog starts at the remembered path
    EXPECT_EQ(cell(9999, kColumnName), "LAST");
    EXPECT_FALSE(window->table().row(7).selected);
    EXPECT_EQ(child<QLineEdit>("host")->text(), "cockpit-pc");
    EXPECT_EQ(child<QLineEdit>("port")->text(), "8100");

    // Another version and a cut file are refused with their message; nothing changes.
    std::vector<std::uint8_t> other = *bytes;
    other[0] = 2;
    const std::string otherPath = dir.file("other.con");
    ASSERT_TRUE(writeFileBytes(otherPath, other));
    const std::string cutPath = dir.file("cut.con");
    ASSERT_TRUE(writeFileBytes(cutPath, std::span(bytes->data(), 1000)));
    window->closeConfiguration();
    for (const std::string& refused : {otherPath, cutPath}) {
        dialogs.openNames = {QString::fromStdString(refused)};
        window->openConfiguration();
        ASSERT_FALSE(dialogs.messages.isEmpty());
        EXPECT_TRUE(dialogs.messages.last().startsWith(
            "ZELP Console: This file is not a console configuration of version 1."))
            << dialogs.messages.last().toStdString();
        EXPECT_EQ(cell(9999, kColumnName), "");
    }
    EXPECT_EQ(window->settings().configurationPath, path.toStdString());
}

// A named pipe that nobody writes: whoever opens it to read waits for a writer. Should a reader
// still be waiting after ten seconds, the pipe is opened for writing once and closed, so that the
// reader gets an end of file and the test ends (and fails on rescued()) instead of hanging.
class UnwrittenPipe {
public:
    explicit UnwrittenPipe(std::string path) : path_(std::move(path)) {
        created_ = ::mkfifo(path_.c_str(), 0600) == 0;
        guard_ = std::thread([this] {
            std::unique_lock lock(mutex_);
            while (!done_) {
                if (wake_.wait_for(lock, std::chrono::seconds(10)) == std::cv_status::timeout) {
                    const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                    if (fd >= 0) {  // a reader was waiting
                        rescued_ = true;
                        ::close(fd);
                    }
                }
            }
        });
    }
    ~UnwrittenPipe() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        guard_.join();
        ::unlink(path_.c_str());
    }
    bool created() const { return created_; }
    bool rescued() {
        std::lock_guard lock(mutex_);
        return rescued_;
    }

private:
    std::string path_;
    bool created_ = false;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    bool rescued_ = false;
    std::thread guard_;
};

// A named pipe or a device picked for a configuration, a script to import names from or found as
// the settings file is refused at once with a message that names it; the window never waits on
// it or reads it without end, and what was shown stays.
TEST_F(ConsoleWindowTest, PipesAndDevicesAreRefusedInsteadOfFreezingTheWindow) {
    UnwrittenPipe settings((folder / "zelpconsole.ini").string());
    ASSERT_TRUE(settings.created());
    open();
    EXPECT_FALSE(settings.rescued()) << "the window waited on zelpconsole.ini";
    EXPECT_EQ(window->settings().configurationPath, (folder / "default.con").string());

    child<QLineEdit>("number")->setText("4");
    child<QLineEdit>("name")->setText("MINE");
    child<QPushButton>("enterName")->click();
    UnwrittenPipe pipe(dir.file("pipe.con"));
    ASSERT_TRUE(pipe.created());
    fs::create_directory(dir.file("folder.con"));
    const struct {
        std::string path;
        const char* reason;
    } cases[] = {
        {dir.file("pipe.con"), "not a regular file (a named pipe)"},
        {"/dev/zero", "not a regular file (a device)"},
        {dir.file("folder.con"), "Is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        dialogs.messages.clear();
        dialogs.openNames = {QString::fromStdString(c.path)};
        window->openConfiguration();
        ASSERT_EQ(dialogs.messages.size(), 1);
        EXPECT_EQ(dialogs.messages[0].toStdString(),
                  "ZELP Console: Cannot read " + c.path + ": " + c.reason);
        dialogs.messages.clear();
        EXPECT_FALSE(window->importNamesFrom(QString::fromStdString(c.path)));
        ASSERT_EQ(dialogs.messages.size(), 1);
        EXPECT_EQ(dialogs.messages[0].toStdString(),
                  "ZELP Console: Cannot read " + c.path + ": " + c.reason);
        EXPECT_EQ(cell(4, kColumnName), "MINE");
    }
    EXPECT_FALSE(pipe.rescued()) << "the window waited on the pipe";
    EXPECT_EQ(window->settings().configurationPath, (folder / "default.con").string());
}

TEST_F(ConsoleWindowTest, ImportRefusesOtherFilesAndKeepsTheNames) {
    open();
    child<QLineEdit>("number")->setText("4");
    child<QLineEdit>("name")->setText("MINE");
    child<QPushButton>("enterName")->click();
    const std::string version3 = dir.write("old.ssi", std::string(400, '\3'));
    const std::string cut = dir.write("cut.ssi", std::string(399, '\4'));
    for (const std::string& file : {version3, cut, dir.file("missing.ssi")}) {
        EXPECT_FALSE(window->importNamesFrom(QString::fromStdString(file)));
        EXPECT_EQ(cell(4, kColumnName), "MINE");
    }
    ASSERT_EQ(dialogs.messages.size(), 3);
    EXPECT_TRUE(dialogs.messages[0].contains("not a compiled script of version 4"));
    EXPECT_TRUE(dialogs.messages[1].contains("cut short"));
    EXPECT_TRUE(dialogs.messages[2].contains("missing.ssi"));
}

TEST_F(ConsoleWindowTest, GridClicksSelectionLogFilterAndChangedOnly) {
    open();
    TestServer server;
    child<QLineEdit>("host")->setText("127.0.0.1");
    child<QLineEdit>("port")->setText(server.port());
    child<QCheckBox>("firstThousand")->setChecked(true);
    child<QPushButton>("connect")->click();
    QTcpSocket* peer = server.accept();
    ASSERT_NE(peer, nullptr);
    TestServer::readUntil(peer, [](const QByteArray& b) { return b.contains("\r\n"); });
    child<QLineEdit>("number")->setText("20");
    child<QLineEdit>("name")->setText("FLAPS");
    child<QPushButton>("enterName")->click();

    // The select button: all selected at start, so it unselects all, then selects all again.
    QPushButton* select = child<QPushButton>("select");
    EXPECT_EQ(select->text(), "Unselect all");
    select->click();
    EXPECT_FALSE(window->table().row(0).selected);
    EXPECT_EQ(select->text(), "Select all");
    select->click();
    EXPECT_TRUE(window->table().row(9999).selected);

    // The log: starting clears it; changes of selected variables appear, unselected ones not.
    window->findChild<QPlainTextEdit*>("log")->appendPlainText("old");
    QPushButton* log = child<QPushButton>("log");
    log->click();
    EXPECT_EQ(child<QLabel>("logStatus")->text(), "Log running");
    EXPECT_EQ(logText(), "");
    doubleClick(21, kColumnMark);
    EXPECT_FALSE(window->table().row(21).selected);
    peer->write("Arn.Vivo:\r\nArn.Resp:20=1:\r\nArn.Resp:20=5:21=6:22=-7:\r\n");
    ASSERT_TRUE(waitUntil([&] { return logText().contains("22=-7"); }));
    EXPECT_EQ(logText(), "20=1 - FLAPS\n20=5 - FLAPS\n22=-7 - ");
    log->click();
    EXPECT_EQ(child<QLabel>("logStatus")->text(), "Log stopped");
    EXPECT_EQ(logText(), "20=1 - FLAPS\n20=5 - FLAPS\n22=-7 - ");

    // A click copies number and name.
    QTableView* grid = window->grid();
    const QRect name = grid->visualRect(grid->model()->index(20, kColumnName));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, name.center());
    EXPECT_EQ(child<QLineEdit>("number")->text(), "20");
    EXPECT_EQ(child<QLineEdit>("name")->text(), "FLAPS");

    // Filter by name, then "changed only" (20 was in the reply; 21 and 22 changed after it).
    child<QLineEdit>("filter")->setText("flap");
    EXPECT_EQ(grid->model()->rowCount(), 1);
    child<QLineEdit>("filter")->setText("2");
    child<QCheckBox>("changedOnly")->setChecked(true);
    window->refresh();
    EXPECT_EQ(grid->model()->rowCount(), 3);  // 20, 21 and 22: all came after the reply
    peer->write("Arn.Resp:2=9:\r\n");
    ASSERT_TRUE(waitUntil([&] {
        window->refresh();
        return grid->model()->rowCount() == 4;
    }));
    child<QLineEdit>("filter")->clear();
    child<QCheckBox>("changedOnly")->setChecked(false);
    EXPECT_EQ(grid->model()->rowCount(), kVariables);
    delete peer;
}

// Runs `act` on the next message box that opens, from the event loop the box runs.
void whenBoxShows(std::function<void(QMessageBox*)> act) {
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible()) return;
        timer->stop();
        timer->deleteLater();
        act(box);
    });
    timer->start(20);
}

QStringList buttonTexts(QMessageBox* box) {
    QStringList texts;
    for (QAbstractButton* b : box->buttons())
        texts.push_back(b->text());
    texts.sort();
    return texts;
}

// The console starts in English unless zelpconsole.ini chooses Spanish ("1"); then its captions,
// its messages and the buttons of its real message boxes are all Spanish.
TEST_F(ConsoleWindowTest, StartsInEnglishUnlessItsSettingsChooseSpanish) {
    struct Case {
        const char* ini;  // nullptr: no zelpconsole.ini
        const char* connect;
        const char* fileMenu;
        const char* logStatus;
        const char* refusal;
        QStringList buttons;
    };
    const Case cases[] = {
        {nullptr, "Connect", "File", "Log stopped", "not a compiled script", {"OK"}},
        {"2\n200\n200\n660\n1000\n",
         "Connect",
         "File",
         "Log stopped",
         "not a compiled script",
         {"OK"}},
        {"0\n", "Connect", "File", "Log stopped", "not a compiled script", {"OK"}},
        {"1\n200\n200\n660\n1000\n",
         "Conectar",
         "Ficheros",
         "Registro parado",
         "no es un script compilado",
         {"Aceptar"}},
    };
    const std::string script = dir.write("old.ssi", std::string(400, '\3'));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ini ? c.ini : "no zelpconsole.ini");
        fs::remove(folder / "zelpconsole.ini");
        if (c.ini) std::ofstream(folder / "zelpconsole.ini") << c.ini;
        // The real message boxes (no test dialogs).
        window = std::make_unique<ConsoleWindow>(QStringList{}, files::FileLocations(folder));
        window->show();
        EXPECT_EQ(child<QPushButton>("connect")->text(), c.connect);
        EXPECT_EQ(window->menuBar()->actions().first()->text(), c.fileMenu);
        EXPECT_EQ(child<QLabel>("logStatus")->text(), c.logStatus);
        QString text;
        QStringList buttons;
        whenBoxShows([&](QMessageBox* box) {
            text = box->text();
            buttons = buttonTexts(box);
            box->buttons().first()->click();
        });
        EXPECT_FALSE(window->importNamesFrom(QString::fromStdString(script)));
        EXPECT_TRUE(text.contains(c.refusal)) << text.toStdString();
        EXPECT_EQ(buttons, c.buttons);
        window.reset();
    }
}

TEST_F(ConsoleWindowTest, SettingsLanguageAndTheClientAreaRules) {
    ConsoleWindow& w = open();
    // No zelpconsole.ini yet: English; the language menu switches.
    EXPECT_EQ(child<QPushButton>("connect")->text(), "Connect");
    EXPECT_EQ(w.menuBar()->actions().first()->text(), "File");
    w.setLanguage(kSpanish);
    EXPECT_EQ(child<QPushButton>("connect")->text(), "Conectar");
    EXPECT_EQ(w.menuBar()->actions().first()->text(), "Ficheros");
    w.setLanguage(kEnglish);
    EXPECT_EQ(child<QPushButton>("connect")->text(), "Connect");
    EXPECT_EQ(w.grid()->model()->headerData(kColumnDecimal, Qt::Horizontal).toString(),
              "VALUE DEC");
    EXPECT_EQ(w.windowTitle(), "ZELP Console");

    // The client area: never below 709 x 597; the log box is as wide as it - 492, the grid and the
    // log box as high as it - 117.
    w.resize(300, 200);
    QApplication::processEvents();
    const QWidget* client = w.centralWidget();
    EXPECT_GE(client->width(), 709);
    EXPECT_GE(client->height(), 597);
    w.resize(1100, 800);
    QApplication::processEvents();
    const auto* log = child<QPlainTextEdit>("log");
    EXPECT_EQ(log->width(), client->width() - 492);
    EXPECT_EQ(log->height(), client->height() - 117);
    EXPECT_EQ(w.grid()->height(), client->height() - 117);

    // Closing writes zelpconsole.ini; the next start reads it.
    w.close();
    const auto ini = readFileBytes((folder / "zelpconsole.ini").string());
    ASSERT_TRUE(ini);
    const std::string text(ini->begin(), ini->end());
    EXPECT_TRUE(text.starts_with("2\n")) << text;
    EXPECT_TRUE(text.ends_with("\n" + (folder / "default.con").string() + "\n")) << text;
    const int height = w.height();
    open();
    EXPECT_EQ(child<QPushButton>("connect")->text(), "Connect");
    EXPECT_EQ(window->height(), height);
}

}  // namespace
}  // namespace kivo::console

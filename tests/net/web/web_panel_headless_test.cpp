// Panels served by the real kivo --headless from the panels folder beside its kivo.ini, over
// loopback with a WebSocket client as a page would be: /panel/NAME and its images, names that
// could leave the folder refused, the panel's definition as JSON, a Save that rewrites the file
// keeping its comments (it then loads the same), and the Saves that are refused: on a read-only
// server, and when the file changed on disk after the page loaded it.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "net/web/panel_file.h"
#include "tests/net/net_test_support.h"
#include "tests/net/web/web_test_support.h"
#include "tests/runtime/child_process.h"
#include "tests/runtime/test_files.h"

namespace kivo::test {
namespace {

using namespace std::chrono_literals;

// Tests here lay out files in a temporary folder, start a kivo process on them and check what a
// client receives, what the process logs and what ends up on disk. startKivo has to succeed before
// pageOf, which connects to the port it chose. The JSON that pageOf hands out is the base for
// saveMessage, so the version a page was given travels back with its save, and changing the file
// between the two makes a conflict. Every test ends by expecting stop(SIGINT) to return 0.
const std::string kKivo = std::string(KIVO_BIN_DIR) + "/kivo";
const std::string kCompiler = std::string(KIVO_BIN_DIR) + "/kivo_compiler";

const char* kScript =
    "Var 0010, name BEACON, value 1\n"
    "Var 0011, name FLASHES\n";

// The spacing is part of the test, because saved files are compared with it byte for byte. The two
// spaces after id=reset show whether the button's line was left alone: a line that Save writes
// anew has one space between its fields.
const std::string kPanel =
    "# Hand-written: this comment and the reset button's line stay as they are.\n"
    "panel width=400 height=200   # the surface\n"
    "lamp id=beacon x=10 y=10 w=80 h=40 var=BEACON text=BEACON  # the beacon\n"
    "button id=reset  x=100 y=10 w=80 h=40 var=11 press=0 release=0\n";

// Binary mode keeps line endings as they are on disk, so comparisons are exact. A file that cannot
// be opened reads as an empty string.
std::string readText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// GoogleTest builds a new fixture for each test, so folder, port and process are not shared
// between tests. kivo_ is declared after dir_ and is therefore destroyed before it.
class WebPanel : public ::testing::Test {
protected:
    void SetUp() override {
        qtApp();
        // GTEST_SKIP returns from SetUp and keeps the test body from running, so a build without
        // the two programs reports skipped tests, not failures.
        if (!std::filesystem::exists(kKivo) || !std::filesystem::exists(kCompiler)) {
            GTEST_SKIP() << "kivo or kivo_compiler is not built";
        }
        std::filesystem::create_directory(dir_.path() / "panels");
        dir_.write("panels/demo.panel", kPanel);
    }
    // `extra` is pasted in right after the WEB_PORT line, so it must be whole lines, each with its
    // own newline. The 30 seconds cover the wait for the script to start; the port is waited for
    // only once that has succeeded, and clients may connect when this returns true.
    bool startKivo(const std::string& extra = {}) {
        dir_.write("panel.txt", kScript);
        webPort_ = freePort();
        const std::string ini = dir_.write(
            "kivo.ini",
            loopbackSettings("panel.txt",
                             "WEB_ENABLE=YES\nWEB_PORT=" + std::to_string(webPort_) + "\n" + extra,
                             freePort()));
        kivo_ = std::make_unique<ChildProcess>(std::vector<std::string>{kKivo, "--headless", ini},
                                               dir_.path().string());
        return kivo_->waitFor("Script started", 30s) &&
               kivo_->waitFor("Web panel server listening on port " + std::to_string(webPort_));
    }
    // A page that asked for the panel NAME; its answer in *panel.
    std::unique_ptr<WebClient> pageOf(const std::string& name, QJsonObject* panel) {
        // Returns null when the connection, the greeting or the answer fails, and *panel is then
        // left untouched. A client coming back does not mean that the panel exists or is valid: a
        // missing or faulty file is answered with a "panel" message too.
        auto c = std::make_unique<WebClient>(webPort_);
        if (!c->connected() || !c->next("hello")) return nullptr;
        // The name goes into the JSON unescaped, so it must not contain quotes or backslashes.
        c->send(R"({"type":"panel","name":")" + name + "\"}");
        auto p = c->next("panel");
        if (!p) return nullptr;
        *panel = *p;
        return c;
    }
    // Name, version and surface are copied from the server's own answer, so only the widgets
    // differ from what the page loaded. Reusing an old `panel` therefore sends an old version. A
    // key the answer lacked is left out, since inserting an undefined value into a QJsonObject
    // removes the key.
    static std::string saveMessage(const QJsonObject& panel, const QJsonArray& widgets) {
        QJsonObject m;
        m.insert("type", "save");
        m.insert("name", panel.value("name"));
        m.insert("version", panel.value("version"));
        m.insert("surface", panel.value("surface"));
        m.insert("widgets", widgets);
        return QJsonDocument(m).toJson(QJsonDocument::Compact).toStdString();
    }
    std::filesystem::path panelFile() const { return dir_.path() / "panels/demo.panel"; }

    TempDir dir_;
    int webPort_ = 0;
    std::unique_ptr<ChildProcess> kivo_;
};

TEST_F(WebPanel, ThePageAndImagesAreServedAndNamesThatCouldLeaveTheFolderAreNot) {
    // Just the first bytes of a PNG signature: status and content type are checked, not the
    // picture.
    dir_.write("panels/cockpit.png", "\x89PNG\r\n");
    dir_.write("secret.png", "outside");
    // The link's target really exists, so a 404 for out.png cannot be put down to a dangling link.
    std::filesystem::create_symlink(dir_.path() / "secret.png", dir_.path() / "panels/out.png");
    ASSERT_TRUE(startKivo()) << kivo_->output();

    const std::string page = httpExchange(webPort_, get("/panel/demo"));
    EXPECT_EQ(statusLine(page), "HTTP/1.1 200 OK");
    EXPECT_NE(page.find("/panel.js"), std::string::npos);
    // A page also for a panel without a file yet: edit mode's Save makes it.
    EXPECT_EQ(statusLine(httpExchange(webPort_, get("/panel/new-one"))), "HTTP/1.1 200 OK");
    const std::string image = httpExchange(webPort_, get("/panel/cockpit.png"));
    EXPECT_EQ(statusLine(image), "HTTP/1.1 200 OK");
    EXPECT_NE(image.find("Content-Type: image/png"), std::string::npos);
    // /panel/ is the page too: it lists the panels.
    EXPECT_EQ(statusLine(httpExchange(webPort_, get("/panel/"))), "HTTP/1.1 200 OK");
    // kivo.ini and demo.panel are real files, so their 404s come from the rules on names and not
    // from absence. The same goes for the 65 letters: a well-formed name without a file, like
    // new-one above, gets the page with 200.
    for (const std::string& target : std::vector<std::string>{
             "/panel/../kivo.ini", "/panel/..%2fkivo.ini", "/panel/%2e%2e", "/panel/a/b",
             "/panel/demo.panel", "/panel/out.png", "/panel/.hidden", "/panel/x.svg",
             "/panel/demo%00", "/panel/" + std::string(65, 'a')}) {
        EXPECT_EQ(statusLine(httpExchange(webPort_, get(target))), "HTTP/1.1 404 Not Found")
            << target;
    }
    EXPECT_EQ(kivo_->stop(SIGINT), 0) << kivo_->output();
}

TEST_F(WebPanel, TheDefinitionComesAsJsonWithTheFilesErrorsNamedInThePageAndTheLog) {
    // The first line is valid and the lamp on the second has no var, hence the ":2:" in the error
    // expected below.
    dir_.write("panels/bad.panel", "panel width=100 height=100\nlamp x=1 y=2 w=3 h=4\n");
    ASSERT_TRUE(startKivo()) << kivo_->output();
    QJsonObject panel;
    auto page = pageOf("demo", &panel);
    ASSERT_TRUE(page) << kivo_->output();
    EXPECT_EQ(panel.value("file").toString(), "panels/demo.panel");
    // The version depends on the file's text alone, so the test can work it out from kPanel with
    // the same function.
    EXPECT_EQ(panel.value("version").toString().toStdString(), web::panelVersion(kPanel));
    EXPECT_EQ(panel.value("surface").toObject().value("width").toInt(), 400);
    const QJsonArray widgets = panel.value("widgets").toArray();
    ASSERT_EQ(widgets.size(), 2);
    // var=BEACON stays a string while var=11 becomes a JSON number; toInt() on a string would give
    // 0 and fail the next check.
    EXPECT_EQ(widgets.at(0).toObject().value("var").toString(), "BEACON");
    EXPECT_EQ(widgets.at(1).toObject().value("var").toInt(), 11);
    EXPECT_TRUE(panel.value("errors").toArray().isEmpty());

    page->send(R"({"type":"panel","name":"bad"})");
    const auto bad = page->next("panel");
    ASSERT_TRUE(bad);
    // at(0) of an empty array is an undefined value whose toString() is empty, so a missing error
    // fails this comparison without a crash.
    EXPECT_EQ(bad->value("errors").toArray().at(0).toString(),
              "panels/bad.panel:2: field \"var\": missing");
    EXPECT_TRUE(kivo_->waitFor("Panel panels/bad.panel:2: field \"var\": missing"))
        << kivo_->output();
    // A panel file that is a link to a file outside the folder is neither shown nor saved over.
    std::filesystem::create_symlink(dir_.path() / "kivo.ini", dir_.path() / "panels/out.panel");
    // Read before the save is tried, to compare with afterwards. toBool() is also false when "ok"
    // is missing, so the unchanged text is the stronger proof that nothing was written through the
    // link.
    const std::string settings = readText(dir_.path() / "kivo.ini");
    page->send(R"({"type":"panel","name":"out"})");
    const auto out = page->next("panel");
    ASSERT_TRUE(out);
    EXPECT_EQ(out->value("errors").toArray().at(0).toString(),
              "panels/out.panel lies outside the panels folder");
    page->send(saveMessage(*out, QJsonArray()));
    const auto notSaved = page->next("saved");
    ASSERT_TRUE(notSaved);
    EXPECT_FALSE(notSaved->value("ok").toBool());
    EXPECT_EQ(readText(dir_.path() / "kivo.ini"), settings);
    // The list names the files a page can open (the link and the bad one too), nothing else.
    dir_.write("panels/not a name.panel", "");
    dir_.write("panels/notes.txt", "");
    page->send(R"({"type":"panels"})");
    const auto list = page->next("panels");
    ASSERT_TRUE(list);
    // The comparison includes the order, so the names must come sorted. out.panel was made after
    // the server started, so the folder has to be read later than at startup.
    EXPECT_EQ(list->value("names").toArray(), (QJsonArray{"bad", "demo", "out"}));
    // A name that could leave the folder is refused before any file is looked at.
    page->send(R"({"type":"panel","name":"../kivo"})");
    const auto refused = page->next("error");
    ASSERT_TRUE(refused);
    EXPECT_TRUE(refused->value("text").toString().startsWith("panel: \"name\" is no panel name"));
    EXPECT_EQ(kivo_->stop(SIGINT), 0) << kivo_->output();
}

TEST_F(WebPanel, SaveRewritesTheFileKeepingItsCommentsAndItLoadsTheSame) {
    ASSERT_TRUE(startKivo()) << kivo_->output();
    QJsonObject panel;
    auto page = pageOf("demo", &panel);
    ASSERT_TRUE(page) << kivo_->output();
    QJsonObject other;
    // This second page loads the panel before the save and asks for nothing afterwards, so the
    // "panel" message it gets later was sent to it unasked.
    auto watcher = pageOf("demo", &other);
    ASSERT_TRUE(watcher);

    // The beacon moves and gets another text; a label is added.
    QJsonArray widgets = panel.value("widgets").toArray();
    // at() gives a copy, so the edited object must be put back with replace() or the save would
    // carry the old lamp.
    QJsonObject beacon = widgets.at(0).toObject();
    beacon.insert("x", 50);
    beacon.insert("text", "BEACON ON");
    widgets.replace(0, beacon);
    widgets.append(QJsonObject{{"kind", "label"},
                               {"id", "title"},
                               {"x", 0},
                               {"y", 150},
                               {"w", 400},
                               {"h", 30},
                               {"text", "Overhead"}});
    page->send(saveMessage(panel, widgets));
    const auto saved = page->next("saved");
    ASSERT_TRUE(saved);
    ASSERT_TRUE(saved->value("ok").toBool()) << saved->value("text").toString().toStdString();

    const std::string text = readText(panelFile());
    // Only the lamp's line is written anew: its kind is padded to eight columns, "lamp" plus four
    // spaces, and its trailing comment is kept. "BEACON ON" needs quotes because of the space,
    // Overhead does not. The added label goes to the end.
    EXPECT_EQ(text,
              "# Hand-written: this comment and the reset button's line stay as they are.\n"
              "panel width=400 height=200   # the surface\n"
              "lamp    id=beacon x=50 y=10 w=80 h=40 var=BEACON text=\"BEACON ON\"  # the beacon\n"
              "button id=reset  x=100 y=10 w=80 h=40 var=11 press=0 release=0\n"
              "label   id=title x=0 y=150 w=400 h=30 text=Overhead\n");
    EXPECT_EQ(readText(dir_.path() / "panels/demo.panel.bak"), kPanel);
    EXPECT_EQ(saved->value("version").toString().toStdString(), web::panelVersion(text));
    EXPECT_TRUE(kivo_->waitFor("Panel panels/demo.panel saved by web client 127.0.0.1:"))
        << kivo_->output();

    // Both pages get the panel as saved, and it is what was sent.
    for (WebClient* p : {page.get(), watcher.get()}) {
        const auto again = p->next("panel");
        ASSERT_TRUE(again);
        EXPECT_EQ(again->value("version"), saved->value("version"));
        EXPECT_EQ(again->value("widgets").toArray().size(), 3);
        // Whole objects are compared, so a field added, dropped or changed in type on the way
        // through the file would fail here.
        EXPECT_EQ(again->value("widgets").toArray().at(0).toObject(), beacon);
    }
    EXPECT_EQ(kivo_->stop(SIGINT), 0) << kivo_->output();
}

TEST_F(WebPanel, SaveMakesANewPanelAndItsFolder) {
    // Undoes what SetUp made, before the server starts, so Save has to create the folder as well
    // as the file.
    std::filesystem::remove_all(dir_.path() / "panels");
    ASSERT_TRUE(startKivo()) << kivo_->output();
    QJsonObject panel;
    auto page = pageOf("fresh", &panel);
    ASSERT_TRUE(page) << kivo_->output();
    EXPECT_FALSE(panel.value("exists").toBool());
    // With no file to compute a version from, the answer says "none", and saveMessage sends that
    // back as the version the page knows.
    EXPECT_EQ(panel.value("version").toString(), "none");
    const QJsonArray widgets{QJsonObject{{"kind", "lamp"},
                                         {"id", "b"},
                                         {"x", 1},
                                         {"y", 2},
                                         {"w", 30},
                                         {"h", 40},
                                         {"var", "BEACON"}}};
    page->send(saveMessage(panel, widgets));
    const auto saved = page->next("saved");
    ASSERT_TRUE(saved);
    ASSERT_TRUE(saved->value("ok").toBool()) << saved->value("text").toString().toStdString();
    // The test never sets a size: 800 by 480 is the surface the server gave for the missing panel,
    // returned by the save.
    EXPECT_EQ(readText(dir_.path() / "panels/fresh.panel"),
              "panel   width=800 height=480\n"
              "lamp    id=b x=1 y=2 w=30 h=40 var=BEACON\n");
    EXPECT_EQ(kivo_->stop(SIGINT), 0) << kivo_->output();
}

TEST_F(WebPanel, SaveIsRefusedWhenTheFileChangedOnDiskOrAWidgetIsWrong) {
    ASSERT_TRUE(startKivo()) << kivo_->output();
    QJsonObject panel;
    auto page = pageOf("demo", &panel);
    ASSERT_TRUE(page) << kivo_->output();
    const QJsonArray widgets = panel.value("widgets").toArray();

    // A widget the file could not hold: named by its id and field, nothing written.
    QJsonArray wrong = widgets;
    // The faulty widget is tried while the file is still as loaded, so the version matches and
    // cannot be the reason for the refusal.
    QJsonObject lamp = wrong.at(0).toObject();
    lamp.insert("color", "not a colour");
    wrong.replace(0, lamp);
    page->send(saveMessage(panel, wrong));
    auto saved = page->next("saved");
    ASSERT_TRUE(saved);
    EXPECT_FALSE(saved->value("ok").toBool());
    EXPECT_TRUE(saved->value("text").toString().startsWith(
        "panels/demo.panel: widget \"beacon\": field \"color\": not a colour"))
        << saved->value("text").toString().toStdString();

    // Someone edits the file by hand meanwhile: the page's save does not overwrite it.
    const std::string byHand = kPanel + "label x=0 y=0 w=10 h=10 text=mine\n";
    dir_.write("panels/demo.panel", byHand);
    // The widgets are the valid ones as loaded, but `panel` still holds the version of kPanel,
    // which no longer matches the file.
    page->send(saveMessage(panel, widgets));
    saved = page->next("saved");
    ASSERT_TRUE(saved);
    EXPECT_FALSE(saved->value("ok").toBool());
    EXPECT_TRUE(saved->value("text").toString().contains(
        "panels/demo.panel changed on disk since this page loaded it; it was not overwritten"));
    EXPECT_EQ(readText(panelFile()), byHand);
    // Neither refused save may leave a backup, so the .bak must not be made before the checks have
    // passed.
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "panels/demo.panel.bak"));
    EXPECT_EQ(kivo_->stop(SIGINT), 0) << kivo_->output();
}

TEST_F(WebPanel, AReadOnlyServerShowsPanelsAndSavesNothing) {
    ASSERT_TRUE(startKivo("WEB_READONLY=YES\n")) << kivo_->output();
    QJsonObject panel;
    auto page = pageOf("demo", &panel);
    ASSERT_TRUE(page) << kivo_->output();
    EXPECT_EQ(panel.value("widgets").toArray().size(), 2);
    // An empty widget list would strip both widgets from the file if it were accepted, so the
    // unchanged text below shows that the refusal came before any write.
    page->send(saveMessage(panel, QJsonArray()));
    const auto saved = page->next("saved");
    ASSERT_TRUE(saved);
    EXPECT_FALSE(saved->value("ok").toBool());
    EXPECT_EQ(saved->value("text").toString(), "this server only shows values (WEB_READONLY=YES)");
    EXPECT_EQ(readText(panelFile()), kPanel);
    EXPECT_EQ(kivo_->stop(SIGINT), 0) << kivo_->output();
}

}  // namespace
}  // namespace kivo::test

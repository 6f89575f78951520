// The web panel server inside the real kivo --headless, with a real script compiled by the real
// kivo_compiler, talked to over loopback by WebSocket clients (no browser): the snapshot, the
// changes, a set that runs the variable's commands and shows in the trace, conflation of a burst
// of changes, a client that reads nothing beside one that reads, and the refusals that need the
// runtime's settings (WEB_ALLOW, WEB_READONLY, the Origin of a page of another site).
#include <gtest/gtest.h>

#include <QJsonArray>
#include <filesystem>
#include <map>
#include <string>

#include "tests/net/net_test_support.h"
#include "tests/net/web/web_test_support.h"
#include "tests/runtime/child_process.h"
#include "tests/runtime/test_files.h"

namespace kivo::test {
namespace {

using namespace std::chrono_literals;

const std::string kKivo = std::string(KIVO_BIN_DIR) + "/kivo";
const std::string kCompiler = std::string(KIVO_BIN_DIR) + "/kivo_compiler";

// PUSH runs a command that writes FLASHES, so a set from a page shows the commands running.
const char* kScript =
    "Var 0010, name BEACON, value 1\n"
    "Var 0011, name FLASHES\n"
    "Var 0012, name PUSH\n"
    "{\n"
    "  V0011 = V0012 * 2\n"
    "}\n"
    "Var 0013, name FAST\n";

class WebHeadless : public ::testing::Test {
protected:
    void SetUp() override {
        qtApp();
        if (!std::filesystem::exists(kKivo) || !std::filesystem::exists(kCompiler)) {
            GTEST_SKIP() << "kivo or kivo_compiler is not built";
        }
    }
    // Starts kivo with the web panel on and `extra` settings; false when it did not come up.
    bool startKivo(const std::string& extra = {}) {
        dir_.write("panel.txt", kScript);
        webPort_ = freePort();
        zelpPort_ = freePort();
        const std::string ini = dir_.write(
            "kivo.ini",
            loopbackSettings("panel.txt",
                             "WEB_ENABLE=YES\nWEB_PORT=" + std::to_string(webPort_) + "\n" + extra,
                             zelpPort_));
        kivo_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{kKivo, "--headless", "--trace", ini}, dir_.path().string());
        return kivo_->waitFor("Script started", 30s) &&
               kivo_->waitFor("Web panel server listening on port " + std::to_string(webPort_));
    }
    // A client that said hello and took the snapshot of every used variable, by number.
    std::unique_ptr<WebClient> subscribedClient(std::map<int, std::pair<std::string, int>>* snap) {
        auto c = std::make_unique<WebClient>(webPort_);
        if (!c->connected() || !c->next("hello")) return nullptr;
        c->send(R"({"type":"subscribe","vars":"all"})");
        const auto snapshot = c->next("snapshot");
        if (!snapshot) return nullptr;
        if (snap != nullptr) {
            for (const QJsonValue& v : snapshot->value("vars").toArray()) {
                const QJsonObject o = v.toObject();
                (*snap)[o.value("n").toInt()] = {o.value("name").toString().toStdString(),
                                                 o.value("value").toInt()};
            }
        }
        return c;
    }

    TempDir dir_;
    int webPort_ = 0;
    int zelpPort_ = 0;
    std::unique_ptr<ChildProcess> kivo_;
};

TEST_F(WebHeadless, SnapshotThenChangesAndASetRunsTheVariablesCommandsNamedInTheTrace) {
    ASSERT_TRUE(startKivo()) << kivo_->output();
    std::map<int, std::pair<std::string, int>> snapshot;
    auto page = subscribedClient(&snapshot);
    ASSERT_TRUE(page) << kivo_->output();
    const std::map<int, std::pair<std::string, int>> expected = {
        {10, {"BEACON", 1}}, {11, {"FLASHES", 0}}, {12, {"PUSH", 0}}, {13, {"FAST", 0}}};
    EXPECT_EQ(snapshot, expected);

    // A set by name from the page runs PUSH's command; the page and a ZELP client see both.
    auto zelp = connectWhenUp(zelpPort_);
    ASSERT_TRUE(zelp);
    zelp->send("Arn.Inicio:11:\r\n");
    EXPECT_EQ(zelp->line(), "Arn.Vivo:");
    EXPECT_TRUE(zelp->line().value_or("").starts_with("Arn.Resp:"));  // its value now
    page->send(R"({"type":"set","var":"push","value":5})");
    page->changesUntil([](const auto& latest) {
        return latest.contains(11) && latest.at(11) == 10 && latest.contains(12);
    });
    EXPECT_EQ(page->latest(), (std::map<int, int>{{11, 10}, {12, 5}}));
    EXPECT_EQ(zelp->line(), "Arn.Resp:11=10:");
    const std::string peer = "127.0.0.1:" + std::to_string(page->socket().localPort());
    EXPECT_TRUE(kivo_->waitFor("V0012 PUSH 0 -> 5  from web client " + peer)) << kivo_->output();
    EXPECT_TRUE(kivo_->waitFor("V0011 FLASHES 0 -> 10  by node")) << kivo_->output();

    // A change from elsewhere reaches the page; an unknown name is answered with an error.
    zelp->send("Arn.Resp:13=77:\r\n");
    page->changesUntil([](const auto& latest) { return latest.contains(13); });
    EXPECT_EQ(page->latest().at(13), 77);
    page->send(R"({"type":"set","var":"NOSUCH","value":1})");
    const auto error = page->next("error");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->value("text").toString(), "no variable named NOSUCH");
    EXPECT_EQ(kivo_->stop(SIGINT), 0) << kivo_->output();
}

TEST_F(WebHeadless, ABurstArrivesConflatedAsItsLastValueAndAPageReadingNothingHoldsNobodyBack) {
    ASSERT_TRUE(startKivo()) << kivo_->output();
    auto fast = subscribedClient(nullptr);
    ASSERT_TRUE(fast) << kivo_->output();
    // The slow page subscribes, then its socket stops reading.
    auto slow = subscribedClient(nullptr);
    ASSERT_TRUE(slow);
    slow->socket().setReadBufferSize(1);
    auto zelp = connectWhenUp(zelpPort_);
    ASSERT_TRUE(zelp);

    constexpr int kRounds = 20;
    constexpr int kChanges = 1000;
    std::string burst;
    for (int round = 0; round < kRounds; ++round) {
        burst.clear();
        for (int i = 1; i <= kChanges; ++i)
            burst += "Arn.Resp:13=" + std::to_string(round * kChanges + i) + ":\r\n";
        zelp->send(burst);
        const int last = (round + 1) * kChanges;
        const auto frames = fast->changesUntil(
            [last](const auto& latest) { return latest.contains(13) && latest.at(13) == last; });
        ASSERT_EQ(fast->latest().at(13), last) << "round " << round;
        // Every frame carries a variable once, values only rise, and the 1000 changes came as
        // a few frames, not one by one.
        int previous = round * kChanges;
        for (const auto& frame : frames) {
            ASSERT_EQ(frame.size(), 1u);
            EXPECT_GT(frame[0].second, previous);
            previous = frame[0].second;
        }
        EXPECT_LT(frames.size(), static_cast<std::size_t>(kChanges) / 10) << "round " << round;
    }
    // The slow page reads again: what it gets ends with the latest value, never an old one.
    slow->socket().setReadBufferSize(0);
    slow->changesUntil([](const auto& latest) {
        return latest.contains(13) && latest.at(13) == kRounds * kChanges;
    });
    EXPECT_EQ(slow->latest().at(13), kRounds * kChanges);
    EXPECT_EQ(kivo_->stop(SIGINT), 0) << kivo_->output();
}

TEST_F(WebHeadless, RefusalsOfTheSettingsAndOfPagesOfOtherSites) {
    ASSERT_TRUE(startKivo("WEB_ALLOW=127.0.0.1\nWEB_READONLY=YES\n")) << kivo_->output();
    EXPECT_TRUE(kivo_->waitFor(", read-only")) << kivo_->output();

    // A host outside WEB_ALLOW gets nothing, for a file and for the socket alike.
    EXPECT_EQ(httpExchange(webPort_, get("/"), "127.0.0.2"), "");
    EXPECT_EQ(httpExchange(webPort_,
                           get("/ws", "Upgrade: websocket\r\nOrigin: http://127.0.0.1:" +
                                          std::to_string(webPort_) + "\r\n"),
                           "127.0.0.2"),
              "");
    EXPECT_TRUE(kivo_->waitFor("Web client 127.0.0.2 refused: not in WEB_ALLOW"))
        << kivo_->output();
    EXPECT_EQ(statusLine(httpExchange(webPort_, get("/"))), "HTTP/1.1 200 OK");

    // A page of another site, or a socket without an Origin, cannot open the socket.
    for (const std::string origin : {"http://evil.example", "http://127.0.0.1:1", ""}) {
        WebClient other(webPort_, origin);
        EXPECT_FALSE(other.connected()) << origin;
    }
    EXPECT_TRUE(kivo_->waitFor("its page comes from another site (Origin \"http://evil.example\""))
        << kivo_->output();

    // Read-only: the page watches, its set is refused and changes nothing.
    std::map<int, std::pair<std::string, int>> snapshot;
    auto page = subscribedClient(&snapshot);
    ASSERT_TRUE(page);
    EXPECT_EQ(snapshot.at(10).second, 1);
    page->send(R"({"type":"set","var":10,"value":0})");
    const auto error = page->next("error");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->value("text").toString(), "this server only shows values (WEB_READONLY=YES)");
    auto zelp = connectWhenUp(zelpPort_);
    ASSERT_TRUE(zelp);
    zelp->send("Arn.Inicio:10:\r\n");
    EXPECT_EQ(zelp->line(), "Arn.Vivo:");
    EXPECT_EQ(zelp->line(), "Arn.Resp:10=1:");
    EXPECT_EQ(kivo_->stop(SIGINT), 0) << kivo_->output();
}

TEST_F(WebHeadless,
       TheVariablesPageIsServedFromTheDataFolderAndAReloadClosesPagesThatThenComeBack) {
    ASSERT_TRUE(startKivo()) << kivo_->output();
    for (const char* file : {"/", "/variables.js", "/kivo_socket.js", "/style.css"}) {
        const std::string r = httpExchange(webPort_, get(file));
        EXPECT_EQ(statusLine(r), "HTTP/1.1 200 OK") << file;
    }
    auto page = subscribedClient(nullptr);
    ASSERT_TRUE(page);
    auto zelp = connectWhenUp(zelpPort_);
    ASSERT_TRUE(zelp);
    const std::size_t mark = kivo_->output().size();
    zelp->send("Arn.Reset:\r\n");
    EXPECT_TRUE(page->closed());
    ASSERT_TRUE(kivo_->waitFor("Script started", 30s, mark)) << kivo_->output();
    auto again = subscribedClient(nullptr);
    EXPECT_TRUE(again) << kivo_->output();
    EXPECT_EQ(kivo_->stop(SIGINT), 0) << kivo_->output();
}

}  // namespace
}  // namespace kivo::test

// The web server's files and bounds on a real loopback socket, with a web folder of the test's
// own (so that it can hold a symbolic link out of it): what is served, every refusal, and the
// limits on clients, messages and slow requests.
#include "net/web/web_server.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/net/web/web_test_support.h"
#include "tests/runtime/test_files.h"

namespace kivo::test {
namespace {

// Runs a WebServer on a loopback port and checks what it sends back and what it logs. SetUp builds
// the folder tree, then each test calls start() itself, so it can choose its limits before the
// server listens. Requests go out as raw text through httpExchange or as WebSocket messages
// through WebClient, both using port_. The server's log lines collect in lines_, which the tests
// search and print when a check fails.
class WebServerFiles : public ::testing::Test {
protected:
    void SetUp() override {
        qtApp();
        // Makes web and web/js in one call; web has to exist before the links below can be created
        // in it.
        std::filesystem::create_directories(dir_.path() / "web/js");
        dir_.write("web/index.html", "<p>panel</p>");
        dir_.write("web/js/app.js", "export {};");
        // Lies beside web, not in it. Its text is the marker that must not appear in the response
        // to a refused request.
        dir_.write("secret.txt", "outside");
        // Three links, two of which leave the folder: out.txt points straight at a file outside,
        // up makes the parent folder reachable as a path step. inside.js stays within web and has
        // to be served, so refusing every link would fail too.
        std::filesystem::create_symlink(dir_.path() / "secret.txt", dir_.path() / "web/out.txt");
        std::filesystem::create_symlink(dir_.path(), dir_.path() / "web/up");
        std::filesystem::create_symlink(dir_.path() / "web/js/app.js",
                                        dir_.path() / "web/inside.js");
    }
    void start(WebLimits limits = {}) {
        WebServerConfig config;
        config.port = freePort();
        config.webFolder = dir_.path() / "web";
        config.limits = limits;
        config.allow = "127.0.0.1";
        ASSERT_TRUE(server_.start(config)) << lines_;
        port_ = server_.listeningPort();
    }
    TempDir dir_;
    std::string lines_;
    // Declared after lines_, which its callback appends to, so the server is destroyed first and
    // the string outlives it.
    WebServer server_{[this](std::string_view l) { lines_ += std::string(l) + "\n"; }};
    int port_ = 0;
};

TEST_F(WebServerFiles, FilesOfTheFolderAreServedWithTheirTypeAndNothingElse) {
    start();
    const std::string index = httpExchange(port_, get("/"));
    EXPECT_EQ(statusLine(index), "HTTP/1.1 200 OK");
    EXPECT_NE(index.find("Content-Type: text/html; charset=utf-8\r\n"), std::string::npos);
    EXPECT_TRUE(index.ends_with("\r\n\r\n<p>panel</p>")) << index;
    // Covers two things at once: the query is not part of the file name, and a link whose target
    // stays in the folder is followed.
    const std::string js = httpExchange(port_, get("/inside.js?v=1"));
    EXPECT_NE(js.find("text/javascript"), std::string::npos) << js;
    EXPECT_TRUE(js.ends_with("export {};"));
    // HEAD gives the length of the file, 10 bytes for "export {};", but no body: the response has
    // to end at the blank line.
    const std::string head = httpExchange(port_, "HEAD /js/app.js HTTP/1.1\r\nHost: a\r\n\r\n");
    EXPECT_EQ(statusLine(head), "HTTP/1.1 200 OK");
    EXPECT_TRUE(
        head.ends_with("Content-Length: 10\r\nCache-Control: no-cache\r\n"
                       "X-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n"))
        << head;

    struct Case {
        std::string request;
        std::string status;
    };
    // Percent escapes must be decoded before the path is judged: "/js%2f..%2f..%2fsecret.txt"
    // becomes "/js/../../secret.txt", which climbs from web/js to the folder above web. The GETs
    // that announce a body never send one, and the 20000 bytes of 'x' never end their header, so
    // those answers cannot wait for the rest.
    const Case cases[] = {
        {get("/out.txt"), "HTTP/1.1 404 Not Found"},        // a link to a file outside
        {get("/up/secret.txt"), "HTTP/1.1 404 Not Found"},  // a link to a folder above
        {get("/../secret.txt"), "HTTP/1.1 404 Not Found"},
        {get("/%2e%2e/secret.txt"), "HTTP/1.1 404 Not Found"},
        {get("/js%2f..%2f..%2fsecret.txt"), "HTTP/1.1 404 Not Found"},
        {get("/js"), "HTTP/1.1 404 Not Found"},  // a folder is no file
        {get("/missing.html"), "HTTP/1.1 404 Not Found"},
        {"POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 2\r\n\r\nab",
         "HTTP/1.1 405 Method Not Allowed"},
        {get("/", "Content-Length: 5\r\n"), "HTTP/1.1 413 Content Too Large"},
        {get("/", "Transfer-Encoding: chunked\r\n"), "HTTP/1.1 413 Content Too Large"},
        {get("/" + std::string(3000, 'a')), "HTTP/1.1 414 URI Too Long"},
        {get("/", "X: " + std::string(9000, 'a') + "\r\n"),
         "HTTP/1.1 431 Request Header Fields Too Large"},
        {"GET / HTTP/1.1\r\n" + std::string(20000, 'x'),
         "HTTP/1.1 431 Request Header Fields Too Large"},
        {"BREW / HTTP/1.1\r\n\r\n", "HTTP/1.1 405 Method Not Allowed"},
        {"GET / HTTP/3\r\n\r\n", "HTTP/1.1 505 HTTP Version Not Supported"},
        {get("/ws", "Upgrade: websocket\r\nOrigin: http://127.0.0.1:1\r\n"),
         "HTTP/1.1 403 Forbidden"},
        {get("/other", "Upgrade: websocket\r\n"), "HTTP/1.1 404 Not Found"},
    };
    for (const Case& c : cases) {
        const std::string response = httpExchange(port_, c.request);
        EXPECT_EQ(statusLine(response), c.status) << c.request.substr(0, 80);
        // Searches the whole response, so a correct status with the file's text behind it still
        // fails.
        EXPECT_EQ(response.find("outside"), std::string::npos) << c.request.substr(0, 80);
    }
}

TEST_F(WebServerFiles, SlowAndSurplusRequestsAreClosedAndAHostOutsideTheListGetsNothing) {
    WebLimits limits;
    limits.requestTimeoutMs = 500;
    limits.maxHttpConnections = 2;
    start(limits);
    // Two connections that send half a request hold the two places; a third is refused.
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    for (int i = 0; i < 2; ++i) {
        idle.push_back(std::make_unique<QTcpSocket>());
        idle.back()->connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(port_));
        ASSERT_TRUE(idle.back()->waitForConnected(5000));
        // One header line without the closing blank line, so the request stays incomplete.
        idle.back()->write("GET / HTTP/1.1\r\n");
        ASSERT_TRUE(idle.back()->waitForBytesWritten(5000));
    }
    // Lets the server take in both connections, yet stays well below the 500 ms after which it
    // drops them.
    pump(100);
    EXPECT_EQ(statusLine(httpExchange(port_, get("/"))), "HTTP/1.1 503 Service Unavailable");
    // The server closes them once their time is up, with no answer.
    for (auto& s : idle) {
        EXPECT_TRUE(
            waitUntil([&] { return s->state() == QAbstractSocket::UnconnectedState; }, 10000));
        // Bytes received before a close stay readable, so an empty read shows that nothing was
        // sent.
        EXPECT_EQ(s->readAll(), QByteArray());
    }
    // Every place is free again, however many requests came and went.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(statusLine(httpExchange(port_, get("/"))), "HTTP/1.1 200 OK") << i;

    // httpExchange returns "<no connection>" when connecting fails, so "" means the connection was
    // made and no byte came back.
    EXPECT_EQ(httpExchange(port_, get("/"), "127.0.0.2"), "");
    EXPECT_NE(lines_.find("Web client 127.0.0.2 refused: not in WEB_ALLOW"), std::string::npos)
        << lines_;
}

TEST_F(WebServerFiles, ClientsBeyondTheLimitAndOversizedMessagesAreRefused) {
    WebLimits limits;
    limits.maxClients = 2;
    limits.maxMessage = 1024;
    limits.maxFrame = 1024;
    start(limits);
    std::vector<std::unique_ptr<WebClient>> clients;
    for (int i = 0; i < 2; ++i) {
        clients.push_back(std::make_unique<WebClient>(port_));
        ASSERT_TRUE(clients.back()->connected()) << lines_;
        // The greeting comes without the client having sent anything.
        EXPECT_TRUE(clients.back()->next("hello"));
    }
    const std::string self = "127.0.0.1:" + std::to_string(port_);
    // A complete handshake whose Origin matches its Host, port included, so the client limit is
    // what refuses it. It is sent raw because the status line is what gets checked.
    const std::string third = httpExchange(
        port_, "GET /ws HTTP/1.1\r\nHost: " + self +
                   "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                   "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                   "Origin: http://" +
                   self + "\r\n\r\n");
    EXPECT_EQ(statusLine(third), "HTTP/1.1 503 Service Unavailable");
    EXPECT_NE(lines_.find("2 web clients are connected already"), std::string::npos) << lines_;

    // Without a script a message is answered, not acted on; a message over the bound closes.
    clients[0]->send(R"({"type":"subscribe","vars":"all"})");
    const auto error = clients[0]->next("error");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->value("text").toString(), "no script is running");
    // 2000 bytes exceed both 1024-byte limits.
    clients[1]->send(std::string(2000, ' '));
    EXPECT_TRUE(clients[1]->closed());
    // Waits 300 ms for a close that must not come: neither the error reply nor the other client's
    // oversized message ends this connection.
    EXPECT_FALSE(clients[0]->closed(300));

    // The place that closed is free again.
    clients.erase(clients.begin() + 1);
    // clients[0] is still connected, so this one makes two, exactly maxClients.
    WebClient again(port_);
    EXPECT_TRUE(again.connected()) << lines_;
}

}  // namespace
}  // namespace kivo::test

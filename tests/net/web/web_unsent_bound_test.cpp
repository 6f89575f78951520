// The bound on a web client's unsent bytes, in the real kivo --headless: a page subscribed to
// 2000 variables stops reading while every variable changes in every frame for seconds. The
// bytes the server still holds for it when it reads again stay within the bound (256 KiB, and one
// frame that may start just below it) although the flow was many times that, a page that reads
// keeps getting every frame meanwhile, and the stalled page's next frame has the latest values.
//
// The stalled page is a WebSocket client on a plain socket whose receive buffer is made small
// before it connects, so the kernel holds little for it on this side; the server's socket has a
// send buffer of 64 KiB, so the kernel holds little on that side either (without it Linux grows
// the buffer to megabytes of old frames). What the kernel does hold (the server socket's send
// queue and this socket's receive queue) is read from /proc/net/tcp and FIONREAD and subtracted,
// leaving what the server itself had queued.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QJsonArray>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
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

constexpr int kVariables = 2000;
constexpr std::int64_t kBound = 256 * 1024;  // the server's unsent bytes before frames wait

// A WebSocket client on a blocking socket with a small receive buffer: a text message out
// (masked, as a browser's), frames in (counted in bytes).
class StalledPage {
public:
    explicit StalledPage(int port) : port_(port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int small = 4096;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        timeval t{10, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
        const std::string self = "127.0.0.1:" + std::to_string(port);
        write("GET /ws HTTP/1.1\r\nHost: " + self +
              "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
              "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
              "Origin: http://" +
              self + "\r\n\r\n");
        while (buffer_.find("\r\n\r\n") == std::string::npos) {
            if (!fill()) return;
        }
        const auto end = buffer_.find("\r\n\r\n") + 4;
        open_ = buffer_.starts_with("HTTP/1.1 101");
        buffer_.erase(0, end);
    }
    ~StalledPage() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool open() const { return open_; }
    int localPort() const {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        return ntohs(a.sin_port);
    }
    // Bytes the kernel holds for this socket, received and not yet read.
    std::int64_t unread() const {
        int n = 0;
        ::ioctl(fd_, FIONREAD, &n);
        return n;
    }
    void sendText(const std::string& text) {
        // Payloads here are under 126 bytes; the mask is fixed, which a test may do.
        const unsigned char mask[4] = {0x12, 0x34, 0x56, 0x78};
        std::string frame{static_cast<char>(0x81), static_cast<char>(0x80 | text.size())};
        frame.append(reinterpret_cast<const char*>(mask), 4);
        for (std::size_t i = 0; i < text.size(); ++i)
            frame += static_cast<char>(text[i] ^ mask[i % 4]);
        write(frame);
    }
    // The next text message; "" when the connection ended or nothing came within 10 s.
    std::string nextMessage() {
        for (;;) {
            if (buffer_.size() >= 2) {
                std::size_t length = static_cast<unsigned char>(buffer_[1]) & 0x7f;
                std::size_t head = 2;
                if (length == 126 || length == 127) {
                    head += length == 126 ? 2 : 8;
                    if (buffer_.size() < head) {
                        if (!fill()) return {};
                        continue;
                    }
                    length = 0;
                    for (std::size_t i = 2; i < head; ++i)
                        length = (length << 8) | static_cast<unsigned char>(buffer_[i]);
                }
                if (buffer_.size() >= head + length) {
                    std::string payload = buffer_.substr(head, length);
                    buffer_.erase(0, head + length);
                    return payload;
                }
            }
            if (!fill()) return {};
        }
    }
    // Bytes read from the socket since the handshake.
    std::int64_t bytesRead() const { return read_; }

private:
    void write(const std::string& bytes) {
        (void)!::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }
    bool fill() {
        char chunk[65536];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        buffer_.append(chunk, static_cast<std::size_t>(n));
        if (open_) read_ += n;
        return true;
    }

    int port_;
    int fd_ = -1;
    bool open_ = false;
    std::string buffer_;
    std::int64_t read_ = 0;
};

// The send queue (tx_queue, bytes) of kivo's socket on `serverPort` towards `clientPort`, from
// /proc/net/tcp or /proc/net/tcp6 (a server listening on both has IPv4 peers there); -1 when
// not found.
std::int64_t serverSendQueue(int serverPort, int clientPort) {
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues;
            fields >> slot >> local >> remote >> state >> queues;
            const auto port = [](const std::string& address) {
                return std::stoi(address.substr(address.find(':') + 1), nullptr, 16);
            };
            if (port(local) == serverPort && port(remote) == clientPort) {
                return std::stoll(queues.substr(0, queues.find(':')), nullptr, 16);
            }
        }
    }
    return -1;
}

TEST(WebUnsentBound, AStalledPageCostsAtMostTheBoundWhileAReadingPageGetsEveryFrame) {
    qtApp();
    if (!std::filesystem::exists(kKivo) || !std::filesystem::exists(kCompiler)) {
        GTEST_SKIP() << "kivo or kivo_compiler is not built";
    }
    TempDir dir;
    std::string script;
    for (int n = 1; n <= kVariables; ++n) {
        char line[40];
        std::snprintf(line, sizeof line, "Var %04d, name V%d\n", n, n);
        script += line;
    }
    dir.write("many.txt", script);
    const int webPort = freePort();
    const int zelpPort = freePort();
    const std::string ini = dir.write(
        "kivo.ini",
        loopbackSettings("many.txt", "WEB_ENABLE=YES\nWEB_PORT=" + std::to_string(webPort) + "\n",
                         zelpPort));
    ChildProcess kivo({kKivo, "--headless", ini}, dir.path().string());
    ASSERT_TRUE(kivo.waitFor("Script started", 30s)) << kivo.output();
    ASSERT_TRUE(kivo.waitFor("Web panel server listening")) << kivo.output();

    StalledPage stalled(webPort);
    ASSERT_TRUE(stalled.open()) << kivo.output();
    stalled.sendText(R"({"type":"subscribe","vars":"all"})");
    ASSERT_NE(stalled.nextMessage().find("\"hello\""), std::string::npos);
    ASSERT_NE(stalled.nextMessage().find("\"snapshot\""), std::string::npos);

    WebClient reading(webPort);
    ASSERT_TRUE(reading.connected());
    ASSERT_TRUE(reading.next("hello"));
    reading.send(R"({"type":"subscribe","vars":"all"})");
    ASSERT_TRUE(reading.next("snapshot"));
    std::int64_t readingBytes = 0;
    QObject::connect(&reading.socket(), &QWebSocket::textMessageReceived,
                     [&](const QString& m) { readingBytes += m.size(); });

    // Every variable changes each round, so every frame of both pages carries all of them (the
    // values are long so the frames are large). After each stretch of rounds the reading page has
    // the round's values: nobody holds it back. The flow goes on until it is well past what the
    // kernel holds for the stalled page plus the bound.
    auto zelp = connectWhenUp(zelpPort);
    ASSERT_TRUE(zelp);
    constexpr int kBase = 1000000000;
    const int stalledPort = stalled.localPort();
    auto kernelHeld = [&] { return serverSendQueue(webPort, stalledPort) + stalled.unread(); };
    int round = 0;
    QElapsedTimer flowing;
    flowing.start();
    while (readingBytes < kernelHeld() + 4 * kBound) {
        ASSERT_LT(flowing.elapsed(), 60000) << "the flow did not outgrow the kernel's buffers";
        for (int stretch = 0; stretch < 20; ++stretch) {
            ++round;
            for (int first = 1; first <= kVariables; first += 500) {
                std::string line = "Arn.Resp:";
                for (int n = first; n < first + 500; ++n)
                    line += std::to_string(n) + "=" + std::to_string(kBase + round) + ":";
                zelp->send(line + "\r\n");
            }
            pump(5);
        }
        reading.changesUntil(
            [round](const auto& latest) {
                return latest.size() == kVariables && latest.begin()->second == kBase + round &&
                       latest.rbegin()->second == kBase + round;
            },
            20000);
        ASSERT_EQ(reading.latest().at(kVariables), kBase + round) << kivo.output();
    }
    const int lastRound = round;

    // A few more frame periods for the server to try, then what is held for the stalled page:
    // what it reads until its values are the latest, less what the kernel held of it.
    pump(300);
    const std::int64_t kernel = kernelHeld();
    const std::int64_t sendQueue = serverSendQueue(webPort, stalledPort);
    ASSERT_GE(sendQueue, 0) << "no socket of port " << webPort;
    // The server's 64 KiB send buffer (the kernel counts it twice, for its own bookkeeping).
    EXPECT_LE(sendQueue, 2 * 64 * 1024);
    const std::int64_t before = stalled.bytesRead();
    std::map<int, int> latest;
    std::size_t largestFrame = 0;
    while (latest.size() < kVariables ||
           std::any_of(latest.begin(), latest.end(),
                       [lastRound](const auto& v) { return v.second != kBase + lastRound; })) {
        const std::string m = stalled.nextMessage();
        ASSERT_FALSE(m.empty()) << "the stalled page's frames ended before the latest values";
        largestFrame = std::max(largestFrame, m.size());
        const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(m)).object();
        for (const QJsonValue& pair : o.value(QStringLiteral("values")).toArray())
            latest[pair.toArray().at(0).toInt()] = pair.toArray().at(1).toInt();
    }
    const std::int64_t queued = stalled.bytesRead() - before - kernel;
    std::printf(
        "flow to the reading page %lld bytes; held for the stalled page %lld (kernel %lld), "
        "largest frame %zu\n",
        static_cast<long long>(readingBytes), static_cast<long long>(queued),
        static_cast<long long>(kernel), largestFrame);
    // What was read holds the queue (the bound, and the frame that may start just below it), the
    // final frame sent once it drained, and a few bytes of frame header each.
    EXPECT_LE(queued, kBound + 2 * static_cast<std::int64_t>(largestFrame) + 1024);
    EXPECT_EQ(kivo.stop(SIGINT), 0) << kivo.output();
}

}  // namespace
}  // namespace kivo::test

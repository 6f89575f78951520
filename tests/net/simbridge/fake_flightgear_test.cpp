// The fake FlightGear loses what FlightGear 2020.3 lost. With instrument outputs that are written
// every frame subscribed, its telnet output (512 bytes a frame out of a 16 KB buffer that drops
// whole messages) carries neither the changes of a radio nor the answer to a get: a bridge that
// read over telnet kept a wrong radio frequency for good, and its polling, which waited for every
// answer, stopped. The generic output of the same FlightGear carries every change. The bridge's
// FlightGear tests rely on this fake; this shows that it fails where FlightGear does.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/net/simbridge/fake_flightgear.h"

namespace kivo::simbridge::test {
namespace {

using namespace std::chrono_literals;

// A socket that collects what arrives, read without blocking the fake.
class Receiver {
public:
    explicit Receiver(int fd) : fd_(fd) {}
    ~Receiver() { ::close(fd_); }
    // Reads what arrives for `time`; datagrams are kept one per entry.
    void readFor(std::chrono::milliseconds time) {
        const auto end = std::chrono::steady_clock::now() + time;
        while (std::chrono::steady_clock::now() < end) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) continue;
            char buffer[65536];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) return;
            chunks.emplace_back(buffer, static_cast<std::size_t>(n));
        }
    }
    void send(const std::string& text) {
        (void)!::send(fd_, text.data(), text.size(), MSG_NOSIGNAL);
    }
    std::string text() const {
        std::string all;
        for (const std::string& c : chunks)
            all += c;
        return all;
    }
    std::vector<std::string> chunks;
    int fd() const { return fd_; }

private:
    int fd_;
};

sockaddr_in loopback(int port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    return a;
}

TEST(FakeFlightGear, LosesTelnetChangesAndAnswersUnderAFloodWhileTheGenericOutputCarriesThem) {
    const std::string nav2 = "/instrumentation/nav[1]/frequencies/selected-mhz";
    FakeFlightGear fg({}, 20);
    std::set<std::string> flooded;
    for (int i = 0; i < 25; ++i) {
        char path[64];
        std::snprintf(path, sizeof path, "/instrumentation/flood[%d]/indicated-deg", i + 1);
        fg.setProperty(path, "12.34151716");
        flooded.insert(path);
    }
    fg.setProperty(nav2, "110.5");
    for (int i = 0; i < 10; ++i)
        fg.setProperty("/sim/probe[" + std::to_string(i) + "]", "answer-" + std::to_string(i));
    fg.loadGenericProtocol("<chunk><const>kivo-test</const></chunk><chunk><node>" + nav2 +
                           "</node></chunk>");

    Receiver generic(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in self = loopback(0);
    ASSERT_EQ(::bind(generic.fd(), reinterpret_cast<sockaddr*>(&self), sizeof self), 0);
    socklen_t length = sizeof self;
    ::getsockname(generic.fd(), reinterpret_cast<sockaddr*>(&self), &length);
    fg.sendGenericTo(ntohs(self.sin_port));

    // A client that reads over telnet, as the bridge once did: data mode, a subscription for
    // every property it shows.
    Receiver telnet(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in server = loopback(fg.port());
    ASSERT_EQ(::connect(telnet.fd(), reinterpret_cast<sockaddr*>(&server), sizeof server), 0);
    std::string session = "data\r\nsubscribe " + nav2 + "\r\n";
    for (const std::string& p : flooded)
        session += "subscribe " + p + "\r\n";
    telnet.send(session);
    fg.flood(flooded);
    for (int i = 0; i < 300 && fg.droppedMessages() == 0; ++i)
        telnet.readFor(50ms);
    ASSERT_GT(fg.droppedMessages(), 0) << "the flood never filled the output buffer";

    // Eight changes of NAV2, a quarter of a second apart, then a round of ten gets, as a
    // bridge polls the properties that take no listener.
    const std::vector<std::string> frequencies = {"108.1", "108.2", "108.3", "108.4",
                                                  "108.5", "108.6", "108.7", "108.8"};
    generic.readFor(100ms);
    generic.chunks.clear();
    for (const std::string& f : frequencies) {
        fg.setProperty(nav2, f);
        telnet.readFor(250ms);
    }
    std::string round;
    for (int i = 0; i < 10; ++i)
        round += "get /sim/probe[" + std::to_string(i) + "]\r\n";
    telnet.send(round);
    telnet.readFor(3s);
    generic.readFor(100ms);

    const std::string heard = telnet.text();
    EXPECT_NE(heard.find("/instrumentation/flood[25]/indicated-deg=12.34151716"),
              std::string::npos);
    for (const std::string& f : frequencies)
        EXPECT_EQ(heard.find("/instrumentation/nav[1]/frequencies/selected-mhz=" + f),
                  std::string::npos)
            << f << " reached the telnet client";
    int answered = 0;
    for (int i = 0; i < 10; ++i)
        answered += heard.find("answer-" + std::to_string(i)) != std::string::npos ? 1 : 0;
    EXPECT_LT(answered, 10) << "every get was answered";

    // Every frame of the generic output shows NAV2; every change is among them, in order.
    std::vector<std::string> shown;
    for (const std::string& datagram : generic.chunks) {
        ASSERT_EQ(datagram.rfind("kivo-test\t", 0), 0u) << datagram;
        const std::string value = datagram.substr(10, datagram.size() - 11);
        if (value != "110.5" && (shown.empty() || shown.back() != value)) shown.push_back(value);
    }
    EXPECT_EQ(shown, frequencies);
}

}  // namespace
}  // namespace kivo::simbridge::test

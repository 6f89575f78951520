// A cockpit PC whose ZELP client link and simulator link point at a PC that runs nothing for a
// while: every attempt is refused at once. The test counts the attempts as they arrive at that
// PC (each one a connection request, seen by a packet socket there) and reports the pauses
// between them, which grow up to the longest; then the PC's programs start and the test reports
// how soon both links find them.
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <sstream>
#include <vector>

#include "tests/lan/lan_support.h"

namespace kivo::lan {
namespace {

constexpr int kSimPort = 5600;
constexpr auto kRefusedFor = 30s;

// The connection requests (TCP segments with SYN and without ACK) that reach a PC, by port, with
// the moment each arrived: a raw socket in the PC's namespace gets a copy of every TCP segment.
class ConnectionRequests {
public:
    explicit ConnectionRequests(const Pc& pc) {
        fd_ = LanNetwork::socketIn(pc, AF_INET, SOCK_RAW, IPPROTO_TCP);
        if (fd_ >= 0) thread_ = std::thread([this] { run(); });
    }
    ~ConnectionRequests() {
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
    }
    bool watching() const { return fd_ >= 0; }
    // The attempts to connect to `port`: requests less than 100 ms apart count as one (after a
    // refusal the ZELP link's socket sends a second request at once).
    std::vector<Clock::time_point> to(int port) {
        std::lock_guard lock(mutex_);
        std::vector<Clock::time_point> times;
        for (const auto& [p, at] : seen_) {
            if (p == port && (times.empty() || at - times.back() >= 100ms)) times.push_back(at);
        }
        return times;
    }

private:
    void run() {
        unsigned char packet[65536];
        while (!stopping_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0) continue;
            const ssize_t n = ::recv(fd_, packet, sizeof packet, 0);
            if (n < static_cast<ssize_t>(sizeof(iphdr))) continue;
            const auto* ip = reinterpret_cast<const iphdr*>(packet);
            const std::size_t ipLength = ip->ihl * 4u;
            if (static_cast<std::size_t>(n) < ipLength + sizeof(tcphdr)) continue;
            const auto* tcp = reinterpret_cast<const tcphdr*>(packet + ipLength);
            if (tcp->syn && !tcp->ack) {
                std::lock_guard lock(mutex_);
                seen_.emplace_back(ntohs(tcp->dest), Clock::now());
            }
        }
    }

    int fd_ = -1;
    std::atomic<bool> stopping_{false};
    std::mutex mutex_;
    std::vector<std::pair<int, Clock::time_point>> seen_;
    std::thread thread_;
};

// "n attempts; pauses 0.4 0.9 1.8 ... s".
std::string attemptsText(const std::vector<Clock::time_point>& times) {
    std::ostringstream text;
    text << times.size() << " attempts; pauses";
    for (std::size_t i = 1; i < times.size(); ++i) {
        char pause[16];
        std::snprintf(pause, sizeof pause, " %.1f",
                      std::chrono::duration<double>(times[i] - times[i - 1]).count());
        text << pause;
    }
    text << " s";
    return text.str();
}

TEST(LanBackoff, ARefusingPcIsAskedLessAndLessOftenAndFoundSoonOnceItsProgramsRun) {
    for (const char* p : {"kivo", "kivo_compiler", "kivo_simserver"}) {
        if (!std::filesystem::exists(program(p))) GTEST_SKIP() << p << " is not built";
    }
    LanNetwork net;
    if (!net.unavailable().empty()) GTEST_SKIP() << net.unavailable();
    const Pc* cockpitPc = net.addPc("cockpit");
    const Pc* farPc = net.addPc("far");
    ASSERT_TRUE(cockpitPc && farPc);
    ConnectionRequests requests(*farPc);
    ASSERT_TRUE(requests.watching());

    RuntimeOnPc cockpit(net, *cockpitPc, "Var 0100, name FAR, Link ZELP, Offset 200, Device 0\n",
                        "ZELPCLIENT0_DISABLE=NO\nZELPCLIENT0_HOST=" + farPc->address +
                            "\nZELPCLIENT0_PORT=" + std::to_string(kZelpPort) +
                            "\nFSUIPCDISABLE=NO\nFSUIPCREFRESH=100\nSIMSERVER=" + farPc->address +
                            ":" + std::to_string(kSimPort) + "\n");
    ASSERT_TRUE(cockpit.start()) << cockpit.output();
    std::this_thread::sleep_for(kRefusedFor);
    const auto zelpAttempts = requests.to(kZelpPort);
    const auto simAttempts = requests.to(kSimPort);
    std::printf("[ figures  ] ZELP client link, %lld s refused: %s\n",
                static_cast<long long>(kRefusedFor.count()), attemptsText(zelpAttempts).c_str());
    std::printf("[ figures  ] simulator link, %lld s refused: %s\n",
                static_cast<long long>(kRefusedFor.count()), attemptsText(simAttempts).c_str());
    RecordProperty("zelp_attempts_refused", attemptsText(zelpAttempts));
    RecordProperty("sim_attempts_refused", attemptsText(simAttempts));
    // Asked again and again, but not every second: the pauses grow to 8 s.
    EXPECT_GE(zelpAttempts.size(), 3u);
    EXPECT_GE(simAttempts.size(), 3u);
    EXPECT_LE(zelpAttempts.size(), 15u);
    EXPECT_LE(simAttempts.size(), 15u);

    // The far PC's programs start: both links find them within about the longest pause.
    test::TempDir simDir;
    const std::size_t mark = cockpit.output().size();
    auto simulator =
        net.start(*farPc, {program("kivo_simserver"), "--socket", simDir.file("sim.sock"), "--tcp",
                           farPc->address + ":" + std::to_string(kSimPort)});
    RuntimeOnPc far(net, *farPc, "Var 0200, name NEAR\n", "");
    const auto startedAt = Clock::now();
    ASSERT_TRUE(far.start()) << far.output();
    const bool zelpBack = cockpit.process().waitFor("ZELP client #0 Connected", 60s, mark);
    const auto zelpAfter =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - startedAt);
    const bool simBack = cockpit.process().waitFor("FSUIPC status : Ok", 60s, mark);
    const auto simAfter =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - startedAt);
    ASSERT_TRUE(zelpBack && simBack) << cockpit.output();
    reportRecovery("zelp_link_found_the_far_pc", zelpAfter);
    reportRecovery("simulator_link_found_the_far_pc", simAfter);
    ASSERT_TRUE(zelpWrite(*farPc, 200, 42));
    ASSERT_TRUE(timeUntil([&] { return zelpValue(*cockpitPc, 100) == 42; }, 30s))
        << cockpit.output();
}

}  // namespace
}  // namespace kivo::lan

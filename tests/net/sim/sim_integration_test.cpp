// The whole chain with real programs: kivo_simserver acting as the simulator, kivo --headless
// running a text script (compiled by kivo_compiler) with FSUIPC_IN, FSUIPC_OUT and FSUIPC_INOUT
// variables, and kivo_simserver --set/--get as the simulator's side.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "tests/net/sim/sim_server_process.h"

using namespace kivo::sim::test;
using namespace std::chrono_literals;

namespace {

const char* kScript =
    "// simulator link test script\n"
    "Var 0001, name IN1, Link FSUIPC_IN, Offset $0100, Length 1, Type 1\n"
    "{\n"
    "  V0021 = V0001\n"
    "}\n"
    "Var 0002, name IN2, Link FSUIPC_IN, Offset $0102, Length 2\n"
    "{\n"
    "  V0004 = V0002 * 2\n"
    "}\n"
    "Var 0003, name IN8, Link FSUIPC_IN, Offset $0108, Length 8, Numbers 2\n"
    "{\n"
    "  V0022 = V0003\n"
    "}\n"
    "Var 0004, name INOUT, Link FSUIPC_INOUT, Offset $0200, Length 4\n"
    "{\n"
    "  V0023 = V0004 + 1\n"
    "}\n"
    "Var 0011, name OUT8, Link FSUIPC_OUT, Offset $0308, Length 8, Numbers 2, Value 1234\n"
    "Var 0021, name OUTA, Link FSUIPC_OUT, Offset $0400, Length 4\n"
    "Var 0022, name OUTB, Link FSUIPC_OUT, Offset $0404, Length 4\n"
    "Var 0023, name OUTC, Link FSUIPC_OUT, Offset $0408, Length 2, Type 1\n";

// A port that was free a moment ago on 127.0.0.1.
int freePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t len = sizeof(a);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

std::string settings(const std::string& socketPath, const std::string& extra = {}) {
    auto port = [] { return std::to_string(freePort()); };
    return "CONFIG_FILE=panel.txt\n"
           "ZELP_PORT=" +
           port() +
           "\n"
           "ZELP_ALLOW=127.0.0.1\n"
           "MINIMIZED=NO\n"
           "ZELCARD_DISABLE=YES\n"
           "MONITOR_DISABLE=YES\n"
           "MONITOR_HOST=127.0.0.1\n"
           "FSUIPCDISABLE=NO\n"
           "FSUIPCREFRESH=50\n"
           "SIMSERVER=" +
           socketPath +
           "\n"
           "ZELPCLIENT0_DISABLE=YES\n"
           "ZELPCLIENT0_HOST=127.0.0.1\n"
           "ZELPCLIENT0_PORT=" +
           port() +
           "\n"
           "ZELPCLIENT1_DISABLE=YES\n"
           "ZELPCLIENT1_HOST=127.0.0.1\n"
           "ZELPCLIENT1_PORT=" +
           port() +
           "\n"
           "CANBUS_DISABLE=YES\n"
           "CANBUS_HOST=127.0.0.1\n"
           "CANBUS_PORT=" +
           port() +
           "\n"
           "CANBUS_RPORT=" +
           port() +
           "\n"
           "CANBUS_NET=10\n"
           "VDEVICES_HOST=127.0.0.1\n"
           "SOUND_DISABLE=YES\n" +
           extra;
}

int settingOf(const std::string& ini, const std::string& key) {
    const auto at = ini.find(key + "=");
    return at == std::string::npos ? 0 : std::stoi(ini.substr(at + key.size() + 1));
}

// A UDP socket on 127.0.0.1 that asks the runtime's datagram port "PING<n>" and measures how
// long the answer "PONG<n>:" takes.
class Pinger {
public:
    explicit Pinger(int port) : port_(port) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    }
    ~Pinger() { ::close(fd_); }
    // The time to the answer, or nothing within `deadline`.
    std::optional<std::chrono::microseconds> ping(int n, std::chrono::milliseconds deadline) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(static_cast<std::uint16_t>(port_));
        const std::string probe = "PING" + std::to_string(n);
        const std::string answer = "PONG" + std::to_string(n) + ":";
        const auto sent = std::chrono::steady_clock::now();
        ::sendto(fd_, probe.data(), probe.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
        for (;;) {
            const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - sent);
            if (waited >= deadline) return std::nullopt;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>((deadline - waited).count())) <= 0) continue;
            char buffer[256];
            const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
            if (got > 0 && std::string(buffer, static_cast<std::size_t>(got)) == answer) {
                return std::chrono::duration_cast<std::chrono::microseconds>(
                    std::chrono::steady_clock::now() - sent);
            }
        }
    }

private:
    int port_;
    int fd_ = -1;
};

// Sends one ZELP line to the runtime's server on 127.0.0.1.
bool sendZelpLine(int port, const std::string& line) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
    const std::string text = line + "\r\nArn.Fin:\r\n";
    ok = ok &&
         ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
    // The server answers "Arn.Fin:" and closes once it has taken the line.
    char buffer[256];
    pollfd p{fd, POLLIN, 0};
    while (ok && ::poll(&p, 1, 30000) > 0 && ::recv(fd, buffer, sizeof buffer, 0) > 0) {
    }
    ::close(fd);
    return ok;
}

// kivo --headless in the test's folder, its standard output in a file.
class KivoProcess {
public:
    KivoProcess(const std::string& folder, const std::string& ini)
        : outFile_(folder + "/kivo.out") {
        std::vector<std::string> args = {binDir() + "/kivo", "--headless", ini};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
        posix_spawn_file_actions_addopen(&actions, 1, outFile_.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~KivoProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    std::string output() const {
        std::ifstream in(outFile_);
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }
    // Waits until `text` appears `times` times in the output.
    bool waitFor(const std::string& text, int times = 1) const {
        for (int i = 0; i < 300; ++i) {
            std::string out = output();
            int n = 0;
            for (auto at = out.find(text); at != std::string::npos; at = out.find(text, at + 1))
                ++n;
            if (n >= times) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    bool started() const { return pid_ > 0; }
    // Sends SIGTERM and waits for the exit; the time it took, or nothing within a minute.
    std::optional<std::chrono::milliseconds> terminate() {
        const auto begin = std::chrono::steady_clock::now();
        ::kill(pid_, SIGTERM);
        while (std::chrono::steady_clock::now() - begin < 60s) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = 0;
                return std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::steady_clock::now() - begin);
            }
            std::this_thread::sleep_for(5ms);
        }
        return std::nullopt;
    }

private:
    std::string outFile_;
    pid_t pid_ = 0;
};

class SimIntegrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* program : {"kivo", "kivo_compiler", "kivo_simserver"}) {
            if (!std::filesystem::exists(binDir() + "/" + program)) {
                GTEST_SKIP() << program << " is not built";
            }
        }
    }
    // Polls --get until it prints `expected` (the runtime works on its own timers).
    bool offsetBecomes(SimServerProcess& server, const std::string& offsetArg,
                       const std::string& expected) {
        std::string out;
        for (int i = 0; i < 100; ++i) {
            out.clear();
            if (server.command({"--get", offsetArg}, &out) == 0 && out == expected + "\n")
                return true;
            std::this_thread::sleep_for(50ms);
        }
        ADD_FAILURE() << offsetArg << " is \"" << out << "\", expected " << expected;
        return false;
    }
    void simSet(SimServerProcess& server, const std::string& offsetArg) {
        ASSERT_EQ(server.command({"--set", offsetArg}), 0) << offsetArg;
    }
};

TEST_F(SimIntegrationTest, ScriptFollowsAndDrivesOffsetsAndSurvivesAServerRestart) {
    TempFolder folder;
    const std::string socketPath = folder.path() + "/sim.sock";
    {
        std::ofstream(folder.path() + "/panel.txt") << kScript;
        std::ofstream(folder.path() + "/kivo.ini") << settings(socketPath);
    }
    SimServerProcess server(socketPath);
    ASSERT_TRUE(server.start());
    KivoProcess kivo(folder.path(), folder.path() + "/kivo.ini");
    ASSERT_TRUE(kivo.started());
    ASSERT_TRUE(kivo.waitFor("FSUIPC status : Ok")) << kivo.output();

    // The initial value of an 8-byte FSUIPC_OUT with 2 decimals: 1234 is written as 12.34.
    offsetBecomes(server, "0x0308:8", "12.34");
    // Reads with their conversions reach the script, whose commands write other offsets.
    simSet(server, "0x0100:1=0xFF");
    offsetBecomes(server, "0x0400:4", "-1");
    simSet(server, "0x0108:8=0.375");
    offsetBecomes(server, "0x0404:4", "38");
    // A script change of an FSUIPC_INOUT variable is written to its offset...
    simSet(server, "0x0102:2=21");
    offsetBecomes(server, "0x0200:4", "42");
    offsetBecomes(server, "0x0408:2", "43");
    // ...and a simulator change of it runs its commands.
    simSet(server, "0x0200:4=-5");
    offsetBecomes(server, "0x0408:2", "65532");

    // The server goes away: the failure text shows; it comes back: the link recovers.
    EXPECT_TRUE(server.stop()) << "the server did not end within 20 s of SIGTERM";
    ASSERT_TRUE(kivo.waitFor("FSUIPC status : Cannot link to FSUIPC or WideClient"))
        << kivo.output();
    ASSERT_TRUE(server.start());
    ASSERT_TRUE(kivo.waitFor("FSUIPC status : Ok", 2)) << kivo.output();
    simSet(server, "0x0100:1=5");
    offsetBecomes(server, "0x0400:4", "5");
}

// A server that hangs (stopped, not gone) must not stop the runtime: the link's exchanges wait
// on their own thread, so datagram probes are answered throughout, the values the script sets
// meanwhile are written once the server answers again, and SIGTERM ends the runtime at once.
TEST_F(SimIntegrationTest, AHungServerNeitherFreezesTheRuntimeNorLosesItsWrites) {
    TempFolder folder;
    const std::string socketPath = folder.path() + "/sim.sock";
    const std::string ini = settings(socketPath,
                                     "MONITOR_DISABLE=NO\n"
                                     "MONITOR_HOST=127.0.0.1\n");
    {
        std::ofstream(folder.path() + "/panel.txt") << kScript;
        std::ofstream(folder.path() + "/kivo.ini") << ini;
    }
    const int port = settingOf(ini, "ZELP_PORT");
    SimServerProcess server(socketPath);
    ASSERT_TRUE(server.start());
    KivoProcess kivo(folder.path(), folder.path() + "/kivo.ini");
    ASSERT_TRUE(kivo.started());
    ASSERT_TRUE(kivo.waitFor("Script started")) << kivo.output();
    ASSERT_TRUE(kivo.waitFor("FSUIPC status : Ok")) << kivo.output();
    offsetBecomes(server, "0x0308:8", "12.34");

    Pinger pinger(port);
    ASSERT_TRUE(pinger.ping(0, 30s)) << "the datagram port does not answer";
    ::kill(server.pid(), SIGSTOP);
    // Two exchange tries' worth of polls (2 s each) against the stopped server, with a value the
    // script is given meanwhile. A blocked main thread answers nothing for about 20 s.
    std::chrono::microseconds slowest{0};
    const auto begin = std::chrono::steady_clock::now();
    int n = 1;
    bool zelpSent = false;
    while (std::chrono::steady_clock::now() - begin < 5s) {
        auto answer = pinger.ping(n, 3s);
        ASSERT_TRUE(answer) << "PING " << n << " unanswered while the server is stopped";
        slowest = std::max(slowest, *answer);
        if (!zelpSent && std::chrono::steady_clock::now() - begin > 1s) {
            zelpSent = sendZelpLine(port, "Arn.Resp:21=77:");
            ASSERT_TRUE(zelpSent);
        }
        ++n;
        std::this_thread::sleep_for(50ms);
    }
    std::printf("slowest PING answer while the server was stopped: %lld us (%d probes)\n",
                static_cast<long long>(slowest.count()), n - 1);
    ::kill(server.pid(), SIGCONT);
    offsetBecomes(server, "0x0400:4", "77");

    // Stopped again, with an exchange waiting on it: SIGTERM ends the runtime without waiting
    // for the exchange's tries.
    ::kill(server.pid(), SIGSTOP);
    ASSERT_TRUE(pinger.ping(n, 3s));
    std::this_thread::sleep_for(300ms);  // a few polls, so that one waits on the server
    const auto exitTime = kivo.terminate();
    ::kill(server.pid(), SIGCONT);
    ASSERT_TRUE(exitTime) << "kivo did not end";
    std::printf("SIGTERM to exit with the server stopped: %lld ms\n",
                static_cast<long long>(exitTime->count()));
    EXPECT_LT(*exitTime, 3000ms) << "the exit waited for the stopped server";
    EXPECT_NE(kivo.output().find("KIVO stopped"), std::string::npos) << kivo.output();
}

}  // namespace

// The real kivo --headless beside simulated boards: its folder with kivo.ini (every link on
// 127.0.0.1 or off, no port scan, BOARD_PORTS naming the harnesses' links), the script and the
// board files; and a ZELP client on 127.0.0.1 that sets variables and keeps every value the
// runtime sends it, with the moment it arrived.
//
// Used by the headless board tests and by bench/boards; everything runs on the caller's thread.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/firmware/board_sim.h"
#include "tests/runtime/child_process.h"
#include "tests/runtime/local_socket.h"

namespace kivo::test {

inline std::string programPath(const std::string& name) {
    return std::string(KIVO_BIN_DIR) + "/" + name;
}

// Why kivo cannot run beside a simulated board here, or empty when it can.
inline std::string boardRuntimeMissing(const std::string& elf) {
    for (const char* p : {"kivo", "kivo_compiler"}) {
        if (!std::filesystem::exists(programPath(p))) return std::string(p) + " is not built";
    }
    return boardsimMissing(elf);
}

// A port that was free for TCP and UDP a moment ago (the ZELP port is both).
inline int freeLoopbackPort() {
    for (int attempt = 0; attempt < 50; ++attempt) {
        const int tcp = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        int port = 0;
        if (::bind(tcp, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::getsockname(tcp, reinterpret_cast<sockaddr*>(&a), &length) == 0) {
            port = ntohs(a.sin_port);
            const int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            if (::bind(udp, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) port = 0;
            ::close(udp);
        }
        ::close(tcp);
        if (port != 0) return port;
    }
    return 0;
}

// kivo.ini for a runtime whose traffic stays on this PC: announcements, client links, the
// simulator link and the bus controller off (their hosts 127.0.0.1), ZELP answering 127.0.0.1
// only, no scan of /dev/ttyACM* and /dev/ttyUSB*; `extra` lines come last and win.
inline std::string boardSettings(const std::string& script, int zelpPort,
                                 const std::vector<std::string>& boardPorts,
                                 const std::string& extra = {}) {
    auto port = [] { return std::to_string(freeLoopbackPort()); };
    std::string ports;
    for (const std::string& p : boardPorts)
        ports += (ports.empty() ? "" : ",") + p;
    return "CONFIG_FILE=" + script + "\nZELP_PORT=" + std::to_string(zelpPort) +
           "\nZELP_ALLOW=127.0.0.1\n"
           "MINIMIZED=NO\n"
           "MONITOR_DISABLE=YES\n"
           "MONITOR_HOST=127.0.0.1\n"
           "FSUIPCDISABLE=YES\n"
           "ZELPCLIENT0_DISABLE=YES\n"
           "ZELPCLIENT0_HOST=127.0.0.1\n"
           "ZELPCLIENT0_PORT=" +
           port() +
           "\nZELPCLIENT1_DISABLE=YES\n"
           "ZELPCLIENT1_HOST=127.0.0.1\n"
           "ZELPCLIENT1_PORT=" +
           port() +
           "\nCANBUS_DISABLE=YES\n"
           "CANBUS_HOST=127.0.0.1\n"
           "CANBUS_PORT=" +
           port() + "\nCANBUS_RPORT=" + port() +
           "\nVDEVICES_HOST=127.0.0.1\n"
           "SOUND_DISABLE=YES\n"
           "BOARD_SCAN=0\n"
           "BOARD_PORTS=" +
           ports + "\n" + extra;
}

// A ZELP client on 127.0.0.1: subscribes, sets, and keeps every value it is sent, in order.
class ZelpClient {
public:
    using Clock = std::chrono::steady_clock;
    struct Value {
        int variable = 0;
        std::int32_t value = 0;
        Clock::time_point at;
    };

    ~ZelpClient() {
        if (fd_ >= 0) ::close(fd_);
    }

    // Tries until the server answers or `timeout` runs out.
    bool connect(int port, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        const auto end = Clock::now() + timeout;
        while (fd_ < 0 && Clock::now() < end) {
            fd_ = connectLocal(port);
            if (fd_ < 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (fd_ >= 0) ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
        return fd_ >= 0;
    }
    // Subscribes and waits for the server's answer (its current values are kept as values).
    bool subscribe(const std::vector<int>& variables) {
        std::string line = "Arn.Inicio:";
        for (int v : variables)
            line += std::to_string(v) + ":";
        const std::size_t answers = vivos_;
        send(line + "\r\n");
        return waitUntil([&] { return vivos_ > answers; });
    }
    void set(int variable, std::int32_t value) {
        send("Arn.Resp:" + std::to_string(variable) + "=" + std::to_string(value) + ":\r\n");
    }

    // Reads what has arrived, waiting at most `wait`.
    void pump(std::chrono::milliseconds wait = std::chrono::milliseconds(0)) {
        if (fd_ < 0) return;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return;
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            const auto at = Clock::now();
            input_.append(buffer, static_cast<std::size_t>(n));
            for (std::size_t end; (end = input_.find("\r\n")) != std::string::npos;) {
                take(input_.substr(0, end), at);
                input_.erase(0, end + 2);
            }
        }
    }
    // Pumps until `done` holds (true) or `timeout` runs out (false).
    bool waitUntil(const std::function<bool()>& done,
                   std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        const auto end = Clock::now() + timeout;
        while (!done()) {
            if (Clock::now() >= end) return false;
            pump(std::chrono::milliseconds(20));
        }
        return true;
    }
    // Waits until the last value of `variable` is `value`.
    bool waitFor(int variable, std::int32_t value,
                 std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        return waitUntil([&] { return last(variable) == value; }, timeout);
    }

    std::optional<std::int32_t> last(int variable) const {
        for (auto it = values_.rbegin(); it != values_.rend(); ++it)
            if (it->variable == variable) return it->value;
        return std::nullopt;
    }
    const std::vector<Value>& values() const { return values_; }
    // The values of `variable` from index `from` of values() on.
    std::vector<std::int32_t> valuesOf(int variable, std::size_t from = 0) const {
        std::vector<std::int32_t> out;
        for (std::size_t i = from; i < values_.size(); ++i)
            if (values_[i].variable == variable) out.push_back(values_[i].value);
        return out;
    }
    std::size_t mark() const { return values_.size(); }

private:
    void send(const std::string& line) {
        std::size_t done = 0;
        while (fd_ >= 0 && done < line.size()) {
            const ssize_t n = ::send(fd_, line.data() + done, line.size() - done, MSG_NOSIGNAL);
            if (n > 0) {
                done += static_cast<std::size_t>(n);
            } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
                return;
            } else {
                pollfd p{fd_, POLLOUT, 0};
                ::poll(&p, 1, 100);
            }
        }
    }
    // "Arn.Resp:n=v:n=v:" adds its pairs; "Arn.Vivo:" counts as the answer to a subscription.
    void take(const std::string& line, Clock::time_point at) {
        const std::string resp = "Arn.Resp:";
        if (line.rfind("Arn.Vivo:", 0) == 0) {
            ++vivos_;
            return;
        }
        if (line.rfind(resp, 0) != 0) return;
        std::size_t at_ = resp.size();
        while (at_ < line.size()) {
            std::size_t end = line.find(':', at_);
            if (end == std::string::npos) end = line.size();
            const std::string item = line.substr(at_, end - at_);
            const std::size_t equals = item.find('=');
            if (equals != std::string::npos) {
                values_.push_back(
                    Value{std::stoi(item.substr(0, equals)),
                          static_cast<std::int32_t>(std::stol(item.substr(equals + 1))), at});
            }
            at_ = end + 1;
        }
    }

    int fd_ = -1;
    std::string input_;
    std::size_t vivos_ = 0;
    std::vector<Value> values_;
};

// A folder for one runtime: kivo.ini, the script, boards/*.board.
class RuntimeFolder {
public:
    const std::string& path() const { return dir_.path(); }
    std::string file(const std::string& name) const { return dir_.path() + "/" + name; }
    std::string write(const std::string& name, const std::string& text) const {
        const std::filesystem::path p = file(name);
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
        return p.string();
    }
    void board(const std::string& name, const std::string& text) const {
        write("boards/" + name + ".board", text);
    }

private:
    TempDir dir_;
};

// kivo --headless on the folder's kivo.ini with the script `panel.txt`; its ZELP port is
// zelpPort().
class BoardRuntime {
public:
    BoardRuntime(const RuntimeFolder& folder, const std::string& script,
                 const std::vector<std::string>& boardPorts, const std::string& extra = {})
        : zelpPort_(freeLoopbackPort()) {
        folder.write("panel.txt", script);
        const std::string ini =
            folder.write("kivo.ini", boardSettings("panel.txt", zelpPort_, boardPorts, extra));
        kivo_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{programPath("kivo"), "--headless", ini}, folder.path());
    }

    // Waits for the script to run (the runtime waits for the boards it found at its start).
    bool started() { return kivo_->waitFor("Script started", std::chrono::seconds(60)); }
    // Waits for `text` in the log after position `from`.
    bool logs(const std::string& text, std::size_t from = 0,
              std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        return kivo_->waitFor(text, timeout, from);
    }
    const std::string& log() const { return kivo_->output(); }
    std::size_t logMark() const { return kivo_->output().size(); }
    int zelpPort() const { return zelpPort_; }
    ChildProcess& process() { return *kivo_; }

private:
    int zelpPort_;
    std::unique_ptr<ChildProcess> kivo_;
};

// The answer words of a harness command without its "ok"; empty when it failed.
inline std::vector<std::string> simWords(BoardSim& sim, const std::string& command) {
    std::vector<std::string> words = sim.ok(command);
    if (!words.empty()) words.erase(words.begin());
    return words;
}

// Polls the harness until `command`'s answer satisfies `done`; the last answer.
inline std::string pollSim(BoardSim& sim, const std::string& command,
                           const std::function<bool(const std::string&)>& done,
                           std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    std::string answer;
    while (true) {
        answer = sim.command(command);
        if (done(answer) || std::chrono::steady_clock::now() >= end) return answer;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace kivo::test

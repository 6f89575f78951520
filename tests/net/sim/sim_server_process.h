// Starts a real kivo_simserver for a test, on a Unix socket in a fresh temporary folder (and
// optionally TCP on 127.0.0.1 with a free port), and stops it again. Programs are started with
// an argument list, never through a shell.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace kivo::sim::test {

inline std::string binDir() {
    return KIVO_BIN_DIR;
}

// A temporary folder removed at the end of the test.
class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kivo_sim_XXXXXX").string();
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        path_ = ::mkdtemp(buf.data());
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Runs a program to its end with stdout captured into a file; returns the exit code.
inline int runProgram(const std::vector<std::string>& args, std::string* output = nullptr,
                      const std::string& outputFile = {}) {
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!outputFile.empty()) {
        posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }
    pid_t pid = 0;
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (output != nullptr && !outputFile.empty()) {
        std::ifstream in(outputFile);
        output->assign(std::istreambuf_iterator<char>(in), {});
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class SimServerProcess {
public:
    // extraArgs: handshake options and the like; withTcp adds "--tcp 0".
    explicit SimServerProcess(std::string socketPath, std::vector<std::string> extraArgs = {},
                              bool withTcp = false)
        : socketPath_(std::move(socketPath)), extraArgs_(std::move(extraArgs)), withTcp_(withTcp) {}
    ~SimServerProcess() { stop(); }

    bool start() {
        stop();
        outputFile_ = socketPath_ + ".out";
        std::vector<std::string> args = {binDir() + "/kivo_simserver", "--socket", socketPath_};
        if (withTcp_) {
            args.push_back("--tcp");
            args.push_back(tcpPort_ ? std::to_string(tcpPort_) : "0");
        }
        args.insert(args.end(), extraArgs_.begin(), extraArgs_.end());
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, outputFile_.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) {
            pid_ = 0;
            return false;
        }
        // Ready once the start lines are written (the sockets listen before they are).
        for (int i = 0; i < 500; ++i) {
            std::ifstream in(outputFile_);
            std::string text((std::istreambuf_iterator<char>(in)), {});
            if (text.find("module version") != std::string::npos) {
                auto at = text.find("tcp:127.0.0.1:");
                if (at != std::string::npos) tcpPort_ = std::stoi(text.substr(at + 14));
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // Asks the server to end and waits up to 20 s for it; a server that is still there then is
    // killed, so one stuck server costs a test its time, not the whole run. The wake-up goes
    // first: a SIGCONT that arrives while the server is already exiting can catch its exit-time
    // leak check mid-way (sanitizer builds), which then never finishes.
    // Returns whether the server ended on its own.
    bool stop() {
        if (pid_ <= 0) return true;
        ::kill(pid_, SIGCONT);  // a test may have left it stopped
        ::kill(pid_, SIGTERM);
        int status = 0;
        bool ended = false;
        for (int i = 0; i < 2000 && !ended; ++i) {
            ended = ::waitpid(pid_, &status, WNOHANG) == pid_;
            if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!ended) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        }
        pid_ = 0;
        return ended;
    }

    const std::string& socketPath() const { return socketPath_; }
    int tcpPort() const { return tcpPort_; }
    pid_t pid() const { return pid_; }

    // kivo_simserver --set/--get against this server; the printed lines in `output`.
    int command(const std::vector<std::string>& requests, std::string* output = nullptr) const {
        std::vector<std::string> args = {binDir() + "/kivo_simserver", "--socket", socketPath_};
        args.insert(args.end(), requests.begin(), requests.end());
        return runProgram(args, output, socketPath_ + ".cmd");
    }

private:
    std::string socketPath_;
    std::vector<std::string> extraArgs_;
    bool withTcp_ = false;
    int tcpPort_ = 0;
    pid_t pid_ = 0;
    std::string outputFile_;
};

// A raw Unix-socket connection for tests that send bytes the client library never would.
inline int connectRaw(const std::string& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        ::close(fd);
        return -1;
    }
    timeval tv{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
    return fd;
}

}  // namespace kivo::sim::test

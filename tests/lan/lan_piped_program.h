// A program on a PC of the test network that the test also types to: its standard input is a
// pipe of the test's, its standard output and error are collected as test::ChildProcess does.
// Used for the programs driven by commands on standard input (kivo_bussim's "input" lines).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/lan/lan_network.h"

namespace kivo::lan {

class PipedProgram {
public:
    // Runs argv (argv[0] a path) in the PC's namespace through `ip netns exec`.
    PipedProgram(const Pc& pc, const std::vector<std::string>& argv) {
        std::vector<std::string> all;
        for (const char* p : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
            if (::access(p, X_OK) == 0) {
                all.push_back(p);
                break;
            }
        }
        if (all.empty()) return;
        ::signal(SIGPIPE, SIG_IGN);  // a program that ended makes type() fail, not the test
        all.insert(all.end(), {"netns", "exec", pc.ns});
        all.insert(all.end(), argv.begin(), argv.end());
        int in[2];
        int out[2];
        if (::pipe2(in, O_CLOEXEC) != 0) return;
        if (::pipe2(out, O_CLOEXEC) != 0) {
            ::close(in[0]);
            ::close(in[1]);
            return;
        }
        std::vector<char*> args;
        for (std::string& a : all)
            args.push_back(a.data());
        args.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::dup2(out[1], 2);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        in_ = in[1];
        out_ = out[0];
    }
    ~PipedProgram() {
        if (in_ >= 0) ::close(in_);
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
    }
    PipedProgram(const PipedProgram&) = delete;
    PipedProgram& operator=(const PipedProgram&) = delete;

    // One line to the program's standard input.
    bool type(const std::string& line) {
        const std::string bytes = line + "\n";
        return in_ >= 0 &&
               ::write(in_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }
    // Waits until the output after position `from` holds `text`.
    bool waitFor(const std::string& text, std::chrono::milliseconds timeout, std::size_t from = 0) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (output_.find(text, from) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !readSome(static_cast<int>(left.count()))) {
                return output_.find(text, from) != std::string::npos;
            }
        }
        return true;
    }
    // The output so far (what has come in by now is read first).
    const std::string& output() {
        while (readSome(0)) {
        }
        return output_;
    }

private:
    // False when nothing came in time or the output ended.
    bool readSome(int timeoutMs) {
        if (out_ < 0) return false;
        pollfd p{out_, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0) return false;
        char buffer[4096];
        const ssize_t n = ::read(out_, buffer, sizeof buffer);
        if (n <= 0) return false;
        output_.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string output_;
};

}  // namespace kivo::lan

// A real program started for a test: standard output and standard error are collected into one
// text that the test waits on. POSIX only (fork/exec with an argument list, no shell).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace kivo::test {

// Forks a program with its standard output and error on one pipe and gathers what it prints in
// output_. No thread reads the pipe: it is drained only while waitFor or waitExit runs, so
// output() grows only during those calls. Whichever call reaps the child sets exited_, and the
// destructor kills and reaps a child that is still unreaped.
class ChildProcess {
public:
    ChildProcess(const std::vector<std::string>& argv, const std::string& workDir = {},
                 const std::vector<std::pair<std::string, std::string>>& env = {}) {
        int fds[2];
        // On failure pid_ and fd_ stay -1: running() is false, stop() gives -1 and readSome
        // reports Closed.
        if (::pipe(fds) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(fds[1], 1);
            ::dup2(fds[1], 2);
            ::close(fds[0]);
            ::close(fds[1]);
            // The folder changes before the exec, so a relative argv[0] is resolved against
            // workDir. A failure here shows up only as exit code 126, and a failed exec as 127.
            if (!workDir.empty() && ::chdir(workDir.c_str()) != 0) ::_exit(126);
            for (const auto& [k, v] : env)
                ::setenv(k.c_str(), v.c_str(), 1);
            std::vector<char*> args;
            for (const std::string& a : argv)
                args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        ::close(fds[1]);
        // The parent's write end is closed first, or a read here would never see the end of the
        // output.
        fd_ = fds[0];
    }
    ~ChildProcess() {
        if (pid_ > 0 && !exited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (fd_ >= 0) ::close(fd_);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Waits until the output holds `text` (true) or the time is up (false).
    bool waitFor(const std::string& text,
                 std::chrono::milliseconds timeout = std::chrono::seconds(30),
                 std::size_t from = 0) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        // Each round searches again from `from`, so a text split over two reads is still found.
        while (output_.find(text, from) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0 || readSome(static_cast<int>(left.count())) == Read::Closed) {
                return output_.find(text, from) != std::string::npos;
            }
        }
        return true;
    }
    // Sends a signal and waits for the exit; returns the exit code (or 128 + signal).
    int stop(int signal = SIGINT, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        if (pid_ <= 0) return -1;
        ::kill(pid_, signal);
        return waitExit(timeout);
    }
    int waitExit(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (true) {
            int status = 0;
            pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                exited_ = true;
                // The exit can be seen before the last output is read. The drain ends when the
                // pipe closes or stays silent for 50 ms, since a grandchild may still hold it
                // open.
                while (readSome(50) == Read::Data) {
                }
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (std::chrono::steady_clock::now() > end) return -1;
            // Reading between the checks keeps a child from blocking on a full pipe and never
            // exiting.
            readSome(20);
        }
    }
    const std::string& output() const { return output_; }
    bool running() {
        if (pid_ <= 0 || exited_) return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) exited_ = true;
        return !exited_;
    }
    pid_t pid() const { return pid_; }

private:
    enum class Read { Data, Timeout, Closed };
    Read readSome(int timeoutMs) {
        if (fd_ < 0) return Read::Closed;
        pollfd p{fd_, POLLIN, 0};
        // A hang-up also wakes poll; the read then returns 0, which gives Closed.
        if (::poll(&p, 1, timeoutMs) <= 0) return Read::Timeout;
        char buffer[4096];
        ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n <= 0) return Read::Closed;
        output_.append(buffer, static_cast<std::size_t>(n));
        return Read::Data;
    }

    pid_t pid_ = -1;
    int fd_ = -1;
    bool exited_ = false;
    std::string output_;
};

}  // namespace kivo::test

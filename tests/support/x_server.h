// A private X server for a test (Xvfb on a display number it picks itself, local connections
// only) and the key recorder windows that show what keys arrive. Tests skip when Xvfb is not
// installed (scripts/deps.sh installs it).
#pragma once

#include <poll.h>
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "tests/runtime/child_process.h"

namespace kivo::test {

inline constexpr const char* kXvfb = "/usr/bin/Xvfb";

class XServer {
public:
    XServer() {
        if (!std::filesystem::exists(kXvfb)) {
            problem_ = std::string(kXvfb) + " is not installed (scripts/deps.sh installs xvfb)";
            return;
        }
        int fds[2];
        if (::pipe(fds) != 0) {
            problem_ = "no pipe";
            return;
        }
        // Xvfb writes the display number it chose to the descriptor once it accepts clients.
        // -noreset: by default the server resets when its last client leaves, as it does between
        // two tests, and a window opened during the reset finds no display.
        process_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{kXvfb, "-displayfd", std::to_string(fds[1]), "-screen", "0",
                                     "640x480x24", "-nolisten", "tcp", "-noreset"});
        ::close(fds[1]);
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        char c = 0;
        while (::poll(&p, 1, 60000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(fds[0]);
        if (number.empty()) {
            problem_ = "Xvfb did not start: " + process_->output();
            return;
        }
        display_ = ":" + number;
    }
    ~XServer() {
        if (process_) process_->stop(SIGTERM);
    }

    bool running() const { return !display_.empty(); }
    const std::string& problem() const { return problem_; }
    const std::string& display() const { return display_; }

private:
    std::unique_ptr<ChildProcess> process_;
    std::string display_;
    std::string problem_;
};

// kivo_key_recorder TITLE [options] on the server, started and ready.
inline std::unique_ptr<ChildProcess> startRecorder(const XServer& x, const std::string& title,
                                                   std::vector<std::string> options = {}) {
    std::vector<std::string> argv{std::string(KIVO_BIN_DIR) + "/kivo_key_recorder", title};
    argv.insert(argv.end(), options.begin(), options.end());
    auto p = std::make_unique<ChildProcess>(
        argv, std::string(),
        std::vector<std::pair<std::string, std::string>>{{"DISPLAY", x.display()}});
    if (!p->waitFor("ready\n")) {
        // The test then fails on the missing window; this says why the recorder did not start.
        std::cerr << "kivo_key_recorder \"" << title << "\" did not start: " << p->output() << '\n';
        return nullptr;
    }
    return p;
}

// The key lines a recorder printed from `from` on, blank-separated ("+Shift_L +A -A -Shift_L").
inline std::string keysFrom(const std::string& output, std::size_t from) {
    std::string keys;
    std::size_t at = from;
    while (at < output.size()) {
        std::size_t end = output.find('\n', at);
        if (end == std::string::npos) break;
        const std::string line = output.substr(at, end - at);
        if (!line.empty() && (line[0] == '+' || line[0] == '-')) {
            keys += (keys.empty() ? "" : " ") + line;
        }
        at = end + 1;
    }
    return keys;
}

}  // namespace kivo::test

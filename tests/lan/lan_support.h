// What the multi-PC scenarios share: the programs, a kivo --headless started on a PC of the test
// network with its own folder and settings, and a PC's variables read and written over ZELP by a
// test client on that same PC (on 127.0.0.1, so a pulled cable never cuts the test's own view).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "tests/lan/lan_network.h"
#include "tests/runtime/child_process.h"
#include "tests/runtime/test_files.h"

namespace kivo::lan {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

inline std::string program(const std::string& name) {
    return std::string(KIVO_BIN_DIR) + "/" + name;
}

// The ZELP port every runtime of the test network listens on (each PC is a namespace of its own,
// so the same port never collides).
inline constexpr int kZelpPort = 6100;

// Settings for a runtime on a PC of the test network: the loopback settings of the runtime's
// tests (announcements and bus controller on 127.0.0.1 and off) with the ZELP port above, ZELP and
// datagrams answering the test subnet, then `extra`. ZELP_TIMEOUT keeps its default (the server
// sends no probes), as on most cockpits: a client link must find a dead server by itself.
inline std::string pcSettings(const std::string& script, const std::string& extra) {
    return test::loopbackSettings(script, "ZELP_ALLOW=127.0.0.1,10.213.0.0/24\n" + extra,
                                  kZelpPort);
}

// A kivo --headless on a PC: its folder (script and kivo.ini) outlives restarts.
class RuntimeOnPc {
public:
    RuntimeOnPc(LanNetwork& net, const Pc& pc, const std::string& script, const std::string& extra)
        : net_(net), pc_(pc) {
        dir_.write("script.txt", script);
        ini_ = dir_.write("kivo.ini", pcSettings("script.txt", extra));
    }
    // Starts (again); true once the script runs.
    bool start() {
        process_ = net_.start(pc_, {program("kivo"), "--headless", ini_}, dir_.path().string());
        return process_->waitFor("Script started", 60s);
    }
    // The PC dies: no orderly end, no goodbye on any link.
    void kill() { process_.reset(); }
    test::ChildProcess& process() { return *process_; }
    std::string output() const { return process_ ? process_->output() : std::string(); }
    const Pc& pc() const { return pc_; }

private:
    LanNetwork& net_;
    const Pc& pc_;
    test::TempDir dir_;
    std::string ini_;
    std::unique_ptr<test::ChildProcess> process_;
};

// The value of a variable of the runtime at `host`, asked over ZELP from `pc`; nothing when the
// runtime does not answer within a few seconds.
inline std::optional<long> zelpValueFrom(const Pc& pc, const std::string& host, int number) {
    LineClientIn c;
    if (!c.connect(pc, host, kZelpPort)) return std::nullopt;
    const std::string n = std::to_string(number);
    if (!c.send("Arn.Inicio:" + n + ":\r\n")) return std::nullopt;
    const std::string prefix = "Arn.Resp:" + n + "=";
    for (std::string line; c.line(line, 5s);) {
        if (line.rfind(prefix, 0) == 0) return std::stol(line.substr(prefix.size()));
    }
    return std::nullopt;
}

// A test client on `pc` subscribed to some variables of its runtime: it keeps the last value of
// each as the runtime reports it (every change and the subscription's reply) and answers the
// runtime's probes. A subscription's reply names only variables that were set since the last
// refresh of initial values, so a watcher that stays connected is the way to follow them.
class ZelpWatcher {
public:
    // Connects (again, forgetting what it saw) and subscribes.
    bool watch(const Pc& pc, const std::vector<int>& numbers) {
        values_.clear();
        if (!client_.connect(pc, "127.0.0.1", kZelpPort)) return false;
        std::string body;
        for (int n : numbers)
            body += std::to_string(n) + ":";
        return client_.send("Arn.Inicio:" + body + "\r\n");
    }
    // Takes what the runtime sent so far; the last value of `number`, if one came.
    std::optional<long> value(int number) {
        for (std::string line; client_.line(line, 0ms);) {
            if (line == "Arn.Vivo:") {
                client_.send("Arn.Vivo:\r\n");
                continue;
            }
            if (line.rfind("Arn.Resp:", 0) != 0) continue;
            std::size_t at = 9;
            while (at < line.size()) {
                const std::size_t eq = line.find('=', at);
                const std::size_t end = line.find(':', at);
                if (eq == std::string::npos || end == std::string::npos || eq > end) break;
                values_[std::stoi(line.substr(at, eq - at))] =
                    std::stol(line.substr(eq + 1, end - eq - 1));
                at = end + 1;
            }
        }
        const auto found = values_.find(number);
        if (found == values_.end()) return std::nullopt;
        return found->second;
    }
    bool connected() const { return client_.connected(); }

private:
    LineClientIn client_;
    std::map<int, long> values_;
};

// The value of a variable of the runtime on `pc`, asked from that PC.
inline std::optional<long> zelpValue(const Pc& pc, int number) {
    return zelpValueFrom(pc, "127.0.0.1", number);
}

// Writes a variable of the runtime on `pc` over ZELP; true once the runtime answers with the
// value (so the write is acknowledged).
inline bool zelpWrite(const Pc& pc, int number, long value) {
    LineClientIn c;
    if (!c.connect(pc, "127.0.0.1", kZelpPort)) return false;
    const std::string n = std::to_string(number);
    if (!c.send("Arn.Resp:" + n + "=" + std::to_string(value) + ":\r\nArn.Inicio:" + n + ":\r\n"))
        return false;
    const std::string expected = "Arn.Resp:" + n + "=" + std::to_string(value) + ":";
    for (std::string line; c.line(line, 5s);) {
        if (line == expected) return true;
    }
    return false;
}

// Waits until pred() holds or the time is up; the time it took, or nothing.
inline std::optional<std::chrono::milliseconds> timeUntil(const std::function<bool()>& pred,
                                                          std::chrono::milliseconds limit) {
    const auto start = Clock::now();
    for (;;) {
        if (pred())
            return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        if (Clock::now() - start > limit) return std::nullopt;
        std::this_thread::sleep_for(100ms);
    }
}

// Each scenario prints its recovery times this way, and records them in the test's result file.
inline void reportRecovery(const std::string& what, std::chrono::milliseconds took) {
    std::printf("[ recovery ] %s: %lld ms\n", what.c_str(), static_cast<long long>(took.count()));
    ::testing::Test::RecordProperty(what, std::to_string(took.count()) + " ms");
}

}  // namespace kivo::lan

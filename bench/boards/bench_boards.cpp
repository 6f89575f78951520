// bench_boards: an Arduino board as a card, end to end, against a bus card.
//
// BM_BoardSwitchToVariable/BAUD: a switch closed in the simulated MCU (the real firmware in
// kivo_boardsim: debounce, scan, UART) to its variable changed in a real kivo --headless
// (serial port, board link, the 10 ms device tick, the script), as a ZELP client on 127.0.0.1
// sees it; the switch opened again before the next closing, at a pseudo-random moment so that
// closings fall on every phase of the tick. Firmware and board file at 115200 or 1000000 baud.
// Counters: p50/p99/max in ms of wall time; the harness's pace over the run (`realtime`,
// simulated seconds per wall second, 1.00 when it kept up) and what it could reach (`speed`,
// simulated seconds per second of its own running); p50_rt/p99_rt, the wall figures times
// `realtime`, the latency a board at its own speed would give when the harness fell behind
// (equal to the wall figures when it kept up).
//
// BM_BusCardSwitchToVariable: the same script on an expansion card of kivo_bussim, its input
// bytes typed on the simulator's standard input and sent over UDP on 127.0.0.1.
//
// BM_BoardScanCycles: the firmware's 1 kHz scan interrupt on a Mega 2560 configured by the
// runtime with every free pin in use (60 switches on 2-69 and 4 encoders on 10-13, 50-53):
// cycles per tick on average and at most, idle, while one encoder turns, and while all 60
// switches close and open; the share of the 16000 cycles of a tick.
//
// The number of closings: KIVO_BENCH_CLOSINGS (default 300).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include "tests/firmware/board_runtime.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;
using kivo::test::BoardRuntime;
using kivo::test::BoardSim;
using kivo::test::RuntimeFolder;
using kivo::test::ZelpClient;
using Clock = std::chrono::steady_clock;

const char* const kScript =
    "Var 0001, name SW, Link ZELCARD_SW, Device 3, Input 0\n"
    "{\n"
    "  V0002 = V0001\n"
    "}\n"
    "Var 0002, name LAMP, Link ZELCARD_OUT, Device 3, Output 11\n";

int closings() {
    const char* text = std::getenv("KIVO_BENCH_CLOSINGS");
    const int n = text ? std::atoi(text) : 0;
    return n > 0 ? n : 300;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const auto at = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(at, v.size() - 1)];
}

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Closes and opens a switch `count` times through `press(closed)`; the latency of each closing
// until the ZELP client sees variable 1 become 1. Pauses 0 to 10 ms after each opening is seen.
std::vector<double> measure(ZelpClient& zelp, int count, const std::function<void(bool)>& press,
                            std::string& error) {
    std::vector<double> latencies;
    std::minstd_rand random(17);
    for (int i = 0; i < count; ++i) {
        std::size_t from = zelp.mark();
        const auto t0 = Clock::now();
        press(true);
        auto seen = [&](std::int32_t value) {
            return zelp.waitUntil(
                [&] {
                    for (std::size_t k = from; k < zelp.values().size(); ++k)
                        if (zelp.values()[k].variable == 1 && zelp.values()[k].value == value)
                            return true;
                    return false;
                },
                10s);
        };
        if (!seen(1)) {
            error = "closing " + std::to_string(i) + " never arrived";
            return latencies;
        }
        for (std::size_t k = from; k < zelp.values().size(); ++k) {
            if (zelp.values()[k].variable == 1 && zelp.values()[k].value == 1) {
                latencies.push_back(ms(zelp.values()[k].at - t0));
                break;
            }
        }
        from = zelp.mark();
        press(false);
        if (!seen(0)) {
            error = "opening " + std::to_string(i) + " never arrived";
            return latencies;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 10000));
    }
    return latencies;
}

void report(benchmark::State& state, const std::vector<double>& latencies, double realtime) {
    const double p50 = percentile(latencies, 0.50);
    const double p99 = percentile(latencies, 0.99);
    state.counters["closings"] = static_cast<double>(latencies.size());
    state.counters["p50_ms"] = p50;
    state.counters["p99_ms"] = p99;
    state.counters["max_ms"] = percentile(latencies, 1.0);
    if (realtime > 0) {
        state.counters["realtime"] = realtime;
        state.counters["p50_rt_ms"] = p50 * std::min(realtime, 1.0);
        state.counters["p99_rt_ms"] = p99 * std::min(realtime, 1.0);
    }
}

std::uint64_t cycles(BoardSim& sim) {
    const std::vector<std::string> w = kivo::test::simWords(sim, "cycles");
    return w.empty() ? 0 : std::stoull(w[0]);
}

void BM_BoardSwitchToVariable(benchmark::State& state) {
    const int baud = static_cast<int>(state.range(0));
    const std::string elf =
        baud == 115200 ? "kivo_board_mega2560.elf" : "kivo_board_mega2560_1000000.elf";
    const std::string missing = kivo::test::boardRuntimeMissing(elf);
    if (!missing.empty()) {
        state.SkipWithError(missing.c_str());
        return;
    }
    for (auto _ : state) {
        BoardSim sim("atmega2560", elf);
        if (!sim.ready()) {
            state.SkipWithError("kivo_boardsim did not start");
            return;
        }
        RuntimeFolder folder;
        folder.board("panel", "board mega2560\nserial 0\nbaud " + std::to_string(baud) +
                                  "\nswitch pin 22 input 0\noutput pin 30 output 11\n");
        BoardRuntime kivo(folder, kScript, {sim.port()}, "MASTER=3,4,1,0\n");
        ZelpClient zelp;
        if (!kivo.started() || kivo.log().find("expansion card, device 0") == std::string::npos ||
            !zelp.connect(kivo.zelpPort()) || !zelp.subscribe({1})) {
            std::fprintf(stderr, "%s\n", kivo.log().c_str());
            state.SkipWithError("the board did not become a card");
            return;
        }
        std::string error;
        const std::uint64_t c0 = cycles(sim);
        const auto w0 = Clock::now();
        const std::vector<double> latencies = measure(
            zelp, closings(),
            [&](bool closed) { sim.command(closed ? "drive 22 0" : "drive 22 1"); }, error);
        const double simulated = static_cast<double>(cycles(sim) - c0) / 16e6;
        const double wall = std::chrono::duration<double>(Clock::now() - w0).count();
        const std::vector<std::string> speed = kivo::test::simWords(sim, "speed");
        if (!error.empty()) {
            state.SkipWithError(error.c_str());
            return;
        }
        report(state, latencies, simulated / wall);
        if (!speed.empty()) state.counters["speed"] = std::atof(speed[0].c_str());
    }
}
BENCHMARK(BM_BoardSwitchToVariable)
    ->Arg(115200)
    ->Arg(1000000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// kivo_bussim with its standard input on a pipe and its output in a file.
class BusSim {
public:
    BusSim(const std::string& folder, int controllerPort, int receivePort) {
        const std::string out = folder + "/bussim.out";
        std::vector<std::string> args = {kivo::test::programPath("kivo_bussim"),
                                         "--port",
                                         std::to_string(controllerPort),
                                         "--to",
                                         std::to_string(receivePort),
                                         "--card",
                                         "5,0,100"};
        int in[2];
        if (::pipe2(in, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(in[0]);
        input_ = in[1];
        for (int i = 0; i < 500 && pid_ > 0; ++i) {
            std::ifstream file(out);
            const std::string text((std::istreambuf_iterator<char>(file)), {});
            if (text.find("ready") != std::string::npos) {
                ready_ = true;
                break;
            }
            std::this_thread::sleep_for(20ms);
        }
    }
    ~BusSim() {
        if (input_ >= 0) ::close(input_);
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool ready() const { return ready_; }
    void line(const std::string& text) {
        const std::string bytes = text + "\n";
        if (::write(input_, bytes.data(), bytes.size()) < 0) ready_ = false;
    }

private:
    pid_t pid_ = -1;
    int input_ = -1;
    bool ready_ = false;
};

void BM_BusCardSwitchToVariable(benchmark::State& state) {
    if (!std::filesystem::exists(kivo::test::programPath("kivo_bussim")) ||
        !std::filesystem::exists(kivo::test::programPath("kivo"))) {
        state.SkipWithError("kivo or kivo_bussim is not built");
        return;
    }
    for (auto _ : state) {
        RuntimeFolder folder;
        const int controller = kivo::test::freeLoopbackPort();
        const int receive = kivo::test::freeLoopbackPort();
        BusSim bus(folder.path(), controller, receive);
        if (!bus.ready()) {
            state.SkipWithError("kivo_bussim did not start");
            return;
        }
        BoardRuntime kivo(
            folder, kScript, {},
            "CANBUS_DISABLE=NO\nCANBUS_HOST=127.0.0.1\nCANBUS_PORT=" + std::to_string(controller) +
                "\nCANBUS_RPORT=" + std::to_string(receive) +
                "\nCANBUS_NET=100\nMASTER=3,4,1,5005\n");
        ZelpClient zelp;
        if (!kivo.started() ||
            !kivo.logs("card 5 kind 0 announced on net 100, device 5005, IDX 3") ||
            !zelp.connect(kivo.zelpPort()) || !zelp.subscribe({1})) {
            std::fprintf(stderr, "%s\n", kivo.log().c_str());
            state.SkipWithError("the bus card did not become a card");
            return;
        }
        // A master input report: module 1, group 0 changed, its bits (input 0 is bit 0).
        std::string error;
        const std::vector<double> latencies = measure(
            zelp, closings(),
            [&](bool closed) { bus.line(closed ? "input 5 01 01 01 00" : "input 5 01 01 00 00"); },
            error);
        if (!error.empty()) {
            state.SkipWithError(error.c_str());
            return;
        }
        report(state, latencies, 0);
    }
}
BENCHMARK(BM_BusCardSwitchToVariable)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

struct ScanFigures {
    long ticks = 0;
    long mean = 0;
    long longest = 0;
};
ScanFigures scanOf(const std::string& answer) {
    std::istringstream in(answer);
    std::string ok;
    ScanFigures f;
    in >> ok >> f.ticks >> f.mean >> f.longest;
    return f;
}

void BM_BoardScanCycles(benchmark::State& state) {
    const std::string missing = kivo::test::boardRuntimeMissing("kivo_board_mega2560.elf");
    if (!missing.empty()) {
        state.SkipWithError(missing.c_str());
        return;
    }
    for (auto _ : state) {
        BoardSim sim("atmega2560", "kivo_board_mega2560.elf");
        if (!sim.ready()) {
            state.SkipWithError("kivo_boardsim did not start");
            return;
        }
        // The pin-change pins of port B for the encoders (the ones simavr models), switches
        // on every other free pin.
        const std::vector<std::pair<int, int>> encoders = {{10, 11}, {12, 13}, {50, 51}, {52, 53}};
        std::string file = "board mega2560\nserial 0\n";
        std::vector<int> switches;
        for (int p = 2; p < 70; ++p) {
            const bool encoderPin = std::any_of(encoders.begin(), encoders.end(), [&](auto e) {
                return e.first == p || e.second == p;
            });
            if (encoderPin) continue;
            file += "switch pin " + std::to_string(p) + " input " +
                    std::to_string(switches.size()) + "\n";
            switches.push_back(p);
        }
        for (std::size_t k = 0; k < encoders.size(); ++k) {
            file += "encoder pins " + std::to_string(encoders[k].first) + " " +
                    std::to_string(encoders[k].second) + " input " + std::to_string(100 + 2 * k) +
                    "\n";
        }
        RuntimeFolder folder;
        folder.board("full", file);
        BoardRuntime kivo(folder, "Var 0001, name X, value 1\n", {sim.port()}, "MASTER=3,4,1,0\n");
        if (!kivo.started() || kivo.log().find("expansion card, device 0") == std::string::npos) {
            std::fprintf(stderr, "%s\n", kivo.log().c_str());
            state.SkipWithError("the board did not become a card");
            return;
        }
        sim.command("scan");
        const ScanFigures idle = scanOf(sim.script({"wait 1000", "scan"})[1]);
        const ScanFigures turning = scanOf(sim.script({"turn 10 11 20 20", "scan"})[1]);
        std::vector<std::string> press;
        for (int p : switches)
            press.push_back("drive " + std::to_string(p) + " 0");
        press.push_back("wait 100");
        for (int p : switches)
            press.push_back("drive " + std::to_string(p) + " 1");
        press.push_back("wait 100");
        press.push_back("scan");
        const ScanFigures pressing = scanOf(sim.script(press).back());
        const std::vector<std::string> speed = kivo::test::simWords(sim, "speed");

        state.counters["switches"] = static_cast<double>(switches.size());
        state.counters["encoders"] = static_cast<double>(encoders.size());
        auto put = [&](const std::string& name, const ScanFigures& f) {
            state.counters[name + "_mean"] = static_cast<double>(f.mean);
            state.counters[name + "_max"] = static_cast<double>(f.longest);
            state.counters[name + "_pct"] = 100.0 * static_cast<double>(f.mean) / 16000.0;
            state.counters[name + "_ticks"] = static_cast<double>(f.ticks);
        };
        put("idle", idle);
        put("turning", turning);
        put("switching", pressing);
        if (!speed.empty()) state.counters["speed"] = std::atof(speed[0].c_str());
    }
}
BENCHMARK(BM_BoardScanCycles)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

// bench_sim_process: one Process exchange of 500 four-byte reads (a large cockpit's read list)
// against a real kivo_simserver on loopback, over the Unix socket and over TCP 127.0.0.1.
// Reports the exchanges per second and the p50/p99 round trip in microseconds.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "net/sim/offset_client.h"

extern char** environ;

namespace {

using namespace kivo::sim;

constexpr int kReads = 500;

// One kivo_simserver for the whole run, started from the folder of this program.
struct Server {
    pid_t pid = 0;
    std::string folder;
    std::string socketPath;
    int tcpPort = 0;

    Server() {
        std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
        std::string program = (self.parent_path() / "kivo_simserver").string();
        char pattern[] = "/tmp/kivo_bench_sim_XXXXXX";
        folder = ::mkdtemp(pattern);
        socketPath = folder + "/s.sock";
        std::string out = folder + "/out";
        std::vector<std::string> args = {program, "--socket", socketPath, "--tcp", "0"};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            std::fprintf(stderr, "bench_sim_process: cannot start %s\n", program.c_str());
            std::exit(1);
        }
        posix_spawn_file_actions_destroy(&actions);
        for (int i = 0; i < 500 && tcpPort == 0; ++i) {
            std::ifstream in(out);
            std::string text((std::istreambuf_iterator<char>(in)), {});
            auto at = text.find("tcp:127.0.0.1:");
            if (at != std::string::npos && text.find("module version") != std::string::npos) {
                tcpPort = std::stoi(text.substr(at + 14));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~Server() {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
        std::filesystem::remove_all(folder);
    }
};

Server& server() {
    static Server s;
    return s;
}

void processReads(benchmark::State& state, bool overTcp) {
    OffsetClientOptions o;
    if (overTcp) {
        o.endpoint.kind = SimEndpoint::Kind::Tcp;
        o.endpoint.host = "127.0.0.1";
        o.endpoint.port = static_cast<std::uint16_t>(server().tcpPort);
    } else {
        o.endpoint.path = server().socketPath;
    }
    OffsetClient client(o);
    if (client.open() != SimResult::Ok) {
        state.SkipWithError("cannot open the link to kivo_simserver");
        return;
    }
    std::vector<std::uint32_t> values(kReads);
    std::vector<double> micros;
    micros.reserve(1 << 16);
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kReads; ++i) {
            client.read(0x0100 + 4 * static_cast<std::uint32_t>(i), 4,
                        &values[static_cast<std::size_t>(i)]);
        }
        SimResult r = client.process();
        auto end = std::chrono::steady_clock::now();
        if (r != SimResult::Ok) {
            state.SkipWithError("Process failed");
            break;
        }
        micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    if (micros.empty()) return;
    std::sort(micros.begin(), micros.end());
    auto pct = [&](double p) {
        return micros[std::min(micros.size() - 1,
                               static_cast<std::size_t>(p * static_cast<double>(micros.size())))];
    };
    state.counters["p50_us"] = pct(0.50);
    state.counters["p99_us"] = pct(0.99);
    state.counters["reads"] = benchmark::Counter(static_cast<double>(state.iterations()) * kReads,
                                                 benchmark::Counter::kIsRate);
    state.SetItemsProcessed(state.iterations());
}

void BM_Process500Reads_Unix(benchmark::State& state) {
    processReads(state, false);
}
void BM_Process500Reads_Tcp(benchmark::State& state) {
    processReads(state, true);
}

BENCHMARK(BM_Process500Reads_Unix)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Process500Reads_Tcp)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();

// The real kivo --headless on a generated script of 10000 variables in 10000 source lines: the
// time from process start to "Script started" (compile included) and the resident memory once it
// runs. Needs kivo and kivo_compiler in the same folder as this program.
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <string>

#include "tests/runtime/child_process.h"
#include "tests/runtime/test_files.h"

namespace {

std::string binDir() {
    return KIVO_BIN_DIR;
}

std::string bigScript() {
    std::string text;
    for (int n = 0; n < 10000; ++n) {
        char line[96];
        std::snprintf(line, sizeof line, "Var %04d, name V%04d, value %d\n", n, n, n);
        text += line;
    }
    return text;
}

long residentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            long kib = 0;
            status >> kib;
            return kib;
        }
        status.ignore(1 << 16, '\n');
    }
    return -1;
}

void BM_KivoStartWith10000Variables(benchmark::State& state) {
    kivo::test::TempDir dir;
    const std::string script = dir.write("big.txt", bigScript());
    const std::string ini = dir.write("kivo.ini", kivo::test::loopbackSettings(script));
    double totalMs = 0;
    long rss = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        kivo::test::ChildProcess kivo({binDir() + "/kivo", "--headless", ini}, dir.path().string());
        if (!kivo.waitFor("Script started", std::chrono::seconds(60))) {
            state.SkipWithError("kivo did not start");
            return;
        }
        totalMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                       .count();
        rss = std::max(rss, residentKiB(kivo.pid()));
        kivo.stop(SIGINT);
    }
    state.counters["start_ms"] = totalMs / static_cast<double>(state.iterations());
    state.counters["rss_MiB"] = static_cast<double>(rss) / 1024.0;
    state.counters["starts_per_s"] = 1000.0 / (totalMs / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_KivoStartWith10000Variables)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// The real kivo --headless on generated scripts: the time from process start to "Script
// started" (compile included) and the resident memory once it runs.
//
// BM_KivoStartWith10000Variables: 10000 variables in 10000 source lines.
// BM_KivoHeadlessStartSmallAndLarge: a 1-line and a 10000-line script started in turns, each
// start also without the runtime's fixed start timer (the pause between reading the settings and
// loading the variables); the large start over the small one, the shared objects the process
// maps (all of them and the GUI ones: Qt Gui and Widgets, X11, xcb, fonts, GL, the window part)
// and its resident memory, all of it and its own (anonymous) part. Wall times grow with the
// machine's load (a busy machine makes the work wait for a processor); the processor time of
// each start (kivo and the kivo_compiler it ran, from start to exit) does not, so the ratio is
// also given by processor time.
//
// Needs kivo and kivo_compiler in the same folder as this program.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <set>
#include <string>

#include "tests/runtime/child_process.h"
#include "tests/runtime/test_files.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string binDir() {
    return KIVO_BIN_DIR;
}

std::string script(int lines) {
    std::string text;
    for (int n = 0; n < lines; ++n) {
        char line[96];
        std::snprintf(line, sizeof line, "Var %04d, name V%04d, value %d\n", n, n, n);
        text += line;
    }
    return text;
}

// A field of /proc/PID/status in KiB ("VmRSS:", "RssAnon:").
long statusKiB(pid_t pid, const std::string& field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (status >> key) {
        if (key == field) {
            long kib = 0;
            status >> kib;
            return kib;
        }
        status.ignore(1 << 16, '\n');
    }
    return -1;
}

long residentKiB(pid_t pid) {
    return statusKiB(pid, "VmRSS:");
}

// The shared objects the process maps, by file name.
std::set<std::string> mappedLibraries(pid_t pid) {
    std::set<std::string> names;
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    for (std::string line; std::getline(maps, line);) {
        const auto slash = line.rfind('/');
        if (slash != std::string::npos && line.find(".so", slash) != std::string::npos)
            names.insert(line.substr(slash + 1));
    }
    return names;
}

int guiLibraries(const std::set<std::string>& names) {
    constexpr const char* kGui[] = {
        "libQt6Gui", "libQt6Widgets", "libX11",        "libxcb",      "libxdo",
        "libXtst",   "libxkbcommon",  "libfontconfig", "libfreetype", "libGL",
        "libEGL",    "libOpenGL",     "kivo_window.so"};
    return static_cast<int>(std::count_if(names.begin(), names.end(), [&](const std::string& n) {
        return std::any_of(std::begin(kGui), std::end(kGui),
                           [&](const char* g) { return n.starts_with(g); });
    }));
}

double msSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

void BM_KivoStartWith10000Variables(benchmark::State& state) {
    kivo::test::TempDir dir;
    const std::string big = dir.write("big.txt", script(10000));
    const std::string ini = dir.write("kivo.ini", kivo::test::loopbackSettings(big));
    double totalMs = 0;
    long rss = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        kivo::test::ChildProcess kivo({binDir() + "/kivo", "--headless", ini}, dir.path().string());
        if (!kivo.waitFor("Script started", std::chrono::seconds(60))) {
            state.SkipWithError("kivo did not start");
            return;
        }
        totalMs += msSince(t0);
        rss = std::max(rss, residentKiB(kivo.pid()));
        kivo.stop(SIGINT);
    }
    state.counters["start_ms"] = totalMs / static_cast<double>(state.iterations());
    state.counters["rss_MiB"] = static_cast<double>(rss) / 1024.0;
    state.counters["starts_per_s"] = 1000.0 / (totalMs / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_KivoStartWith10000Variables)->Iterations(5)->Unit(benchmark::kMillisecond);

// One headless start up to "Script started".
struct Start {
    double totalMs = 0;
    double withoutTimerMs = 0;
    int libraries = 0;
    int gui = 0;
    long rssKiB = 0;
    long ownKiB = 0;
    double cpuMs = 0;
};

// The processor time of this process's waited-for children so far (user and system).
double childrenCpuMs() {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    const auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

bool startOnce(const std::string& ini, const std::string& folder, Start& s) {
    const double cpu0 = childrenCpuMs();
    const auto t0 = Clock::now();
    kivo::test::ChildProcess kivo({binDir() + "/kivo", "--headless", ini}, folder);
    // The settings file's name is the last line before the start timer, "CARGA VAR" the first
    // after it.
    if (!kivo.waitFor(ini + "\n", std::chrono::seconds(60))) return false;
    const double timerFrom = msSince(t0);
    if (!kivo.waitFor("CARGA VAR", std::chrono::seconds(60))) return false;
    const double timerTo = msSince(t0);
    if (!kivo.waitFor("Script started", std::chrono::seconds(60))) return false;
    s.totalMs = msSince(t0);
    s.withoutTimerMs = s.totalMs - (timerTo - timerFrom);
    const auto names = mappedLibraries(kivo.pid());
    s.libraries = static_cast<int>(names.size());
    s.gui = guiLibraries(names);
    s.rssKiB = residentKiB(kivo.pid());
    s.ownKiB = statusKiB(kivo.pid(), "RssAnon:");
    kivo.stop(SIGINT);
    s.cpuMs = childrenCpuMs() - cpu0;
    return true;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void BM_KivoHeadlessStartSmallAndLarge(benchmark::State& state) {
    kivo::test::TempDir dir;
    const std::string smallIni =
        dir.write("small.ini", kivo::test::loopbackSettings(dir.write("small.txt", script(1))));
    const std::string largeIni =
        dir.write("large.ini", kivo::test::loopbackSettings(dir.write("large.txt", script(10000))));
    std::vector<double> small, large, smallTotal, largeTotal, ratio, smallCpu, largeCpu, cpuRatio;
    Start last;
    bool largeFirst = false;
    for (auto _ : state) {
        Start s, l;
        // The order alternates, so neither size always starts on a warmer cache.
        const bool ok = largeFirst ? startOnce(largeIni, dir.path().string(), l) &&
                                         startOnce(smallIni, dir.path().string(), s)
                                   : startOnce(smallIni, dir.path().string(), s) &&
                                         startOnce(largeIni, dir.path().string(), l);
        if (!ok) {
            state.SkipWithError("kivo did not start");
            return;
        }
        largeFirst = !largeFirst;
        small.push_back(s.withoutTimerMs);
        large.push_back(l.withoutTimerMs);
        smallTotal.push_back(s.totalMs);
        largeTotal.push_back(l.totalMs);
        ratio.push_back(l.withoutTimerMs / s.withoutTimerMs);
        smallCpu.push_back(s.cpuMs);
        largeCpu.push_back(l.cpuMs);
        cpuRatio.push_back(l.cpuMs / s.cpuMs);
        last = l;
    }
    state.counters["small_ms"] = median(small);
    state.counters["large_ms"] = median(large);
    state.counters["large_per_small"] = median(ratio);
    state.counters["small_total_ms"] = median(smallTotal);
    state.counters["large_total_ms"] = median(largeTotal);
    state.counters["small_cpu_ms"] = median(smallCpu);
    state.counters["large_cpu_ms"] = median(largeCpu);
    state.counters["large_per_small_cpu"] = median(cpuRatio);
    state.counters["libraries"] = last.libraries;
    state.counters["gui_libraries"] = last.gui;
    state.counters["rss_MiB"] = static_cast<double>(last.rssKiB) / 1024.0;
    state.counters["own_MiB"] = static_cast<double>(last.ownKiB) / 1024.0;
}
BENCHMARK(BM_KivoHeadlessStartSmallAndLarge)->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// kivo_compiler against luac, end to end from the command line, in one run.
//
// A generated script of 1000, 10000 and 100000 lines and a Lua file of the same content (see
// bench/common/generated_script.h) are compiled in alternating rounds by the two programs,
// started as a cockpit builder starts them: `kivo_compiler SOURCE OUTPUT LOG` (which replaces
// its output whole: temporary file, rename; not synced, as the output is rebuilt from its
// source) and `luac -o OUTPUT SOURCE` (which overwrites its output and does not sync it either).
// Counters: milliseconds per compilation of each, from the start of the program to its end
// (kivo_ms, luac_ms, kivo_per_luac; below 1: kivo_compiler is faster) and of processor time of
// the program as the kernel accounts it (user and system time of the finished child:
// kivo_cpu_ms, luac_cpu_ms, kivo_cpu_per_luac), and, at 100000 lines, kivo_compiler's own time
// in this process split into parse (the compiler, into the document) and save (the 400-byte
// records encoded from the document a piece at a time and written, as kivo_compiler saves),
// with save_synced_ms the same save synced to the disk, as the editor saves a script.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "authoring/compiler.h"
#include "authoring/document.h"
#include "authoring/document_file.h"
#include "bench/common/alternating_rounds.h"
#include "bench/common/generated_script.h"
#include "core/file_io.h"
#include "platform/memory/huge_pages.h"

extern char** environ;

namespace kivo::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace kivo::authoring;

// The two sources in a private folder, removed at the end.
struct Sources {
    fs::path folder;
    std::string script, lua;
    explicit Sources(int lines) {
        std::string pattern = (fs::temp_directory_path() / "kivo_bench_peer_compile_XXXXXX");
        folder = ::mkdtemp(pattern.data());
        script = (folder / "script.txt").string();
        lua = (folder / "script.lua").string();
        std::ofstream(script, std::ios::binary) << generatedScript(lines);
        std::ofstream(lua, std::ios::binary) << generatedLua(lines);
    }
    ~Sources() {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    std::string file(const char* name) const { return (folder / name).string(); }
};

// Runs a program with an argument list and waits for it, adding its processor time (user and
// system) to *cpu; false when it did not exit with 0.
bool run(std::vector<std::string> args, std::chrono::nanoseconds* cpu) {
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    const auto time = [](const timeval& t) {
        return std::chrono::seconds(t.tv_sec) + std::chrono::microseconds(t.tv_usec);
    };
    *cpu += time(usage.ru_utime) + time(usage.ru_stime);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string kivoCompiler() {
    return (fs::read_symlink("/proc/self/exe").parent_path() / "kivo_compiler").string();
}

void BM_CompileEndToEnd(benchmark::State& state) {
    const int lines = static_cast<int>(state.range(0));
    const Sources src(lines);
    const std::string compiler = kivoCompiler();
    bool ok = true;
    enum Side { Kivo, Luac };
    std::chrono::nanoseconds kivoCpu{0}, luacCpu{0};
    // Small compiles are over in milliseconds: several per round, so that a round is not
    // shorter than the machine's swings.
    const int perRound = std::max(1, 100000 / lines / 5);
    AlternatingRounds<2> rounds(
        perRound,
        {
            [&](int n) {
                for (int i = 0; i < n; ++i)
                    ok = run({compiler, src.script, src.file("script.ssi"), src.file("script.log")},
                             &kivoCpu) &&
                         ok;
            },
            [&](int n) {
                for (int i = 0; i < n; ++i)
                    ok = run({KIVO_LUAC, "-o", src.file("script.luac"), src.lua}, &luacCpu) && ok;
            },
        });
    for (auto _ : state)
        rounds.round();
    if (!ok) state.SkipWithError("a compilation failed");
    const double compilations = static_cast<double>(state.iterations()) * perRound;
    const double kivoCpuMs =
        std::chrono::duration<double, std::milli>(kivoCpu).count() / compilations;
    const double luacCpuMs =
        std::chrono::duration<double, std::milli>(luacCpu).count() / compilations;
    const double kivo = rounds.nanosPer(Kivo) / 1e6;
    const double luac = rounds.nanosPer(Luac) / 1e6;
    state.counters["kivo_ms"] = kivo;
    state.counters["luac_ms"] = luac;
    state.counters["kivo_per_luac"] = kivo / luac;
    state.counters["kivo_cpu_ms"] = kivoCpuMs;
    state.counters["luac_cpu_ms"] = luacCpuMs;
    state.counters["kivo_cpu_per_luac"] = kivoCpuMs / luacCpuMs;
    state.SetLabel(std::to_string(lines) + " lines, " +
                   std::to_string(fs::file_size(src.file("script.ssi")) / 1000) + " kB against " +
                   std::to_string(fs::file_size(src.file("script.luac")) / 1000) + " kB");
    if (lines < 100000) return;

    // The split, in this process, on the same script.
    LanguageTexts texts;
    CompileOptions options;
    options.logTimeOfDay = false;
    double parse = 0, save = 0, synced = 0;
    ReplaceOptions asTheCompiler;
    asTheCompiler.syncToDisk = false;
    const int splits = 3;
    for (int i = 0; i < splits; ++i) {
        Document doc;
        const auto t0 = Clock::now();
        const CompileResult r = compileFile(src.script, doc, texts, options);
        const auto t1 = Clock::now();
        ok = saveDocument(doc, src.file("split.ssi"), nullptr, asTheCompiler) && !r.failed && ok;
        const auto t2 = Clock::now();
        ok = saveDocument(doc, src.file("synced.ssi"), nullptr) && ok;
        const auto t3 = Clock::now();
        auto ms = [](Clock::time_point a, Clock::time_point b) {
            return std::chrono::duration<double, std::milli>(b - a).count();
        };
        parse += ms(t0, t1);
        save += ms(t1, t2);
        synced += ms(t2, t3);
    }
    state.counters["parse_ms"] = parse / splits;
    state.counters["save_ms"] = save / splits;
    state.counters["save_synced_ms"] = synced / splits;
    if (!ok) state.SkipWithError("a compilation failed");
}
BENCHMARK(BM_CompileEndToEnd)
    ->ArgName("lines")
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Iterations(8)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kivo::bench

int main(int argc, char** argv) {
    // As kivo_compiler does, so that the split measures what the program does.
    kivo::memory::preferHugePagesForTheHeap();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

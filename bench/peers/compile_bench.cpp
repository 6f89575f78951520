// kivo_compiler against luac, end to end from the command line, in one run.
//
// A generated script of 100000 lines and a Lua file of the same content (see
// bench/common/generated_script.h) are compiled in alternating rounds by the two programs,
// started as a cockpit builder starts them: `kivo_compiler SOURCE OUTPUT LOG` (which replaces
// its output whole: temporary file, rename; not synced, as the output is rebuilt from its
// source) and `luac -o OUTPUT SOURCE` (which overwrites its output and does not sync it either).
// Counters: milliseconds per compilation of each, kivo_per_luac (below 1: kivo_compiler is
// faster), and kivo_compiler's own time in this process split into parse (the compiler, into
// the document), build (the 400-byte records from the document, in one buffer) and write
// (replaceFile as kivo_compiler calls it), with write_synced_ms the same replacement synced to
// the disk, as the editor saves a script.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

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

constexpr int kLines = 100000;

// The two sources in a private folder, removed at the end.
struct Sources {
    fs::path folder;
    std::string script, lua;
    Sources() {
        std::string pattern = (fs::temp_directory_path() / "kivo_bench_peer_compile_XXXXXX");
        folder = ::mkdtemp(pattern.data());
        script = (folder / "script.txt").string();
        lua = (folder / "script.lua").string();
        std::ofstream(script, std::ios::binary) << generatedScript(kLines);
        std::ofstream(lua, std::ios::binary) << generatedLua(kLines);
    }
    ~Sources() {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    std::string file(const char* name) const { return (folder / name).string(); }
};

// Runs a program with an argument list and waits for it; false when it did not exit with 0.
bool run(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string kivoCompiler() {
    return (fs::read_symlink("/proc/self/exe").parent_path() / "kivo_compiler").string();
}

void BM_CompileEndToEnd(benchmark::State& state) {
    const Sources src;
    const std::string compiler = kivoCompiler();
    bool ok = true;
    enum Side { Kivo, Luac };
    AlternatingRounds<2> rounds(
        1,
        {
            [&](int) {
                ok = run({compiler, src.script, src.file("script.ssi"), src.file("script.log")}) &&
                     ok;
            },
            [&](int) {
                ok = run({KIVO_LUAC, "-o", src.file("script.luac"), src.lua}) && ok;
            },
        });
    for (auto _ : state)
        rounds.round();
    if (!ok) state.SkipWithError("a compilation failed");

    // The split, in this process, on the same script.
    LanguageTexts texts;
    CompileOptions options;
    options.logTimeOfDay = false;
    double parse = 0, build = 0, write = 0, synced = 0;
    ReplaceOptions asTheCompiler;
    asTheCompiler.syncToDisk = false;
    const int splits = 3;
    for (int i = 0; i < splits; ++i) {
        Document doc;
        const auto t0 = Clock::now();
        const CompileResult r = compileFile(src.script, doc, texts, options);
        const auto t1 = Clock::now();
        const FileBuffer bytes = encodeDocument(doc);
        const auto t2 = Clock::now();
        ok = replaceFile(src.file("split.ssi"), bytes.bytes(), asTheCompiler) && !r.failed && ok;
        const auto t3 = Clock::now();
        ok = replaceFile(src.file("synced.ssi"), bytes.bytes()) && ok;
        const auto t4 = Clock::now();
        auto ms = [](Clock::time_point a, Clock::time_point b) {
            return std::chrono::duration<double, std::milli>(b - a).count();
        };
        parse += ms(t0, t1);
        build += ms(t1, t2);
        write += ms(t2, t3);
        synced += ms(t3, t4);
    }
    const double kivo = rounds.nanosPer(Kivo) / 1e6;
    const double luac = rounds.nanosPer(Luac) / 1e6;
    state.counters["kivo_ms"] = kivo;
    state.counters["luac_ms"] = luac;
    state.counters["kivo_per_luac"] = kivo / luac;
    state.counters["parse_ms"] = parse / splits;
    state.counters["build_ms"] = build / splits;
    state.counters["write_ms"] = write / splits;
    state.counters["write_synced_ms"] = synced / splits;
    state.SetLabel(std::to_string(kLines) + " lines, " +
                   std::to_string(fs::file_size(src.file("script.ssi")) / 1000) + " kB against " +
                   std::to_string(fs::file_size(src.file("script.luac")) / 1000) + " kB");
}
BENCHMARK(BM_CompileEndToEnd)->Iterations(8)->Unit(benchmark::kMillisecond);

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

// Compiles a generated script of 100000 lines (declarations with attributes, assignments,
// functions, nested IF/ELSE blocks, names) and, in the same run, only reads the same file line by
// line. Reports lines per second for both and how many times longer compiling takes than reading.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "authoring/compiler.h"
#include "authoring/document.h"
#include "bench/common/generated_script.h"

namespace {

using namespace kivo::authoring;
using Clock = std::chrono::steady_clock;

// Sets both the length of the generated file and the numerator of the line rates. Each variable
// takes 19 lines, so 100000 gives 5263 variables (99997 lines) and 3 padding lines.
constexpr int kLines = 100000;

// The first call writes the script and later calls return the same path, so both benchmarks work
// on one file. The process id in the name keeps concurrent runs apart.
const std::string& scriptPath() {
    static const std::string path = [] {
        const std::string p = (std::filesystem::temp_directory_path() /
                               ("kivo_bench_compile_" + std::to_string(::getpid()) + ".txt"))
                                  .string();
        // The temporary stream closes at the end of this statement, so the file is flushed before
        // anyone gets its path.
        std::ofstream(p, std::ios::binary) << kivo::bench::generatedScript(kLines);
        return p;
    }();
    return path;
}

double readSeconds() {
    const auto start = Clock::now();
    std::ifstream in(scriptPath());
    std::string line;
    std::size_t count = 0;
    while (std::getline(in, line))
        ++count;
    // Keeps the count observable, so the optimizer cannot drop it as unused.
    benchmark::DoNotOptimize(count);
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_ReadLines(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(readSeconds());
    state.counters["lines_per_second"] =
        benchmark::Counter(static_cast<double>(kLines) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}

void BM_Compile(benchmark::State& state) {
    LanguageTexts texts;
    CompileOptions options;
    options.logTimeOfDay = false;
    Document doc;
    double compileTotal = 0, readTotal = 0;
    for (auto _ : state) {
        // Inside the benchmark's timer but before `start`, so clearing counts in lines_per_second
        // and not in times_plain_read.
        doc.clear();
        const auto start = Clock::now();
        CompileResult r = compileFile(scriptPath(), doc, texts, options);
        compileTotal += std::chrono::duration<double>(Clock::now() - start).count();
        if (r.failed) state.SkipWithError("the generated script did not compile");
        // Keeps the reference read out of the benchmark's own time, and so out of
        // lines_per_second.
        state.PauseTiming();
        readTotal += readSeconds();  // the reference, measured between the compilations
        state.ResumeTiming();
    }
    state.counters["lines_per_second"] =
        benchmark::Counter(static_cast<double>(kLines) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
    // Both totals grow once per iteration, so the iteration count cancels: 0.6 s against 0.03 s
    // gives 20.
    state.counters["times_plain_read"] = compileTotal / readTotal;
}

BENCHMARK(BM_ReadLines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Compile)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Must follow the runs, which read the file. If a filter selected no benchmark, this call
    // creates the file and then removes it.
    std::filesystem::remove(scriptPath());
    return 0;
}

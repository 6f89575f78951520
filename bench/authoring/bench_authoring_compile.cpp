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

namespace {

using namespace kivo::authoring;
using Clock = std::chrono::steady_clock;

constexpr int kLines = 100000;

// One variable with its commands: 19 lines.
void appendVariable(std::string& out, int n) {
    char number[8];
    std::snprintf(number, sizeof number, "%04d", n);
    const std::string name = std::string("N") + number;
    out += "Var ";
    out += number;
    out += ", name " + name + ", Link FSUIPC_IN, Offset $0BE0, Length 4     // generated input\n";
    out += "{\n";
    out += "    L0 = &" + name + " + 1\n";
    out += "    IF L0 > 10\n";
    out += "    {\n";
    out += "        IF C0 AND C1\n";
    out += "        {\n";
    out += "            V" + std::string(number) + " = LIMIT 0, 100, L0\n";
    out += "        }\n";
    out += "        ELSE     // small values\n";
    out += "        {\n";
    out += "            &" + name + " = ROUND L0\n";
    out += "        }\n";
    out += "    }\n";
    out += "    ELSE\n";
    out += "    {\n";
    out += "        C1 = &" + name + " <= 5\n";
    out += "    }\n";
    out += "}\n";
}

const std::string& scriptPath() {
    static const std::string path = [] {
        std::string text;
        int lines = 0;
        for (int n = 1; lines + 19 <= kLines; ++n, lines += 19)
            appendVariable(text, n);
        for (; lines < kLines; ++lines)
            text += "// padding\n";
        const std::string p = (std::filesystem::temp_directory_path() /
                               ("kivo_bench_compile_" + std::to_string(::getpid()) + ".txt"))
                                  .string();
        std::ofstream(p, std::ios::binary) << text;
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
        doc.clear();
        const auto start = Clock::now();
        CompileResult r = compileFile(scriptPath(), doc, texts, options);
        compileTotal += std::chrono::duration<double>(Clock::now() - start).count();
        if (r.failed) state.SkipWithError("the generated script did not compile");
        state.PauseTiming();
        readTotal += readSeconds();  // the reference, measured between the compilations
        state.ResumeTiming();
    }
    state.counters["lines_per_second"] =
        benchmark::Counter(static_cast<double>(kLines) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
    state.counters["times_plain_read"] = compileTotal / readTotal;
}

BENCHMARK(BM_ReadLines)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Compile)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove(scriptPath());
    return 0;
}

// Load time of a large compiled script: up to 10000 variables with four commands each (an IF
// holding two assignments, and one assignment after it), written to a temporary file and loaded
// into a fresh Script per iteration. Beside it, as yardsticks: the file read alone and the decode
// of the records in memory. Loads of 2500, 5000 and 10000 variables show that the time grows
// linearly with the script (parents are found without walking back). BM_LoadStartScript is the
// script of a headless start's benchmark: 10000 variables, each with an initial value and no
// commands, loaded and its initial values applied, as a start does after the compile.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "core/file_io.h"
#include "core/record_codec.h"
#include "core/script.h"
#include "core/script_loader.h"

namespace kivo {
namespace {

std::vector<FileRecord> largeScript(int variables) {
    std::vector<FileRecord> recs;
    recs.reserve(static_cast<std::size_t>(variables) * 5);
    int32_t id = 0;
    for (int n = 0; n < variables; ++n) {
        FileRecord v;
        v.nodeId = id++;
        v.kind = 0;
        v.variable.number = n;
        v.variable.name = "VAR" + std::to_string(n);
        v.variable.linkKind = n % 3 == 0 ? 1 : 0;
        v.variable.offsetText = "$0BC0";
        v.variable.length = 2;
        v.displayText = std::to_string(n) + " " + v.variable.name;
        const int32_t varId = v.nodeId;
        recs.push_back(v);

        auto command = [&](int32_t parent, int32_t kind) {
            FileRecord c;
            c.nodeId = id++;
            c.kind = 1;
            c.command.parentId = parent;
            c.command.commandKind = kind;
            c.command.operandKind[0] = 3;
            c.command.operandValue[0] = (n + 1) % variables;
            c.command.operandKind[1] = 4;
            c.command.operandValue[1] = 12.5;
            recs.push_back(c);
            return c.nodeId;
        };
        const int32_t ifId = command(varId, 3);
        command(ifId, 1);
        command(ifId, 1);
        command(varId, 1);
    }
    return recs;
}

// What kivo_compiler writes for "Var 0000, name V0000, value 0" and the lines after it.
std::vector<FileRecord> initialValueScript(int variables) {
    std::vector<FileRecord> recs(static_cast<std::size_t>(variables));
    for (int n = 0; n < variables; ++n) {
        char text[64];
        std::snprintf(text, sizeof text, "Var %04d, name V%04d, Value %d", n, n, n);
        FileRecord& v = recs[static_cast<std::size_t>(n)];
        v.nodeId = n;
        v.displayText = text;
        v.variable.number = n;
        v.variable.name = text + 15;
        v.variable.name.resize(5);
        v.variable.initialValue = n;
        v.variable.hasInitialValue = 1;
    }
    return recs;
}

class ScriptFile {
public:
    ScriptFile(FileVariant variant, int variables) : ScriptFile(variant, largeScript(variables)) {}
    ScriptFile(FileVariant variant, const std::vector<FileRecord>& records) {
        path_ = (std::filesystem::temp_directory_path() /
                 ("kivo_bench_" + std::to_string(::getpid()) +
                  (variant == FileVariant::Plain ? ".ssi" : ".ssc")))
                    .string();
        bytes_ = encodeCompiledFile(records, variant);
        writeFileBytes(path_, bytes_);
    }
    ~ScriptFile() { std::filesystem::remove(path_); }
    const std::string& path() const { return path_; }
    std::size_t size() const { return bytes_.size(); }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

private:
    std::string path_;
    std::vector<std::uint8_t> bytes_;
};

void loadBenchmark(benchmark::State& state, FileVariant variant) {
    const int variables = static_cast<int>(state.range(0));
    const ScriptFile file(variant, variables);
    std::size_t records = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto script = std::make_unique<Script>();  // building the table is not part of a load
        state.ResumeTiming();
        const LoadResult r = loadScript(*script, file.path(), nullptr, nullptr);
        records = r.records;
        if (!r.ok() || r.variables != static_cast<std::size_t>(variables))
            state.SkipWithError("load failed");
        state.PauseTiming();
        script.reset();
        state.ResumeTiming();
    }
    state.counters["records/s"] = benchmark::Counter(
        static_cast<double>(records * state.iterations()), benchmark::Counter::kIsRate);
    state.counters["MB/s"] = benchmark::Counter(
        static_cast<double>(file.size() * state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

void BM_LoadPlain(benchmark::State& state) {
    loadBenchmark(state, FileVariant::Plain);
}
void BM_LoadEncoded(benchmark::State& state) {
    loadBenchmark(state, FileVariant::Encoded);
}

void BM_LoadStartScript(benchmark::State& state) {
    const int variables = static_cast<int>(state.range(0));
    const ScriptFile file(FileVariant::Plain, initialValueScript(variables));
    for (auto _ : state) {
        state.PauseTiming();
        auto script = std::make_unique<Script>();
        state.ResumeTiming();
        const LoadResult r = loadScript(*script, file.path(), nullptr, nullptr);
        if (!r.ok() || r.variables != static_cast<std::size_t>(variables))
            state.SkipWithError("load failed");
        applyInitialValues(*script);
        state.PauseTiming();
        script.reset();
        state.ResumeTiming();
    }
    state.counters["records/s"] =
        benchmark::Counter(static_cast<double>(variables) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
}

void BM_ReadPlainFileOnly(benchmark::State& state) {
    const ScriptFile file(FileVariant::Plain, static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto bytes = readFileBytes(file.path());
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["MB/s"] = benchmark::Counter(
        static_cast<double>(file.size() * state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

void BM_DecodePlainInMemory(benchmark::State& state) {
    const ScriptFile file(FileVariant::Plain, static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto decoded = decodeCompiledFile(file.bytes(), FileVariant::Plain);
        benchmark::DoNotOptimize(decoded);
    }
    state.counters["MB/s"] = benchmark::Counter(
        static_cast<double>(file.size() * state.iterations()) / 1e6, benchmark::Counter::kIsRate);
}

BENCHMARK(BM_LoadPlain)->Arg(2500)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadEncoded)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadStartScript)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadPlainFileOnly)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodePlainInMemory)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kivo

BENCHMARK_MAIN();

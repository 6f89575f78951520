// What tracing every change costs the thread that propagates, and what the trace loses: the
// traced chain against the same chain untraced in alternating rounds (the ratio is the figure),
// and changes made at a fixed rate (100 000 and 1 000 000 a second, and flat out) with the share
// of records the writer never saw, into a sink that drops the records and into the JSON lines a
// trace file gets.
#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <cstdint>
#include <string_view>
#include <thread>

#include "core/script.h"
#include "core/script_builder.h"
#include "core/trace.h"
#include "core/trace_format.h"

namespace kivo {
namespace {

constexpr int kChainLength = 200;  // as in bench_core_propagation

// Variables 1 to length each assign their value plus one to the next; one outside change so
// makes length + 1 changes, each with the command that made the next one.
void buildChain(Script& script, int length) {
    ScriptBuilder build(script);
    for (int n = 1; n <= length; ++n) {
        Tnodo* v = build.variable(n);
        build.assign(v, Var(n + 1), Var(n), AssignOp::Add, Const(1));
    }
    build.variable(length + 1);
}

class DiscardingSink : public TraceSink {
public:
    void write(std::span<const TraceEvent> events) override { received += events.size(); }
    std::size_t received = 0;
};

// Processor time of the calling thread, in nanoseconds: the cost a propagation pays, without the
// time the writer thread (or anything else) took the processor away.
std::int64_t threadCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

// The chain of 200 untraced and traced in turns, 20 outside changes per side and round, the
// writer draining into a sink that drops everything. Counters: nanoseconds of processor time per
// change of each side and their ratio, and the same by wall time.
void BM_TraceCostChain(benchmark::State& state) {
    Script script;
    buildChain(script, kChainLength);
    Trace trace;
    DiscardingSink sink;
    trace.addSink(&sink);
    TVariable& first = *script.variable(1);
    int32_t input = 0;
    constexpr int kPerRound = 20;
    std::int64_t cpu[2] = {0, 0};
    std::int64_t wall[2] = {0, 0};
    for (auto _ : state) {
        for (int side = 0; side < 2; ++side) {
            script.setTrace(side == 1 ? &trace : nullptr);
            const auto w0 = std::chrono::steady_clock::now();
            const std::int64_t c0 = threadCpuNs();
            for (int i = 0; i < kPerRound; ++i)
                script.setVariable(first, ++input);
            cpu[side] += threadCpuNs() - c0;
            wall[side] += std::chrono::duration_cast<std::chrono::nanoseconds>(
                              std::chrono::steady_clock::now() - w0)
                              .count();
        }
    }
    script.setTrace(nullptr);
    trace.flush();
    trace.removeSink(&sink);
    const double changes = static_cast<double>(state.iterations()) * kPerRound * (kChainLength + 1);
    state.counters["untraced_ns"] = static_cast<double>(cpu[0]) / changes;
    state.counters["traced_ns"] = static_cast<double>(cpu[1]) / changes;
    state.counters["ratio_cpu"] = static_cast<double>(cpu[1]) / static_cast<double>(cpu[0]);
    state.counters["ratio_wall"] = static_cast<double>(wall[1]) / static_cast<double>(wall[0]);
    const double lost = static_cast<double>(trace.lostRecords());
    state.counters["lost_share"] = lost / (static_cast<double>(sink.received) + lost);
    state.SetItemsProcessed(static_cast<std::int64_t>(changes));
}
BENCHMARK(BM_TraceCostChain)->MinTime(1.0);

// Outside changes of V1, which assigns V2 (two changes and a command, three records, per call),
// made at range(0) changes a second for two seconds (0: as fast as the thread can), the writer
// draining into range(1) 0: a sink that drops the records, 1: the JSON lines of a trace file
// (formatted and handed to an output that takes them). Counters: the changes a second reached,
// the share of records lost, and the lost count itself.
void BM_TraceLossAtRate(benchmark::State& state) {
    const double rate = static_cast<double>(state.range(0));
    Script script;
    buildChain(script, 1);
    Trace trace;
    DiscardingSink discarding;
    std::uint64_t bytes = 0;
    StreamTraceSink json(
        [&bytes](std::string_view lines) {
            bytes += lines.size();
            return true;
        },
        StreamTraceSink::Format::Json);
    TraceSink& sink = state.range(1) == 0 ? static_cast<TraceSink&>(discarding) : json;
    trace.addSink(&sink);
    script.setTrace(&trace);
    TVariable& first = *script.variable(1);
    int32_t input = 0;
    std::int64_t calls = 0;
    double seconds = 0;
    for (auto _ : state) {
        using Clock = std::chrono::steady_clock;
        const auto start = Clock::now();
        const auto end = start + std::chrono::seconds(2);
        if (rate > 0) {
            // In slices of a millisecond: the calls due by the slice's end, then a sleep, so
            // that the producer leaves the processors to the writer as a real source does.
            for (auto slice = start + std::chrono::milliseconds(1); slice <= end;
                 slice += std::chrono::milliseconds(1)) {
                const auto due = static_cast<std::int64_t>(
                    std::chrono::duration<double>(slice - start).count() * rate / 2);
                while (calls < due) {
                    script.setVariable(first, ++input);
                    ++calls;
                }
                std::this_thread::sleep_until(slice);
            }
        } else {
            while (Clock::now() < end) {
                for (int i = 0; i < 16; ++i)
                    script.setVariable(first, ++input);
                calls += 16;
            }
        }
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
    }
    script.setTrace(nullptr);
    trace.flush();
    trace.removeSink(&sink);
    const double records = static_cast<double>(calls) * 3;
    const double lost = static_cast<double>(trace.lostRecords());
    state.counters["changes_per_s"] = static_cast<double>(calls) * 2 / seconds;
    state.counters["lost_share"] = lost / records;
    state.counters["lost"] = lost;
    state.SetLabel(state.range(1) == 0 ? "discarding sink" : "JSON lines");
    benchmark::DoNotOptimize(bytes);
}
BENCHMARK(BM_TraceLossAtRate)
    ->ArgNames({"rate", "json"})
    ->ArgsProduct({{100'000, 1'000'000, 0}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kivo

BENCHMARK_MAIN();

// Rates of the propagation hot path: set-variable along a chain of variables, and the cost of
// computing a formula by script commands against the same formula in plain C++.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <mutex>
#include <string>

#include "bench/common/alternating_rounds.h"
#include "bench/common/gauge_formula.h"
#include "core/script.h"
#include "core/script_builder.h"
#include "core/trace.h"
#include "core/value_math.h"

namespace kivo {
namespace {

using bench::AlternatingRounds;
using bench::formulaScript;
using bench::nativeFormula;

constexpr int kChainLength = 200;  // below the nesting limit of one propagation

// Variables 1 to kChainLength each assign their value plus one to the next; the last one has no
// commands. One outside set-variable so causes kChainLength + 1 of them.
void buildChain(Script& script) {
    ScriptBuilder build(script);
    for (int n = 1; n <= kChainLength; ++n) {
        Tnodo* v = build.variable(n);
        build.assign(v, Var(n + 1), Var(n), AssignOp::Add, Const(1));
    }
    build.variable(kChainLength + 1);
}

void BM_SetVariableChain(benchmark::State& state) {
    Script script;
    buildChain(script);
    TVariable& first = *script.variable(1);
    int32_t input = 0;
    for (auto _ : state) {
        script.setVariable(first, ++input);
    }
    benchmark::DoNotOptimize(script.variable(kChainLength + 1)->value);
    state.SetItemsProcessed(state.iterations() * (kChainLength + 1));
    state.SetLabel("set-variable calls");
}
BENCHMARK(BM_SetVariableChain);

// Takes the trace's batches and drops them: the cost measured is the recording and the drain.
class DiscardingSink : public TraceSink {
public:
    void write(std::span<const TraceEvent> events) override { received += events.size(); }
    std::size_t received = 0;
};

// The same chain while it is traced: every change and every command is recorded into the ring of
// the benchmark's thread while the trace's writer thread drains it. Items are changes (each with
// the command that made the next one), per second of the recording thread's processor time, the
// time that a traced propagation takes from the thread that runs it. A record the writer could
// not take in time (it shares the processors with everything else) is lost, never waited for,
// and counted in "lost_share".
void BM_SetVariableChainTraced(benchmark::State& state) {
    Script script;
    buildChain(script);
    Trace trace;
    DiscardingSink sink;
    trace.addSink(&sink);
    script.setTrace(&trace);
    TVariable& first = *script.variable(1);
    int32_t input = 0;
    for (auto _ : state) {
        script.setVariable(first, ++input);
    }
    trace.flush();
    trace.removeSink(&sink);
    state.SetItemsProcessed(state.iterations() * (kChainLength + 1));
    const double lost = static_cast<double>(trace.lostRecords());
    state.counters["lost_share"] = lost / (static_cast<double>(sink.received) + lost);
    state.SetLabel("traced changes");
}
BENCHMARK(BM_SetVariableChainTraced);

void BM_FormulaNative(benchmark::State& state) {
    const bool withSine = state.range(0) != 0;
    int32_t input = 0;
    int32_t output = 0;
    for (auto _ : state) {
        ++input;
        benchmark::DoNotOptimize(input);
        toVariableValue(nativeFormula(input, withSine), output);
        benchmark::DoNotOptimize(output);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(withSine ? "with SIN" : "arithmetic only");
}
BENCHMARK(BM_FormulaNative)->Arg(0)->Arg(1);

// The same formula when each computation waits for the one before, as successive changes of a
// variable do: the processor cannot overlap the iterations.
void BM_FormulaNativeDependent(benchmark::State& state) {
    const bool withSine = state.range(0) != 0;
    int32_t output = 0;
    for (auto _ : state) {
        const int32_t input = output & 0xFFFF;
        toVariableValue(nativeFormula(input, withSine), output);
        benchmark::DoNotOptimize(output);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(withSine ? "with SIN" : "arithmetic only");
}
BENCHMARK(BM_FormulaNativeDependent)->Arg(0)->Arg(1);

// Run by set-variable, which takes the variable lock for each change (two atomic operations).
// With "batch" the benchmark holds the lock around the whole loop, as the card layer, the tick
// and the network threads do when they deliver a batch of changes: each change then takes the
// lock again only by counting, and the figure is the interpreter's alone.
void BM_FormulaScript(benchmark::State& state) {
    const bool withSine = state.range(0) != 0;
    const bool batch = state.range(1) != 0;
    auto script = formulaScript(withSine);
    TVariable& in = *script->variable(1);
    int32_t input = 0;
    std::unique_lock<ReentrantLock> held;
    if (batch) held = std::unique_lock(script->variableLock());
    for (auto _ : state) {
        script->setVariable(in, ++input);
    }
    benchmark::DoNotOptimize(script->variable(2)->value);
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(std::string(withSine ? "with SIN" : "arithmetic only") +
                   (batch ? ", lock held by the batch" : ", lock per change"));
}
BENCHMARK(BM_FormulaScript)->ArgNames({"sin", "batch"})->ArgsProduct({{0, 1}, {0, 1}});

// The ratio of script to native time, arithmetic only, with the lock taken for each change or
// (batch) held by the loop, and to the native formula whose computations wait for each other
// (the floor for successive changes of one variable). The three alternate in rounds of 10000
// computations inside one loop, so that a change of the machine's speed while the benchmark
// runs (other virtual machines on the same host, clock steps) weighs on all alike; the separate
// benchmarks above run seconds apart.
void BM_FormulaScriptToNativeRatio(benchmark::State& state) {
    auto script = formulaScript(false);
    std::unique_lock<ReentrantLock> held;
    if (state.range(0) != 0) held = std::unique_lock(script->variableLock());
    TVariable& in = *script->variable(1);
    int32_t scriptInput = 0;
    int32_t nativeInput = 0;
    int32_t nativeOutput = 0;
    int32_t dependent = 0;
    enum Side { Native, Script, Dependent };
    AlternatingRounds<3> rounds(
        10000, {
                   [&](int n) {
                       for (int i = 0; i < n; ++i) {
                           ++nativeInput;
                           benchmark::DoNotOptimize(nativeInput);
                           toVariableValue(nativeFormula(nativeInput, false), nativeOutput);
                           benchmark::DoNotOptimize(nativeOutput);
                       }
                   },
                   [&](int n) {
                       for (int i = 0; i < n; ++i)
                           script->setVariable(in, ++scriptInput);
                   },
                   [&](int n) {
                       for (int i = 0; i < n; ++i) {
                           toVariableValue(nativeFormula(dependent & 0xFFFF, false), dependent);
                           benchmark::DoNotOptimize(dependent);
                       }
                   },
               });
    for (auto _ : state)
        rounds.round();
    benchmark::DoNotOptimize(script->variable(2)->value);
    state.counters["native_ns"] = rounds.nanosPer(Native);
    state.counters["script_ns"] = rounds.nanosPer(Script);
    state.counters["dependent_ns"] = rounds.nanosPer(Dependent);
    state.counters["script_per_native"] = rounds.nanosPer(Script) / rounds.nanosPer(Native);
    state.counters["script_per_dependent"] = rounds.nanosPer(Script) / rounds.nanosPer(Dependent);
}
BENCHMARK(BM_FormulaScriptToNativeRatio)->ArgName("batch")->Arg(0)->Arg(1);

}  // namespace
}  // namespace kivo

BENCHMARK_MAIN();

// Rates of the propagation hot path: set-variable along a chain of variables, and the cost of
// computing a formula by script commands against the same formula in plain C++.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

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

// The cost of one change as propagations grow, in three series of three sizes each: a chain of
// variables each changing the next (the depth of one propagation), many separate chains of 10
// variables changed in turn (the script's size, with every propagation as shallow as the first),
// and one variable whose commands store into many others (the width of one run). The three sizes
// of a series alternate in rounds inside one loop, so that the machine's other work weighs on
// them alike; each side runs about kChangesPerRound changes a round, timed by the processor
// time of the benchmark's thread (on a machine shared with other work, wall time would also
// count the time the thread waits for a processor). Counters: nanoseconds per change at each
// size (small_ns, mid_ns, large_ns), and the largest size's figure over the smallest's, which
// stays near 1 while the cost of a change does not grow with the propagation around it.
constexpr int kChangesPerRound = 20000;

// One size of a series: a script, and what one outside set-variable of it does.
struct SeriesSide {
    std::unique_ptr<Script> script = std::make_unique<Script>();
    std::vector<TVariable*> heads;  // set in turn, one per set-variable
    int changesPerSet = 0;          // changes that one set-variable causes
    std::size_t nextHead = 0;
    int32_t input = 0;

    int setsPerRound() const { return std::max(1, kChangesPerRound / changesPerSet); }
    void run(int sets) {
        for (int i = 0; i < sets; ++i) {
            script->setVariable(*heads[nextHead], ++input);
            if (++nextHead == heads.size()) nextHead = 0;
        }
    }
};

// Variables first to first + length - 1, each storing its value plus one into the next.
void buildChainAt(ScriptBuilder& build, int first, int length) {
    for (int n = first; n < first + length - 1; ++n) {
        build.assign(build.variable(n), Var(n + 1), Var(n), AssignOp::Add, Const(1));
    }
    build.variable(first + length - 1);
}

enum class Series { Depth, Chains, FanOut };
constexpr std::array<int, 3> kSeriesSizes[] = {{2, 20, 200}, {5, 50, 500}, {50, 500, 5000}};
constexpr int kChainOfChains = 10;

SeriesSide buildSide(Series series, int size) {
    SeriesSide side;
    ScriptBuilder build(*side.script);
    switch (series) {
        case Series::Depth:
            buildChainAt(build, 1, size);
            side.heads.push_back(side.script->variable(1));
            side.changesPerSet = size;
            break;
        case Series::Chains:
            for (int c = 0; c < size; ++c) {
                buildChainAt(build, 1 + c * kChainOfChains, kChainOfChains);
                side.heads.push_back(side.script->variable(1 + c * kChainOfChains));
            }
            side.changesPerSet = kChainOfChains;
            break;
        case Series::FanOut: {
            Tnodo* head = build.variable(1);
            for (int k = 0; k < size; ++k) {
                build.assign(head, Var(2 + k), Var(1), AssignOp::Add, Const(k));
            }
            for (int k = 0; k < size; ++k)
                build.variable(2 + k);
            side.heads.push_back(side.script->variable(1));
            side.changesPerSet = size + 1;
            break;
        }
    }
    return side;
}

// Nanoseconds of processor time that the calling thread has used.
double threadNanos() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

void BM_PropagationSeries(benchmark::State& state) {
    const auto series = static_cast<Series>(state.range(0));
    const std::array<int, 3>& sizes = kSeriesSizes[state.range(0)];
    std::array<SeriesSide, 3> sides = {buildSide(series, sizes[0]), buildSide(series, sizes[1]),
                                       buildSide(series, sizes[2])};
    std::array<double, 3> spent{};
    long rounds = 0;
    for (auto _ : state) {
        for (std::size_t i = 0; i < 3; ++i) {
            const double start = threadNanos();
            sides[i].run(sides[i].setsPerRound());
            spent[i] += threadNanos() - start;
        }
        ++rounds;
    }
    std::array<double, 3> ns{};
    for (std::size_t i = 0; i < 3; ++i) {
        ns[i] = spent[i] /
                (static_cast<double>(rounds) * sides[i].setsPerRound() * sides[i].changesPerSet);
    }
    state.counters["small_ns"] = ns[0];
    state.counters["mid_ns"] = ns[1];
    state.counters["large_ns"] = ns[2];
    state.counters["largest_per_smallest"] = ns[2] / ns[0];
    static const char* const names[] = {"chain depth 2/20/200", "5/50/500 chains of 10 variables",
                                        "fan-out to 50/500/5000 variables"};
    state.SetLabel(names[state.range(0)]);
}
BENCHMARK(BM_PropagationSeries)->ArgName("series")->DenseRange(0, 2)->MinTime(1.0);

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

// A gauge formula run per change of a variable, KIVO against a Lua handler, in one process.
//
// The peer is what a cockpit builder would otherwise write: a Lua function embedded in a C
// program and called from C once per change with the new value, its result rounded and stored
// by C. Built twice, against Lua 5.4 (bench_peer_lua54) and LuaJIT (bench_peer_luajit); both
// libraries export the same symbols, so one program holds one of them.
//
// Each benchmark alternates rounds of 10000 changes of five sides in one loop (see
// bench/common/alternating_rounds.h): the Lua handler; KIVO's set-variable running the formula
// as script commands with the variable lock taken per change (a single change from outside);
// the same with the lock held around the round (kivo_batch: as the card layer, the tick and the
// network threads deliver a batch of changes, taking the lock once); the formula in plain C++;
// and the same C++ where each computation waits for the one before (successive changes of one
// variable are serial, so that is the floor of any interpreter). Counters: nanoseconds per
// change of each side, kivo_per_peer and kivo_batch_per_peer (below 1: KIVO is faster), and
// kivo_per_dependent.
#include <benchmark/benchmark.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "bench/common/alternating_rounds.h"
#include "bench/common/gauge_formula.h"
#include "core/value_math.h"

namespace kivo::bench {
namespace {

#ifndef KIVO_PEER_NAME
#error "KIVO_PEER_NAME names the Lua library this program is built against"
#endif

// The same steps as nativeFormula and the script commands, one local per register.
constexpr const char* kHandlerSource = R"(
local sin = math.sin
function arithmetic(x)
    local l0 = x * 0.1
    local l1 = l0 - 50
    l1 = l1 / 3.7
    local l2 = l1
    l2 = l2 * 400
    l2 = l2 + 512
    return l2
end
function with_sin(x)
    local l0 = x * 0.1
    local l1 = l0 - 50
    l1 = l1 / 3.7
    local l2 = sin(l1)
    l2 = l2 * 400
    l2 = l2 + 512
    return l2
end
)";

// One Lua state with the handler on the bottom of its stack, as an embedding program keeps it.
class LuaHandler {
public:
    explicit LuaHandler(bool withSine) : L_(luaL_newstate()) {
        luaL_openlibs(L_);
        if (luaL_loadstring(L_, kHandlerSource) != 0 || lua_pcall(L_, 0, 0, 0) != 0) {
            std::fprintf(stderr, "%s: %s\n", KIVO_PEER_NAME, lua_tostring(L_, -1));
            std::exit(1);
        }
        lua_getglobal(L_, withSine ? "with_sin" : "arithmetic");
    }
    ~LuaHandler() { lua_close(L_); }
    LuaHandler(const LuaHandler&) = delete;
    LuaHandler& operator=(const LuaHandler&) = delete;

    // One change: the handler called with the value, its result stored as a variable's value.
    void change(int32_t value) {
        lua_pushvalue(L_, 1);
        lua_pushinteger(L_, value);
        lua_call(L_, 1, 1);
        toVariableValue(lua_tonumber(L_, -1), output_);
        lua_settop(L_, 1);
    }
    int32_t output() const { return output_; }

private:
    lua_State* L_;
    int32_t output_ = 0;
};

void BM_GaugeFormulaPerChange(benchmark::State& state) {
    const bool withSine = state.range(0) != 0;
    LuaHandler peer(withSine);
    auto script = formulaScript(withSine);
    TVariable& in = *script->variable(1);
    // The same script once more, changed with the lock held by the caller around each round.
    auto batchScript = formulaScript(withSine);
    TVariable& batchIn = *batchScript->variable(1);
    int32_t peerInput = 0, scriptInput = 0, batchInput = 0, nativeInput = 0, nativeOutput = 0,
            dependent = 0;
    const auto peerSide = [&](int n) {
        for (int i = 0; i < n; ++i)
            peer.change(++peerInput);
    };
    const auto kivoSide = [&](int n) {
        for (int i = 0; i < n; ++i)
            script->setVariable(in, ++scriptInput);
    };
    const auto kivoBatchSide = [&](int n) {
        std::lock_guard held(batchScript->variableLock());
        for (int i = 0; i < n; ++i)
            batchScript->setVariable(batchIn, ++batchInput);
    };
    const auto nativeSide = [&](int n) {
        for (int i = 0; i < n; ++i) {
            ++nativeInput;
            benchmark::DoNotOptimize(nativeInput);
            toVariableValue(nativeFormula(nativeInput, withSine), nativeOutput);
            benchmark::DoNotOptimize(nativeOutput);
        }
    };
    const auto dependentSide = [&](int n) {
        for (int i = 0; i < n; ++i) {
            toVariableValue(nativeFormula(dependent & 0xFFFF, withSine), dependent);
            benchmark::DoNotOptimize(dependent);
        }
    };
    enum Side { Peer, Kivo, KivoBatch, Native, Dependent };
    AlternatingRounds<5> rounds(10000,
                                {peerSide, kivoSide, kivoBatchSide, nativeSide, dependentSide});
    for (auto _ : state)
        rounds.round();
    if (peer.output() != script->variable(2)->value) {
        state.SkipWithError("the peer and the script computed different results");
    }
    const double peerNs = rounds.nanosPer(Peer);
    state.counters["peer_ns"] = peerNs;
    state.counters["kivo_ns"] = rounds.nanosPer(Kivo);
    state.counters["kivo_batch_ns"] = rounds.nanosPer(KivoBatch);
    state.counters["native_ns"] = rounds.nanosPer(Native);
    state.counters["dependent_ns"] = rounds.nanosPer(Dependent);
    state.counters["kivo_per_peer"] = rounds.nanosPer(Kivo) / peerNs;
    state.counters["kivo_batch_per_peer"] = rounds.nanosPer(KivoBatch) / peerNs;
    state.counters["kivo_per_dependent"] = rounds.nanosPer(Kivo) / rounds.nanosPer(Dependent);
    state.SetLabel(std::string(KIVO_PEER_NAME) + (withSine ? ", with SIN" : ", arithmetic only"));
}
BENCHMARK(BM_GaugeFormulaPerChange)->ArgName("sin")->Arg(0)->Arg(1);

}  // namespace
}  // namespace kivo::bench

BENCHMARK_MAIN();

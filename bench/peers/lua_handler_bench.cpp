// A gauge formula run per change of a variable, KIVO against a Lua handler, in one process.
//
// The peer is what a cockpit builder would otherwise write: a Lua function embedded in a C
// program and called from C once per change with the new value, its result rounded and stored
// by C. Built twice, against Lua 5.4 (bench_peer_lua54) and LuaJIT (bench_peer_luajit); both
// libraries export the same symbols, so one program holds one of them.
//
// Each benchmark alternates rounds of 10000 changes of six sides in one loop (see
// bench/common/alternating_rounds.h): the Lua handler; KIVO's set-variable running the formula
// as script commands with the variable lock taken per change (a single change from outside);
// the same with the lock held around the round (kivo_batch: as the card layer, the tick and the
// network threads deliver a batch of changes, taking the lock once); and three that are no
// change of a variable at all, the limits of the same arithmetic on this processor:
//   native     the formula in plain C++ over successive inputs, its result rounded and stored.
//              Successive changes do not depend on each other (each starts from its own input),
//              so the processor overlaps them: the limit of any way to compute the formula.
//   lua_loop   the formula in a Lua loop over the same inputs, called once per round, so no C
//              boundary per change: the limit of the Lua engine itself (LuaJIT compiles it).
//   chained    the C++ formula where each input is the previous result: the latency of one
//              computation (a chain of waits), neither a floor nor a limit of a change.
// Counters: nanoseconds per change of each side, kivo_per_peer and kivo_batch_per_peer (below
// 1: KIVO is faster), kivo_per_native and kivo_per_lua_loop (how far a change is from the
// limits), kivo_per_chained.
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

// The same formula as a loop in Lua over `n` successive inputs after `from`, each result rounded
// and kept as a variable's value would be (the last one returned): no C boundary per change.
constexpr const char* kLoopSource = R"(
local sin, floor = math.sin, math.floor
function loop_arithmetic(from, n)
    local out = 0
    for x = from + 1, from + n do
        local l0 = x * 0.1
        local l1 = l0 - 50
        l1 = l1 / 3.7
        local l2 = l1
        l2 = l2 * 400
        l2 = l2 + 512
        out = floor(l2 + 0.5)
    end
    return out
end
function loop_with_sin(from, n)
    local out = 0
    for x = from + 1, from + n do
        local l0 = x * 0.1
        local l1 = l0 - 50
        l1 = l1 / 3.7
        local l2 = sin(l1)
        l2 = l2 * 400
        l2 = l2 + 512
        out = floor(l2 + 0.5)
    end
    return out
end
)";

// One Lua state with the handler on the bottom of its stack, as an embedding program keeps it,
// and the loop above it.
class LuaHandler {
public:
    explicit LuaHandler(bool withSine) : L_(luaL_newstate()) {
        luaL_openlibs(L_);
        for (const char* source : {kHandlerSource, kLoopSource}) {
            if (luaL_loadstring(L_, source) != 0 || lua_pcall(L_, 0, 0, 0) != 0) {
                std::fprintf(stderr, "%s: %s\n", KIVO_PEER_NAME, lua_tostring(L_, -1));
                std::exit(1);
            }
        }
        lua_getglobal(L_, withSine ? "with_sin" : "arithmetic");
        lua_getglobal(L_, withSine ? "loop_with_sin" : "loop_arithmetic");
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
        lua_settop(L_, 2);
    }
    int32_t output() const { return output_; }

    // `n` changes after `from` computed by the loop in Lua, one call.
    void loop(int32_t from, int n) {
        lua_pushvalue(L_, 2);
        lua_pushinteger(L_, from);
        lua_pushinteger(L_, n);
        lua_call(L_, 2, 1);
        loopOutput_ = static_cast<int32_t>(lua_tonumber(L_, -1));
        lua_settop(L_, 2);
    }
    int32_t loopOutput() const { return loopOutput_; }

private:
    lua_State* L_;
    int32_t output_ = 0;
    int32_t loopOutput_ = 0;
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
            loopInput = 0, chained = 0;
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
    const auto loopSide = [&](int n) {
        peer.loop(loopInput, n);
        loopInput += n;
    };
    const auto chainedSide = [&](int n) {
        for (int i = 0; i < n; ++i) {
            toVariableValue(nativeFormula(chained & 0xFFFF, withSine), chained);
            benchmark::DoNotOptimize(chained);
        }
    };
    enum Side { Peer, Kivo, KivoBatch, Native, LuaLoop, Chained };
    AlternatingRounds<6> rounds(
        10000, {peerSide, kivoSide, kivoBatchSide, nativeSide, loopSide, chainedSide});
    for (auto _ : state)
        rounds.round();
    if (peer.output() != script->variable(2)->value) {
        state.SkipWithError("the peer and the script computed different results");
    }
    // The loop rounds half up, the others half to even: the same but for a tie.
    int32_t expected = 0;
    toVariableValue(nativeFormula(loopInput, withSine), expected);
    if (std::abs(peer.loopOutput() - expected) > 1) {
        state.SkipWithError("the Lua loop computed a different result");
    }
    const double peerNs = rounds.nanosPer(Peer);
    state.counters["peer_ns"] = peerNs;
    state.counters["kivo_ns"] = rounds.nanosPer(Kivo);
    state.counters["kivo_batch_ns"] = rounds.nanosPer(KivoBatch);
    state.counters["native_ns"] = rounds.nanosPer(Native);
    state.counters["lua_loop_ns"] = rounds.nanosPer(LuaLoop);
    state.counters["chained_ns"] = rounds.nanosPer(Chained);
    state.counters["kivo_per_peer"] = rounds.nanosPer(Kivo) / peerNs;
    state.counters["kivo_batch_per_peer"] = rounds.nanosPer(KivoBatch) / peerNs;
    state.counters["kivo_per_native"] = rounds.nanosPer(Kivo) / rounds.nanosPer(Native);
    state.counters["kivo_per_lua_loop"] = rounds.nanosPer(Kivo) / rounds.nanosPer(LuaLoop);
    state.counters["kivo_per_chained"] = rounds.nanosPer(Kivo) / rounds.nanosPer(Chained);
    state.SetLabel(std::string(KIVO_PEER_NAME) + (withSine ? ", with SIN" : ", arithmetic only"));
}
BENCHMARK(BM_GaugeFormulaPerChange)->ArgName("sin")->Arg(0)->Arg(1);

}  // namespace
}  // namespace kivo::bench

BENCHMARK_MAIN();

// The gauge formula that the propagation benchmarks and the peer benchmarks compute, in plain C++
// and as script commands, and the timing of several sides of a comparison in alternating rounds.
//
// The formula: a gauge value scaled to a needle angle and a servo position,
//   angle = (x * 0.1 - 50) / 3.7;  position = round(sin(angle) * 400 + 512).
// Without the sine it is pure arithmetic; both variants are measured.
#pragma once

#include <array>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <functional>
#include <memory>

#include "core/script.h"
#include "core/script_builder.h"

namespace kivo::bench {

inline double nativeFormula(double x, bool withSine) {
    double l0 = x * 0.1;
    double l1 = l0 - 50.0;
    l1 = l1 / 3.7;
    double l2 = withSine ? std::sin(l1) : l1;
    l2 = l2 * 400.0;
    l2 = l2 + 512.0;
    return l2;
}

// The formula as script commands of variable 1, which stores the result into variable 2.
inline std::unique_ptr<Script> formulaScript(bool withSine) {
    auto script = std::make_unique<Script>();  // on the heap, as in the runtime
    ScriptBuilder build(*script);
    Tnodo* v = build.variable(1);
    build.assign(v, Lreg(0), Var(1), AssignOp::Mul, Const(0.1));
    build.assign(v, Lreg(1), Lreg(0), AssignOp::Sub, Const(50));
    build.assign(v, Lreg(1), Lreg(1), AssignOp::Div, Const(3.7));
    if (withSine) {
        build.function(v, FunctionCode::Sin, Lreg(2), Lreg(1));
    } else {
        build.assign(v, Lreg(2), Lreg(1));
    }
    build.assign(v, Lreg(2), Lreg(2), AssignOp::Mul, Const(400));
    build.assign(v, Lreg(2), Lreg(2), AssignOp::Add, Const(512));
    build.assign(v, Var(2), Lreg(2));
    build.variable(2);
    return script;
}

// Times N sides of a comparison in turns inside one benchmark loop: each call of round() runs
// every side for `perRound` computations, one side after the other, so that a change of the
// machine's speed while the benchmark runs (other virtual machines on the same host, other
// builds) weighs on all sides alike. A side is called with the number of computations to make,
// so its own loop has no indirect call.
template <std::size_t N>
class AlternatingRounds {
public:
    using Side = std::function<void(int count)>;
    AlternatingRounds(int perRound, std::array<Side, N> sides)
        : perRound_(perRound), sides_(std::move(sides)) {}

    void round() {
        for (std::size_t i = 0; i < N; ++i) {
            const auto start = Clock::now();
            sides_[i](perRound_);
            time_[i] += Clock::now() - start;
        }
        ++rounds_;
    }
    // Nanoseconds per computation of side i over all rounds so far.
    double nanosPer(std::size_t i) const {
        return std::chrono::duration<double, std::nano>(time_[i]).count() /
               (static_cast<double>(rounds_) * perRound_);
    }

private:
    using Clock = std::chrono::steady_clock;
    int perRound_;
    std::array<Side, N> sides_;
    std::array<Clock::duration, N> time_{};
    long rounds_ = 0;
};

}  // namespace kivo::bench

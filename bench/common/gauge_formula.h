// The gauge formula that the propagation benchmarks and the peer benchmarks compute, in plain C++
// and as script commands.
//
// The formula: a gauge value scaled to a needle angle and a servo position,
//   angle = (x * 0.1 - 50) / 3.7;  position = round(sin(angle) * 400 + 512).
// Without the sine it is pure arithmetic; both variants are measured.
#pragma once

#include <cmath>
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

}  // namespace kivo::bench

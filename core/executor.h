// The command executor: walks a variable's command tree once per propagation, reads operands,
// computes assignments and CALLs, and stores results into variables through set-variable.
// Everything here runs on the thread that called set-variable, with the variable lock held.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/script.h"

namespace kivo {

// The registers of one run of a variable's commands. It lives on the stack of that run; a nested
// run (a command that changed another variable) has its own.
struct RunContext {
    Script& script;
    TVariable& running;  // the variable whose commands run
    double L[3] = {0.0, 0.0, 0.0};
    bool C[3] = {false, false, false};
    // One condition flag for the whole run, not one per block: an ELSE looks only at it.
    bool flag = false;
};

// Blocks (IF or ELSE) that one run may have open at once.
inline constexpr int kBlockStackDepth = 200;

class Executor {
public:
    // Runs the commands of running (its definition node's children). Called by set-variable only.
    static void run(Script& script, TVariable& running);

    // trunc(value) when it is 0, 1 or 2, else -1.
    static int registerIndex(double value) {
        return (value > -1.0 && value < 3.0) ? static_cast<int>(value) : -1;
    }
    // The variable trunc(value), or nullptr outside 0 to 9999.
    static TVariable* variableOperand(Script& script, double value) {
        return (value > -1.0 && value < kVariableCount) ? script.variable(static_cast<int>(value))
                                                        : nullptr;
    }
    // An operand as a number: L register, variable, constant; 0.0 for anything else.
    static double readOperand(const RunContext& ctx, int32_t kind, double value) {
        switch (kind) {
            case static_cast<int32_t>(OperandKind::Local): {
                const int i = registerIndex(value);
                return i >= 0 ? ctx.L[i] : 0.0;
            }
            case static_cast<int32_t>(OperandKind::Variable): {
                const TVariable* v = variableOperand(ctx.script, value);
                return v != nullptr ? static_cast<double>(v->value) : 0.0;
            }
            case static_cast<int32_t>(OperandKind::Constant):
                return value;
            default:
                return 0.0;
        }
    }
    // A condition register C0 to C2; any other index reads true.
    static bool readCondition(const RunContext& ctx, double value) {
        const int i = registerIndex(value);
        return i >= 0 ? ctx.C[i] : true;
    }

    // Stores r into target: round, low 32 bits, then set-variable, or only store-and-announce
    // when target is the running subroutine itself. A value that cannot be rounded into 64 bits
    // is a fault of the command at node.
    static void storeResult(RunContext& ctx, TVariable& target, double r, const Tnodo& node);
    // Logs the first fault of the command at node as "Variable <running>, command node <id>:
    // <what>"; later faults of the same command stay silent until the next script start.
    static void reportFault(RunContext& ctx, const Tnodo& node, std::string_view what);
    // set-variable for a value already rounded, from inside a run.
    static void storeValue(RunContext& ctx, TVariable& target, int32_t value);

private:
    static void assign(RunContext& ctx, const Tnodo& node);
    static bool condition(const RunContext& ctx, const CommandRecord& cmd);
    static void call(RunContext& ctx, const Tnodo& node);
};

}  // namespace kivo

// Builds a script in memory without a compiled file: variable nodes bound to their slots and
// command trees under them, linked the way the loader links them. Tests, benchmarks and tools use
// it; the runtime loads files instead. Not thread-safe: build before anything else uses the Script.
#pragma once

#include <cstdint>

#include "core/script.h"

namespace kivo {

// One operand of a command: kind (OperandKind) and value.
struct Operand {
    int32_t kind = 0;
    double value = 0.0;
};
inline Operand Lreg(int i) {
    return {static_cast<int32_t>(OperandKind::Local), double(i)};
}
inline Operand Creg(int i) {
    return {static_cast<int32_t>(OperandKind::Condition), double(i)};
}
inline Operand Var(int n) {
    return {static_cast<int32_t>(OperandKind::Variable), double(n)};
}
inline Operand Const(double x) {
    return {static_cast<int32_t>(OperandKind::Constant), x};
}

class ScriptBuilder {
public:
    explicit ScriptBuilder(Script& script) : script_(script) {}

    // Defines variable rec.number: a variable node appended to the script list, the slot marked
    // used with its definition, node and subroutine flag, and entered in its link list.
    Tnodo* variable(const VariableRecord& rec);
    Tnodo* variable(int number, LinkKind kind = LinkKind::None);

    // Appends a command under parent (a variable, IF or ELSE node).
    Tnodo* command(Tnodo* parent, const CommandRecord& rec);
    // Off: the commands appended next run from their records, as commands without a decoded
    // form do (tests compare both forms). On by default.
    void decodeAssignments(bool on) { decode_ = on; }
    Tnodo* assign(Tnodo* parent, Operand dest, Operand a, AssignOp op = AssignOp::Copy,
                  Operand b = {});
    Tnodo* function(Tnodo* parent, FunctionCode code, Operand dest, Operand a1 = {},
                    Operand a2 = {}, Operand a3 = {});
    Tnodo* ifBlock(Tnodo* parent, Operand left, ConditionOp op = ConditionOp::None,
                   Operand right = {});
    Tnodo* elseBlock(Tnodo* parent);
    Tnodo* call(Tnodo* parent, int number, Operand parameter = {});

private:
    void append(Tnodo* parent, Tnodo* child);

    Script& script_;
    int32_t nextId_ = 1;
    bool decode_ = true;
    Tnodo* lastVariable_ = nullptr;
};

}  // namespace kivo

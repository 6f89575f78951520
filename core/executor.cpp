#include "core/executor.h"

#include <string>

#include "core/functions.h"
#include "core/value_math.h"

namespace kivo {

namespace {

constexpr int32_t kLocal = static_cast<int32_t>(OperandKind::Local);
constexpr int32_t kCondition = static_cast<int32_t>(OperandKind::Condition);
constexpr int32_t kVariable = static_cast<int32_t>(OperandKind::Variable);

// The store of a decoded command into a variable, when it is more than a plain store: the value
// does not fit a variable, the variable has link output or commands, or the script is traced.
// In a run that the work list drives, a store that starts a run of decoded commands ends the
// step with no next command: the work list runs those commands, then goes on at ctx.resume.
[[gnu::noinline]] FastStepResult storeStepInFull(RunContext& ctx, const FastAssignment& f,
                                                 double r) {
    int32_t value = 0;
    if (toVariableValue(r, value)) [[likely]] {
        if (ctx.queues) {
            if (Executor::storeQueued(ctx, *f.destVariable, value)) {
                ctx.resume = f.next;
                return {nullptr, 0.0};
            }
        } else {
            Executor::storeValue(ctx, *f.destVariable, value);
        }
    } else if (f.function != 0) {
        executeFunction(ctx, *f.node);  // reports the fault
    } else {
        Executor::storeResult(ctx, *f.destVariable, r, *f.node);  // reports the fault
    }
    // Nothing takes a value stored into a variable from here: keeping it over the store's
    // propagation would cost a stack slot at every level of a deep propagation.
    if (ctx.script.unwinding()) return {nullptr, 0.0};
    return {f.next, 0.0};
}

// The decoded assignments of a list, and the lists of variables defined one after another, lie
// one after another in their block, and usually run in that order. A store fetches the slot
// kFastAheadSlots ahead into the cache while it runs: a run that stores into thousands of
// variables, whose slots no longer fit the first-level cache, then finds its next commands
// there instead of waiting for each in turn (each names the next, so without this the waits
// would add up). The spare slots at each block's end keep the address inside the block.
[[gnu::always_inline]] inline void fetchAhead(const FastAssignment& f) {
    __builtin_prefetch(&f + kFastAheadSlots);
}

// A decoded command's store of r into its variable. The common store, into a variable without
// link output or commands, is done here without a call; it runs nothing, so the propagation
// cannot have started unwinding.
[[gnu::always_inline]] inline FastStepResult storeStep(RunContext& ctx, const FastAssignment& f,
                                                       double r) {
    fetchAhead(f);
    int32_t value = 0;
    if (toVariableValue(r, value) && Executor::storePlain(ctx, *f.destVariable, value)) [[likely]] {
        return {f.next, 0.0};
    }
    return storeStepInFull(ctx, f, r);
}

// The decoded assignments: one routine per operand forms, operator and destination kind, so
// that a run reads its operands and stores its result without looking at any kind.
template <NumericSource::Form F>
[[gnu::always_inline]] inline double readSource(const RunContext& ctx, const NumericSource& s,
                                                double previous) {
    if constexpr (F == NumericSource::Previous) {
        return previous;
    } else if constexpr (F == NumericSource::Local) {
        return ctx.L[s.local];
    } else if constexpr (F == NumericSource::Variable) {
        return static_cast<double>(*s.variable);
    } else {
        return s.constant;
    }
}

// Where a decoded command's result goes: a variable, an L register, or nowhere but on to the
// next command, when that one overwrites the register reading it only as previous (see
// Executor::chainAssignments).
enum class Dest { Variable, Local, Unwritten };

Dest destinationOf(const FastAssignment& f) {
    if (f.destLocal < 0) return Dest::Variable;
    return f.writesRegister ? Dest::Local : Dest::Unwritten;
}

template <NumericSource::Form A, NumericSource::Form B, AssignOp Op, Dest D>
FastStepResult assignStep(RunContext& ctx, const FastAssignment& f, double previous) {
    double r = readSource<A>(ctx, f.a, previous);
    if constexpr (Op == AssignOp::Add) {
        r += readSource<B>(ctx, f.b, previous);
    } else if constexpr (Op == AssignOp::Sub) {
        r -= readSource<B>(ctx, f.b, previous);
    } else if constexpr (Op == AssignOp::Mul) {
        r *= readSource<B>(ctx, f.b, previous);
    } else if constexpr (Op == AssignOp::Div) {
        const double s = readSource<B>(ctx, f.b, previous);
        r = s == 0.0 ? 0.0 : r / s;
    }
    if constexpr (D == Dest::Local) {
        ctx.L[f.destLocal] = r;
        return {f.next, r};
    } else if constexpr (D == Dest::Unwritten) {
        return {f.next, r};
    } else {
        return storeStep(ctx, f, r);
    }
}

template <NumericSource::Form A, FunctionCode Code, Dest D>
FastStepResult functionStep(RunContext& ctx, const FastAssignment& f, double previous) {
    const double r = unaryFunction<Code>(readSource<A>(ctx, f.a, previous));
    if constexpr (D != Dest::Variable) {
        if (std::isfinite(r)) [[likely]] {
            if constexpr (D == Dest::Local) ctx.L[f.destLocal] = r;
            return {f.next, r};
        }
        executeFunction(ctx, *f.node);  // reports the fault; the register keeps its value
        return {f.next, ctx.L[f.destLocal]};
    } else {
        return storeStep(ctx, f, r);
    }
}

template <NumericSource::Form A, FunctionCode Code>
FastAssignment::Step pickFunctionDestination(Dest dest) {
    switch (dest) {
        case Dest::Local:
            return &functionStep<A, Code, Dest::Local>;
        case Dest::Unwritten:
            return &functionStep<A, Code, Dest::Unwritten>;
        default:
            return &functionStep<A, Code, Dest::Variable>;
    }
}

template <NumericSource::Form A>
FastAssignment::Step pickFunction(FunctionCode code, Dest dest) {
    switch (code) {
        case FunctionCode::Sin:
            return pickFunctionDestination<A, FunctionCode::Sin>(dest);
        case FunctionCode::Cos:
            return pickFunctionDestination<A, FunctionCode::Cos>(dest);
        case FunctionCode::Abs:
            return pickFunctionDestination<A, FunctionCode::Abs>(dest);
        case FunctionCode::Arct:
            return pickFunctionDestination<A, FunctionCode::Arct>(dest);
        case FunctionCode::Round:
            return pickFunctionDestination<A, FunctionCode::Round>(dest);
        default:
            return nullptr;
    }
}

template <NumericSource::Form A, NumericSource::Form B, AssignOp Op>
FastAssignment::Step pickDestination(Dest dest) {
    switch (dest) {
        case Dest::Local:
            return &assignStep<A, B, Op, Dest::Local>;
        case Dest::Unwritten:
            return &assignStep<A, B, Op, Dest::Unwritten>;
        default:
            return &assignStep<A, B, Op, Dest::Variable>;
    }
}

template <NumericSource::Form A, NumericSource::Form B>
FastAssignment::Step pickOperator(AssignOp op, Dest dest) {
    switch (op) {
        case AssignOp::Add:
            return pickDestination<A, B, AssignOp::Add>(dest);
        case AssignOp::Sub:
            return pickDestination<A, B, AssignOp::Sub>(dest);
        case AssignOp::Mul:
            return pickDestination<A, B, AssignOp::Mul>(dest);
        case AssignOp::Div:
            return pickDestination<A, B, AssignOp::Div>(dest);
        default:
            return nullptr;
    }
}

template <NumericSource::Form A>
FastAssignment::Step pickSecond(const FastAssignment& f) {
    const Dest dest = destinationOf(f);
    if (f.function != 0) return pickFunction<A>(static_cast<FunctionCode>(f.function), dest);
    const auto op = static_cast<AssignOp>(f.op);
    const NumericSource::Form b = f.b.form;
    // A copy reads no second operand: one routine serves every form of it.
    if (op == AssignOp::Copy) {
        return pickDestination<A, NumericSource::Constant, AssignOp::Copy>(dest);
    }
    switch (b) {
        case NumericSource::Previous:
            return pickOperator<A, NumericSource::Previous>(op, dest);
        case NumericSource::Local:
            return pickOperator<A, NumericSource::Local>(op, dest);
        case NumericSource::Variable:
            return pickOperator<A, NumericSource::Variable>(op, dest);
        default:
            return pickOperator<A, NumericSource::Constant>(op, dest);
    }
}

// The routine for f's operand forms, operator or function, and destination.
FastAssignment::Step pickStep(const FastAssignment& f) {
    switch (f.a.form) {
        case NumericSource::Previous:
            return pickSecond<NumericSource::Previous>(f);
        case NumericSource::Local:
            return pickSecond<NumericSource::Local>(f);
        case NumericSource::Variable:
            return pickSecond<NumericSource::Variable>(f);
        default:
            return pickSecond<NumericSource::Constant>(f);
    }
}

}  // namespace

template <bool Traced>
void Executor::runTree(Script& script, TVariable& running) {
    RunContext ctx{script, running};
    const Tnodo* blocks[kBlockStackDepth];
    int depth = 0;
    // Traced: the value a decoded assignment hands to the next one, run one at a time.
    [[maybe_unused]] double previous = startValue(running);

    const Tnodo* node = running.node->firstChild;
    while (node != nullptr) {
        const Tnodo* next = node->nextSibling;
        if (const FastAssignment* fast = node->fast) {
            if constexpr (Traced) {
                script.trace_->recordCommand(running, *node, script.propagationDepth_, false);
                previous = fast->step(ctx, *fast, previous).value;
            } else {
                // Runs of decoded assignments, the common case, go without the general dispatch.
                const double first = node == running.node->firstChild ? startValue(running) : 0.0;
                next = runChain(ctx, fast, first)->node->nextSibling;
            }
            if (script.unwinding_) return;
        } else if (const CommandRecord* cmd = node->command) {
            const auto kind = static_cast<CommandKind>(cmd->commandKind);
            if constexpr (Traced) {
                if (kind != CommandKind::If && kind != CommandKind::Else) {
                    script.trace_->recordCommand(running, *node, script.propagationDepth_, false);
                }
            }
            switch (kind) {
                case CommandKind::Assignment:
                    assign(ctx, *node);
                    break;
                case CommandKind::Function:
                    executeFunction(ctx, *node);
                    break;
                case CommandKind::If:
                case CommandKind::Else: {
                    const bool runs = kind == CommandKind::If ? condition(ctx, *cmd) : !ctx.flag;
                    if (kind == CommandKind::If) ctx.flag = runs;
                    if constexpr (Traced) {
                        script.trace_->recordCommand(running, *node, script.propagationDepth_,
                                                     runs);
                    }
                    if (!runs) break;  // a false IF, or an ELSE after a block that ran
                    if (depth == kBlockStackDepth) {
                        reportFault(ctx, *node,
                                    "blocks nested deeper than " +
                                        std::to_string(kBlockStackDepth) +
                                        " levels; the rest of these commands is skipped");
                        return;
                    }
                    blocks[depth++] = node;
                    next = node->firstChild;
                    break;
                }
                case CommandKind::Call:
                    call(ctx, *node);
                    break;
                default:
                    break;
            }
            if (script.unwinding_) return;
        }
        node = next;
        // Leaving a block (one that ran, or an empty one) sets the flag, so that an ELSE right
        // after it is skipped whatever the block left in the flag.
        while (node == nullptr && depth > 0) {
            node = blocks[--depth]->nextSibling;
            ctx.flag = true;
        }
    }
}

template void Executor::runTree<false>(Script&, TVariable&);
template void Executor::runTree<true>(Script&, TVariable&);

namespace {

// The run context kept in a slot of the work list.
RunContext& contextIn(RunSlot& slot) {
    return *std::launder(reinterpret_cast<RunContext*>(slot.bytes));
}

RunContext& startRunIn(RunSlot& slot, Script& script, TVariable& running) {
    auto* ctx = ::new (static_cast<void*>(slot.bytes)) RunContext{script, running};
    ctx->queues = true;
    return *ctx;
}

}  // namespace

template <bool Traced>
void Executor::runWorkList(RunContext& base) {
    Script& script = base.script;
    RunSlot* const slots = script.runSlots_.get();
    // The depth counts the runs in progress as nested calls would; whatever way the loop ends
    // (also by an exception), it returns to base's depth, whose own guard ends the unwinding of
    // a runaway propagation.
    struct Restore {
        Script& script;
        int depth;
        ~Restore() { script.propagationDepth_ = depth; }
    } restore{script, script.propagationDepth_};
    int depth = restore.depth;
    RunContext* ctx = &base;
    for (;;) {
        const FastAssignment* next = nullptr;
        double previous = 0.0;
        if (TVariable* nested = ctx->nested) {
            // A store started the run of nested's commands: run them now, one level deeper.
            ctx->nested = nullptr;
            script.propagationDepth_ = ++depth;
            ctx = &startRunIn(slots[depth], script, *nested);
            next = nested->decodedRun;
            previous = startValue(*nested);
        } else {
            if (script.unwinding_) return;
            // This run has ended: back to the run whose store started it, at the command after
            // that store, which receives no value from before it.
            if (depth == restore.depth) return;
            script.propagationDepth_ = --depth;
            ctx = depth == restore.depth ? &base : &contextIn(slots[depth]);
            next = ctx->resume;
            if (next == nullptr) continue;
        }
        if constexpr (Traced) {
            runChainTraced(*ctx, *next, previous);
        } else {
            runChain(*ctx, next, previous);
        }
    }
}

template void Executor::runWorkList<false>(RunContext&);
template void Executor::runWorkList<true>(RunContext&);

void Executor::runDecodedTraced(Script& script, TVariable& running, const FastAssignment& first) {
    RunContext ctx{script, running};
    ctx.queues = true;
    runChainTraced(ctx, first, startValue(running));
    if (ctx.nested != nullptr) runWorkList<true>(ctx);
}

void Executor::runChainTraced(RunContext& ctx, const FastAssignment& first, double previous) {
    Script& script = ctx.script;
    // By node, not by FastAssignment::next: a copy that chainAssignments left out of the chain
    // runs here too, and has its record. The commands of a decoded run are all decoded.
    for (const Tnodo* node = first.node; node != nullptr; node = node->nextSibling) {
        const FastAssignment& f = *node->fast;
        script.trace_->recordCommand(ctx.running, *node, script.propagationDepth_, false);
        previous = f.step(ctx, f, previous).value;
        if (ctx.nested != nullptr || script.unwinding_) return;
    }
}

bool Executor::storeQueued(RunContext& ctx, TVariable& target, int32_t value) {
    Script& script = ctx.script;
    // Only a store into a variable with decoded commands, below the depth limit, goes to the
    // work list; every other store is done here in full.
    if (target.decodedRun == nullptr || target.hasOutputOrCommands == 0 ||
        script.propagationDepth_ >= kMaxPropagationDepth ||
        (&target == &ctx.running && target.isSubroutine)) {
        storeValue(ctx, target, value);
        return false;
    }
    // The record that set-variable makes while traced (Script::propagateTraced).
    if (Trace* trace = script.trace_; trace != nullptr && propagates(target, value)) [[unlikely]] {
        trace->recordChange(target, target.value, value, script.propagationDepth_,
                            script.outsideSource_);
    }
    // set-variable up to the run of the commands (Script::store, Script::sendOutputAndRun).
    if (!script.keep(target, value, false) || !script.sendOutput(target, value, false)) {
        return false;
    }
    ctx.nested = &target;
    return true;
}

std::unique_ptr<FastAssignment> Executor::decodeAssignment(Script& script,
                                                           const CommandRecord& cmd) {
    auto fast = std::make_unique<FastAssignment>();
    if (cmd.commandKind == static_cast<int32_t>(CommandKind::Function)) {
        if (!isDecodableFunction(static_cast<FunctionCode>(cmd.functionCode))) return nullptr;
        fast->function = cmd.functionCode;
    } else if (cmd.commandKind == static_cast<int32_t>(CommandKind::Assignment)) {
        if (cmd.op < static_cast<int32_t>(AssignOp::Copy) ||
            cmd.op > static_cast<int32_t>(AssignOp::Div)) {
            return nullptr;
        }
        fast->op = cmd.op;
    } else {
        return nullptr;
    }
    if (cmd.operandKind[0] == kLocal) {
        fast->destLocal = registerIndex(cmd.operandValue[0]);
        if (fast->destLocal < 0) return nullptr;
    } else if (cmd.operandKind[0] == kVariable) {
        fast->destVariable = variableOperand(script, cmd.operandValue[0]);
        if (fast->destVariable == nullptr) return nullptr;
    } else {
        return nullptr;
    }
    // The same reading rules as readOperand, resolved once.
    const auto source = [&](int i) {
        NumericSource s;
        const double value = cmd.operandValue[i];
        switch (cmd.operandKind[i]) {
            case kLocal:
                if (const int r = registerIndex(value); r >= 0) {
                    s.form = NumericSource::Local;
                    s.local = static_cast<std::uint8_t>(r);
                }
                break;
            case kVariable:
                if (const TVariable* v = variableOperand(script, value)) {
                    s.form = NumericSource::Variable;
                    s.variable = &v->value;
                }
                break;
            case static_cast<int32_t>(OperandKind::Constant):
                s.constant = value;
                break;
            default:
                break;
        }
        return s;
    };
    fast->a = source(1);
    // A function reads one argument; its second operand stays a constant that nothing reads.
    if (fast->function == 0) fast->b = source(2);
    fast->step = pickStep(*fast);
    if (fast->step == nullptr) return nullptr;
    return fast;
}

void Executor::chainAssignments(FastAssignment& previous, FastAssignment& next) {
    previous.next = &next;
    next.before = &previous;
    if (previous.destLocal < 0) return;
    bool chained = false;
    for (NumericSource* s : {&next.a, &next.b}) {
        if (s->form == NumericSource::Local && s->local == previous.destLocal) {
            s->form = NumericSource::Previous;
            chained = true;
        }
    }
    if (chained) next.step = pickStep(next);
    // When next overwrites the register, which it now reads only as previous, nothing can read
    // what previous wrote there: previous need not write it. A function is left out as next:
    // when its result is not finite it runs its record, which reads the register.
    if (next.destLocal != previous.destLocal || next.function != 0) return;
    previous.writesRegister = false;
    previous.step = pickStep(previous);
    // A copy of the value it receives that writes nothing does nothing: the command before it
    // hands its value straight to next. (Run one at a time, when traced, it still runs.)
    if (previous.function == 0 && previous.op == static_cast<int32_t>(AssignOp::Copy) &&
        previous.a.form == NumericSource::Previous && previous.before != nullptr) {
        previous.before->next = &next;
        next.before = previous.before;
    }
}

void Executor::takeRunningValue(FastAssignment& first, const TVariable& running) {
    bool takes = false;
    for (NumericSource* s : {&first.a, &first.b}) {
        if (s->form == NumericSource::Variable && s->variable == &running.value) {
            s->form = NumericSource::Previous;
            takes = true;
        }
    }
    if (takes) first.step = pickStep(first);
}

bool Executor::condition(const RunContext& ctx, const CommandRecord& cmd) {
    if (cmd.operandKind[0] == kCondition) {
        const bool left = readCondition(ctx, cmd.operandValue[0]);
        if (cmd.operandKind[1] == 0) return left;
        const bool right = readCondition(ctx, cmd.operandValue[1]);
        switch (static_cast<ConditionOp>(cmd.op)) {
            case ConditionOp::And:
                return left && right;
            case ConditionOp::Or:
                return left || right;
            default:
                return true;
        }
    }
    const double l = readOperand(ctx, cmd.operandKind[0], cmd.operandValue[0]);
    const double r = readOperand(ctx, cmd.operandKind[1], cmd.operandValue[1]);
    switch (static_cast<ConditionOp>(cmd.op)) {
        case ConditionOp::Greater:
            return l > r;
        case ConditionOp::Less:
            return l < r;
        case ConditionOp::Equal:
            return l == r;
        case ConditionOp::NotEqual:
            return l != r;
        case ConditionOp::GreaterEqual:
            return l >= r;
        case ConditionOp::LessEqual:
            return l <= r;
        default:
            return true;
    }
}

void Executor::assign(RunContext& ctx, const Tnodo& node) {
    const CommandRecord& cmd = *node.command;
    const int32_t dest = cmd.operandKind[0];

    if (dest == kCondition) {
        bool result = true;
        if (cmd.operandKind[1] == kCondition) {
            const bool a = readCondition(ctx, cmd.operandValue[1]);
            if (cmd.operandKind[2] == 0) {
                result = a;
            } else if (cmd.op == static_cast<int32_t>(AssignOp::And)) {
                result = a && readCondition(ctx, cmd.operandValue[2]);
            } else if (cmd.op == static_cast<int32_t>(AssignOp::Or)) {
                result = a || readCondition(ctx, cmd.operandValue[2]);
            }
        } else {
            const double r = readOperand(ctx, cmd.operandKind[1], cmd.operandValue[1]);
            const double s = readOperand(ctx, cmd.operandKind[2], cmd.operandValue[2]);
            switch (static_cast<AssignOp>(cmd.op)) {
                case AssignOp::Greater:
                    result = r > s;
                    break;
                case AssignOp::Less:
                    result = r < s;
                    break;
                case AssignOp::Equal:
                    result = r == s;
                    break;
                case AssignOp::NotEqual:
                    result = r != s;
                    break;
                case AssignOp::GreaterEqual:
                    result = r >= s;
                    break;
                case AssignOp::LessEqual:
                    result = r <= s;
                    break;
                default:
                    break;  // plain copies and arithmetic make the register true
            }
        }
        const int i = registerIndex(cmd.operandValue[0]);
        if (i >= 0) ctx.C[i] = result;
        return;
    }
    if (dest != kLocal && dest != kVariable) return;

    double r = readOperand(ctx, cmd.operandKind[1], cmd.operandValue[1]);
    if (cmd.op != static_cast<int32_t>(AssignOp::Copy)) {
        const double s = readOperand(ctx, cmd.operandKind[2], cmd.operandValue[2]);
        switch (static_cast<AssignOp>(cmd.op)) {
            case AssignOp::Add:
                r = r + s;
                break;
            case AssignOp::Sub:
                r = r - s;
                break;
            case AssignOp::Mul:
                r = r * s;
                break;
            case AssignOp::Div:
                r = s == 0.0 ? 0.0 : r / s;
                break;
            case AssignOp::And:
            case AssignOp::Or: {
                int64_t a = 0;
                int64_t b = 0;
                if (!truncToInt64(r, a) || !truncToInt64(s, b)) {
                    reportFault(ctx, node,
                                "AND/OR of a value too large for 64 bits; destination unchanged");
                    return;
                }
                r = static_cast<double>(cmd.op == static_cast<int32_t>(AssignOp::And) ? (a & b)
                                                                                      : (a | b));
                break;
            }
            default:
                r = 0.0;  // comparisons give 0 to a numeric destination
                break;
        }
    }

    if (dest == kLocal) {
        const int i = registerIndex(cmd.operandValue[0]);
        if (i >= 0) ctx.L[i] = r;
        return;
    }
    if (TVariable* target = variableOperand(ctx.script, cmd.operandValue[0])) {
        storeResult(ctx, *target, r, node);
    }
}

void Executor::call(RunContext& ctx, const Tnodo& node) {
    const CommandRecord& cmd = *node.command;
    TVariable* target = variableOperand(ctx.script, cmd.operandValue[0]);
    if (target == nullptr || target == &ctx.running) return;
    const double a = cmd.operandKind[1] == 0
                         ? static_cast<double>(target->value)
                         : readOperand(ctx, cmd.operandKind[1], cmd.operandValue[1]);
    int32_t value = 0;
    if (!toVariableValue(a, value)) {
        reportFault(ctx, node,
                    "CALL parameter " + std::to_string(a) +
                        " does not fit a 64-bit integer; nothing called");
        return;
    }
    ctx.script.propagate(*target, value, false, false);
}

void Executor::storeResult(RunContext& ctx, TVariable& target, double r, const Tnodo& node) {
    int32_t value = 0;
    if (!toVariableValue(r, value)) {
        reportFault(ctx, node,
                    "result " + std::to_string(r) + " does not fit a 64-bit integer; variable " +
                        target.numberText + " unchanged");
        return;
    }
    storeValue(ctx, target, value);
}

void Executor::reportFault(RunContext& ctx, const Tnodo& node, std::string_view what) {
    if (Trace* trace = ctx.script.trace_) {
        trace->recordFault(ctx.running, node, ctx.script.propagationDepth_);
    }
    if (!ctx.script.firstFaultOf(&node)) return;
    std::string line = "Variable " + ctx.running.numberText + ", command node " +
                       std::to_string(node.nodeId) + ": ";
    line += what;
    ctx.script.logLine(line);
}

}  // namespace kivo

// The command executor: walks a variable's command tree once per propagation, reads operands,
// computes assignments and CALLs, and stores results into variables through set-variable.
// Everything here runs on the thread that called set-variable, with the variable lock held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string_view>

#include "core/script.h"

namespace kivo {

struct FastAssignment;

// The registers of one run of a variable's commands. A nested run (a command that changed
// another variable) has its own. The outermost run of decoded commands lives on the stack of
// set-variable, the runs that its stores start in the work list's slots, one per depth (see
// Executor::runWorkList), any other run on the stack of its call.
struct RunContext {
    Script& script;
    TVariable& running;  // the variable whose commands run
    double L[3] = {0.0, 0.0, 0.0};
    bool C[3] = {false, false, false};
    // One condition flag for the whole run, not one per block: an ELSE looks only at it.
    bool flag = false;
    // True in a run that the work list drives (traced or not): a decoded command's store into
    // a variable whose commands are all decoded keeps the value and sends the output, then names
    // the variable in nested and where this run goes on in resume, and ends its step; the work
    // list runs the nested commands and then comes back to resume, the order a nested call would
    // give.
    bool queues = false;
    TVariable* nested = nullptr;
    const FastAssignment* resume = nullptr;
};

// One slot of the work list: the run in progress at one depth of a propagation.
struct alignas(64) RunSlot {
    alignas(RunContext) std::byte bytes[sizeof(RunContext)];
};

// Where an arithmetic assignment reads an operand: every operand that is no L register or
// variable in range reads as a constant (0.0 for registers out of range, C registers and none).
// Previous is an L register that the command just before, in the same list, computed: its
// value arrives in a processor register instead of being read back from the run's registers,
// which shortens the chain of dependent operations of a formula. A variable operand keeps the
// address of the value, a constant the number, in the same place.
struct NumericSource {
    enum Form : std::uint8_t { Constant, Local, Variable, Previous };
    Form form = Constant;
    std::uint8_t local = 0;  // L0 to L2 (also for Previous)
    union {
        const int32_t* variable;  // Variable: the variable's current value
        double constant = 0.0;    // Constant
    };
};

// What a decoded assignment hands on: the decoded assignment to run next (nullptr ends the
// run of decoded assignments: a command that is not one follows, the list ends, or a runaway
// propagation is being abandoned) and the value it computed, which that next one receives as
// previous, in processor registers.
struct FastStepResult {
    const FastAssignment* next;
    double value;
};

// An assignment of "+", "-", "*", "/" or a plain copy, or a function of one argument whose
// result does not depend on the destination (SIN, COS, ABS, ARCT, ROUND; see functions.h), into
// an L register or a variable in range, decoded once when its node is created. Other commands
// run from the record. step is the routine made for this command's operand forms, operator or
// function and destination, so a run does no decoding at all for it. A decoded function that
// meets a fault (a result that is not finite, or too large for a variable) runs its record,
// which reports the fault as the record path always does.
// What a run reads comes first, in the slot's first cache line; the rest serves the decoding
// and fault messages.
struct alignas(64) FastAssignment {
    using Step = FastStepResult (*)(RunContext& ctx, const FastAssignment& assignment,
                                    double previous);
    Step step = nullptr;
    // The decoded assignment that follows in the same list, when the command after this one is
    // one; set when that command is appended (Script::appendChild).
    const FastAssignment* next = nullptr;
    NumericSource a;
    NumericSource b;
    TVariable* destVariable = nullptr;
    int destLocal = -1;    // 0 to 2, or -1 for a variable destination
    int32_t op = 0;        // AssignOp Copy to Div
    int32_t function = 0;  // the FunctionCode of a decoded function, 0 for an assignment
    // False when the next command overwrites destLocal reading it only as previous: the value
    // is handed on without writing the register (see Executor::chainAssignments).
    bool writesRegister = true;
    const Tnodo* node = nullptr;  // the command's node, named in fault messages
    // The decoded assignment before this one in the same list, or nullptr.
    FastAssignment* before = nullptr;
};

// Spare slots at the end of each block of decoded assignments (see Script::fastBlocks_): a
// decoded store fetches the slot this far ahead of its own into the cache.
inline constexpr std::ptrdiff_t kFastAheadSlots = 8;

// Blocks (IF or ELSE) that one run may have open at once.
inline constexpr int kBlockStackDepth = 200;

class Executor {
public:
    // Runs the commands of running (its definition node's children). Called by set-variable only.
    static void run(Script& script, TVariable& running) {
        if (const FastAssignment* first = running.decodedRun) {
            runDecoded(script, running, *first);
        } else {
            runTree(script, running);
        }
    }
    // Runs the commands of base.nested, which a store of the run base started, and every run
    // of decoded commands that stores of those start in turn, from one loop: a store into a
    // variable whose commands are all decoded keeps the value and sends the output, and the
    // loop then runs that variable's commands before it goes on with the command after the
    // store, as a nested call would. Returns when base's run has ended too (or a runaway
    // propagation unwinds). Called from set-variable's run of decoded commands; Traced: from
    // the same run while the script is traced, whose runs record each command (runChainTraced).
    template <bool Traced = false>
    [[gnu::noinline]] static void runWorkList(RunContext& base);
    // A store of a run that the work list drives (ctx.queues): true when it keeps value in
    // target, sends the output and leaves target's run to the work list (ctx.nested); false
    // when it did the whole store here (see storeValue). While traced, the change is recorded
    // first, as set-variable records it.
    static bool storeQueued(RunContext& ctx, TVariable& target, int32_t value);
    // run() while the script is traced: every command is recorded as it runs, and decoded
    // assignments run one at a time so that each has its record. Runs of decoded commands go
    // through the work list as untraced ones do, so the records come in the same order as
    // nested calls would make them.
    static void runTraced(Script& script, TVariable& running) {
        if (const FastAssignment* first = running.decodedRun) {
            runDecodedTraced(script, running, *first);
        } else {
            runTree<true>(script, running);
        }
    }
    // The decoded form of an assignment or function that has one, else nullptr.
    static std::unique_ptr<FastAssignment> decodeAssignment(Script& script,
                                                            const CommandRecord& cmd);
    // Called when next becomes the sibling after previous, both decoded: previous hands on to
    // next, and when next reads the L register that previous computes it takes that value as it
    // comes out of previous.
    static void chainAssignments(FastAssignment& previous, FastAssignment& next);
    // Called when first becomes the first command of the variable running's commands: where it
    // reads that variable it takes the value as the run starts with it, in a processor
    // register, instead of loading it through the operand (nothing can change the variable
    // between the start of the run and its first command).
    static void takeRunningValue(FastAssignment& first, const TVariable& running);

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
    // A command's store of value into target when it is a plain store (see
    // Script::storePlain), else false having done nothing.
    [[gnu::always_inline]] static bool storePlain(RunContext& ctx, TVariable& target,
                                                  int32_t value) {
        return !(&target == &ctx.running && target.isSubroutine) &&
               ctx.script.storePlain(target, value);
    }
    // Logs the first fault of the command at node as "Variable <running>, command node <id>:
    // <what>"; later faults of the same command stay silent until the next script start.
    static void reportFault(RunContext& ctx, const Tnodo& node, std::string_view what);
    // set-variable for a value already rounded, from inside a run. Inline, with the head of
    // set-variable (Script::propagate), so that a store into a variable without link output and
    // without commands costs no call.
    static void storeValue(RunContext& ctx, TVariable& target, int32_t value) {
        // A subroutine that stores into itself only keeps and announces the value: running its
        // commands again from inside them would loop.
        if (&target == &ctx.running && target.isSubroutine) [[unlikely]] {
            ctx.script.storeAndAnnounceLocked(target, value);
        } else {
            ctx.script.propagate(target, value, false, false);
        }
    }

private:
    // The run of a list of decoded assignments only, the common case: no blocks to keep.
    // Inline, into set-variable; the runs that its stores start go to the work list.
    [[gnu::always_inline]] static void runDecoded(Script& script, TVariable& running,
                                                  const FastAssignment& first) {
        RunContext ctx{script, running};
        ctx.queues = true;
        runChain(ctx, &first, startValue(running));
        if (ctx.nested != nullptr) [[unlikely]] {
            runWorkList(ctx);
        }
    }
    // runDecoded while traced.
    static void runDecodedTraced(Script& script, TVariable& running, const FastAssignment& first);
    // The decoded commands of a run from first on while traced, first receiving previous: one
    // at a time in the order of their nodes, each recorded before it runs. Ends where the run
    // ends, where a store leaves a nested run to the work list (ctx.nested), or where a runaway
    // propagation unwinds.
    static void runChainTraced(RunContext& ctx, const FastAssignment& first, double previous);
    // What the first command of a run receives as previous: the running variable's value (see
    // takeRunningValue).
    static double startValue(const TVariable& running) {
        return static_cast<double>(running.value);
    }
    // Runs first and the decoded assignments chained after it, each handing its result to the
    // next; first receives previous. Returns the last one that ran.
    [[gnu::always_inline]] static const FastAssignment* runChain(RunContext& ctx,
                                                                 const FastAssignment* first,
                                                                 double previous) {
        const FastAssignment* last = first;
        FastStepResult step{first, previous};
        do {
            last = step.next;
            step = last->step(ctx, *last, step.value);
        } while (step.next != nullptr);
        return last;
    }
    // The general walk, with IF and ELSE blocks and every kind of command.
    template <bool Traced = false>
    static void runTree(Script& script, TVariable& running);
    static void assign(RunContext& ctx, const Tnodo& node);
    static bool condition(const RunContext& ctx, const CommandRecord& cmd);
    static void call(RunContext& ctx, const Tnodo& node);
};

// Counts the runs of commands in progress, also when a run ends by an exception, and ends the
// unwinding of a runaway propagation when its outermost run returns.
class DepthGuard {
public:
    DepthGuard(int& depth, bool& unwinding, bool& logged)
        : depth_(depth), unwinding_(unwinding), logged_(logged) {
        ++depth_;
    }
    // Inlined also where an exception ends the run, so that the guard stays in registers.
    [[gnu::always_inline]] ~DepthGuard() {
        if (--depth_ == 0) {
            unwinding_ = false;
            logged_ = false;
        }
    }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;

private:
    int& depth_;
    bool& unwinding_;
    bool& logged_;
};

[[gnu::always_inline]] inline bool Script::sendOutput(TVariable& v, int32_t value, bool fromLink) {
    if (v.hasLinkOutput != 0) {
        const VariableRecord& def = *v.definition;
        // An encoder that returns to rest is announced but runs neither output nor commands.
        if (def.linkKind == static_cast<int32_t>(LinkKind::ZelcardEncoder) && value == 0) {
            return false;
        }
        sendLinkOutput(v, def, value, fromLink);
    }
    return true;
}

// The link output and the commands of a store that propagates (see Script::store()). Inline,
// with the rest of set-variable, so that a change runs its decoded commands without a call.
template <bool Traced>
[[gnu::always_inline]] inline void Script::sendOutputAndRun(TVariable& v, int32_t value,
                                                            bool fromLink) {
    if (!sendOutput(v, value, fromLink)) return;
    if (v.node == nullptr || v.node->firstChild == nullptr) return;
    DepthGuard depth(propagationDepth_, unwinding_, runawayLogged_);
    if constexpr (Traced) {
        Executor::runTraced(*this, v);
    } else {
        Executor::run(*this, v);
    }
}

}  // namespace kivo

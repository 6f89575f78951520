// The loaded script in memory: the table of 10000 TVariable slots, the node tree (Tnodo) and the
// script list (tlnodo), the link lists, the timed entries (c_cola) and the pulse ring, together
// with set-variable, store-and-announce and the 10 ms tick that change them.
//
// One Script is owned by the runtime and lives from a start to the next reload. Every thread that
// changes a variable holds variableLock() for the whole propagation; the tick thread, the main
// thread and the ZELP connections all enter through setVariable().
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/card_driver.h"
#include "core/codes.h"
#include "core/hooks.h"
#include "core/random_source.h"
#include "core/records.h"
#include "core/reentrant_lock.h"
#include "core/trace.h"

namespace kivo {

struct Tnodo;
class VariableSubscriber;
class Executor;
struct FastAssignment;
struct RunSlot;

// One slot of the variable table. The fields every change reads and writes come first and the
// slot starts a cache line, so that a change touches that one line: a propagation through
// thousands of variables then keeps only those lines, not the names and subscriber lists.
struct alignas(64) TVariable {
    int32_t value = 0;         // current value
    int32_t valueToWrite = 0;  // last value stored by a source other than the simulator
    int32_t lastPropagated = kNeverPropagated;
    std::uint8_t writePending = 0;
    std::uint8_t used = 0;
    std::uint8_t isSubroutine = 0;
    // A store that propagates does more than keep and announce the value: the variable is
    // defined with a link output or commands. Kept by Script::bindNode() and appendChild().
    std::uint8_t hasOutputOrCommands = 0;
    // The first command of node while every command of it has a decoded form (the common run,
    // started from here without reading the node), else nullptr. Kept by Script::bindNode()
    // and Script::appendChild().
    const FastAssignment* decodedRun = nullptr;
    // The definition has a link kind other than 0, whose output a propagating store sends.
    // Kept by Script::bindNode().
    std::uint8_t hasLinkOutput = 0;
    int32_t number = 0;  // slot index, 0 to 9999
    const VariableRecord* definition = nullptr;
    Tnodo* node = nullptr;
    CardDriver* device = nullptr;
    std::string numberText;  // "7", "1234": the variable's name on the wire
    // ZELP server connections subscribed to this variable, one entry per subscription.
    std::vector<VariableSubscriber*> subscribers;
};

// A ZELP server connection as the variable table sees it; the server owns the objects.
class VariableSubscriber {
public:
    virtual ~VariableSubscriber() = default;
};

// A node of the command tree; one per record of the compiled file.
struct Tnodo {
    Tnodo* previous = nullptr;  // file order
    Tnodo* next = nullptr;
    Tnodo* firstChild = nullptr;
    Tnodo* nextSibling = nullptr;  // next variable node, or next command with the same parent
    Tnodo* lastChild = nullptr;
    VariableRecord* variable = nullptr;
    CommandRecord* command = nullptr;
    int32_t kind = 0;  // 0 variable, 1 command
    int32_t nodeId = 0;
    // For an arithmetic assignment, its operands resolved once when the node is created, so the
    // executor need not decode the record on every run. A record is therefore never changed
    // after its node was created, and a node keeps its decoded form once the node after it
    // was appended (that node may take its result directly; see Script::appendChild).
    FastAssignment* fast = nullptr;
    // True while every child appended so far has a decoded form: the run of such a list needs
    // no block handling (see Script::appendChild).
    bool onlyDecodedChildren = false;
};

// The script list: the first variable node and the last node read.
struct tlnodo {
    Tnodo* first = nullptr;
    Tnodo* last = nullptr;
};

// The command that queued a timed entry or a pulse, which the trace names as its source.
struct TimedOrigin {
    int32_t variable = -1;  // the variable whose commands ran it
    int32_t node = -1;      // the command's node id
};

// A pending TIMER or DELAY.
struct c_cola {
    enum Action : int32_t { Timer = 0, Delay = 1 };
    int32_t action = Timer;
    int32_t targetValue = 0;
    int32_t step = 0;
    int32_t interval = 0;
    int32_t countdown = 0;
    int32_t variableNumber = 0;
    TVariable* variable = nullptr;
    std::uint8_t done = 0;
    TimedOrigin origin;
};

// A pending TOGGLE pulse that clears its bit when the countdown ends.
struct PulseEntry {
    int32_t bit = 0;
    int32_t reload = 0;
    int32_t countdown = 0;
    int32_t variableNumber = 0;
    TVariable* variable = nullptr;
    std::uint8_t done = 0;
    TimedOrigin origin;
};

// A ring of 301 slots holds at most 300 pending pulses (one slot always stays free).
inline constexpr int kPulseRingSize = 301;

// Nested runs of commands allowed inside one propagation. A script whose variables keep changing
// each other would otherwise nest until the thread's stack runs out; the store that would open
// run 257 is dropped instead (see setVariable).
inline constexpr int kMaxPropagationDepth = 256;

class Script {
public:
    Script();
    ~Script();
    Script(const Script&) = delete;
    Script& operator=(const Script&) = delete;

    // --- the table ---------------------------------------------------------------------------
    // Slot n for 0 <= n <= 9999, else nullptr: callers with outside numbers must check.
    TVariable* variable(int n) {
        return (n >= 0 && n < kVariableCount) ? &variables_[static_cast<std::size_t>(n)] : nullptr;
    }
    const TVariable* variable(int n) const {
        return (n >= 0 && n < kVariableCount) ? &variables_[static_cast<std::size_t>(n)] : nullptr;
    }
    ReentrantLock& variableLock() { return variableLock_; }
    // True while the runs of a runaway propagation are being abandoned.
    bool unwinding() const { return unwinding_; }

    // --- the script model, filled by the loader ----------------------------------------------
    tlnodo& list() { return list_; }
    const tlnodo& list() const { return list_; }
    // Creates a node owning a copy of the record; the loader links it.
    Tnodo* newVariableNode(int32_t nodeId, const VariableRecord& rec);
    // Without decode, an assignment runs from its record (tests compare the two forms).
    Tnodo* newCommandNode(int32_t nodeId, const CommandRecord& rec, bool decode = true);
    // Makes child the last child of parent. Command lists grow only at their end, through here.
    void appendChild(Tnodo& parent, Tnodo& child);
    // Makes node the definition node of v, whose commands then run on its changes (v's used
    // flag and definition are set first).
    void bindNode(TVariable& v, Tnodo* node);
    std::size_t nodeCount() const { return nodes_.size(); }
    // The name of every variable the script defines, by number ("" for the others).
    std::vector<std::string> variableNames() const;

    // Link lists built by the loader.
    std::vector<TVariable*> simulatorWrites;
    std::vector<TVariable*> simulatorReads;
    std::vector<TVariable*> zelpLink0;
    std::vector<TVariable*> zelpLink1;

    // --- hooks (set by the runtime before a start; all optional) -----------------------------
    void setLog(LogSink* log) { log_ = log; }
    void setAnnouncer(Announcer* a) { announcer_ = a; }
    void setLinkOutputs(LinkOutputs* o) { linkOutputs_ = o; }
    LogSink* log() const { return log_; }
    Announcer* announcer() const { return announcer_; }
    LinkOutputs* linkOutputs() const { return linkOutputs_; }
    // The propagation trace to record into, or nullptr (the default) for none. Takes the
    // variable lock, so it may be switched while the script runs.
    void setTrace(Trace* trace);
    Trace* trace() const { return trace_; }
    // RANDOM draws from this source; by default a generator seeded once from the clock when the
    // Script is built. Tests inject their own; nullptr restores the default.
    void setRandomSource(RandomSource* r) { random_ = r ? r : ownRandom_.get(); }
    RandomSource& randomSource() { return *random_; }
    // Appends one line to the log, if one is set.
    void logLine(std::string_view line) const {
        if (log_) log_->log(line);
    }

    // --- runtime flags that the tick and the outputs read --------------------------------------
    std::atomic<bool> scriptStarted{false};
    std::atomic<bool> cardsEnabled{true};  // ZELCARD_DISABLE is not "YES"
    std::atomic<bool> cardInputProcessing{false};
    std::atomic<bool> devicesReady{false};  // a c_exp driver exists
    int toggleDelayTicks = 2;               // TOGGLE_DELAY

    // --- change propagation ------------------------------------------------------------------
    // Every entry point below takes variableLock() itself (it is re-entrant), so any thread may
    // call them, also from inside a propagation.
    //
    // set-variable: stores value; unless it equals the last propagated value of a variable that
    // is no subroutine, marks it for the simulator (not when fromSimulator), announces it, sends
    // the link output (a ZELP link output only when not fromLink) and runs the commands, which
    // nest further set-variable calls. A store that would nest deeper than kMaxPropagationDepth
    // runs is dropped and the propagation unwinds (one log line, the first time for that variable).
    void setVariable(TVariable& v, int32_t value, bool fromLink = false,
                     bool fromSimulator = false);
    // The same, naming where the value came from for the trace (a card input, a simulator
    // offset, a ZELP client). Costs nothing more while nothing is traced.
    void setVariable(TVariable& v, int32_t value, const ChangeSource& source, bool fromLink = false,
                     bool fromSimulator = false);
    // Current value, and last propagated value plus announcement when it differs; nothing else.
    void storeAndAnnounce(TVariable& v, int32_t value);
    // Appends a c_cola. An interval of 0 or less could never fire, so no entry is kept for it.
    void addTimedEntry(int32_t action, TVariable& v, int32_t target, int32_t step, int32_t interval,
                       TimedOrigin origin = {});
    // Queues a pulse that clears bit of v after toggleDelayTicks ticks, unless a pulse of v is
    // still pending. A full ring refuses the pulse with a log line (the bit then stays set).
    void queuePulse(TVariable& v, int bit, TimedOrigin origin = {});
    // Timed entries and pulses when scriptStarted; the runtime's tick thread calls it every 10 ms
    // (with the device steps of the tick done by the device layer around it).
    void tickTimedWork();

    std::size_t timedEntryCount() const;
    int pendingPulseCount() const;

private:
    friend class Executor;

    // The bodies of setVariable and storeAndAnnounce; the caller holds variableLock_.
    // propagate() and store() are inline (below), so that a command's store into a variable
    // without link output and without commands costs no call; only a variable with either
    // calls sendOutputAndRun().
    void propagate(TVariable& v, int32_t value, bool fromLink, bool fromSimulator);
    template <bool Traced>
    void store(TVariable& v, int32_t value, bool fromLink, bool fromSimulator);
    template <bool Traced>
    void sendOutputAndRun(TVariable& v, int32_t value, bool fromLink);
    // The link output of a store that propagates; false when the store ends there (an encoder
    // returning to rest), true when the variable's commands run next.
    bool sendOutput(TVariable& v, int32_t value, bool fromLink);
    // Keeps the value, marks it for the simulator and announces it; true when the store
    // propagates further (see propagates()).
    bool keep(TVariable& v, int32_t value, bool fromSimulator);
    // A command's store into a variable that has neither link output nor commands, while
    // nothing is traced: done here, true. Anything else returns false having done nothing, and
    // the store goes through propagate().
    bool storePlain(TVariable& v, int32_t value);
    void propagateTraced(TVariable& v, int32_t value, bool fromLink, bool fromSimulator);
    // propagate() with source as the source of an outside change (depth 0).
    void propagateFrom(const ChangeSource& source, TVariable& v, int32_t value, bool fromLink,
                       bool fromSimulator);
    void storeAndAnnounceLocked(TVariable& v, int32_t value);
    void sendLinkOutput(const TVariable& v, const VariableRecord& def, int32_t value,
                        bool fromLink);
    void dropRunawayStore(const TVariable& v, int32_t value);
    void runTimedEntries();
    void runPulses();
    // True the first time a fault is reported for key (a command node): faults are logged once
    // per command and script start, not once per propagation.
    bool firstFaultOf(const void* key) { return reportedFaults_.insert(key).second; }

    std::array<TVariable, kVariableCount> variables_;
    mutable ReentrantLock variableLock_;
    tlnodo list_;
    std::deque<std::unique_ptr<Tnodo>> nodes_;
    std::deque<VariableRecord> variableRecords_;
    std::deque<CommandRecord> commandRecords_;
    // The decoded assignments, in blocks that never move (nodes and runs point into them).
    std::vector<std::unique_ptr<FastAssignment[]>> fastBlocks_;
    std::size_t fastBlockUsed_ = 0;
    // The work list of Executor::runWorkList: one run slot per propagation depth.
    std::unique_ptr<RunSlot[]> runSlots_;
    std::vector<std::unique_ptr<c_cola>> timed_;
    std::array<PulseEntry, kPulseRingSize> pulses_{};
    int pulseRead_ = 0;
    int pulseWrite_ = 0;
    // Beside the depth, which every propagation reads too: the test of an untraced propagation
    // touches no other cache line.
    Trace* trace_ = nullptr;
    int propagationDepth_ = 0;    // runs of commands in progress on the lock holder
    bool unwinding_ = false;      // a runaway store was dropped: abandon the remaining runs
    bool runawayLogged_ = false;  // one log line per outermost propagation
    std::unordered_set<const void*> reportedFaults_;
    std::unique_ptr<RandomSource> ownRandom_;
    RandomSource* random_ = nullptr;

    LogSink* log_ = nullptr;
    Announcer* announcer_ = nullptr;
    LinkOutputs* linkOutputs_ = nullptr;
    // The source of the outside change being propagated, for the trace; nullptr: none named.
    const ChangeSource* outsideSource_ = nullptr;
};

// A store that propagates: the value changed, or the variable is a subroutine (whose commands
// run at every store).
inline bool propagates(const TVariable& v, int32_t value) {
    return value != v.lastPropagated || v.isSubroutine;
}

[[gnu::always_inline]] inline bool Script::keep(TVariable& v, int32_t value, bool fromSimulator) {
    v.value = value;
    const bool changed = value != v.lastPropagated;
    if (!propagates(v, value)) return false;
    if (!fromSimulator) {
        v.valueToWrite = value;
        v.writePending = 1;
    }
    if (changed && announcer_) announcer_->announce(v, value);
    v.lastPropagated = value;
    return true;
}

template <bool Traced>
[[gnu::always_inline]] inline void Script::store(TVariable& v, int32_t value, bool fromLink,
                                                 bool fromSimulator) {
    if (keep(v, value, fromSimulator) && v.hasOutputOrCommands) {
        sendOutputAndRun<Traced>(v, value, fromLink);
    }
}

[[gnu::always_inline]] inline bool Script::storePlain(TVariable& v, int32_t value) {
    if (trace_ != nullptr || propagationDepth_ >= kMaxPropagationDepth || v.hasOutputOrCommands)
        [[unlikely]] {
        return false;
    }
    keep(v, value, false);
    return true;
}

[[gnu::always_inline]] inline void Script::propagate(TVariable& v, int32_t value, bool fromLink,
                                                     bool fromSimulator) {
    // The one test that the trace costs a propagation while nothing is traced.
    if (trace_ != nullptr) [[unlikely]] {
        propagateTraced(v, value, fromLink, fromSimulator);
        return;
    }
    if (propagationDepth_ >= kMaxPropagationDepth) [[unlikely]] {
        dropRunawayStore(v, value);
        return;
    }
    store<false>(v, value, fromLink, fromSimulator);
}

}  // namespace kivo

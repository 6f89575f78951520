// The propagation trace: every change that set-variable propagates, with its source, the commands
// it ran (nested as they ran), and the stores that were dropped (runaway nesting) or faulted.
//
// Producers are the threads that run set-variable (the main thread, the 10 ms tick thread, the
// ZELP server's network thread); each records, with the variable lock held, into a bounded
// lock-free ring of its own, fixed-size records stamped with the processor's time-stamp counter
// (converted to microseconds by the writer). A record made at nesting depth 0 opens a
// propagation and takes the next number of one counter across all rings; the records made inside
// it follow in its ring. A writer thread drains the rings, puts the propagations back into the
// order of their numbers, numbers the records as it hands them in batches to the sinks (standard
// output, a JSON lines file, the Trace window). A producer never waits: when its ring is full the
// record is not made, and the writer reports how many were lost.
//
// One Trace lives for the whole program (owned by the runtime); a Script records into it only
// while Script::setTrace() has given it one, so a runtime that does not trace pays one
// well-predicted branch per propagation.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace kivo {

struct TVariable;
struct Tnodo;

// Where a change came from. The code that reads the outside passes one to Script::setVariable;
// changes made by commands, timed entries and pulses get theirs from the core.
struct ChangeSource {
    enum class Kind : std::uint8_t {
        Outside,         // a caller that names no source
        Simulator,       // a: offset
        CardInput,       // a: IDX, b: input, c: device number
        CardEncoder,     // a: IDX, b: first input of the encoder, c: device number
        CardAnalog,      // a: IDX, b: channel, c: device number
        CardKey,         // a: IDX, b: key code, c: device number
        ZelpClient,      // text: the client's address and port
        WebClient,       // text: the web page's address and port
        ClientLink,      // a: link 0 or 1, b: the remote variable number
        Command,         // a: the variable whose commands ran, b: the command's node id
        Timer,           // a: the variable whose TIMER queued it, b: that command's node id
        Delay,           // a, b: as for Timer
        Pulse,           // a: the variable whose TOGGLE queued it, b: node id, c: the bit
        InitialValue,    // the initial values applied when a script starts
        InitialRefresh,  // the initial-value refresh after a client link connects
    };
    Kind kind = Kind::Outside;
    std::int32_t a = 0;
    std::int32_t b = 0;
    std::int32_t c = 0;
    bool virtualCard = false;  // card sources: a virtual card, fed by a datagram peer
    std::string_view text;     // must stay valid for the call it is passed to

    static ChangeSource simulator(std::uint32_t offset) {
        return {Kind::Simulator, static_cast<std::int32_t>(offset)};
    }
    static ChangeSource card(Kind kind, int idx, int number, int deviceNumber, bool isVirtual) {
        return {kind, idx, number, deviceNumber, isVirtual};
    }
    static ChangeSource zelpClient(std::string_view peer) {
        ChangeSource s{Kind::ZelpClient};
        s.text = peer;
        return s;
    }
    static ChangeSource webClient(std::string_view peer) {
        ChangeSource s{Kind::WebClient};
        s.text = peer;
        return s;
    }
    static ChangeSource clientLink(int link, int remoteNumber) {
        return {Kind::ClientLink, link, remoteNumber};
    }
    static ChangeSource initialValue() { return {Kind::InitialValue}; }
    static ChangeSource initialRefresh() { return {Kind::InitialRefresh}; }
};

// One record of a ring; the writer turns it into a TraceEvent.
struct TraceRecord {
    enum class Kind : std::uint8_t {
        Change,   // variable went from oldValue to newValue (source in source, a, b, c)
        Store,    // a subroutine stored into itself: kept and announced, its commands not run
        Command,  // a command of variable ran: node, a = command kind, b = function code or
                  // operator; for an IF or ELSE, newValue 1 when its block runs, else 0
        Dropped,  // a store of newValue into variable nested too deep and was dropped
        Fault,    // a command of variable faulted; its destination kept its value
        Lost,     // a = records the writer never saw because a ring was full
    };
    std::uint64_t sequence = 0;  // the record's place among those handed to the sinks
    std::uint64_t timeUs = 0;    // since the Trace was made
    std::int32_t variable = 0;
    std::int32_t oldValue = 0;
    std::int32_t newValue = 0;
    std::int32_t node = 0;
    std::int32_t a = 0;
    std::int32_t b = 0;
    std::int32_t c = 0;
    std::uint32_t text = 0;   // ZelpClient, WebClient: the peer's entry in the Trace's text table
    std::uint16_t depth = 0;  // runs of commands open around it (0: an outside change)
    Kind kind = Kind::Change;
    ChangeSource::Kind source = ChangeSource::Kind::Outside;
    bool virtualCard = false;
};

// A record as the sinks see it: the variable's name and the source's text resolved.
struct TraceEvent {
    const TraceRecord* record = nullptr;
    std::string_view name;  // the variable's name in the script, "" when it has none
    std::string_view text;  // the source's text (a ZELP client's address), if any
};

class TraceSink {
public:
    virtual ~TraceSink() = default;
    // Called on the writer thread (or the thread that flushes), one batch at a time, in order.
    virtual void write(std::span<const TraceEvent> events) = 0;
};

class Trace {
public:
    // Records a ring holds for each producing thread (48 bytes each, memory taken as it is
    // used): 65 ms of two million records a second, time enough for a writer thread that the
    // scheduler keeps waiting on a busy machine.
    static constexpr std::size_t kRingCapacity = std::size_t{1} << 17;

    Trace();
    ~Trace();
    Trace(const Trace&) = delete;
    Trace& operator=(const Trace&) = delete;

    // --- the writer side (any thread) --------------------------------------------------------
    // Sinks are not owned; remove one before it goes. The writer thread runs while there is one.
    void addSink(TraceSink* sink);
    void removeSink(TraceSink* sink);
    // Hands every record made so far to the sinks (tests, and before the names change).
    void flush();
    // The names of a newly started script's variables, by number; records made before are
    // flushed with the old names first.
    void setVariableNames(std::vector<std::string> names);
    // Records lost so far because a ring was full.
    std::uint64_t lostRecords() const { return lostTotal_.load(std::memory_order_relaxed); }

    // --- the producer side: the core calls these with the variable lock held -----------------
    void recordChange(const TVariable& v, std::int32_t oldValue, std::int32_t newValue, int depth,
                      const ChangeSource* outside, bool storeOnly = false);
    void recordCommand(const TVariable& running, const Tnodo& node, int depth, bool blockRuns);
    void recordDropped(const TVariable& v, std::int32_t value, int depth);
    void recordFault(const TVariable& running, const Tnodo& node, int depth);

private:
    struct Ring;
    struct Slot;
    // A reading of the time-stamp counter beside the steady clock's, in nanoseconds.
    struct ClockPair {
        std::uint64_t ticks = 0;
        std::int64_t ns = 0;
    };

    Ring& ringOfThisThread();
    Slot* claim(Ring& ring, int depth, bool stamp);
    static void publish(Ring& ring);
    std::uint32_t textId(Ring& ring, std::string_view text);
    void wakeWriter();
    ClockPair clockPair() const;
    void drainLocked();
    void writerLoop();

    const std::uint64_t id_;
    const bool counterTicks_;  // the time-stamp counter runs at a constant rate: ticks are its
                               // counts; otherwise the steady clock's nanoseconds
    const std::chrono::steady_clock::time_point start_;
    // The number of the next propagation (wraps; records keep its low 32 bits).
    std::atomic<std::uint64_t> nextRun_{0};
    std::atomic<std::uint64_t> lostTotal_{0};
    std::atomic<bool> wakeRequested_{false};  // a ring filled past a quarter

    // The rings and the text table. Rings are never freed before the Trace; texts are only
    // appended (a deque keeps them in place), so the writer may read one after looking it up.
    std::mutex ringsMutex_;
    std::vector<std::unique_ptr<Ring>> rings_;
    std::unordered_map<std::string, std::uint32_t> textIds_;
    std::deque<std::string> texts_;

    // The consumer: one drain at a time.
    std::mutex drainMutex_;
    // Drained, waiting for the propagations before them to be written (sequence: the number of
    // the propagation until the record is written).
    std::vector<TraceRecord> pending_;
    std::uint64_t nextSequence_ = 0;
    ClockPair firstPair_;              // ticks to time: at the rate between the first pair
    ClockPair lastPair_;               // and the last, from the pair before the last
    std::uint64_t lastWrittenUs_ = 0;  // times go out never decreasing
    std::vector<std::string> names_;
    std::vector<TraceSink*> sinks_;
    std::vector<TraceEvent> batch_;

    std::mutex wakeMutex_;
    std::condition_variable wake_;
    bool stopWriter_ = false;
    std::thread writer_;
};

}  // namespace kivo

#include "core/trace.h"

#include <algorithm>
#include <array>

#include "core/script.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <x86intrin.h>
#endif

namespace kivo {

namespace {

std::atomic<std::uint64_t> gNextTraceId{1};

// The ring this thread records into for one Trace. A thread records into one Trace at a time, so
// one entry suffices; the id (never reused) tells a stale entry from a Trace made at the same
// address later.
struct ThreadRingCache {
    std::uint64_t traceId = 0;
    void* ring = nullptr;
};
thread_local ThreadRingCache tRingCache;

// A record made inside a propagation takes a fresh time stamp at least every this many records of
// its ring (each record at depth 0, and each change, takes one); between them it carries the last
// one, a few tens of nanoseconds older at the rates where the reading would cost.
constexpr std::uint64_t kStampEvery = 8;
// Every this many records a producer looks whether its ring is filling, and wakes the writer early
// when a quarter is taken.
constexpr std::uint64_t kFillCheckEvery = 4096;

// True when the processor's time-stamp counter runs at one rate whatever the power state
// ("invariant TSC"), so that its counts convert to time with one rate between two readings.
bool counterIsInvariant() {
#if defined(__x86_64__) || defined(__i386__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(0x80000000u, &a, &b, &c, &d) == 0 || a < 0x80000007u) return false;
    if (__get_cpuid(0x80000007u, &a, &b, &c, &d) == 0) return false;
    return (d & (1u << 8)) != 0;
#else
    return false;
#endif
}

std::int64_t steadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The producer's clock: the time-stamp counter where it is invariant (a few nanoseconds, no
// system call), else the steady clock.
inline std::uint64_t readTicks(bool counter) {
#if defined(__x86_64__) || defined(__i386__)
    if (counter) [[likely]]
        return __rdtsc();
#endif
    (void)counter;
    return static_cast<std::uint64_t>(steadyNs());
}

}  // namespace

// One record as a producer writes it: fixed size, the time in ticks, the propagation by the low
// bits of its number. The writer turns it into a TraceRecord.
struct Trace::Slot {
    std::uint64_t ticks;
    std::uint32_t run;
    std::int32_t variable;
    std::int32_t oldValue;
    std::int32_t newValue;
    std::int32_t node;
    std::int32_t a;
    std::int32_t b;
    std::int32_t c;
    std::uint32_t text;
    std::uint16_t depth;
    TraceRecord::Kind kind;
    std::uint8_t source;  // ChangeSource::Kind, kVirtualCard set for a virtual card
};

namespace {
constexpr std::uint8_t kVirtualCard = 0x80;
}

// One producing thread's ring: a single-producer, single-consumer queue of slots. The producer
// owns head, the frames and its stamp; the consumer (the one drain at a time) owns tail.
struct Trace::Ring {
    // Slots left uninitialised: the memory is taken from the system as the ring fills.
    explicit Ring(std::thread::id thread) : owner(thread), slots(new Slot[kRingCapacity]) {
        static_assert(sizeof(Slot) == 48);
    }

    // The command running at each depth on this thread, so that a change made inside a run of
    // commands can name the command that made it.
    struct Frame {
        std::int32_t variable = 0;
        std::int32_t node = 0;
    };

    const std::thread::id owner;
    const std::unique_ptr<Slot[]> slots;
    alignas(64) std::atomic<std::uint64_t> head{0};
    std::uint64_t tailSeen = 0;  // the producer's copy of tail, refreshed only when full
    std::uint64_t ticks = 0;     // the last stamp taken
    std::uint32_t run = 0;       // the propagation in progress on this thread
    std::array<Frame, kMaxPropagationDepth + 2> frames{};
    std::string lastText;  // the producer's last interned text, to skip the table's lock
    std::uint32_t lastTextId = 0;
    alignas(64) std::atomic<std::uint64_t> tail{0};
    std::atomic<std::uint64_t> lost{0};
};

Trace::Trace()
    : id_(gNextTraceId.fetch_add(1)),
      counterTicks_(counterIsInvariant()),
      start_(std::chrono::steady_clock::now()) {
    texts_.emplace_back();  // id 0: no text
    firstPair_ = clockPair();
    lastPair_ = firstPair_;
}

Trace::~Trace() {
    {
        std::lock_guard lock(wakeMutex_);
        stopWriter_ = true;
    }
    wake_.notify_all();
    if (writer_.joinable()) writer_.join();
    flush();
}

// --- producer side ----------------------------------------------------------------------------

// The first record of a thread into this Trace (the record functions look in tRingCache first).
[[gnu::noinline]] Trace::Ring& Trace::ringOfThisThread() {
    std::lock_guard lock(ringsMutex_);
    const auto self = std::this_thread::get_id();
    Ring* ring = nullptr;
    for (const auto& r : rings_) {
        if (r->owner == self) ring = r.get();
    }
    if (ring == nullptr) {
        rings_.push_back(std::make_unique<Ring>(self));
        ring = rings_.back().get();
    }
    tRingCache = {id_, ring};
    return *ring;
}

[[gnu::always_inline]] inline Trace::Slot* Trace::claim(Ring& ring, int depth, bool stamp) {
    // A record at depth 0 opens a propagation, lost or not: what it makes follows it.
    if (depth <= 0) {
        ring.run = static_cast<std::uint32_t>(nextRun_.fetch_add(1, std::memory_order_acq_rel));
    }
    const std::uint64_t head = ring.head.load(std::memory_order_relaxed);
    if (stamp || depth <= 0 || head % kStampEvery == 0) ring.ticks = readTicks(counterTicks_);
    if (head - ring.tailSeen >= kRingCapacity) {
        ring.tailSeen = ring.tail.load(std::memory_order_acquire);
        if (head - ring.tailSeen >= kRingCapacity) {
            ring.lost.fetch_add(1, std::memory_order_relaxed);
            return nullptr;
        }
    }
    if (head % kFillCheckEvery == 0) [[unlikely]] {
        if (head - ring.tail.load(std::memory_order_relaxed) >= kRingCapacity / 4) wakeWriter();
    }
    Slot& s = ring.slots[head & (kRingCapacity - 1)];
    s.ticks = ring.ticks;
    s.run = ring.run;
    s.depth = static_cast<std::uint16_t>(std::clamp(depth, 0, 0xFFFF));
    return &s;
}

[[gnu::always_inline]] inline void Trace::publish(Ring& ring) {
    ring.head.store(ring.head.load(std::memory_order_relaxed) + 1, std::memory_order_release);
}

[[gnu::noinline]] void Trace::wakeWriter() {
    if (wakeRequested_.exchange(true, std::memory_order_relaxed)) return;
    wake_.notify_one();
}

std::uint32_t Trace::textId(Ring& ring, std::string_view text) {
    if (ring.lastTextId != 0 && ring.lastText == text) return ring.lastTextId;
    std::lock_guard lock(ringsMutex_);
    auto [it, added] =
        textIds_.try_emplace(std::string(text), static_cast<std::uint32_t>(texts_.size()));
    if (added) texts_.emplace_back(text);
    ring.lastText = text;
    ring.lastTextId = it->second;
    return it->second;
}

void Trace::recordChange(const TVariable& v, std::int32_t oldValue, std::int32_t newValue,
                         int depth, const ChangeSource* outside, bool storeOnly) {
    Ring& ring =
        tRingCache.traceId == id_ ? *static_cast<Ring*>(tRingCache.ring) : ringOfThisThread();
    Slot* s = claim(ring, depth, true);
    if (s == nullptr) return;
    s->kind = storeOnly ? TraceRecord::Kind::Store : TraceRecord::Kind::Change;
    s->variable = v.number;
    s->oldValue = oldValue;
    s->newValue = newValue;
    s->node = 0;
    s->text = 0;
    if (depth > 0) {
        // Made inside a run of commands: by the command that runs at this depth.
        const Ring::Frame& f = ring.frames[static_cast<std::size_t>(
            std::min<int>(depth, static_cast<int>(ring.frames.size()) - 1))];
        s->source = static_cast<std::uint8_t>(ChangeSource::Kind::Command);
        s->a = f.variable;
        s->b = f.node;
        s->c = 0;
    } else if (outside != nullptr) {
        s->source = static_cast<std::uint8_t>(static_cast<std::uint8_t>(outside->kind) |
                                              (outside->virtualCard ? kVirtualCard : 0));
        s->a = outside->a;
        s->b = outside->b;
        s->c = outside->c;
        if (!outside->text.empty()) s->text = textId(ring, outside->text);
    } else {
        s->source = static_cast<std::uint8_t>(ChangeSource::Kind::Outside);
        s->a = s->b = s->c = 0;
    }
    publish(ring);
}

void Trace::recordCommand(const TVariable& running, const Tnodo& node, int depth, bool blockRuns) {
    Ring& ring =
        tRingCache.traceId == id_ ? *static_cast<Ring*>(tRingCache.ring) : ringOfThisThread();
    if (depth >= 0 && depth < static_cast<int>(ring.frames.size())) {
        ring.frames[static_cast<std::size_t>(depth)] = {running.number, node.nodeId};
    }
    Slot* s = claim(ring, depth, false);
    if (s == nullptr) return;
    s->kind = TraceRecord::Kind::Command;
    s->variable = running.number;
    s->oldValue = 0;
    s->newValue = blockRuns ? 1 : 0;
    s->node = node.nodeId;
    s->a = s->b = s->c = 0;
    if (const CommandRecord* cmd = node.command) {
        s->a = cmd->commandKind;
        s->b = cmd->commandKind == static_cast<std::int32_t>(CommandKind::Function)
                   ? cmd->functionCode
                   : cmd->op;
    }
    s->text = 0;
    s->source = 0;
    publish(ring);
}

void Trace::recordDropped(const TVariable& v, std::int32_t value, int depth) {
    Ring& ring =
        tRingCache.traceId == id_ ? *static_cast<Ring*>(tRingCache.ring) : ringOfThisThread();
    Slot* s = claim(ring, depth, true);
    if (s == nullptr) return;
    s->kind = TraceRecord::Kind::Dropped;
    s->variable = v.number;
    s->oldValue = v.value;
    s->newValue = value;
    s->node = s->a = s->b = s->c = 0;
    s->text = 0;
    s->source = 0;
    publish(ring);
}

void Trace::recordFault(const TVariable& running, const Tnodo& node, int depth) {
    Ring& ring =
        tRingCache.traceId == id_ ? *static_cast<Ring*>(tRingCache.ring) : ringOfThisThread();
    Slot* s = claim(ring, depth, true);
    if (s == nullptr) return;
    s->kind = TraceRecord::Kind::Fault;
    s->variable = running.number;
    s->oldValue = s->newValue = 0;
    s->node = node.nodeId;
    s->a = node.command != nullptr ? node.command->commandKind : 0;
    s->b = s->c = 0;
    s->text = 0;
    s->source = 0;
    publish(ring);
}

// --- writer side ------------------------------------------------------------------------------

void Trace::addSink(TraceSink* sink) {
    {
        std::lock_guard lock(drainMutex_);
        sinks_.push_back(sink);
    }
    std::lock_guard lock(wakeMutex_);
    if (!writer_.joinable() && !stopWriter_) writer_ = std::thread([this] { writerLoop(); });
}

void Trace::removeSink(TraceSink* sink) {
    std::lock_guard lock(drainMutex_);
    std::erase(sinks_, sink);
}

void Trace::flush() {
    std::lock_guard lock(drainMutex_);
    drainLocked();
}

void Trace::setVariableNames(std::vector<std::string> names) {
    std::lock_guard lock(drainMutex_);
    drainLocked();
    names_ = std::move(names);
}

void Trace::writerLoop() {
    std::unique_lock wait(wakeMutex_);
    while (!stopWriter_) {
        wait.unlock();
        {
            // Without a sink (the last one removed, the next not yet added) the records wait in
            // their rings: drained now they would go nowhere.
            std::lock_guard lock(drainMutex_);
            if (!sinks_.empty()) drainLocked();
        }
        wait.lock();
        // Every 5 ms, or sooner when a producer finds its ring a quarter full: a ring holds
        // 65 ms of two million records a second.
        wake_.wait_for(wait, std::chrono::milliseconds(5), [this] {
            return stopWriter_ || wakeRequested_.load(std::memory_order_relaxed);
        });
        wakeRequested_.store(false, std::memory_order_relaxed);
    }
}

Trace::ClockPair Trace::clockPair() const {
    // The counter read on both sides of the clock; of a few tries the one least spread (a
    // preemption between the readings would spoil the pair).
    ClockPair best;
    std::uint64_t bestSpread = ~std::uint64_t{0};
    for (int i = 0; i < 4; ++i) {
#if defined(__x86_64__) || defined(__i386__)
        _mm_lfence();
#endif
        const std::uint64_t before = readTicks(counterTicks_);
        const std::int64_t ns = steadyNs();
        const std::uint64_t after = readTicks(counterTicks_);
        if (after - before < bestSpread) {
            bestSpread = after - before;
            best = {before + (after - before) / 2, ns};
        }
    }
    return best;
}

void Trace::drainLocked() {
    // Read before the rings: with every producer under the variable lock, the propagations
    // numbered below this one have ended, and what they recorded is seen below. Later ones
    // wait for the next drain, so that the rest of one in progress goes out before them.
    const std::uint64_t runsStarted = nextRun_.load(std::memory_order_acquire);
    std::vector<Ring*> rings;
    {
        std::lock_guard lock(ringsMutex_);
        for (const auto& r : rings_)
            rings.push_back(r.get());
    }
    struct Taken {
        Ring* ring;
        std::uint64_t tail;
        std::uint64_t head;
    };
    std::vector<Taken> taken;
    taken.reserve(rings.size());
    std::uint64_t lost = 0;
    for (Ring* ring : rings) {
        taken.push_back({ring, ring->tail.load(std::memory_order_relaxed),
                         ring->head.load(std::memory_order_acquire)});
        lost += ring->lost.exchange(0, std::memory_order_relaxed);
    }

    // Ticks to time: from the previous drain's pair, at the rate measured since the Trace was
    // made (the counter's rate is constant; the longer the baseline, the less a pair's own
    // spread of some ten nanoseconds matters).
    const ClockPair pair = clockPair();
    const ClockPair from = lastPair_;
    const double nsPerTick = pair.ticks > firstPair_.ticks && pair.ns > firstPair_.ns
                                 ? static_cast<double>(pair.ns - firstPair_.ns) /
                                       static_cast<double>(pair.ticks - firstPair_.ticks)
                                 : 1.0;
    lastPair_ = pair;
    const std::int64_t startNs =
        std::chrono::duration_cast<std::chrono::nanoseconds>(start_.time_since_epoch()).count();

    const std::size_t before = pending_.size();
    for (const Taken& t : taken) {
        for (std::uint64_t i = t.tail; i != t.head; ++i) {
            const Slot& s = t.ring->slots[i & (kRingCapacity - 1)];
            TraceRecord& r = pending_.emplace_back();
            // The propagation's full number, from its low bits: within 2^31 of the count.
            r.sequence =
                runsStarted +
                static_cast<std::uint64_t>(static_cast<std::int64_t>(
                    static_cast<std::int32_t>(s.run - static_cast<std::uint32_t>(runsStarted))));
            const double sinceFrom =
                static_cast<double>(static_cast<std::int64_t>(s.ticks - from.ticks));
            const std::int64_t ns =
                from.ns + static_cast<std::int64_t>(sinceFrom * nsPerTick) - startNs;
            r.timeUs = ns > 0 ? static_cast<std::uint64_t>(ns / 1000) : 0;
            r.variable = s.variable;
            r.oldValue = s.oldValue;
            r.newValue = s.newValue;
            r.node = s.node;
            r.a = s.a;
            r.b = s.b;
            r.c = s.c;
            r.text = s.text;
            r.depth = s.depth;
            r.kind = s.kind;
            r.source = static_cast<ChangeSource::Kind>(s.source & ~kVirtualCard);
            r.virtualCard = (s.source & kVirtualCard) != 0;
        }
        t.ring->tail.store(t.head, std::memory_order_release);
    }
    // Each ring's records are in order, and with one busy thread (the usual case) so is the
    // whole; otherwise the propagations are put in order, each keeping its ring's order.
    const auto byRun = [](const TraceRecord& x, const TraceRecord& y) {
        return x.sequence < y.sequence;
    };
    if (pending_.size() != before && !std::is_sorted(pending_.begin(), pending_.end(), byRun)) {
        std::stable_sort(pending_.begin(), pending_.end(), byRun);
    }
    std::size_t ready = 0;
    while (ready < pending_.size() && pending_[ready].sequence < runsStarted)
        ++ready;
    for (std::size_t i = 0; i < ready; ++i) {
        TraceRecord& r = pending_[i];
        r.sequence = nextSequence_++;
        r.timeUs = std::max(r.timeUs, lastWrittenUs_);
        lastWrittenUs_ = r.timeUs;
    }

    TraceRecord lostRecord;
    if (lost > 0) {
        lostTotal_.fetch_add(lost, std::memory_order_relaxed);
        lostRecord.kind = TraceRecord::Kind::Lost;
        lostRecord.a = static_cast<std::int32_t>(std::min<std::uint64_t>(lost, 0x7FFFFFFF));
        lostRecord.timeUs = lastWrittenUs_;
    }
    if (ready == 0 && lost == 0) return;

    batch_.clear();
    {
        // Texts are only appended and never move, so they may be read after the lock is gone.
        std::lock_guard lock(ringsMutex_);
        for (std::size_t i = 0; i < ready; ++i) {
            const TraceRecord& r = pending_[i];
            TraceEvent e;
            e.record = &r;
            if (r.variable >= 0 && static_cast<std::size_t>(r.variable) < names_.size()) {
                e.name = names_[static_cast<std::size_t>(r.variable)];
            }
            if (r.text != 0 && r.text < texts_.size()) e.text = texts_[r.text];
            batch_.push_back(e);
        }
    }
    if (lost > 0) batch_.push_back(TraceEvent{&lostRecord});
    for (TraceSink* sink : sinks_)
        sink->write(batch_);
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(ready));
}

}  // namespace kivo

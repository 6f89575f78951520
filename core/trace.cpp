#include "core/trace.h"

#include <algorithm>
#include <array>

#include "core/script.h"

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

// Past this many drained records waiting for an earlier sequence number the writer stops waiting
// for it; a producer that claimed a number and never published it would otherwise stall it.
constexpr std::size_t kMaxPending = 4 * Trace::kRingCapacity;

}  // namespace

// One producing thread's ring: a single-producer, single-consumer queue of records. The producer
// owns head and the frames; the consumer (the one drain at a time) owns tail.
struct Trace::Ring {
    explicit Ring(std::thread::id thread)
        : owner(thread), records(std::make_unique<TraceRecord[]>(kRingCapacity)) {}

    // The command running at each depth on this thread, so that a change made inside a run of
    // commands can name the command that made it.
    struct Frame {
        std::int32_t variable = 0;
        std::int32_t node = 0;
    };

    const std::thread::id owner;
    const std::unique_ptr<TraceRecord[]> records;
    alignas(64) std::atomic<std::uint64_t> head{0};
    std::uint64_t tailSeen = 0;  // the producer's copy of tail, refreshed only when full
    std::array<Frame, kMaxPropagationDepth + 2> frames{};
    std::string lastText;  // the producer's last interned text, to skip the table's lock
    std::uint32_t lastTextId = 0;
    alignas(64) std::atomic<std::uint64_t> tail{0};
    std::atomic<std::uint64_t> lost{0};
};

Trace::Trace() : id_(gNextTraceId.fetch_add(1)), start_(std::chrono::steady_clock::now()) {
    texts_.emplace_back();  // id 0: no text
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

Trace::Ring& Trace::ringOfThisThread() {
    if (tRingCache.traceId == id_) return *static_cast<Ring*>(tRingCache.ring);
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

TraceRecord* Trace::claim(Ring& ring, int depth) {
    const std::uint64_t head = ring.head.load(std::memory_order_relaxed);
    if (head - ring.tailSeen >= kRingCapacity) {
        ring.tailSeen = ring.tail.load(std::memory_order_acquire);
        if (head - ring.tailSeen >= kRingCapacity) {
            ring.lost.fetch_add(1, std::memory_order_relaxed);
            return nullptr;
        }
    }
    TraceRecord& r = ring.records[head & (kRingCapacity - 1)];
    r = TraceRecord{};
    r.timeUs = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                              std::chrono::steady_clock::now() - start_)
                                              .count());
    r.depth = static_cast<std::uint16_t>(std::clamp(depth, 0, 0xFFFF));
    return &r;
}

void Trace::publish(Ring& ring, TraceRecord& record) {
    // Numbered only once the record has room: the numbers of the records that exist have no
    // gaps, so the writer can tell when it has every earlier one.
    record.sequence = nextSequence_.fetch_add(1, std::memory_order_relaxed);
    ring.head.store(ring.head.load(std::memory_order_relaxed) + 1, std::memory_order_release);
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
    Ring& ring = ringOfThisThread();
    TraceRecord* r = claim(ring, depth);
    if (r == nullptr) return;
    r->kind = storeOnly ? TraceRecord::Kind::Store : TraceRecord::Kind::Change;
    r->variable = v.number;
    r->oldValue = oldValue;
    r->newValue = newValue;
    if (depth > 0) {
        // Made inside a run of commands: by the command that runs at this depth.
        const Ring::Frame& f = ring.frames[static_cast<std::size_t>(
            std::min<int>(depth, static_cast<int>(ring.frames.size()) - 1))];
        r->source = ChangeSource::Kind::Command;
        r->a = f.variable;
        r->b = f.node;
    } else if (outside != nullptr) {
        r->source = outside->kind;
        r->a = outside->a;
        r->b = outside->b;
        r->c = outside->c;
        r->virtualCard = outside->virtualCard;
        if (!outside->text.empty()) r->text = textId(ring, outside->text);
    }
    publish(ring, *r);
}

void Trace::recordCommand(const TVariable& running, const Tnodo& node, int depth, bool blockRuns) {
    Ring& ring = ringOfThisThread();
    if (depth >= 0 && depth < static_cast<int>(ring.frames.size())) {
        ring.frames[static_cast<std::size_t>(depth)] = {running.number, node.nodeId};
    }
    TraceRecord* r = claim(ring, depth);
    if (r == nullptr) return;
    r->kind = TraceRecord::Kind::Command;
    r->variable = running.number;
    r->node = node.nodeId;
    if (const CommandRecord* cmd = node.command) {
        r->a = cmd->commandKind;
        r->b = cmd->commandKind == static_cast<std::int32_t>(CommandKind::Function)
                   ? cmd->functionCode
                   : cmd->op;
    }
    r->newValue = blockRuns ? 1 : 0;
    publish(ring, *r);
}

void Trace::recordDropped(const TVariable& v, std::int32_t value, int depth) {
    Ring& ring = ringOfThisThread();
    TraceRecord* r = claim(ring, depth);
    if (r == nullptr) return;
    r->kind = TraceRecord::Kind::Dropped;
    r->variable = v.number;
    r->oldValue = v.value;
    r->newValue = value;
    publish(ring, *r);
}

void Trace::recordFault(const TVariable& running, const Tnodo& node, int depth) {
    Ring& ring = ringOfThisThread();
    TraceRecord* r = claim(ring, depth);
    if (r == nullptr) return;
    r->kind = TraceRecord::Kind::Fault;
    r->variable = running.number;
    r->node = node.nodeId;
    if (node.command != nullptr) r->a = node.command->commandKind;
    publish(ring, *r);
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
        flush();
        wait.lock();
        // A full ring holds 65536 records; even at millions a second this pass rate keeps up.
        wake_.wait_for(wait, std::chrono::milliseconds(5), [this] { return stopWriter_; });
    }
}

void Trace::drainLocked() {
    std::vector<Ring*> rings;
    {
        std::lock_guard lock(ringsMutex_);
        for (const auto& r : rings_)
            rings.push_back(r.get());
    }
    std::uint64_t lost = 0;
    for (Ring* ring : rings) {
        const std::uint64_t tail = ring->tail.load(std::memory_order_relaxed);
        const std::uint64_t head = ring->head.load(std::memory_order_acquire);
        for (std::uint64_t i = tail; i != head; ++i)
            pending_.push_back(ring->records[i & (kRingCapacity - 1)]);
        ring->tail.store(head, std::memory_order_release);
        lost += ring->lost.exchange(0, std::memory_order_relaxed);
    }
    // Each ring's records are in order; with one busy thread (the usual case) so is the whole.
    const auto bySequence = [](const TraceRecord& x, const TraceRecord& y) {
        return x.sequence < y.sequence;
    };
    if (!std::is_sorted(pending_.begin(), pending_.end(), bySequence)) {
        std::sort(pending_.begin(), pending_.end(), bySequence);
    }
    if (!pending_.empty() && pending_.front().sequence != nextToWrite_ &&
        pending_.size() > kMaxPending) {
        nextToWrite_ = pending_.front().sequence;
    }
    std::size_t ready = 0;
    while (ready < pending_.size() && pending_[ready].sequence == nextToWrite_) {
        ++ready;
        ++nextToWrite_;
    }

    TraceRecord lostRecord;
    if (lost > 0) {
        lostTotal_.fetch_add(lost, std::memory_order_relaxed);
        lostRecord.kind = TraceRecord::Kind::Lost;
        lostRecord.a = static_cast<std::int32_t>(std::min<std::uint64_t>(lost, 0x7FFFFFFF));
        lostRecord.timeUs = ready > 0 ? pending_[ready - 1].timeUs : 0;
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

// The timed entries of TIMER and DELAY (c_cola) and the pulse ring of TOGGLE, run by the 10 ms
// tick under the variable lock.
#include <algorithm>
#include <string>

#include "core/script.h"
#include "core/value_math.h"

namespace kivo {

namespace {

int nextSlot(int index) {
    return index == kPulseRingSize - 1 ? 0 : index + 1;
}

int32_t bitMask(int32_t bit) {
    return static_cast<int32_t>(std::uint32_t{1} << (static_cast<std::uint32_t>(bit) & 31U));
}

}  // namespace

std::size_t Script::timedEntryCount() const {
    std::lock_guard lock(variableLock_);
    return timed_.size();
}

int Script::pendingPulseCount() const {
    std::lock_guard lock(variableLock_);
    int count = 0;
    for (int i = pulseRead_; i != pulseWrite_; i = nextSlot(i)) {
        if (!pulses_[static_cast<std::size_t>(i)].done) ++count;
    }
    return count;
}

void Script::addTimedEntry(int32_t action, TVariable& v, int32_t target, int32_t step,
                           int32_t interval, TimedOrigin origin) {
    // A countdown that starts at 0 or below never reaches 0 again; such an entry would only sit
    // in the list for the life of the script.
    if (interval <= 0) return;
    std::lock_guard lock(variableLock_);
    auto entry = std::make_unique<c_cola>();
    entry->action = action;
    entry->targetValue = target;
    entry->step = step;
    entry->interval = interval;
    entry->countdown = interval;
    entry->variableNumber = v.number;
    entry->variable = &v;
    entry->origin = origin;
    timed_.push_back(std::move(entry));
}

void Script::queuePulse(TVariable& v, int bit, TimedOrigin origin) {
    std::lock_guard lock(variableLock_);
    for (int i = pulseRead_; i != pulseWrite_; i = nextSlot(i)) {
        const PulseEntry& p = pulses_[static_cast<std::size_t>(i)];
        if (p.variableNumber == v.number && !p.done) return;
    }
    if (nextSlot(pulseWrite_) == pulseRead_) {
        logLine("Variable " + v.numberText + ": TOGGLE refused, " +
                std::to_string(kPulseRingSize - 1) + " pulses are already pending; bit " +
                std::to_string(bit) + " stays set");
        return;
    }
    PulseEntry& p = pulses_[static_cast<std::size_t>(pulseWrite_)];
    // A delay below one tick would never count down to 0 and keep the bit set for good.
    const int32_t ticks = std::max(toggleDelayTicks, 1);
    p.bit = bit;
    p.reload = ticks;
    p.countdown = ticks;
    p.variableNumber = v.number;
    p.variable = &v;
    p.done = 0;
    p.origin = origin;
    pulseWrite_ = nextSlot(pulseWrite_);
}

void Script::tickTimedWork() {
    std::lock_guard lock(variableLock_);
    if (!scriptStarted) return;
    runTimedEntries();
    runPulses();
}

void Script::runTimedEntries() {
    // Entries appended while this pass runs (by the commands it starts) wait for the next tick.
    const std::size_t count = timed_.size();
    bool anyDone = false;
    for (std::size_t i = 0; i < count; ++i) {
        c_cola& e = *timed_[i];
        if (e.done) continue;
        if (--e.countdown != 0) continue;
        TVariable& v = *e.variable;
        const ChangeSource source{
            e.action == c_cola::Delay ? ChangeSource::Kind::Delay : ChangeSource::Kind::Timer,
            e.origin.variable, e.origin.node};
        if (e.action == c_cola::Delay) {
            e.done = 1;
            propagateFrom(source, v, e.targetValue, false, false);
        } else {
            e.countdown = e.interval;
            propagateFrom(source, v, low32(int64_t{v.value} + e.step), false, false);
            // The variable's commands may have moved it further: judge by its value now.
            if (e.step >= 0 ? v.value >= e.targetValue : v.value <= e.targetValue) e.done = 1;
        }
        anyDone = anyDone || e.done;
    }
    if (anyDone) std::erase_if(timed_, [](const std::unique_ptr<c_cola>& e) { return e->done; });
}

void Script::runPulses() {
    // Pulses queued while this pass runs keep their full delay until the next tick.
    const int end = pulseWrite_;
    for (int i = pulseRead_; i != end; i = nextSlot(i)) {
        PulseEntry& p = pulses_[static_cast<std::size_t>(i)];
        if (p.done) continue;
        if (--p.countdown != 0) continue;
        // Done before the store, so that a TOGGLE of the same variable in the commands that the
        // store runs queues a fresh pulse instead of finding this one pending.
        p.done = 1;
        TVariable& v = *p.variable;
        const ChangeSource source{ChangeSource::Kind::Pulse, p.origin.variable, p.origin.node,
                                  p.bit};
        propagateFrom(source, v, v.value & ~bitMask(p.bit), false, false);
    }
    while (pulseRead_ != pulseWrite_ && pulses_[static_cast<std::size_t>(pulseRead_)].done) {
        pulseRead_ = nextSlot(pulseRead_);
    }
}

}  // namespace kivo

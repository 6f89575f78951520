// set-variable and store-and-announce: the one road by which every source changes a variable.
#include <string>

#include "core/executor.h"
#include "core/script.h"

namespace kivo {

void Script::setVariable(TVariable& v, int32_t value, bool fromLink, bool fromSimulator) {
    std::lock_guard lock(variableLock_);
    propagate(v, value, fromLink, fromSimulator);
}

void Script::setVariable(TVariable& v, int32_t value, const ChangeSource& source, bool fromLink,
                         bool fromSimulator) {
    std::lock_guard lock(variableLock_);
    propagateFrom(source, v, value, fromLink, fromSimulator);
}

void Script::propagateFrom(const ChangeSource& source, TVariable& v, int32_t value, bool fromLink,
                           bool fromSimulator) {
    const ChangeSource* outer = outsideSource_;
    outsideSource_ = &source;
    propagate(v, value, fromLink, fromSimulator);
    outsideSource_ = outer;
}

void Script::setTrace(Trace* trace) {
    std::lock_guard lock(variableLock_);
    trace_ = trace;
}

void Script::storeAndAnnounce(TVariable& v, int32_t value) {
    std::lock_guard lock(variableLock_);
    storeAndAnnounceLocked(v, value);
}

void Script::storeAndAnnounceLocked(TVariable& v, int32_t value) {
    if (trace_ != nullptr && value != v.lastPropagated) [[unlikely]] {
        trace_->recordChange(v, v.value, value, propagationDepth_, outsideSource_, true);
    }
    v.value = value;
    if (value != v.lastPropagated) {
        v.lastPropagated = value;
        if (announcer_) announcer_->announce(v, value);
    }
}

void Script::propagateTraced(TVariable& v, int32_t value, bool fromLink, bool fromSimulator) {
    if (propagationDepth_ >= kMaxPropagationDepth) {
        trace_->recordDropped(v, value, propagationDepth_);
        dropRunawayStore(v, value);
        return;
    }
    if (propagates(v, value)) {
        trace_->recordChange(v, v.value, value, propagationDepth_, outsideSource_);
    }
    store<true>(v, value, fromLink, fromSimulator);
}

void Script::dropRunawayStore(const TVariable& v, int32_t value) {
    // The remaining runs of this propagation are abandoned too: a loop that branches would
    // otherwise retry the limit exponentially often before it unwinds.
    unwinding_ = true;
    // One line per outermost change, and only the first time for this variable: a loop that a
    // card input restarts every tick would otherwise fill the log.
    if (runawayLogged_) return;
    runawayLogged_ = true;
    if (!firstFaultOf(&v)) return;
    logLine("Variable " + v.numberText + ": changes nested deeper than " +
            std::to_string(kMaxPropagationDepth) +
            " levels (do variables keep changing each other?); "
            "the store of " +
            std::to_string(value) + " was dropped and the propagation stopped");
}

}  // namespace kivo

#include "net/sim/simulator_link.h"

#include <algorithm>
#include <charconv>
#include <mutex>

#include "core/hooks.h"
#include "core/script.h"
#include "net/sim/sim_conversion.h"

namespace kivo::sim {

std::optional<std::uint32_t> parseOffsetText(std::string_view text) {
    int base = 10;
    if (text.starts_with("$")) {
        base = 16;
        text.remove_prefix(1);
    }
    std::uint32_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, base);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || v > 0xFFFF) {
        return std::nullopt;
    }
    return v;
}

SimulatorLink::SimulatorLink(SimTransportFactory factory, OffsetClient::Sleeper sleeper, Now now)
    : worker_(std::make_unique<SimLinkWorker>(std::move(factory), std::move(sleeper))),
      now_(now ? std::move(now) : Now(&std::chrono::steady_clock::now)) {
    configure({.endpoint = *parseSimEndpoint("")}, false);
}

SimulatorLink::~SimulatorLink() = default;

void SimulatorLink::setOutputs(LogSink* log, StatusSink status) {
    log_ = log;
    status_ = std::move(status);
}

void SimulatorLink::setResultNotifier(std::function<void()> notify) {
    worker_->setResultNotifier(std::move(notify));
}

void SimulatorLink::log(const std::string& line) {
    if (log_ != nullptr) log_->log(line);
}

void SimulatorLink::showStatus(std::string_view text) {
    // The status text of every failure shows in the panel; the log gets a line only when the
    // text changes, so a server that stays away does not flood it.
    if (text != shownStatus_) {
        shownStatus_ = std::string(text);
        if (text != kStatusDisabled && text != kStatusNotConnected) {
            log("FSUIPC status : " + shownStatus_);
        }
    }
    if (status_) status_(kStatusKey, text);
}

void SimulatorLink::configure(OffsetClientOptions options, bool disabled) {
    worker_->reconfigure(std::move(options));
    open_ = false;
    retryWanted_ = true;
    disabled_ = disabled;
    backoff_.reset();
    nextConnect_ = {};
    shownStatus_.clear();
    showStatus(disabled ? kStatusDisabled : kStatusNotConnected);
}

void SimulatorLink::bind(Script& script) {
    // Outcomes still on their way refer to the old lists: the link starts afresh.
    close();
    script_ = &script;
    auto decode = [&](TVariable* v, bool report) -> std::optional<LinkedOffset> {
        if (v == nullptr || v->definition == nullptr) return std::nullopt;
        const VariableRecord& d = *v->definition;
        auto offset = parseOffsetText(d.offsetText);
        std::string problem;
        if (!isSupportedLength(d.length)) {
            problem = "length " + std::to_string(d.length) + " is not 1, 2, 4 or 8";
        } else if (!offset) {
            problem = "offset \"" + d.offsetText + "\" is not a number from 0 to $FFFF";
        } else if (*offset + static_cast<std::uint32_t>(d.length) > kOffsetSpaceSize) {
            problem = "offset " + d.offsetText + " with length " + std::to_string(d.length) +
                      " reaches beyond $FFFF";
        }
        if (!problem.empty()) {
            if (report) log("FSUIPC: variable " + v->numberText + " not linked: " + problem);
            return std::nullopt;
        }
        LinkedOffset e;
        e.variable = v;
        e.offset = *offset;
        e.length = d.length;
        e.isSigned = d.typeText == "1";
        e.decimals = d.digitCount;
        return e;
    };
    writes_.clear();
    reads_.clear();
    for (TVariable* v : script.simulatorWrites) {
        if (auto e = decode(v, true)) writes_.push_back(*e);
    }
    for (TVariable* v : script.simulatorReads) {
        // An FSUIPC_INOUT variable is on both lists; its problem is reported once.
        bool written = std::find(script.simulatorWrites.begin(), script.simulatorWrites.end(), v) !=
                       script.simulatorWrites.end();
        if (auto e = decode(v, !written)) reads_.push_back(*e);
    }
}

void SimulatorLink::unbind() {
    close();
    script_ = nullptr;
    writes_.clear();
    reads_.clear();
}

void SimulatorLink::close() {
    worker_->close();
    open_ = false;
}

void SimulatorLink::connect() {
    if (disabled_) return;
    collect();
    submit(true);
}

void SimulatorLink::retry() {
    if (disabled_) return;
    collect();
    if (retryWanted_ && !worker_->busy() && connectDue()) submit(true);
}

void SimulatorLink::refresh() {
    if (disabled_) return;
    collect();
    // A cycle still waiting for the server keeps this poll's work for a later poll: nothing
    // here may wait for it.
    if (worker_->busy()) return;
    // Not open and still in the pause after a failed Connect: the values stay pending.
    if (!open_ && !connectDue()) return;
    submit(false);
}

// Hands the next cycle to the worker: Connect when asked (or when the link is not open), else
// the pending writes (their flags cleared, as the write phase does) and every read.
void SimulatorLink::submit(bool connectFirst) {
    SimCycle cycle;
    cycle.connect = connectFirst;
    cycle.connectIfLost = !connectFirst;
    if (open_ && !connectFirst && script_ != nullptr) {
        for (std::size_t i = 0; i < writes_.size(); ++i) {
            LinkedOffset& w = writes_[i];
            std::int32_t value = 0;
            {
                std::lock_guard lock(script_->variableLock());
                if (!w.variable->writePending) continue;
                w.variable->writePending = 0;
                value = w.variable->valueToWrite;
            }
            SimCycle::Write out;
            out.index = i;
            out.value = value;
            out.offset = w.offset;
            out.length = static_cast<std::uint32_t>(w.length);
            out.bytes = toSimulatorBytes(value, w.length, w.decimals);
            cycle.writes.push_back(out);
        }
        for (const LinkedOffset& e : reads_)
            cycle.reads.push_back({e.offset, static_cast<std::uint32_t>(e.length)});
    }
    std::vector<SimCycle::Write> taken = cycle.writes;
    // Refused only while another cycle waits to run: the values taken stay pending.
    if (!worker_->submit(std::move(cycle))) requeue(taken);
}

// Values that did not reach the server are pending again, unless the script has stored a newer
// one meanwhile (which is then the one to write).
void SimulatorLink::requeue(const std::vector<SimCycle::Write>& writes) {
    if (script_ == nullptr) return;
    for (const SimCycle::Write& w : writes) {
        if (w.index >= writes_.size()) continue;
        TVariable& v = *writes_[w.index].variable;
        std::lock_guard lock(script_->variableLock());
        if (!v.writePending) {
            v.writePending = 1;
            v.valueToWrite = w.value;
        }
    }
}

void SimulatorLink::collect() {
    while (auto result = worker_->takeResult())
        apply(*result);
}

bool SimulatorLink::settle(std::chrono::milliseconds timeout) {
    const bool idle = worker_->waitIdle(timeout);
    collect();
    return idle;
}

void SimulatorLink::apply(const SimCycleResult& result) {
    if (result.failure) {
        lastResult_ = *result.failure;
        const std::string detail =
            result.serverError.empty() ? "" : " (" + result.serverError + ")";
        log("FSUIPC: exchange failed: " + std::string(resultText(*result.failure)) + detail);
    }
    requeue(result.unsent);
    if (script_ != nullptr) {
        if (result.readsDone && result.readBytes.size() == reads_.size()) {
            for (std::size_t i = 0; i < reads_.size(); ++i)
                reads_[i].readBuffer = result.readBytes[i];
            applyPhase();
        }
    }
    open_ = result.open;
    if (result.connected) connected(result);
}

void SimulatorLink::connected(const SimCycleResult& result) {
    const SimResult r = *result.connected;
    lastResult_ = r;
    if (r != SimResult::Ok) {
        retryWanted_ = true;
        nextConnect_ = now_() + backoff_.next();
        if (status_) {
            status_(kSimulatorKey, "");
            status_(kVersionKey, "");
        }
        showStatus(resultText(r));
        return;
    }
    retryWanted_ = false;
    backoff_.reset();
    if (status_) {
        status_(kSimulatorKey, simulatorName(result.simulatorVersion));
        status_(kVersionKey, moduleVersionText(result.moduleVersion));
    }
    showStatus(resultText(SimResult::Ok));
}

void SimulatorLink::applyPhase() {
    for (LinkedOffset& e : reads_) {
        std::int32_t value =
            fromSimulatorBytes(e.readBuffer.data(), e.length, e.isSigned, e.decimals);
        std::lock_guard lock(script_->variableLock());
        script_->setVariable(*e.variable, value, ChangeSource::simulator(e.offset), false, true);
    }
}

}  // namespace kivo::sim

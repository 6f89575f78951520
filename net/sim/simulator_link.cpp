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

SimulatorLink::SimulatorLink(SimTransportFactory factory, OffsetClient::Sleeper sleeper)
    : factory_(std::move(factory)), sleeper_(std::move(sleeper)) {
    configure({.endpoint = *parseSimEndpoint("")}, false);
}

SimulatorLink::~SimulatorLink() = default;

void SimulatorLink::setOutputs(LogSink* log, StatusSink status) {
    log_ = log;
    status_ = std::move(status);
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
    if (client_) client_->close();
    client_ = std::make_unique<OffsetClient>(std::move(options), factory_, sleeper_);
    open_ = false;
    retryWanted_ = true;
    disabled_ = disabled;
    shownStatus_.clear();
    showStatus(disabled ? kStatusDisabled : kStatusNotConnected);
}

void SimulatorLink::bind(Script& script) {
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
    script_ = nullptr;
    writes_.clear();
    reads_.clear();
}

void SimulatorLink::close() {
    if (client_) client_->close();
    open_ = false;
}

void SimulatorLink::connect() {
    if (disabled_) return;
    if (!open_) client_->close();
    SimResult r = client_->open(0);
    lastResult_ = r;
    if (r != SimResult::Ok) {
        open_ = false;
        retryWanted_ = true;
        if (status_) {
            status_(kSimulatorKey, "");
            status_(kVersionKey, "");
        }
        showStatus(resultText(r));
        return;
    }
    open_ = true;
    retryWanted_ = false;
    if (status_) {
        status_(kSimulatorKey, simulatorName(client_->simulatorVersion()));
        status_(kVersionKey, moduleVersionText(client_->moduleVersion()));
    }
    showStatus(resultText(SimResult::Ok));
}

void SimulatorLink::retry() {
    if (!disabled_ && retryWanted_) connect();
}

void SimulatorLink::fail(SimResult r) {
    open_ = false;
    lastResult_ = r;
    std::string detail =
        client_->lastServerError().empty() ? "" : " (" + client_->lastServerError() + ")";
    log("FSUIPC: exchange failed: " + std::string(resultText(r)) + detail);
}

void SimulatorLink::refresh() {
    if (disabled_) return;
    if (open_ && script_ != nullptr) {
        writePhase();
        if (open_) readPhase();
        if (open_) applyPhase();
    }
    if (!open_) connect();
}

void SimulatorLink::writePhase() {
    bool serverAway = false;
    for (LinkedOffset& w : writes_) {
        std::int32_t value = 0;
        {
            std::lock_guard lock(script_->variableLock());
            if (!w.variable->writePending) continue;
            w.variable->writePending = 0;
            value = w.variable->valueToWrite;
        }
        // Once an exchange of this tick timed out or failed, the remaining pending values are
        // dropped like the failed one instead of being sent: each try would block the main
        // thread for up to ten tries again. A refused request (bad data) concerns only its own
        // variable, so the others are still attempted after it.
        if (serverAway) continue;
        auto bytes = toSimulatorBytes(value, w.length, w.decimals);
        SimResult r = client_->write(w.offset, static_cast<std::uint32_t>(w.length), bytes.data());
        if (r == SimResult::Ok) r = client_->process();
        if (r == SimResult::Ok) continue;
        if (open_) fail(r);
        serverAway = r == SimResult::TimedOut || r == SimResult::SendFailed;
    }
}

void SimulatorLink::readPhase() {
    if (reads_.empty()) return;
    SimResult r = SimResult::Ok;
    bool queued = false;
    for (LinkedOffset& e : reads_) {
        r = client_->read(e.offset, static_cast<std::uint32_t>(e.length), e.readBuffer.data());
        if (r == SimResult::QueueFull && queued) {
            // More reads than one exchange can carry: send what is queued and go on.
            r = client_->process();
            queued = false;
            if (r == SimResult::Ok) {
                r = client_->read(e.offset, static_cast<std::uint32_t>(e.length),
                                  e.readBuffer.data());
            }
        }
        if (r != SimResult::Ok) break;
        queued = true;
    }
    if (r == SimResult::Ok && queued) r = client_->process();
    if (r != SimResult::Ok) fail(r);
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

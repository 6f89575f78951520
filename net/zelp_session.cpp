/*
 * Turns the bytes of one client into lines and acts on them in order of arrival: it answers
 * probes, subscribes, sets variables or asks for a reload or exit. A handler that returns false
 * makes receive() return Close, and the caller then closes the connection. The record dd_ carries
 * the probe state from line to line and lists the subscriptions. Variables hold a plain pointer to
 * the subscriber, so unsubscribeAll() must run before the subscriber or the table goes away.
 */
#include "net/zelp_session.h"

#include "core/log_text.h"

#include <algorithm>
#include <mutex>

namespace kivo {

ZelpSession::ZelpSession(VariableSubscriber& self, ZelpSessionSink& sink, std::string peer)
    : self_(self), sink_(sink), peer_(std::move(peer)) {}

// An incomplete line stays in the framer for the next call: two and a half lines give two passes
// through handleLine(), then NeedMore. After a Close, lines still in the framer are not handled.
ZelpSession::Outcome ZelpSession::receive(Script& script, std::string_view bytes) {
    tookLine_ = false;
    framer_.feed(bytes);
    std::string line;
    for (;;) {
        const auto r = framer_.next(line);
        if (r == zelp::ServerFramer::Result::NeedMore) return Outcome::Open;
        if (r == zelp::ServerFramer::Result::TooLong) {
            sink_.log("ZELP client " + peer_ + ": line longer than " +
                      std::to_string(zelp::kMaxServerLine) + " characters, connection closed");
            return Outcome::Close;
        }
        tookLine_ = true;
        if (!handleLine(script, line)) return Outcome::Close;
    }
}

// kVivo and kFin must match the whole line, while the other keywords need only start it. A kFin
// followed by more text therefore counts as unknown and is answered with a probe.
bool ZelpSession::handleLine(Script& script, std::string_view l) {
    if (l.empty()) {
        // An empty line acts like a time-out: it prompts a probe, but a second one before the
        // client's kVivo sends nothing.
        silentPeriod();
    } else if (l == zelp::kVivo) {
        dd_.probeState = Tdd::Idle;
    } else if (l == zelp::kFin) {
        dd_.probeState = Tdd::Closing;
        sink_.send(zelp::line(zelp::kFin));
        return false;
    } else if (l.starts_with(zelp::kInicio)) {
        return subscribe(script, l.substr(zelp::kInicio.size()));
    } else if (l.starts_with(zelp::kResp)) {
        return applyPairs(script, l.substr(zelp::kResp.size()));
    } else if (l.starts_with(zelp::kReset)) {
        sink_.requestReload();
    } else if (l.starts_with(zelp::kDown)) {
        sink_.requestExit();
    } else {
        // Unlike silentPeriod(), this sends a probe even while one is outstanding.
        dd_.probeState = Tdd::ProbeOutstanding;
        sink_.send(zelp::line(zelp::kVivo));
    }
    return true;
}

void ZelpSession::silentPeriod() {
    if (dd_.probeState != Tdd::Idle) return;
    dd_.probeState = Tdd::ProbeOutstanding;
    sink_.send(zelp::line(zelp::kVivo));
}

bool ZelpSession::subscribe(Script& script, std::string_view body) {
    sink_.send(zelp::line(zelp::kVivo));
    std::string reply(zelp::kResp);
    // Subscribing and reading the values under the lock, and queueing the reply before it is
    // released, puts every later change of these variables after the reply.
    std::lock_guard lock(script.variableLock());
    for (const zelp::NumberItem& item : zelp::parseNumberList(body)) {
        TVariable* v = item.valid ? script.variable(item.number) : nullptr;
        if (v == nullptr) {
            sink_.log("ZELP client " + peer_ + ": \"" + logText(item.text) +
                      "\" in Arn.Inicio: is not a variable number 0 to 9999, connection closed");
            // Items before the bad one stay subscribed, though no values are sent: with 5, 7 and
            // x, the first two remain in the list until unsubscribeAll() removes them.
            return false;
        }
        if (dd_.isSubscribed.empty()) dd_.isSubscribed.resize(kVariableCount);
        // A number named twice gets one subscriber entry, so each change is announced to the
        // client once, but its value can still appear twice in the reply.
        if (!dd_.isSubscribed[static_cast<std::size_t>(v->number)]) {
            dd_.isSubscribed[static_cast<std::size_t>(v->number)] = true;
            v->subscribers.push_back(&self_);
            dd_.subscribed.push_back(v);
        }
        // A variable that has never propagated is subscribed but left out of the reply. The number
        // is echoed as the client wrote it.
        if (v->lastPropagated != kNeverPropagated) zelp::appendPair(reply, item.text, v->value);
    }
    reply.append(zelp::kLineEnd);
    // The sink is called with the variable lock held, so it must not wait for a thread that needs
    // that lock.
    sink_.send(reply);
    return true;
}

bool ZelpSession::applyPairs(Script& script, std::string_view body) {
    // Pairs take effect one at a time: those before a malformed pair stay applied, and no lock
    // spans the list, so changes from other threads may fall between two pairs.
    for (const zelp::PairItem& p : zelp::parsePairList(body)) {
        if (p.status == zelp::PairStatus::NoEquals) continue;
        if (p.status != zelp::PairStatus::Ok) {
            const bool badNumber = p.status == zelp::PairStatus::BadNumber;
            sink_.log("ZELP client " + peer_ + ": \"" +
                      logText(badNumber ? p.numberText : p.valueText) + "\" in Arn.Resp: is not " +
                      (badNumber ? "a variable number 0 to 9999" : "a 32-bit signed value") +
                      ", connection closed");
            return false;
        }
        // An ordinary change, exactly as if the runtime's own script had made it.
        script.setVariable(*script.variable(p.number), p.value, ChangeSource::zelpClient(peer_));
    }
    return true;
}

void ZelpSession::unsubscribeAll(Script& script) {
    while (!dd_.subscribed.empty()) {
        std::lock_guard lock(script.variableLock());
        const std::size_t end = dd_.subscribed.size();
        // With 600 subscriptions the slices begin at 344, 88 and 0, removing 256, 256 and 88
        // entries. The lock guard ends with each pass, which lets other threads in between.
        const std::size_t begin = end > kUnsubscribeSlice ? end - kUnsubscribeSlice : 0;
        for (std::size_t i = end; i-- > begin;) {
            TVariable* v = dd_.subscribed[i];
            // The order of a variable's subscribers is the order in which its change reaches
            // the connections, which none relies on: the entry is swapped with the last.
            auto& subs = v->subscribers;
            // Searching from the back finds a recent subscriber in few steps. Removing A from A,
            // B, C leaves C, B.
            const auto found = std::find(subs.rbegin(), subs.rend(), &self_);
            if (found != subs.rend()) {
                *found = subs.back();
                subs.pop_back();
            }
            dd_.isSubscribed[static_cast<std::size_t>(v->number)] = false;
        }
        // Shrinking the list is what ends the loop; a repeated call finds it empty and takes no
        // lock.
        dd_.subscribed.resize(begin);
    }
}

}  // namespace kivo

/*
 * Turns FlightGear's generic output into variable values and sends writes and commands as telnet
 * lines. Each accepted datagram passes through frame(), which reports values, confirms pending
 * writes and notes properties that stay empty. write() sends a value at once and leaves it in
 * pending_, where either frame() removes it when the value shows or tick() repeats it and finally
 * gives up. Time comes in only through the callers' now, so repeats and the silence check depend
 * on tick() being called regularly.
 */
#include "net/simbridge/fg_generic_backend.h"

#include <charconv>
#include <cmath>

#include "core/log_text.h"
#include "net/simbridge/fg_generic_protocol.h"

namespace kivo::simbridge {

namespace {

// FlightGear prints a double with 10 significant digits and a float with 6, so a value it
// took may read back a little different from the text that was set.
bool showsValue(double shown, double wanted) {
    // The tolerance is relative above 1 and absolute below: a wanted 118.275 accepts a difference
    // of about 0.0012, a wanted 0.5 only 0.00001. A purely relative one would shrink to nothing
    // around 0.
    return std::fabs(shown - wanted) <= 1e-5 * std::max(1.0, std::fabs(wanted));
}

}  // namespace

FgGenericBackend::FgGenericBackend(std::vector<SimVariable> variables, std::uint16_t genericPort,
                                   Sender send, BackendEvents events)
    : variables_(std::move(variables)),
      genericPort_(genericPort),
      send_(std::move(send)),
      events_(std::move(events)),
      properties_(fg::protocolProperties(variables_)),
      signature_(fg::protocolSignature(properties_)),
      listedMissing_(properties_.size(), false),
      emptySince_(properties_.size()) {
    // Commands have no field in the output, so field numbers and variable numbers drift apart. For
    // a property, a command and another property the table is {0, 2}, and field 1 belongs to
    // variable 2. The order must be the one protocolProperties() gives.
    for (std::size_t i = 0; i < variables_.size(); ++i)
        if (!variables_[i].command) variableOfField_.push_back(i);
}

// to_chars writes the shortest text that reads back as the same double, at most 24 characters, so
// the buffer of 32 has room to spare. It also ignores the locale, so the decimal sign stays a
// point.
std::string FgGenericBackend::formatValue(double value) {
    if (value == 0) value = 0;  // no "-0"
    char text[32];
    auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    return ec == std::errc() ? std::string(text, end) : std::string("0");
}

void FgGenericBackend::connected(Clock::time_point) {
    connected_ = true;
    // Half a line left from an earlier connection must not be joined to the first text of this
    // one.
    lines_.clear();
    send_("data");  // no prompts, and set answers nothing
}

void FgGenericBackend::disconnected() {
    // FlightGear went away or restarted: what was set on the old connection is void.
    connected_ = false;
    lines_.clear();
    // tick() does not look at connected_, so emptying the list here is what keeps it from
    // repeating sets into a dead connection.
    pending_.clear();
}

void FgGenericBackend::telnetReceived(std::span<const std::uint8_t> bytes, Clock::time_point now) {
    // In data mode FlightGear writes nothing back for set and run; what comes is an error.
    lines_.feed(
        bytes,
        [&](std::string_view text) {
            if (!text.empty()) telnetText_.report(now, "FlightGear: " + logText(text), events_.log);
        },
        [&] {
            telnetText_.report(now,
                               "FlightGear: dropped a line longer than " +
                                   std::to_string(TelnetLines::kMaxLine) + " bytes",
                               events_.log);
        });
}

// The result tells the socket's owner whether the sender may claim the output port. A rejected
// line returns before any state changes, so it does not count as a sign of life either.
bool FgGenericBackend::genericReceived(std::span<const std::uint8_t> datagram,
                                       Clock::time_point now) {
    const std::string_view text(reinterpret_cast<const char*>(datagram.data()), datagram.size());
    const fg::GenericLine line = fg::parseGenericLine(text, signature_, properties_.size());
    switch (line.status) {
        case fg::GenericLine::Status::OtherProtocol:
            otherProtocol_.report(now,
                                  "FlightGear: dropped generic output that is not this map's (\"" +
                                      logText(line.signature, 40) + "\", this map's is " +
                                      signature_ +
                                      "); start fgfs with the options that kivo_simbridge "
                                      "--fg-args prints for this map",
                                  events_.log);
            return false;
        // With a wrong count there is no telling which field is extra or lacking, and every value
        // after it would land on the wrong variable, so the whole line is dropped.
        case fg::GenericLine::Status::WrongFieldCount:
            otherProtocol_.report(now,
                                  "FlightGear: dropped a line of generic output with " +
                                      std::to_string(line.fieldCount) + " values instead of " +
                                      std::to_string(properties_.size()) +
                                      " (a text property that holds a tab?)",
                                  events_.log);
            return false;
        case fg::GenericLine::Status::Ok:
            break;
    }
    // This runs for the first good line and for the first one after tick() has declared silence.
    // If a field was empty from 0 s, the output stopped at 4 s and came back at 20 s, the property
    // counts as lacking at 30 s, not at 10 s.
    if (!receiving_) {
        // Time without output does not count towards a property's lacking.
        for (auto& since : emptySince_)
            since.reset();
        if (events_.log) {
            events_.log("FlightGear: generic output arriving on UDP port " +
                        std::to_string(genericPort_) + ", " + std::to_string(properties_.size()) +
                        " properties");
        }
    }
    receiving_ = true;
    silenceLogged_ = false;
    since_ = now;
    frame(line.fields, now);
    return true;
}

// Expects exactly one field per entry of variableOfField_, which the field count check in
// genericReceived() ensures.
void FgGenericBackend::frame(const std::vector<std::string_view>& fields, Clock::time_point now) {
    std::string missing;
    std::size_t newlyMissing = 0;
    for (std::size_t f = 0; f < fields.size(); ++f) {
        const std::size_t v = variableOfField_[f];
        if (fields[f].empty()) {
            if (!emptySince_[f]) emptySince_[f] = now;
            // listedMissing_ is not reset anywhere, so a property is named once in the life of
            // this object, even if it gets a value and loses it again.
            if (!listedMissing_[f] && now - *emptySince_[f] >= kLacking) {
                listedMissing_[f] = true;
                missing += (newlyMissing++ == 0 ? "" : ", ") + variables_[v].path;
            }
            continue;
        }
        // One value is enough to start the count for lacking afresh.
        emptySince_[f].reset();
        double value = 0;
        if (!parsePropertyValue(fields[f], value)) {
            notANumber_.report(now,
                               "FlightGear: " + variables_[v].path + " has no number: \"" +
                                   logText(fields[f], 80) + "\"",
                               events_.log);
            continue;
        }
        // This comes before the test for read because write-only properties are in the output too,
        // and this is where their writes are confirmed.
        if (auto w = pending_.find(v); w != pending_.end() && showsValue(value, w->second.value))
            pending_.erase(w);
        if (variables_[v].read && events_.value) events_.value(v, value);
    }
    if (newlyMissing > 0 && events_.log) {
        events_.log("FlightGear: the loaded aircraft has no value for " +
                    std::to_string(newlyMissing) +
                    (newlyMissing == 1 ? " property" : " properties") +
                    " of the map (their offsets are left as they are): " + missing);
    }
}

void FgGenericBackend::tick(Clock::time_point now) {
    // Silence is measured from the first tick and not from construction, so time spent before the
    // bridge runs does not count.
    if (!started_) {
        started_ = true;
        since_ = now;
    }
    // Logged once per outage; the next good line arms it again. The message depends on whether
    // output had been arriving, so receiving_ is cleared only after it is chosen.
    if (!silenceLogged_ && now - since_ >= kSilence) {
        silenceLogged_ = true;
        if (events_.log) {
            events_.log(receiving_ ? "FlightGear: no generic output for 3 s"
                                   : "FlightGear: no generic output on UDP port " +
                                         std::to_string(genericPort_) +
                                         " yet; start fgfs with the options that kivo_simbridge "
                                         "--fg-args prints for this map");
        }
        receiving_ = false;
    }
    for (auto it = pending_.begin(); it != pending_.end();) {
        PendingWrite& w = it->second;
        if (now < w.due) {
            ++it;
            continue;
        }
        // A write sent at 0 ms and never shown is set again at about 400 and 800 ms; at about 1200
        // ms all three sends are used up and it is reported and dropped.
        if (w.sends >= kSends) {
            notTaken_.report(now,
                             "FlightGear: " + variables_[it->first].path + " does not show " +
                                 formatValue(w.value) + " after " + std::to_string(kSends) +
                                 " sets",
                             events_.log);
            it = pending_.erase(it);
            continue;
        }
        sendSet(it->first, w, now);
        ++it;
    }
}

// Used for the first send and for repeats alike, so both count towards kSends and both get a fresh
// kConfirm to show up.
void FgGenericBackend::sendSet(std::size_t variable, PendingWrite& write, Clock::time_point now) {
    send_("set " + variables_[variable].path + " " + formatValue(write.value));
    ++write.sends;
    write.due = now + kConfirm;
}

void FgGenericBackend::write(std::size_t variable, double value, Clock::time_point now) {
    if (variable >= variables_.size() || variables_[variable].command) return;
    // The value is dropped, not kept for later: by the time the connection is back it could be out
    // of date.
    if (!connected_) {
        notConnected_.report(now,
                             "FlightGear: its telnet port is not connected; " +
                                 variables_[variable].path + " = " + formatValue(value) +
                                 " was not sent",
                             events_.log);
        return;
    }
    PendingWrite& w = pending_[variable];
    // A newer value replaces one still waiting and starts with a full set of sends, so an older
    // value is not repeated after it.
    w = PendingWrite{value, 0, now};
    sendSet(variable, w, now);
}

void FgGenericBackend::fire(std::size_t variable, Clock::time_point now) {
    if (variable >= variables_.size()) return;
    if (!connected_) {
        notConnected_.report(now,
                             "FlightGear: its telnet port is not connected; the command " +
                                 variables_[variable].path + " did not run",
                             events_.log);
        return;
    }
    // Nothing is kept for a repeat: the output does not show whether a command ran, and running a
    // toggle twice would undo it.
    send_("run " + variables_[variable].path);
}

// The pause goes unused, as no closing lines are sent that would need time to leave.
void FgGenericBackend::stop(const std::function<void()>&) {
    // FlightGear keeps no state for the bridge: its generic output goes on until it is told
    // otherwise, and the telnet connection holds no listeners.
}

}  // namespace kivo::simbridge

/*
 * Turns received telnet bytes into value events, and values and commands into outgoing lines.
 * connected() sends its requests and queues an expected answer for each; received() cuts the bytes
 * into lines, and line() matches a bare value to the front of that queue and an update to the path
 * index, before deliver() parses the text and raises the event. expected_, getsOutstanding_ and
 * lastEcho_ belong to one connection and are cleared at both its ends, while polled_ and missing_
 * outlive it. Entries must be queued in the order their requests are sent, since a bare value
 * carries no path.
 */
#include "net/simbridge/fg_telnet_backend.h"

#include <charconv>

#include "core/log_text.h"

namespace kivo::simbridge {

FgTelnetBackend::FgTelnetBackend(std::vector<SimVariable> variables, Sender send,
                                 BackendEvents events)
    : variables_(std::move(variables)),
      send_(std::move(send)),
      events_(std::move(events)),
      polled_(variables_.size(), false),
      missing_(variables_.size(), false) {
    // Two variables whose paths normalize to the same text both stay in this multimap, so one
    // update line reaches both.
    for (std::size_t i = 0; i < variables_.size(); ++i)
        if (variables_[i].read && !variables_[i].command)
            byPath_.emplace(normalizePropertyPath(variables_[i].path), i);
}

std::string FgTelnetBackend::formatValue(double value) {
    if (value == 0) value = 0;  // no "-0"
    char text[32];
    auto [end, ec] = std::to_chars(text, text + sizeof text, value);
    // The shortest form of a double takes at most 24 characters, so the buffer of 32 holds it.
    return ec == std::errc() ? std::string(text, end) : std::string("0");
}

void FgTelnetBackend::connected(Clock::time_point) {
    connected_ = true;
    // Drops half a line left by the previous connection, which would otherwise be joined to the
    // first new one.
    lines_.clear();
    expected_.clear();
    getsOutstanding_ = 0;
    lastEcho_.reset();
    send_("data");
    for (std::size_t i = 0; i < variables_.size(); ++i) {
        if (!variables_[i].read || variables_[i].command) continue;
        send_("subscribe " + variables_[i].path);
        // The echo goes in before the get: variables a and b queue echo a, get a, echo b, get b.
        expected_.push_back({false, i});
        sendGet(i);
    }
}

void FgTelnetBackend::disconnected() {
    connected_ = false;
    lines_.clear();
    expected_.clear();
    getsOutstanding_ = 0;
    lastEcho_.reset();
}

// The one place that queues a get, so getsOutstanding_ grows with the queue and tick() can rely on
// it.
void FgTelnetBackend::sendGet(std::size_t variable) {
    send_("get " + variables_[variable].path);
    expected_.push_back({true, variable});
    ++getsOutstanding_;
}

void FgTelnetBackend::received(std::span<const std::uint8_t> bytes, Clock::time_point now) {
    lines_.feed(
        bytes, [&](std::string_view text) { line(text, now); },
        [&] {
            overlong_.report(now,
                             "FlightGear: dropped a line longer than " +
                                 std::to_string(TelnetLines::kMaxLine) + " bytes",
                             events_.log);
        });
}

// lastEcho_ survives only until the next line, because a refusal names no path and is taken to
// mean the subscribe echoed directly before it.
void FgTelnetBackend::line(std::string_view text, Clock::time_point now) {
    const TelnetReply reply = classifyTelnetLine(text);
    switch (reply.kind) {
        case TelnetReply::Kind::SubscribeEcho:
            lastEcho_.reset();
            // With a get at the front the echo removes nothing, so that get keeps its place.
            if (!expected_.empty() && !expected_.front().get) {
                lastEcho_ = expected_.front().variable;
                expected_.pop_front();
            }
            return;
        case TelnetReply::Kind::TiedRefusal:
            // polled_ is still set after a reconnect, so the same refusal is then not logged
            // again.
            if (lastEcho_ && !polled_[*lastEcho_]) {
                polled_[*lastEcho_] = true;
                if (events_.log)
                    events_.log("FlightGear: " + variables_[*lastEcho_].path +
                                " is tied and takes no listener; polling it");
            }
            lastEcho_.reset();
            return;
        case TelnetReply::Kind::Error:
            lastEcho_.reset();
            badLines_.report(now, "FlightGear: " + logText(reply.value), events_.log);
            return;
        case TelnetReply::Kind::Update: {
            lastEcho_.reset();
            // An update takes nothing from expected_. A path outside the index gives an empty
            // range and is ignored.
            auto [from, to] = byPath_.equal_range(normalizePropertyPath(reply.path));
            for (auto it = from; it != to; ++it)
                deliver(it->second, reply.value, now);
            return;
        }
        case TelnetReply::Kind::Value:
            lastEcho_.reset();
            // The answer to the oldest get; a line nobody asked for is dropped.
            while (!expected_.empty() && !expected_.front().get)
                expected_.pop_front();  // an echo that never came
            if (expected_.empty()) {
                badLines_.report(now, "FlightGear: unexpected line \"" + logText(text, 80) + "\"",
                                 events_.log);
                return;
            }
            {
                const std::size_t v = expected_.front().variable;
                expected_.pop_front();
                // The count is unsigned; the check keeps it from wrapping below zero, which would
                // stop polling.
                if (getsOutstanding_ > 0) --getsOutstanding_;
                // An empty answer still used up its queue entry and count above, so a missing
                // property does not block the next round.
                if (reply.value.empty()) {
                    if (!missing_[v] && events_.log)
                        events_.log("FlightGear: no property " + variables_[v].path);
                    missing_[v] = true;
                    return;
                }
                deliver(v, reply.value, now);
            }
            return;
    }
}

void FgTelnetBackend::deliver(std::size_t variable, std::string_view text, Clock::time_point now) {
    double value = 0;
    if (!parsePropertyValue(text, value)) {
        badLines_.report(now,
                         "FlightGear: " + variables_[variable].path + " has no number: \"" +
                             logText(text, 80) + "\"",
                         events_.log);
        return;
    }
    // Once a number has arrived, a later empty answer is logged as missing again.
    missing_[variable] = false;
    if (events_.value) events_.value(variable, value);
}

void FgTelnetBackend::tick(Clock::time_point) {
    // The gets sent by connected() count too, so polling starts only after they are answered.
    if (!connected_ || getsOutstanding_ > 0) return;
    for (std::size_t i = 0; i < variables_.size(); ++i)
        if (polled_[i]) sendGet(i);
}

void FgTelnetBackend::write(std::size_t variable, double value) {
    // Without a connection the value is dropped, not kept for the next one.
    if (!connected_ || variable >= variables_.size()) return;
    send_("set " + variables_[variable].path + " " + formatValue(value));
}

void FgTelnetBackend::fire(std::size_t variable) {
    if (!connected_ || variable >= variables_.size()) return;
    send_("run " + variables_[variable].path);
}

void FgTelnetBackend::stop(const std::function<void()>&) {
    // FlightGear drops a connection's listeners when it closes; nothing to undo.
}

}  // namespace kivo::simbridge

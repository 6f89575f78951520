// The fg-telnet back end: one TCP connection to FlightGear's telnet (props) port. On every
// connection it switches to data mode, subscribes to every variable the offsets read and asks
// for its current value once (a subscription reports only later writes). FlightGear refuses
// listeners on tied properties ("Error:Tied properties cannot register listeners"); those are
// polled with get at the cycle rate instead, a new round only once the previous one is answered.
// Writes are "set path value", commands "run name".
//
// Data mode answers get with the bare value, so answers are matched to requests by order: the
// back end keeps the queue of answers it expects (subscribe echoes and get values) and tells
// updates ("path=value") apart from them. A line quoted in the log is escaped and cut (logText):
// FlightGear's text may hold anything.
//
// Logic only, on the bridge's thread: the socket's owner calls connected(), received() and
// disconnected(); lines go out through the sender, with CR LF added there.
#pragma once

#include <deque>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "net/simbridge/log_limiter.h"
#include "net/simbridge/sim_backend.h"
#include "net/simbridge/telnet_lines.h"

namespace kivo::simbridge {

class FgTelnetBackend : public SimBackend {
public:
    using Sender = std::function<void(std::string_view line)>;  // a line without its CR LF

    FgTelnetBackend(std::vector<SimVariable> variables, Sender send, BackendEvents events);

    void connected(Clock::time_point now);
    void disconnected();
    void received(std::span<const std::uint8_t> bytes, Clock::time_point now);

    void tick(Clock::time_point now) override;
    void write(std::size_t variable, double value) override;
    void fire(std::size_t variable) override;
    void stop(const std::function<void()>& pause) override;

    bool isConnected() const { return connected_; }
    bool isPolled(std::size_t variable) const { return polled_.at(variable); }

    // A value as set sends it: the shortest text that reads back as the same double.
    static std::string formatValue(double value);

private:
    struct Expected {
        bool get = false;  // else a subscribe echo
        std::size_t variable = 0;
    };
    void line(std::string_view text, Clock::time_point now);
    void deliver(std::size_t variable, std::string_view text, Clock::time_point now);
    void sendGet(std::size_t variable);

    std::vector<SimVariable> variables_;
    Sender send_;
    BackendEvents events_;
    TelnetLines lines_;
    std::multimap<std::string, std::size_t> byPath_;  // normalized path -> variables
    std::vector<bool> polled_;                        // tied: get at every cycle
    std::vector<bool> missing_;                       // FlightGear had no such property (logged)
    std::deque<Expected> expected_;
    std::size_t getsOutstanding_ = 0;
    bool connected_ = false;
    std::optional<std::size_t> lastEcho_;  // the subscribe whose echo came last
    LogLimiter overlong_;
    LogLimiter badLines_;
};

}  // namespace kivo::simbridge

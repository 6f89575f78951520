// The server side of one ZELP connection without its socket: the connection record (Tdd), the
// line framing and one step of the line loop for each received line. The server's connection
// object feeds it the received bytes and sends what it queues; the fuzz target drives it alone.
//
// Used on one thread at a time (the server's network thread); it takes the variable lock itself
// where it touches the table.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/script.h"
#include "net/zelp_codec.h"

namespace kivo {

// The connection record.
struct Tdd {
    enum ProbeState : std::uint8_t { Idle = 0, ProbeOutstanding = 1, Closing = 9 };
    std::uint8_t probeState = Idle;
    // Subscribed variables in subscription order. A variable subscribed again stays one
    // subscription, so a client holds at most one per variable (kVariableCount in all) and its
    // closing costs at most that many removals, whatever it sent.
    std::vector<TVariable*> subscribed;
    // By variable number: whether `subscribed` holds it (sized on the first subscription).
    std::vector<bool> isSubscribed;
};

// Where a session's output goes.
class ZelpSessionSink {
public:
    virtual ~ZelpSessionSink() = default;
    // Whole lines (each with its CR LF), in order; may be called with the variable lock held.
    virtual void send(std::string_view lines) = 0;
    virtual void log(std::string_view line) = 0;
    virtual void requestReload() = 0;
    virtual void requestExit() = 0;
};

class ZelpSession {
public:
    // `self` is the subscriber entered in the variables' lists; `peer` names the client in logs.
    ZelpSession(VariableSubscriber& self, ZelpSessionSink& sink, std::string peer);

    enum class Outcome { Open, Close };
    // Frames the bytes and handles every complete line. Close: "Arn.Fin:", a malformed number
    // or value, or a line over 16384 characters ended the connection; what was queued before
    // (the "Arn.Fin:" answer, the "Arn.Vivo:" of a subscription) still goes out.
    Outcome receive(Script& script, std::string_view bytes);
    // True when the last receive() took at least one line (the wait for a line starts again).
    bool tookLine() const { return tookLine_; }
    // No line within the time-out: one probe unless one is outstanding.
    void silentPeriod();
    // The closed handling's part on the table: removes the client from each variable it
    // subscribed to, last first. Takes the variable lock in slices of kUnsubscribeSlice
    // variables, so that a client of every variable never holds up the tick or other clients
    // for long; changes made between two slices still reach this client's queue, which its
    // closing then discards or sends as it would any queued line.
    void unsubscribeAll(Script& script);
    static constexpr std::size_t kUnsubscribeSlice = 256;

    const Tdd& record() const { return dd_; }

private:
    bool handleLine(Script& script, std::string_view line);
    bool subscribe(Script& script, std::string_view body);
    bool applyPairs(Script& script, std::string_view body);

    VariableSubscriber& self_;
    ZelpSessionSink& sink_;
    std::string peer_;
    Tdd dd_;
    zelp::ServerFramer framer_;
    bool tookLine_ = false;
};

}  // namespace kivo

// Log lines built from outside input: text a peer sent, a host name, a field of a file. Such
// text could hold terminal control sequences (ESC [2J clears a terminal that shows the log), a
// carriage return that overwrites the start of the line, or run to thousands of characters.
// logText() makes it safe to put in one line: control characters are shown as escapes and the
// text is cut to a sane length with a note of what was left out.
//
// Throttles keep one kind of line from flooding the log: LogThrottle admits a few lines per
// time window and counts the rest; RefusalLog uses it for "host refused" lines, one per host,
// with a summary of what was left out.
//
// Plain values, used from one thread at a time (their owner's).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <set>
#include <string>
#include <string_view>

namespace kivo {

// How much outside text one log line quotes by default.
inline constexpr std::size_t kLogTextLimit = 120;

// `text` with every control character (below 0x20, 0x7F and the C1 range 0x80 to 0x9F) written
// as an escape ("\r", "\n", "\t", else "\xNN"), cut after `limit` bytes of the original with
// "... (N more bytes)" appended.
std::string logText(std::string_view text, std::size_t limit = kLogTextLimit);

class LogThrottle {
public:
    using Clock = std::chrono::steady_clock;
    // At most `lines` lines in each `window`.
    LogThrottle(std::size_t lines, Clock::duration window) : lines_(lines), window_(window) {}

    // Whether a line may be written at `now`; a line not admitted is counted as left out.
    bool admit(Clock::time_point now);
    // Lines left out in a window that has ended (once; then 0), for a summary line.
    std::size_t takeLeftOut(Clock::time_point now);
    // Lines left out so far, whether or not their window has ended.
    std::size_t leftOut() const { return leftOut_; }

private:
    void roll(Clock::time_point now);

    std::size_t lines_;
    Clock::duration window_;
    Clock::time_point windowStart_{};
    bool started_ = false;
    std::size_t written_ = 0;
    std::size_t leftOut_ = 0;
    std::size_t leftOutEnded_ = 0;  // left out in windows that have ended, not yet taken
};

// Refusals of peers (a host not allowed, a datagram from a stranger): the first refusal of each
// host gets its line, at most `lines` such lines a minute; the refusals of hosts without a line
// are counted and summarised in one line once the minute is over ("<N> more <what> in the last
// minute"). Later refusals of a host that has its line are not logged again. At most 256 hosts
// are remembered, so a flood from many addresses costs bounded memory.
class RefusalLog {
public:
    using Clock = LogThrottle::Clock;
    using Sink = std::function<void(const std::string&)>;

    // `what` names the refusals in the summary, for example "ZELP connections refused (hosts
    // not in ZELP_ALLOW)".
    RefusalLog(Sink sink, std::string what, std::size_t lines = 5);

    // A refusal of `host`; `line` is written when this host has no line yet and the minute's
    // lines are not used up.
    void refused(const std::string& host, const std::string& line, Clock::time_point now);
    void refused(const std::string& host, const std::string& line) {
        refused(host, line, Clock::now());
    }
    // Writes the summary of a minute that has ended; call it now and then (a periodic timer).
    void flush(Clock::time_point now);
    void flush() { flush(Clock::now()); }
    // Refusals counted but not yet summarised.
    std::size_t unreported() const { return unreported_; }
    // Forgets the hosts (new settings may allow them; their next refusal is logged again).
    void forgetHosts() { hosts_.clear(); }

private:
    static constexpr std::size_t kMaxHosts = 256;

    Sink sink_;
    std::string what_;
    LogThrottle throttle_;
    std::set<std::string> hosts_;
    std::size_t unreported_ = 0;
    Clock::time_point firstUnreported_{};
};

}  // namespace kivo

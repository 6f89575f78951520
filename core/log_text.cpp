/*
 * Turns outside text into one printable log line and limits how many lines of one sort are
 * written. LogThrottle counts lines in a window that opens with the first call and is renewed by
 * the first call after it has run out. RefusalLog asks it before writing a host's line and keeps
 * its own count of refusals for the summary. Time comes in as an argument, so calls should pass
 * times that do not go backwards.
 */
#include "core/log_text.h"

#include <cstdio>

namespace kivo {

std::string logText(std::string_view text, std::size_t limit) {
    const std::string_view shown = text.substr(0, limit);
    std::string out;
    out.reserve(shown.size() + 16);
    for (char ch : shown) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c != 0x7F && (c < 0x80 || c > 0x9F)) {
            out.push_back(ch);
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", c);
            out += escape;
        }
    }
    if (text.size() > shown.size()) {
        out += "... (" + std::to_string(text.size() - shown.size()) + " more bytes)";
    }
    return out;
}

void LogThrottle::roll(Clock::time_point now) {
    if (!started_ || now - windowStart_ >= window_) {
        started_ = true;
        windowStart_ = now;
        written_ = 0;
        // The count moves to the ended total before it is cleared, so takeLeftOut can still report
        // it.
        leftOutEnded_ += leftOut_;
        leftOut_ = 0;
    }
}

bool LogThrottle::admit(Clock::time_point now) {
    roll(now);
    if (written_ < lines_) {
        ++written_;
        return true;
    }
    ++leftOut_;
    return false;
}

std::size_t LogThrottle::takeLeftOut(Clock::time_point now) {
    if (started_ && now - windowStart_ >= window_) roll(now);
    const std::size_t n = leftOutEnded_;
    leftOutEnded_ = 0;
    return n;
}

RefusalLog::RefusalLog(Sink sink, std::string what, std::size_t lines)
    : sink_(std::move(sink)), what_(std::move(what)), throttle_(lines, std::chrono::minutes(1)) {}

void RefusalLog::refused(const std::string& host, const std::string& line, Clock::time_point now) {
    // A summary that is due goes out before the new line, which keeps the log in time order.
    flush(now);
    if (hosts_.contains(host)) return;  // its line is written already
    if (throttle_.admit(now)) {
        // With the set full the line is still written but the host is not remembered, so its next
        // refusal competes for a line again.
        if (hosts_.size() < kMaxHosts) hosts_.insert(host);
        sink_(line);
        return;
    }
    if (unreported_ == 0) firstUnreported_ = now;
    ++unreported_;
}

void RefusalLog::flush(Clock::time_point now) {
    if (unreported_ == 0 || now - firstUnreported_ < std::chrono::minutes(1)) return;
    sink_(std::to_string(unreported_) + " more " + what_ + " in the last minute");
    unreported_ = 0;
}

}  // namespace kivo

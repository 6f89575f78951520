// Keeps a repeated problem (malformed datagrams, endless lines, values without an offset form)
// to one log line per period: the first occurrence is logged at once, the ones that follow
// within the period are counted and mentioned with the next line that is let through.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace kivo::simbridge {

class LogLimiter {
public:
    using Clock = std::chrono::steady_clock;
    explicit LogLimiter(std::chrono::seconds period = std::chrono::seconds(10)) : period_(period) {}

    void report(Clock::time_point now, const std::string& text,
                const std::function<void(const std::string&)>& log) {
        if (logged_ && now - last_ < period_) {
            ++suppressed_;
            return;
        }
        std::string line = text;
        if (suppressed_ > 0) line += " (and " + std::to_string(suppressed_) + " more like it)";
        if (log) log(line);
        logged_ = true;
        last_ = now;
        suppressed_ = 0;
    }

private:
    std::chrono::seconds period_;
    bool logged_ = false;
    Clock::time_point last_{};
    long suppressed_ = 0;
};

}  // namespace kivo::simbridge

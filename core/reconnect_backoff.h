// The pause before a link tries another PC again after a failed attempt or a lost connection:
// half a second, doubling with each failure up to eight seconds, and back to half a second once
// a connection succeeds. A PC that is off or unplugged is not asked several times a second for
// as long as it stays away, and one that comes back is found within the longest pause.
//
// Each pause is shortened by a random part of up to a quarter, so that the links of several PCs
// that lost the same server at the same moment do not all come back in the same instant.
//
// Owned by one link and used from one thread.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <random>

namespace kivo {

inline constexpr std::chrono::milliseconds kFirstReconnectPause{500};
inline constexpr std::chrono::milliseconds kLongestReconnectPause{8000};

// The pause after `failures` failed attempts in a row (0: the first pause), before the random
// part: 0.5 s, 1 s, 2 s, 4 s, then 8 s.
constexpr std::chrono::milliseconds nominalReconnectPause(int failures) {
    std::chrono::milliseconds pause = kFirstReconnectPause;
    for (int i = 0; i < failures && pause < kLongestReconnectPause; ++i)
        pause *= 2;
    return std::min(pause, kLongestReconnectPause);
}

// The pause with its random part: `random` in [0, 1) takes off up to a quarter of it.
constexpr std::chrono::milliseconds reconnectPause(int failures, double random) {
    const auto nominal = nominalReconnectPause(failures);
    const double share = 1.0 - 0.25 * std::clamp(random, 0.0, 1.0);
    return std::chrono::milliseconds(
        static_cast<std::int64_t>(static_cast<double>(nominal.count()) * share));
}

class ReconnectBackoff {
public:
    ReconnectBackoff()
        : engine_(static_cast<std::uint64_t>(
              std::chrono::steady_clock::now().time_since_epoch().count())) {}

    // The pause before the next attempt; the failure counts towards the ones after it.
    std::chrono::milliseconds next() {
        return reconnectPause(failures_++,
                              std::uniform_real_distribution<double>(0.0, 1.0)(engine_));
    }
    // A connection succeeded: the next pause is the first again.
    void reset() { failures_ = 0; }
    // Failures since the last reset.
    int failures() const { return failures_; }

private:
    int failures_ = 0;
    std::mt19937_64 engine_;
};

}  // namespace kivo

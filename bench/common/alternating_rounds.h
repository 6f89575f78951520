// The timing of several sides of a comparison in alternating rounds inside one benchmark, the
// way every peer comparison of bench/ is measured.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>

namespace kivo::bench {

// Times N sides of a comparison in turns inside one benchmark loop: each call of round() runs
// every side for `perRound` computations, one side after the other, so that a change of the
// machine's speed while the benchmark runs (other virtual machines on the same host, other
// builds) weighs on all sides alike. A side is called with the number of computations to make,
// so its own loop has no indirect call.
template <std::size_t N>
class AlternatingRounds {
public:
    using Side = std::function<void(int count)>;
    AlternatingRounds(int perRound, std::array<Side, N> sides)
        : perRound_(perRound), sides_(std::move(sides)) {}

    void round() {
        for (std::size_t i = 0; i < N; ++i) {
            const auto start = Clock::now();
            sides_[i](perRound_);
            time_[i] += Clock::now() - start;
        }
        ++rounds_;
    }
    // Nanoseconds per computation of side i over all rounds so far.
    double nanosPer(std::size_t i) const {
        return std::chrono::duration<double, std::nano>(time_[i]).count() /
               (static_cast<double>(rounds_) * perRound_);
    }

private:
    using Clock = std::chrono::steady_clock;
    int perRound_;
    std::array<Side, N> sides_;
    std::array<Clock::duration, N> time_{};
    long rounds_ = 0;
};

}  // namespace kivo::bench

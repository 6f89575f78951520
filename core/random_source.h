// The source of the RANDOM function's numbers. The Script owns a clock-seeded default; tests
// inject a fixed sequence. Called with the variable lock held, so it needs no lock of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <random>

namespace kivo {

class RandomSource {
public:
    virtual ~RandomSource() = default;
    // A uniformly distributed integer with low <= result < high; the caller ensures low < high.
    virtual int64_t uniform(int64_t low, int64_t high) = 0;
};

// A 64-bit Mersenne Twister seeded once, from the clock, when it is created.
class ClockSeededRandom final : public RandomSource {
public:
    ClockSeededRandom()
        : engine_(static_cast<std::uint64_t>(
              std::chrono::high_resolution_clock::now().time_since_epoch().count())) {}
    int64_t uniform(int64_t low, int64_t high) override {
        return std::uniform_int_distribution<int64_t>(low, high - 1)(engine_);
    }

private:
    std::mt19937_64 engine_;
};

}  // namespace kivo

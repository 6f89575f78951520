// The 10 ms tick's accuracy while the main thread is busy: the tick thread runs the timed work of
// a Script with 200 running timers, while the main thread computes without pause and, between
// stretches of about a millisecond, stores 200 values through set-variable on the same Script
// (so both take the variable lock). Reports the deviation of each tick period from 10 ms (p50,
// p99, max, in microseconds, measured at each wake-up) and the tick rate, for each tick priority:
// 0 normal, 1 short time slice (needs no right), 2 real-time (granted only with the right to it;
// the "granted" counter shows what the thread got, in the same numbering).
//
// KIVO_TICK_SECONDS sets the measured time (default 10; the figures in docs/runtime.md use 60).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "core/script.h"
#include "runtime/tick_thread.h"

namespace {

using Clock = std::chrono::steady_clock;

int seconds() {
    const char* s = std::getenv("KIVO_TICK_SECONDS");
    return s ? std::max(1, std::atoi(s)) : 10;
}

void BM_TickPeriodUnderBusyMainThread(benchmark::State& state) {
    for (auto _ : state) {
        auto script = std::make_unique<kivo::Script>();
        for (int n = 0; n < 200; ++n) {
            kivo::TVariable& v = *script->variable(100 + n);
            script->addTimedEntry(kivo::c_cola::Timer, v, 1000000000, 1, 1 + n % 5);
        }
        script->scriptStarted = true;

        const int total = seconds() * 100;
        std::vector<Clock::time_point> stamps;
        stamps.reserve(static_cast<std::size_t>(total) + 16);
        std::mutex stampsLock;
        kivo::TickThread tick;
        tick.start(
            [&] {
                const auto now = Clock::now();
                {
                    std::lock_guard lock(stampsLock);
                    if (stamps.size() < stamps.capacity()) stamps.push_back(now);
                }
                script->tickTimedWork();
            },
            static_cast<kivo::TickPriority>(state.range(0)));
        const auto granted = tick.priority();

        // The main thread: busy computing, with bursts of set-variable in between.
        std::int32_t value = 0;
        long long stores = 0;
        volatile double sink = 0;
        while (true) {
            const auto until = Clock::now() + std::chrono::milliseconds(1);
            double x = 1.0;
            while (Clock::now() < until) {
                for (int i = 0; i < 200; ++i)
                    x = std::sin(x) + 1.0;
            }
            sink = sink + x;
            for (int i = 0; i < 200; ++i) {
                script->setVariable(*script->variable(i % 100), ++value);
                ++stores;
            }
            std::lock_guard lock(stampsLock);
            if (stamps.size() >= static_cast<std::size_t>(total)) break;
        }
        tick.stop();
        state.counters["granted"] = static_cast<double>(granted);
        state.counters["pinned_core"] = tick.pinnedCore();

        std::vector<double> deviations;
        for (std::size_t i = 1; i < stamps.size(); ++i) {
            const double period =
                std::chrono::duration<double, std::micro>(stamps[i] - stamps[i - 1]).count();
            deviations.push_back(std::fabs(period - 10000.0));
        }
        std::sort(deviations.begin(), deviations.end());
        auto pct = [&](double p) {
            return deviations[static_cast<std::size_t>(p * (deviations.size() - 1))];
        };
        const double span = std::chrono::duration<double>(stamps.back() - stamps.front()).count();
        state.counters["p50_dev_us"] = pct(0.50);
        state.counters["p99_dev_us"] = pct(0.99);
        state.counters["max_dev_us"] = deviations.back();
        state.counters["ticks_per_s"] = static_cast<double>(stamps.size() - 1) / span;
        state.counters["main_stores_per_s"] = static_cast<double>(stores) / span;
    }
}
BENCHMARK(BM_TickPeriodUnderBusyMainThread)
    ->ArgName("priority")
    ->Arg(static_cast<int>(kivo::TickPriority::Normal))
    ->Arg(static_cast<int>(kivo::TickPriority::ShortSlice))
    ->Arg(static_cast<int>(kivo::TickPriority::RealTime))
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

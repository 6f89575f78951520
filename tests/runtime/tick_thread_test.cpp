// The tick thread runs with the scheduling it reports: a thread that claims real-time priority
// or a short time slice must really have it, since the tick's accuracy depends on it.
#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "runtime/sched_attr.h"
#include "runtime/tick_thread.h"

namespace {

// What the calling thread runs with, in the tick thread's terms. A slice of 0.2 ms or less counts
// as short (the tick thread asks for 0.1 ms; the kernel's default is 0.75 ms or more).
kivo::TickPriority currentPriority() {
    kivo::SchedAttr attr;
    if (!kivo::getSchedAttr(attr)) return kivo::TickPriority::Normal;
    if (attr.policy == SCHED_FIFO) return kivo::TickPriority::RealTime;
    if (attr.policy == SCHED_OTHER && attr.runtime <= 200'000)
        return kivo::TickPriority::ShortSlice;
    return kivo::TickPriority::Normal;
}

// The cores the calling thread may run on.
int coresAllowed() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof allowed, &allowed);
    return CPU_COUNT(&allowed);
}

TEST(TickThread, RunsWithThePriorityItReports) {
    using kivo::TickPriority;
    for (TickPriority asked :
         {TickPriority::Normal, TickPriority::ShortSlice, TickPriority::RealTime}) {
        SCOPED_TRACE(static_cast<int>(asked));
        std::atomic<int> seen{-1};
        std::atomic<int> cores{0};
        kivo::TickThread tick(std::chrono::milliseconds(1));
        tick.start(
            [&] {
                seen = static_cast<int>(currentPriority());
                cores = coresAllowed();
            },
            asked);
        const TickPriority granted = tick.priority();
        while (tick.tickCount() == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        tick.stop();
        EXPECT_EQ(seen.load(), static_cast<int>(granted));
        if (asked == TickPriority::RealTime) {
            // A short slice needs no right, so asking for more never ends at Normal.
            EXPECT_NE(granted, TickPriority::Normal);
        } else {
            EXPECT_EQ(granted, asked);
        }
        // Only a real-time tick thread is kept on one core, when the program may use more.
        const bool pinned = granted == TickPriority::RealTime && coresAllowed() > 1;
        EXPECT_EQ(tick.pinnedCore() >= 0, pinned);
        EXPECT_EQ(cores.load(), pinned ? 1 : coresAllowed());
    }
}

TEST(TickThread, StopReturnsAfterTheLastTickAndRestartCountsAgain) {
    std::atomic<long long> calls{0};
    kivo::TickThread tick(std::chrono::milliseconds(1));
    for (int round = 0; round < 3; ++round) {
        tick.start([&] { ++calls; });
        while (tick.tickCount() < 3)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        tick.stop();
        const long long afterStop = calls.load();
        EXPECT_FALSE(tick.running());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(calls.load(), afterStop);
    }
}

}  // namespace

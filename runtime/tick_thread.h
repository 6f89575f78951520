// The 10 ms tick on its own thread. The thread sleeps until absolute deadlines on the steady
// clock (start + n * period), so a late wake-up does not shift the later ticks; when it falls
// more than one period behind (a stalled machine) it skips the missed ticks instead of running
// them in a burst.
//
// Owned by the Runtime; start() and stop() are called from the main thread only. The callback
// runs on the tick thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace kivo {

class TickThread {
public:
    using Callback = std::function<void()>;
    explicit TickThread(std::chrono::microseconds period = std::chrono::milliseconds(10))
        : period_(period) {}
    ~TickThread() { stop(); }
    TickThread(const TickThread&) = delete;
    TickThread& operator=(const TickThread&) = delete;

    // With realtime, the thread asks for SCHED_FIFO (a low real-time priority) so that a busy
    // machine delays the tick less; without the right to it the thread runs at normal priority.
    void start(Callback callback, bool realtime = false);
    // True when the running thread got its real-time priority.
    bool realtime() const { return realtime_.load(); }
    // Returns after the callback has run for the last time.
    void stop();
    bool running() const { return thread_.joinable(); }
    // Ticks run since start (for status and measurements).
    long long tickCount() const { return ticks_.load(std::memory_order_relaxed); }

private:
    void run();

    std::chrono::microseconds period_;
    Callback callback_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable wake_;
    // Atomic as well as guarded by mutex_: the sanitizer of GCC 12 does not see the mutex being
    // released inside a steady-clock wait and would otherwise report the flag.
    std::atomic<bool> stopRequested_{false};
    std::atomic<long long> ticks_{0};
    std::atomic<bool> realtime_{false};
};

}  // namespace kivo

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

// How the tick thread competes for a core with the busy threads of the program.
enum class TickPriority {
    // Plain time sharing.
    Normal,
    // Time sharing with a short time slice, which lets the woken tick thread preempt a thread
    // that is computing instead of waiting for that thread's slice to run out. Needs no right.
    ShortSlice,
    // SCHED_FIFO at a low real-time priority, kept on one core: the tick runs as soon as its
    // deadline passes. Needs the right to it (root, CAP_SYS_NICE, or an rtprio limit); without
    // it the thread falls back to ShortSlice.
    RealTime,
};

class TickThread {
public:
    using Callback = std::function<void()>;
    explicit TickThread(std::chrono::microseconds period = std::chrono::milliseconds(10))
        : period_(period) {}
    ~TickThread() { stop(); }
    TickThread(const TickThread&) = delete;
    TickThread& operator=(const TickThread&) = delete;

    // Starts the thread with the priority asked for, or the best one granted below it. Returns
    // once the thread runs with it.
    void start(Callback callback, TickPriority priority = TickPriority::Normal);
    // The priority the running thread got.
    TickPriority priority() const { return granted_.load(); }
    bool realtime() const { return priority() == TickPriority::RealTime; }
    // The core a real-time tick thread is kept on (the last one the program may use), or -1.
    int pinnedCore() const { return pinnedCore_.load(); }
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
    // The flags are atomic as well as guarded by mutex_: the thread sanitizer of GCC 12 does not
    // see the mutex released and taken again inside the steady-clock wait of run(), and would
    // otherwise report them.
    std::atomic<bool> stopRequested_{false};
    std::atomic<long long> ticks_{0};
    std::atomic<TickPriority> granted_{TickPriority::Normal};
    std::atomic<int> pinnedCore_{-1};
    std::atomic<bool> prioritySet_{false};  // start() waits for it
};

}  // namespace kivo

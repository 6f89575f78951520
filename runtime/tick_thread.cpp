#include "runtime/tick_thread.h"

#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>

#include <cstdint>

#include "runtime/sched_attr.h"

namespace kivo {
namespace {

// A 0.1 ms slice, the shortest the kernel accepts for time-shared threads: a tick takes far
// less than that, and a thread with a shorter slice than the running one may preempt it on
// wake-up.
constexpr std::uint64_t kShortSliceNs = 100'000;

bool grantShortSlice() {
    SchedAttr attr;
    attr.policy = SCHED_OTHER;
    attr.runtime = kShortSliceNs;
    return setSchedAttr(attr);
}

bool grantRealTime() {
    sched_param param{};
    param.sched_priority = 10;
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
}

// Keeps the calling thread on the last core it may use; returns that core, or -1 when it may use
// only one core anyway or the kernel refuses.
int pinToLastCore() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (pthread_getaffinity_np(pthread_self(), sizeof allowed, &allowed) != 0) return -1;
    if (CPU_COUNT(&allowed) < 2) return -1;
    int last = -1;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) last = cpu;
    }
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(last, &one);
    return pthread_setaffinity_np(pthread_self(), sizeof one, &one) == 0 ? last : -1;
}

// Applies the priority asked for to the calling thread, falling back step by step.
TickPriority applyPriority(TickPriority asked, int& pinnedCore) {
    pinnedCore = -1;
    // The default timer slack of 50 us would let the kernel wake the thread that much late.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    if (asked == TickPriority::RealTime && grantRealTime()) {
        // A real-time thread that stays on one core preempts whatever runs there the moment its
        // deadline passes; one that the kernel moves between cores was seen waking up to 2 ms
        // late beside a busy thread. A time-shared thread is not pinned: the busy thread would
        // share its core and it could not preempt it.
        pinnedCore = pinToLastCore();
        return TickPriority::RealTime;
    }
    if (asked != TickPriority::Normal && grantShortSlice()) return TickPriority::ShortSlice;
    return TickPriority::Normal;
}

}  // namespace

void TickThread::start(Callback callback, TickPriority priority) {
    stop();
    callback_ = std::move(callback);
    stopRequested_ = false;
    ticks_ = 0;
    granted_ = TickPriority::Normal;
    pinnedCore_ = -1;
    prioritySet_ = false;
    thread_ = std::thread([this, priority] {
        int core = -1;
        granted_ = applyPriority(priority, core);
        pinnedCore_ = core;
        {
            std::lock_guard lock(mutex_);
            prioritySet_ = true;
        }
        wake_.notify_all();
        run();
    });
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [this] { return prioritySet_.load(); });
}

void TickThread::stop() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard lock(mutex_);
        stopRequested_ = true;
    }
    wake_.notify_all();
    thread_.join();
    callback_ = nullptr;
}

void TickThread::run() {
    using Clock = std::chrono::steady_clock;
    auto deadline = Clock::now() + period_;
    std::unique_lock lock(mutex_);
    while (true) {
        if (wake_.wait_until(lock, deadline, [this] { return stopRequested_.load(); })) return;
        lock.unlock();
        callback_();
        ticks_.fetch_add(1, std::memory_order_relaxed);
        lock.lock();
        deadline += period_;
        const auto now = Clock::now();
        if (now - deadline > period_) {
            // Far behind: drop the missed ticks and keep the phase of the schedule.
            const auto behind = (now - deadline) / period_;
            deadline += behind * period_;
        }
    }
}

}  // namespace kivo

#include "runtime/tick_thread.h"

#include <pthread.h>
#include <sched.h>

namespace kivo {

void TickThread::start(Callback callback, bool realtime) {
    stop();
    callback_ = std::move(callback);
    stopRequested_ = false;
    ticks_ = 0;
    realtime_ = false;
    thread_ = std::thread([this] { run(); });
    if (realtime) {
        sched_param param{};
        param.sched_priority = 10;
        realtime_ = pthread_setschedparam(thread_.native_handle(), SCHED_FIFO, &param) == 0;
    }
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

// The variable lock: a mutex that the thread holding it may take again (a command that changes a
// variable runs inside the propagation that holds the lock). Every change of a variable takes it,
// so it is built for that: the owner and the depth sit beside a futex word, and taking the lock
// afresh costs one atomic operation each way when no other thread wants it (a general recursive
// mutex costs several times as many instructions).
#pragma once

#include <atomic>

namespace kivo {

class ReentrantLock {
public:
    ReentrantLock() = default;
    ReentrantLock(const ReentrantLock&) = delete;
    ReentrantLock& operator=(const ReentrantLock&) = delete;

    // Inlined (every change takes the lock); only the waits are calls.
    [[gnu::always_inline]] void lock() {
        const void* self = threadTag();
        // Only this thread can have written itself as owner, so a relaxed read is enough: any
        // other value means this thread does not hold the lock.
        if (owner_.load(std::memory_order_relaxed) == self) {
            depth_.store(depth_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
            return;
        }
        acquire();
        owner_.store(self, std::memory_order_relaxed);
        depth_.store(1, std::memory_order_relaxed);
    }

    bool try_lock() {
        const void* self = threadTag();
        if (owner_.load(std::memory_order_relaxed) == self) {
            depth_.store(depth_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
            return true;
        }
        int expected = kFree;
        if (!state_.compare_exchange_strong(expected, kLocked, std::memory_order_acquire,
                                            std::memory_order_relaxed)) {
            return false;
        }
        owner_.store(self, std::memory_order_relaxed);
        depth_.store(1, std::memory_order_relaxed);
        return true;
    }

    [[gnu::always_inline]] void unlock() {
        const int depth = depth_.load(std::memory_order_relaxed) - 1;
        depth_.store(depth, std::memory_order_relaxed);
        if (depth > 0) return;
        owner_.store(nullptr, std::memory_order_relaxed);
        if (state_.exchange(kFree, std::memory_order_release) == kContended) [[unlikely]] {
            wakeWaiter();
        }
    }

private:
    // The futex word: free, held, or held with threads (possibly) waiting.
    static constexpr int kFree = 0;
    static constexpr int kLocked = 1;
    static constexpr int kContended = 2;

    // A value unique to the calling thread, cheap to get.
    static const void* threadTag() {
        static thread_local const char tag = 0;
        return &tag;
    }

    [[gnu::always_inline]] void acquire() {
        int expected = kFree;
        if (state_.compare_exchange_strong(expected, kLocked, std::memory_order_acquire,
                                           std::memory_order_relaxed)) [[likely]] {
            return;
        }
        waitForRelease(expected);
    }

    [[gnu::noinline]] void wakeWaiter() { state_.notify_one(); }

    [[gnu::noinline]] void waitForRelease(int expected) {
        // Mark the lock contended so that its holder wakes a waiter on unlock, then sleep until
        // it is handed over free.
        if (expected != kContended)
            expected = state_.exchange(kContended, std::memory_order_acquire);
        while (expected != kFree) {
            state_.wait(kContended, std::memory_order_relaxed);
            expected = state_.exchange(kContended, std::memory_order_acquire);
        }
    }

    std::atomic<int> state_{kFree};
    std::atomic<const void*> owner_{nullptr};
    // Written only by the owner. Atomic (relaxed: a plain load and store) because the thread
    // sanitizer of GCC 12 reports the writes of two successive owners as a race when one of
    // them is the tick thread, which sleeps in a steady-clock wait it does not follow, although
    // the lock orders them.
    std::atomic<int> depth_{0};
};

}  // namespace kivo

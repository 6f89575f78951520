// The variable lock: a mutex that the thread holding it may take again (a command that changes a
// variable runs inside the propagation that holds the lock). Every change of a variable takes it,
// so it is built for that: the owner and the depth sit beside a futex word; taking the lock
// afresh costs one atomic operation and releasing it a plain store when no other thread wants
// it. A full barrier on release would make each change wait for the stores of the one before
// (about a third of a change's time); instead a thread that starts to wait counts itself and
// passes a heavy fence (see asymmetric_fence.h), so that a release either sees the waiter or
// the waiter sees the lock free.
#pragma once

#include <atomic>

#include "core/asymmetric_fence.h"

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
        if (gAsymmetricFences) [[likely]] {
            state_.store(kFree, std::memory_order_release);
            lightFence();
        } else {
            state_.exchange(kFree, std::memory_order_seq_cst);
        }
        if (waiters_.load(std::memory_order_seq_cst) != 0) [[unlikely]]
            wakeWaiter();
    }

private:
    // The futex word: free or held.
    static constexpr int kFree = 0;
    static constexpr int kLocked = 1;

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
        waitForRelease();
    }

    static void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    }

    [[gnu::noinline]] void wakeWaiter() {
        futexWakeOne(state_);
    }

    [[gnu::noinline]] void waitForRelease() {
        // Holders keep the lock for one propagation, a few microseconds at most: a short spin
        // often gets it without sleeping and without the heavy fence.
        for (int spin = 0; spin < 64; ++spin) {
            cpuRelax();
            if (state_.load(std::memory_order_relaxed) == kFree) {
                int expected = kFree;
                if (state_.compare_exchange_strong(expected, kLocked, std::memory_order_acquire,
                                                   std::memory_order_relaxed)) {
                    return;
                }
            }
        }
        // Counted as waiting before the heavy fence: every release from here on sees the count
        // and wakes a sleeper, and a release before it is seen as a free lock below.
        waiters_.fetch_add(1, std::memory_order_seq_cst);
        heavyFence();
        for (;;) {
            int expected = kFree;
            if (state_.compare_exchange_strong(expected, kLocked, std::memory_order_acquire,
                                               std::memory_order_relaxed)) {
                break;
            }
            futexWait(state_, kLocked);
        }
        waiters_.fetch_sub(1, std::memory_order_relaxed);
    }

    std::atomic<int> state_{kFree};
    // Threads asleep or about to sleep in waitForRelease().
    std::atomic<int> waiters_{0};
    std::atomic<const void*> owner_{nullptr};
    // Written only by the owner. Atomic (relaxed: a plain load and store) because the thread
    // sanitizer of GCC 12 reports the writes of two successive owners as a race when one of
    // them is the tick thread, which sleeps in a steady-clock wait it does not follow, although
    // the lock orders them.
    std::atomic<int> depth_{0};
};

}  // namespace kivo

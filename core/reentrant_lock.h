// The variable lock: a mutex that the thread holding it may take again (a command that changes a
// variable runs inside the propagation that holds the lock). Every change of a variable takes it,
// so it is kept to one atomic operation each way when no other thread wants it: the owner and the
// depth are plain fields beside a futex word, instead of a general recursive mutex.
#pragma once

#include <atomic>

namespace kivo {

class ReentrantLock {
public:
    ReentrantLock() = default;
    ReentrantLock(const ReentrantLock&) = delete;
    ReentrantLock& operator=(const ReentrantLock&) = delete;

    void lock() {
        const void* self = threadTag();
        // Only this thread can have written itself as owner, so a relaxed read is enough: any
        // other value means this thread does not hold the lock.
        if (owner_.load(std::memory_order_relaxed) == self) {
            ++depth_;
            return;
        }
        acquire();
        owner_.store(self, std::memory_order_relaxed);
        depth_ = 1;
    }

    bool try_lock() {
        const void* self = threadTag();
        if (owner_.load(std::memory_order_relaxed) == self) {
            ++depth_;
            return true;
        }
        int expected = kFree;
        if (!state_.compare_exchange_strong(expected, kLocked, std::memory_order_acquire,
                                            std::memory_order_relaxed)) {
            return false;
        }
        owner_.store(self, std::memory_order_relaxed);
        depth_ = 1;
        return true;
    }

    void unlock() {
        if (--depth_ > 0) return;
        owner_.store(nullptr, std::memory_order_relaxed);
        if (state_.exchange(kFree, std::memory_order_release) == kContended) state_.notify_one();
    }

private:
    // The state word: free, held, or held with threads (possibly) waiting.
    static constexpr int kFree = 0;
    static constexpr int kLocked = 1;
    static constexpr int kContended = 2;

    // A value unique to the calling thread, cheap to get.
    static const void* threadTag() {
        static thread_local const char tag = 0;
        return &tag;
    }

    void acquire() {
        int expected = kFree;
        if (state_.compare_exchange_strong(expected, kLocked, std::memory_order_acquire,
                                           std::memory_order_relaxed)) {
            return;
        }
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
    int depth_ = 0;  // written only by the owner
};

}  // namespace kivo

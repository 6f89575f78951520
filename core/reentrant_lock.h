// The variable lock: a mutex that the thread holding it may take again (a command that changes a
// variable runs inside the propagation that holds the lock). Every change of a variable takes it,
// so the re-entry is decided here, by the owner and the depth beside a plain mutex, instead of
// inside a general recursive mutex: taking it costs one atomic operation each way when no other
// thread wants it.
#pragma once

#include <atomic>
#include <mutex>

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
            depth_.store(depth_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
            return;
        }
        mutex_.lock();
        owner_.store(self, std::memory_order_relaxed);
        depth_.store(1, std::memory_order_relaxed);
    }

    bool try_lock() {
        const void* self = threadTag();
        if (owner_.load(std::memory_order_relaxed) == self) {
            depth_.store(depth_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
            return true;
        }
        if (!mutex_.try_lock()) return false;
        owner_.store(self, std::memory_order_relaxed);
        depth_.store(1, std::memory_order_relaxed);
        return true;
    }

    void unlock() {
        const int depth = depth_.load(std::memory_order_relaxed) - 1;
        depth_.store(depth, std::memory_order_relaxed);
        if (depth > 0) return;
        owner_.store(nullptr, std::memory_order_relaxed);
        mutex_.unlock();
    }

private:
    // A value unique to the calling thread, cheap to get.
    static const void* threadTag() {
        static thread_local const char tag = 0;
        return &tag;
    }

    std::mutex mutex_;
    std::atomic<const void*> owner_{nullptr};
    // Written only by the owner. Atomic (relaxed: a plain load and store) because the thread
    // sanitizer does not tie the writes of successive owners together through the mutex here.
    std::atomic<int> depth_{0};
};

}  // namespace kivo

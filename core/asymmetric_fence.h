// Fences for a pair of paths of which one runs very often and the other rarely, such as the
// release of the variable lock (every change of a variable) against a thread starting to wait
// for it (rare). The frequent path keeps only the compiler from reordering (lightFence); the
// rare path makes every running thread of the process pass a full memory barrier before it
// goes on (heavyFence, the membarrier system call). Together they order a store before a load
// on both sides, as a full barrier on each side would, without the frequent path paying for
// one.
#pragma once

#include <atomic>

namespace kivo {

// True once the process is registered for heavyFence(), before main(); false on a kernel
// without the membarrier system call, where the frequent path must keep its full barrier.
// Read as false during static initialisation, which is the safe answer.
extern const bool gAsymmetricFences;

// The frequent side: no instruction, only no reordering by the compiler.
[[gnu::always_inline]] inline void lightFence() {
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

// The rare side: a full barrier on every running thread of the process (about a microsecond);
// a plain full barrier on this thread when gAsymmetricFences is false.
void heavyFence();

// Sleeps while word holds expected (or until woken); wakes one sleeper of word.
void futexWait(std::atomic<int>& word, int expected);
void futexWakeOne(std::atomic<int>& word);

}  // namespace kivo

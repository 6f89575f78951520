/*
 * Makes the rare side's barrier with the membarrier system call, for which the process registers
 * once during static initialisation, and puts threads to sleep and wakes them through
 * process-private futex calls.
 */
#include "core/asymmetric_fence.h"

#include <linux/futex.h>
#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kivo {
namespace {

bool registerForExpeditedBarriers() {
    const long supported = syscall(SYS_membarrier, MEMBARRIER_CMD_QUERY, 0, 0);
    // A negative answer means the query failed; otherwise it is a bit mask of the supported
    // commands.
    if (supported < 0 || (supported & MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0) return false;
    return syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
}

}  // namespace

const bool gAsymmetricFences = registerForExpeditedBarriers();

void heavyFence() {
    if (gAsymmetricFences && syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) == 0) {
        return;
    }
    std::atomic_thread_fence(std::memory_order_seq_cst);
}

void futexWait(std::atomic<int>& word, int expected) {
    // The address of the atomic's value: std::atomic<int> holds exactly an int.
    static_assert(sizeof(std::atomic<int>) == sizeof(int));
    // The kernel compares word with expected before sleeping; a signal can also end the wait, so
    // callers must recheck word.
    syscall(SYS_futex, reinterpret_cast<int*>(&word), FUTEX_WAIT_PRIVATE, expected, nullptr,
            nullptr, 0);
}

void futexWakeOne(std::atomic<int>& word) {
    syscall(SYS_futex, reinterpret_cast<int*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

}  // namespace kivo

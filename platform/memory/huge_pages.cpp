#include "platform/memory/huge_pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace kivo::memory {

void preferHugePagesForTheHeap() {
#if defined(__GLIBC__)
    // Every block up to the largest the library allows comes from the heap (not from a mapping
    // of its own), the heap grows by a large reserve at once and is never trimmed, and that
    // reserve is marked for huge pages.
    constexpr std::size_t kReserve = std::size_t{512} << 20;
    constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());
    mallopt(M_TOP_PAD, static_cast<int>(kReserve));
    // A block larger than what the heap has left (the library's own start-up allocations) makes
    // it grow by the reserve now; freed, it stays in the heap.
    const auto before = reinterpret_cast<std::uintptr_t>(::sbrk(0));
    void* volatile grow = std::malloc(kHugePage);  // volatile: the pair must not be optimised away
    std::free(grow);
    const auto end = reinterpret_cast<std::uintptr_t>(::sbrk(0));
    const std::uintptr_t start = (before + kHugePage - 1) & ~(kHugePage - 1);
    if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#endif
}

}  // namespace kivo::memory

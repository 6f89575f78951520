#include "platform/memory/huge_pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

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
    mallopt(M_TRIM_THRESHOLD, static_cast<int>(kReserve));
    mallopt(M_TOP_PAD, static_cast<int>(kReserve));
    std::free(std::malloc(1));
    const auto end = reinterpret_cast<std::uintptr_t>(::sbrk(0));
    if (end < kReserve) return;
    const std::uintptr_t start = (end - kReserve + kHugePage - 1) & ~(kHugePage - 1);
    if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#endif
}

}  // namespace kivo::memory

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
    // A block just larger than what is left at the top of the heap (the library's own start-up
    // allocations) makes it grow by the reserve now; freed, it stays in the heap. Growing writes
    // only two block headers, both just around the old end: the reserve above it is untouched
    // when it is marked. (A 2 MiB range touched before the marking keeps small pages for good.)
    const auto before = reinterpret_cast<std::uintptr_t>(::sbrk(0));
    void* volatile grow = std::malloc(mallinfo2().keepcost + 64);  // volatile: keep the pair
    std::free(grow);
    const auto end = reinterpret_cast<std::uintptr_t>(::sbrk(0));
    const std::uintptr_t start = (before + kHugePage - 1) & ~(kHugePage - 1);
    if (end <= start) return;
    ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
    // One block from the top of the heap up to the boundary, never freed: the next block starts
    // there. (A block of b bytes takes b + 8 rounded up to 16 from the top, its header included.)
    const std::uintptr_t top = end - mallinfo2().keepcost;
    const std::uintptr_t skip = start > top ? start - top : 0;
    if (skip >= 64) {
        [[maybe_unused]] void* volatile below = std::malloc(skip - 8);
    }
#endif
}

}  // namespace kivo::memory

// Huge pages for a program that builds megabytes in memory in one go (kivo_compiler: the
// document of a large script and the compiled file it writes; kivo: the variable table and the
// nodes of the script it loads at every start and reload).
//
// On a virtual machine the first touch of each 4 KiB page of fresh memory traps to the host, and
// for such a program those traps cost more than the work itself (a 100000-line script: about
// half of the run). Where the kernel offers transparent huge pages on request, memory handed out
// in 2 MiB pages takes one trap per 2 MiB instead.
#pragma once

namespace kivo::memory {

// Makes the C library's heap (and so every new and malloc of this process, blocks of up to
// 32 MiB included) grow in huge pages where the system allows it; otherwise it changes nothing.
// Call once at the start of main, before anything large is allocated. The address space
// reserved for it is only used as memory is touched, and is not given back before the end.
//
// The heap's first pages, up to the next 2 MiB boundary, could only be small ones: they are left
// unused and the heap goes on from the boundary, so that a run takes the same few traps
// wherever the system placed its heap. On the project's virtual machine that is cheaper even
// for a compile of a thousand lines (50 page faults instead of 107, 2.7 ms instead of 2.9).
void preferHugePagesForTheHeap();

}  // namespace kivo::memory

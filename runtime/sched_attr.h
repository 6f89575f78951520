// The kernel's scheduling attributes of a thread (the C library has no wrapper for
// sched_setattr and sched_getattr): the tick thread sets its time slice through them, and the
// tests read back what a thread runs with.
#pragma once

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

namespace kivo {

struct SchedAttr {
    std::uint32_t size = sizeof(SchedAttr);
    std::uint32_t policy = 0;
    std::uint64_t flags = 0;
    std::int32_t nice = 0;
    std::uint32_t priority = 0;
    std::uint64_t runtime = 0;  // for time-shared threads: the slice, in ns
    std::uint64_t deadline = 0;
    std::uint64_t period = 0;
};

// Of the calling thread.
inline bool setSchedAttr(const SchedAttr& attr) {
    return syscall(SYS_sched_setattr, 0, &attr, 0u) == 0;
}
inline bool getSchedAttr(SchedAttr& attr) {
    return syscall(SYS_sched_getattr, 0, &attr, static_cast<unsigned>(sizeof attr), 0u) == 0;
}

}  // namespace kivo

/*
 * Pairs an atomic flag with an eventfd, so that a raised signal can be polled for as well as
 * tested. Where no descriptor could be created, the flag alone carries the signal and a sleep runs
 * its full length.
 */
#include "net/sim/abort_signal.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <thread>

namespace kivo::sim {

AbortSignal::AbortSignal() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

AbortSignal::~AbortSignal() {
    if (fd_ >= 0) ::close(fd_);
}

void AbortSignal::raise() {
    raised_.store(true);
    if (fd_ >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(fd_, &one, sizeof one);
    }
}

void AbortSignal::clear() {
    raised_.store(false);
    if (fd_ >= 0) {
        std::uint64_t count = 0;
        // One read resets the whole counter, however often raise() was called; on a counter
        // already at zero the non-blocking descriptor returns at once.
        [[maybe_unused]] ssize_t n = ::read(fd_, &count, sizeof count);
    }
}

bool AbortSignal::sleepFor(std::chrono::milliseconds pause) const {
    if (raised()) return true;
    if (fd_ < 0) {
        std::this_thread::sleep_for(pause);
        return raised();
    }
    const auto end = std::chrono::steady_clock::now() + pause;
    for (;;) {
        // Recomputed on each turn, so a poll() interrupted after 30 ms of a 100 ms pause waits
        // only for the remaining 70.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return raised();
        pollfd p{fd_, POLLIN, 0};
        const int rc = ::poll(&p, 1, static_cast<int>(left.count()));
        if (rc > 0 || raised()) return true;
        if (rc < 0 && errno != EINTR) return raised();
    }
}

}  // namespace kivo::sim

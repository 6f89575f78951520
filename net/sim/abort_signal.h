// A signal that ends the offset client's waits at once: the socket waits for a reply or for a
// connection, and the pauses between tries. The simulator link raises it when it closes or
// reconfigures the link while its worker thread is waiting for a server that has stopped
// answering, so that a reload or an exit never waits for the exchange's time-out.
//
// Raised from any thread; waited on by the thread that uses the client. The descriptor stays
// readable while the signal is raised, so it can sit in a poll() beside a socket.
#pragma once

#include <atomic>
#include <chrono>

namespace kivo::sim {

class AbortSignal {
public:
    AbortSignal();
    ~AbortSignal();
    AbortSignal(const AbortSignal&) = delete;
    AbortSignal& operator=(const AbortSignal&) = delete;

    void raise();
    // Lowers the signal again (the waiting thread, before its next piece of work).
    void clear();
    bool raised() const { return raised_.load(); }
    // Readable while raised; -1 when the system gave no descriptor (then only raised() tells).
    int descriptor() const { return fd_; }
    // Sleeps for `pause` or until the signal is raised; true when it was raised.
    bool sleepFor(std::chrono::milliseconds pause) const;

private:
    int fd_ = -1;
    std::atomic<bool> raised_{false};
};

}  // namespace kivo::sim

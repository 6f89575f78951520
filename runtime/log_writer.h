// Writes log lines to a file descriptor (standard output and standard error in headless mode)
// from a thread of its own, so that a reader that is slow or gone (a pipe nobody reads, a
// stopped terminal) never blocks the threads that log: the main thread, the tick, the network
// threads. Lines wait in a bounded queue; when it is full, new lines are dropped and counted,
// and once there is room again the writer says how many it dropped.
//
// Owned by the program's main(); write() may be called from any thread. The writer thread lives
// from construction to destruction; the destructor gives the queue a short time to drain and
// then ends without waiting for a reader that does not come.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace kivo {

class LogWriter {
public:
    explicit LogWriter(int fd, std::size_t maxQueuedBytes = 4 * 1024 * 1024);
    ~LogWriter();
    LogWriter(const LogWriter&) = delete;
    LogWriter& operator=(const LogWriter&) = delete;

    // Queues one line (a line end is added); never waits for the descriptor.
    void write(std::string_view line);
    // Waits until every queued line is written or the time is up; true when written.
    bool flush(std::chrono::milliseconds timeout);
    // Lines dropped because the queue was full.
    std::size_t dropped() const;

    // How long the destructor lets the queue drain.
    static constexpr std::chrono::milliseconds kFinalDrain{500};

private:
    void run();
    // Writes `text` whole or until the writer stops; false when it gave up.
    bool writeOut(const std::string& text);

    const int fd_;
    const std::size_t maxQueued_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable drained_;
    std::string queue_;
    std::size_t dropped_ = 0;
    std::size_t droppedUnreported_ = 0;
    bool writing_ = false;
    bool stopping_ = false;
    std::chrono::steady_clock::time_point stopDeadline_{};
    std::thread thread_;
};

}  // namespace kivo

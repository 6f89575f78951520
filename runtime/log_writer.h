// Writes log lines to a file descriptor (standard output and standard error in headless mode,
// the trace file) from a thread of its own, so that a reader that is slow or gone (a pipe nobody
// reads, a stopped terminal, a named pipe whose reader stopped) never blocks the threads that
// log: the main thread, the tick, the network threads, the trace's writer. It is the one writer
// of its descriptor: every byte goes out in whole lines, so two kinds of text that share it (log
// lines and trace lines on standard output) never cut into each other. Lines wait in a bounded
// queue; when it is full, new lines are dropped and counted, and once there is room again the
// writer says how many it dropped.
//
// A regular file that fills up (no space left on its disk, or the size limit of the process
// reached) is cut back to its last whole line; the lines that do not fit are counted, the owner
// is told once, and the count goes into the file as a line of its own (Options::lostLine): before
// the next lines, once the file takes them again (tried once a second), or else at the end,
// where the last lines make room for it if they must.
//
// Owned by the program's main(); write() and writeBlock() may be called from any thread. The
// writer thread lives from construction to destruction; the destructor gives the queue a short
// time to drain and then ends without waiting for a reader that does not come.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace kivo {

class LogWriter {
public:
    struct Options {
        std::size_t maxQueuedBytes = 4 * 1024 * 1024;
        // Called once, on the writer thread, with the error (ENOSPC, EFBIG) when the file first
        // could not take a line.
        std::function<void(int error)> onFull;
        // The line (without its end) that says how many lines the file could not take; by
        // default "(N lines lost: the file was full)".
        std::function<std::string(std::size_t lines)> lostLine;
    };

    explicit LogWriter(int fd, std::size_t maxQueuedBytes = 4 * 1024 * 1024);
    LogWriter(int fd, Options options);
    ~LogWriter();
    LogWriter(const LogWriter&) = delete;
    LogWriter& operator=(const LogWriter&) = delete;

    // Queues one line (a line end is added); never waits for the descriptor.
    void write(std::string_view line);
    // Queues text of whole lines (each ending in '\n') as one piece, or nothing: false when it
    // does not fit. Bulk text (the trace) may fill three quarters of the queue, so that log lines
    // still find room behind it.
    bool writeBlock(std::string_view lines);
    // Waits until every queued line is written or the time is up; true when written.
    bool flush(std::chrono::milliseconds timeout);
    // Lines dropped because the queue was full.
    std::size_t dropped() const;
    // Lines a full file could not take (those reported in the file included).
    std::size_t lostToFullFile() const;

    // How long the destructor lets the queue drain.
    static constexpr std::chrono::milliseconds kFinalDrain{500};
    // How long a full file is left alone before the writer tries again to add lines to it.
    static constexpr std::chrono::milliseconds kFullFileRetry{1000};

private:
    enum class Outcome { Written, GaveUp, Failed, Full };

    void run();
    // Writes `text` whole or until the writer stops or the descriptor fails; `at` tells how far
    // it got, `error` why it failed.
    Outcome writeOut(const std::string& text, std::size_t& at, int& error);
    // Writes one batch; after a full file, counts it or tries again (see kFullFileRetry).
    Outcome writeBatch(std::string& batch);
    // Counts the lines of `text` from `from` on as lost to a full file.
    void countLost(const std::string& text, std::size_t from);
    void fileWasFull(int error);
    // At the end: the lost line goes in, the last lines of the file making room if they must.
    void writeFinalLostLine();
    std::string lostLineText(std::size_t lines) const;

    const int fd_;
    const Options options_;
    const bool regularFile_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable drained_;
    std::string queue_;
    std::size_t dropped_ = 0;
    std::size_t droppedUnreported_ = 0;
    bool writing_ = false;
    bool stopping_ = false;
    std::chrono::steady_clock::time_point stopDeadline_{};
    // The full-file state, touched by the writer thread only (lostTotal_ under mutex_).
    bool fullReported_ = false;
    std::size_t lostUnwritten_ = 0;
    std::size_t lostTotal_ = 0;
    std::chrono::steady_clock::time_point nextTry_{};
    std::thread thread_;
};

}  // namespace kivo

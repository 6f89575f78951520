#include "runtime/log_writer.h"

#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <csignal>

#include <cerrno>
#include <climits>

namespace kivo {

namespace {
// Each write() takes at most this much, whole lines where they fit: a pipe takes a write of up
// to PIPE_BUF bytes in one piece, without mixing it with another writer's, once poll() says it
// has room; a longer line is written in pieces.
constexpr std::size_t kChunk = PIPE_BUF;
constexpr int kPollMs = 100;
}  // namespace

LogWriter::LogWriter(int fd, std::size_t maxQueuedBytes) : fd_(fd), maxQueued_(maxQueuedBytes) {
    thread_ = std::thread([this] { run(); });
}

LogWriter::~LogWriter() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        stopDeadline_ = std::chrono::steady_clock::now() + kFinalDrain;
    }
    wake_.notify_all();
    thread_.join();
}

void LogWriter::write(std::string_view line) {
    {
        std::lock_guard lock(mutex_);
        if (queue_.size() + line.size() + 1 > maxQueued_) {
            ++dropped_;
            ++droppedUnreported_;
            return;
        }
        if (droppedUnreported_ > 0) {
            queue_ += "(" + std::to_string(droppedUnreported_) +
                      " log lines dropped: the output was not being read)\n";
            droppedUnreported_ = 0;
        }
        queue_.append(line);
        queue_.push_back('\n');
    }
    wake_.notify_one();
}

bool LogWriter::flush(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return drained_.wait_for(lock, timeout, [this] { return queue_.empty() && !writing_; });
}

std::size_t LogWriter::dropped() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

void LogWriter::run() {
    // A reader that has gone away makes write() fail with EPIPE here; the signal that would end
    // the program is kept away from this thread.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;  // stopping, nothing left
        std::string batch;
        batch.swap(queue_);
        writing_ = true;
        lock.unlock();
        const bool written = writeOut(batch);
        lock.lock();
        writing_ = false;
        drained_.notify_all();
        if (!written) return;  // stopping and the reader did not take it in time
    }
}

bool LogWriter::writeOut(const std::string& text) {
    std::size_t at = 0;
    while (at < text.size()) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_ && std::chrono::steady_clock::now() > stopDeadline_) return false;
        }
        pollfd p{fd_, POLLOUT, 0};
        const int ready = ::poll(&p, 1, kPollMs);
        if (ready < 0 && errno != EINTR) return false;
        if (ready <= 0) continue;
        if ((p.revents & (POLLERR | POLLNVAL)) != 0) return false;
        // Up to kChunk bytes, cut after the last whole line in it when there is one.
        std::size_t size = std::min(kChunk, text.size() - at);
        if (at + size < text.size()) {
            const std::size_t end = text.rfind('\n', at + size - 1);
            if (end != std::string::npos && end >= at) size = end + 1 - at;
        }
        const ssize_t n = ::write(fd_, text.data() + at, size);
        if (n > 0) {
            at += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
            return false;  // the reader is gone (EPIPE) or the descriptor is bad
        }
    }
    return true;
}

}  // namespace kivo

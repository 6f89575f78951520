#include "runtime/log_writer.h"

#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>

namespace kivo {

namespace {
// Each write() takes at most this much, whole lines where they fit: a pipe takes a write of up
// to PIPE_BUF bytes in one piece, without mixing it with another writer's, once poll() says it
// has room; a longer line is written in pieces. A regular file has no such limit.
constexpr std::size_t kPipeChunk = PIPE_BUF;
constexpr std::size_t kFileChunk = 64 * 1024;
constexpr int kPollMs = 100;

bool isRegularFile(int fd) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

bool isFullError(int error) {
    return error == ENOSPC || error == EFBIG || error == EDQUOT;
}

// Writes all of `text` to a regular file; the bytes written go to `written`, 0 or the error.
int writeAllToFile(int fd, std::string_view text, std::size_t& written) {
    written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
        } else if (n == 0) {
            return EIO;
        } else if (errno != EINTR) {
            return errno;
        }
    }
    return 0;
}

// The offset just after the last line end at or before `at` (0 when there is none).
off_t lineEndAtOrBefore(int fd, off_t at) {
    char buffer[4096];
    while (at > 0) {
        const off_t from = std::max<off_t>(0, at - static_cast<off_t>(sizeof buffer));
        const ssize_t n = ::pread(fd, buffer, static_cast<std::size_t>(at - from), from);
        if (n <= 0) return 0;
        for (ssize_t i = n; i > 0; --i) {
            if (buffer[i - 1] == '\n') return from + i;
        }
        at = from;
    }
    return 0;
}

// The line ends between two offsets of the file.
std::size_t lineEndsBetween(int fd, off_t from, off_t to) {
    char buffer[4096];
    std::size_t count = 0;
    while (from < to) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<off_t>(to - from, static_cast<off_t>(sizeof buffer)));
        const ssize_t n = ::pread(fd, buffer, want, from);
        if (n <= 0) break;
        count += static_cast<std::size_t>(std::count(buffer, buffer + n, '\n'));
        from += n;
    }
    return count;
}

void cutFileTo(int fd, off_t size) {
    if (::ftruncate(fd, size) == 0) ::lseek(fd, size, SEEK_SET);
}
}  // namespace

LogWriter::LogWriter(int fd, std::size_t maxQueuedBytes)
    : LogWriter(fd, Options{maxQueuedBytes, {}, {}}) {}

LogWriter::LogWriter(int fd, Options options)
    : fd_(fd), options_(std::move(options)), regularFile_(isRegularFile(fd)) {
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
        if (queue_.size() + line.size() + 1 > options_.maxQueuedBytes) {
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

bool LogWriter::writeBlock(std::string_view lines) {
    {
        std::lock_guard lock(mutex_);
        if (queue_.size() + lines.size() > options_.maxQueuedBytes / 4 * 3) return false;
        queue_.append(lines);
    }
    wake_.notify_one();
    return true;
}

bool LogWriter::flush(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return drained_.wait_for(lock, timeout, [this] { return queue_.empty() && !writing_; });
}

std::size_t LogWriter::dropped() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

std::size_t LogWriter::lostToFullFile() const {
    std::lock_guard lock(mutex_);
    return lostTotal_;
}

std::string LogWriter::lostLineText(std::size_t lines) const {
    if (options_.lostLine) return options_.lostLine(lines);
    return "(" + std::to_string(lines) + " lines lost: the file was full)";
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
        if (queue_.empty()) break;  // stopping, nothing left
        std::string batch;
        batch.swap(queue_);
        writing_ = true;
        lock.unlock();
        const Outcome outcome = writeBatch(batch);
        lock.lock();
        writing_ = false;
        drained_.notify_all();
        // Stopping and the reader did not take it in time, or the reader is gone.
        if (outcome == Outcome::GaveUp || outcome == Outcome::Failed) break;
    }
    lock.unlock();
    writeFinalLostLine();
}

LogWriter::Outcome LogWriter::writeOut(const std::string& text, std::size_t& at, int& error) {
    const std::size_t chunk = regularFile_ ? kFileChunk : kPipeChunk;
    at = 0;
    while (at < text.size()) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_ && std::chrono::steady_clock::now() > stopDeadline_) {
                return Outcome::GaveUp;
            }
        }
        pollfd p{fd_, POLLOUT, 0};
        const int ready = ::poll(&p, 1, kPollMs);
        if (ready < 0 && errno != EINTR) return Outcome::Failed;
        if (ready <= 0) continue;
        if ((p.revents & (POLLERR | POLLNVAL)) != 0) return Outcome::Failed;
        // Up to one chunk, cut after the last whole line in it when there is one.
        std::size_t size = std::min(chunk, text.size() - at);
        if (at + size < text.size()) {
            const std::size_t end = text.rfind('\n', at + size - 1);
            if (end != std::string::npos && end >= at) size = end + 1 - at;
        }
        const ssize_t n = ::write(fd_, text.data() + at, size);
        if (n > 0) {
            at += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
            error = errno;
            // A file that cannot grow: the writer goes on (the disk may get room again).
            if (regularFile_ && isFullError(error)) return Outcome::Full;
            return Outcome::Failed;  // the reader is gone (EPIPE) or the descriptor is bad
        }
    }
    return Outcome::Written;
}

LogWriter::Outcome LogWriter::writeBatch(std::string& batch) {
    std::size_t written = 0;
    int error = 0;
    if (lostUnwritten_ == 0) {
        const Outcome outcome = writeOut(batch, written, error);
        if (outcome == Outcome::Full) {
            // The file keeps what it has of the batch up to its last whole line.
            const std::size_t lineEnd =
                written == 0 ? std::string::npos : batch.rfind('\n', written - 1);
            const std::size_t kept = lineEnd == std::string::npos ? 0 : lineEnd + 1;
            const off_t end = ::lseek(fd_, 0, SEEK_CUR);
            if (end >= 0) cutFileTo(fd_, end - static_cast<off_t>(written - kept));
            countLost(batch, kept);
            fileWasFull(error);
        }
        return outcome;
    }
    // The file was full: until the next try, lines only add to the count; a try writes the
    // count and the batch whole, or nothing.
    if (std::chrono::steady_clock::now() < nextTry_) {
        countLost(batch, 0);
        return Outcome::Written;
    }
    const std::string lost = lostLineText(lostUnwritten_) + "\n";
    batch.insert(0, lost);
    const off_t before = ::lseek(fd_, 0, SEEK_CUR);
    const Outcome outcome = writeOut(batch, written, error);
    if (outcome == Outcome::Written) {
        lostUnwritten_ = 0;
    } else if (outcome == Outcome::Full) {
        if (before >= 0) cutFileTo(fd_, before);
        countLost(batch, lost.size());
        fileWasFull(error);
    }
    return outcome;
}

void LogWriter::countLost(const std::string& text, std::size_t from) {
    const std::size_t lost = static_cast<std::size_t>(
        std::count(text.begin() + static_cast<std::ptrdiff_t>(from), text.end(), '\n'));
    lostUnwritten_ += lost;
    std::lock_guard lock(mutex_);
    lostTotal_ += lost;
}

void LogWriter::fileWasFull(int error) {
    nextTry_ = std::chrono::steady_clock::now() + kFullFileRetry;
    if (fullReported_) return;
    fullReported_ = true;
    if (options_.onFull) options_.onFull(error);
}

void LogWriter::writeFinalLostLine() {
    if (!regularFile_ || lostUnwritten_ == 0) return;
    // Each round that finds no room removes twice as many bytes of whole lines from the end.
    std::size_t room = 0;
    for (int round = 0; round < 16; ++round) {
        const std::string line = lostLineText(lostUnwritten_) + "\n";
        const off_t start = ::lseek(fd_, 0, SEEK_CUR);
        if (start < 0) return;
        std::size_t written = 0;
        const int error = writeAllToFile(fd_, line, written);
        if (error == 0) {
            lostUnwritten_ = 0;
            return;
        }
        cutFileTo(fd_, start);
        if (!isFullError(error) || start == 0) return;
        room = std::max(room * 2, line.size());
        const off_t target = std::max<off_t>(0, start - static_cast<off_t>(room));
        const off_t newEnd = lineEndAtOrBefore(fd_, target);
        const std::size_t removed = lineEndsBetween(fd_, newEnd, start);
        cutFileTo(fd_, newEnd);
        lostUnwritten_ += removed;
        std::lock_guard lock(mutex_);
        lostTotal_ += removed;
    }
}

}  // namespace kivo

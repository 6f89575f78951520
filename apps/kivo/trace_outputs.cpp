/*
 * Sets up the trace's text and JSON sinks and takes them down in an order that keeps the last
 * records. open() parses the filter and makes the sinks, attach() hands them to a Runtime, and the
 * destructor finishes them before it ends the file's writer. Messages about a full file go through
 * TraceLogRelay, whose mutex guards the change between the runtime's log and the fallback.
 */
#include "apps/kivo/trace_outputs.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "runtime/runtime.h"

namespace kivo {

namespace {

// Opens the trace file for writing without waiting on it: a named pipe that nobody reads would
// hold open() until a reader comes, so a pipe is given a short time to find its reader and is
// otherwise refused. The descriptor stays non-blocking (the writer polls), or -1 with errno.
int openTraceFile(const std::string& path) {
    using namespace std::chrono_literals;
    const auto giveUp = std::chrono::steady_clock::now() + 2s;
    for (;;) {
        const int fd =
            ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666);
        // ENXIO is what a non-blocking, write-only open of a pipe without a reader gives, and only
        // that is tried again, every 50 ms for about two seconds. Any other error returns at once.
        if (fd >= 0 || errno != ENXIO || std::chrono::steady_clock::now() > giveUp) return fd;
        std::this_thread::sleep_for(50ms);
    }
}

}  // namespace

// Waits for a log() call in progress, because log() holds the same mutex while it writes. Once
// setLog(nullptr) returns, the relay no longer touches the old log, and the runtime may go.
void TraceLogRelay::setLog(LogSink* log) {
    std::lock_guard lock(mutex_);
    log_ = log;
}

void TraceLogRelay::log(const std::string& line) {
    std::lock_guard lock(mutex_);
    if (log_ != nullptr) {
        log_->log(line);
    } else {
        fallback_.write(line);
    }
}

TraceOutputs::~TraceOutputs() {
    // Both sinks finish while the file writer still exists, since the JSON sink's last text goes
    // through it. The descriptor is closed last, after the writer that uses it.
    for (StreamTraceSink* sink : {lines_.get(), json_.get()}) {
        if (sink != nullptr) sink->finish();
    }
    fileWriter_.reset();  // drains for a bounded time, then ends the file with what was lost
    if (fd_ >= 0) ::close(fd_);
}

bool TraceOutputs::open(bool trace, const std::string& list, const std::string& file,
                        int& exitCode) {
    // With neither output asked for, the list is not even parsed, so a bad one gives no error
    // here.
    if (!trace && file.empty()) return true;
    std::string error;
    auto filter = TraceFilter::parse(list, &error);
    if (!filter) {
        std::fprintf(stderr, "kivo: --trace=%s: %s\n", list.c_str(), error.c_str());
        exitCode = 2;
        return false;
    }
    names_ = filter->names();
    if (!file.empty() && !openFile(file, *filter, exitCode)) return false;
    if (trace) {
        lines_ = std::make_unique<StreamTraceSink>(
            [this](std::string_view text) { return standardOutput_.writeBlock(text); },
            StreamTraceSink::Format::Text, *filter);
    }
    return true;
}

void TraceOutputs::attach(Runtime& runtime) {
    // The relay gets the runtime's log before any sink is added, so a file that fills up early is
    // already reported there.
    relay_.setLog(&runtime.runtimeLog());
    runtime.setTraceNames(names_);
    for (StreamTraceSink* sink : {lines_.get(), json_.get()}) {
        if (sink == nullptr) continue;
        runtime.trace().addSink(sink);
        runtime.addTraceUser();
    }
}

bool TraceOutputs::openFile(const std::string& path, const TraceFilter& filter, int& exitCode) {
    fd_ = openTraceFile(path);
    if (fd_ < 0) {
        // Kept at once, because later calls may change errno before the message is built.
        const int error = errno;
        std::fprintf(stderr, "kivo: cannot write the trace file %s: %s\n", path.c_str(),
                     error == ENXIO ? "a named pipe that no program reads (start its reader first)"
                                    : std::strerror(error));
        exitCode = 1;
        return false;
    }
    LogWriter::Options options;
    // Captures path by value: the callback lives on in the writer after this call has returned.
    options.onFull = [this, path](int error) {
        relay_.log("Trace file " + path + ": " + std::strerror(error) +
                   "; the records that do not fit are counted, and the file ends with a "
                   "\"lost\" record");
    };
    options.lostLine = [](std::size_t records) { return traceLostLine(records, true); };
    // Made before the JSON sink, whose callback writes through fileWriter_.
    fileWriter_ = std::make_unique<LogWriter>(fd_, std::move(options));
    json_ = std::make_unique<StreamTraceSink>(
        [this](std::string_view text) { return fileWriter_->writeBlock(text); },
        StreamTraceSink::Format::Json, filter);
    return true;
}

}  // namespace kivo

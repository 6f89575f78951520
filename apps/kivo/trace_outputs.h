// The trace's outputs that kivo's command line asks for: --trace (readable lines on standard
// output) and --trace-file FILE (JSON lines). The readable lines go to the one writer of standard
// output that the log lines go through too, whole lines each, so neither cuts into the other; the
// JSON lines to a writer of their own on the file. Neither ever holds the trace's writer thread:
// a reader that stops costs records, counted in a "lost" record, never the exit.
//
// Owned by kivo's main(), made before the Runtime and gone after it (the Runtime's Trace hands
// the sinks its last records when it goes); the standard output and error writers outlive it.
// The sinks run on the trace's writer thread, the file's writer on a thread of its own.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/trace_format.h"
#include "runtime/log_writer.h"

namespace kivo {

class LogSink;
class Runtime;

// Where the trace file's writer says that the file is full: the runtime's log while there is a
// runtime, standard error before and after. Called from the file writer's thread.
class TraceLogRelay {
public:
    explicit TraceLogRelay(LogWriter& fallback) : fallback_(fallback) {}
    void setLog(LogSink* log);
    void log(const std::string& line);

private:
    LogWriter& fallback_;
    std::mutex mutex_;
    LogSink* log_ = nullptr;
};

class TraceOutputs {
public:
    TraceOutputs(LogWriter& standardOutput, LogWriter& standardError)
        : standardOutput_(standardOutput), relay_(standardError) {}
    ~TraceOutputs();
    TraceOutputs(const TraceOutputs&) = delete;
    TraceOutputs& operator=(const TraceOutputs&) = delete;

    // Makes the outputs asked for; false after a message on standard error, with the exit
    // status in exitCode (2 for a bad LIST, 1 for a file that cannot be written, among them a
    // named pipe that finds no reader within two seconds).
    bool open(bool trace, const std::string& list, const std::string& file, int& exitCode);
    void attach(Runtime& runtime);
    // Before the runtime goes: its log is no longer there to take a message.
    void detach() { relay_.setLog(nullptr); }

private:
    bool openFile(const std::string& path, const TraceFilter& filter, int& exitCode);

    LogWriter& standardOutput_;
    TraceLogRelay relay_;
    int fd_ = -1;
    std::unique_ptr<LogWriter> fileWriter_;
    std::unique_ptr<StreamTraceSink> lines_;
    std::unique_ptr<StreamTraceSink> json_;
    std::vector<std::string> names_;  // the selection's names, checked at each start
};

// Lets the trace outputs go of the runtime's log before the runtime goes: made right after the
// Runtime, so that it is gone right before it.
struct TraceDetach {
    TraceOutputs& trace;
    ~TraceDetach() { trace.detach(); }
};

}  // namespace kivo

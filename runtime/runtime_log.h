// The runtime's log: plain text lines without time stamp or level. Any thread may append; each
// listener is called in order, one line at a time, under the log's own lock, so lines from the
// tick thread, the network threads and the main thread never interleave.
//
// The main window adds a listener that hands each line to the GUI thread through a queued call;
// headless mode adds one that writes to standard output and flushes per line.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/hooks.h"

namespace kivo {

class RuntimeLog : public LogSink {
public:
    using Listener = std::function<void(const std::string& line)>;

    void log(std::string_view line) override;
    // Listeners must not append to this log themselves. Returns an id for removeListener().
    int addListener(Listener listener);
    void removeListener(int id);
    // The last lines (up to historySize), oldest first.
    std::vector<std::string> history() const;
    static constexpr std::size_t historySize = 2000;

private:
    mutable std::mutex mutex_;
    std::vector<std::pair<int, Listener>> listeners_;
    int nextId_ = 1;
    std::deque<std::string> history_;
};

}  // namespace kivo

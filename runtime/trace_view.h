// What the Trace window shows, without widgets: the last events as readable lines, each with the
// variable it belongs to, and the selection of variables that decides which of them are shown.
// The window adds the events its trace sink receives and shows what this class returns.
//
// Used on one thread (the window's); entries are made on the trace's writer thread and handed
// over by value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/trace_format.h"

namespace kivo {

struct TraceViewEntry {
    std::int32_t variable = 0;
    std::string name;
    std::string line;
    bool always = false;  // shown whatever the selection (lost records)

    static TraceViewEntry from(const TraceEvent& event);
};

class TraceView {
public:
    static constexpr std::size_t kMaxEntries = 5000;

    // Keeps the entries (the oldest go beyond kMaxEntries); returns the lines of those the
    // selection shows, in order, for a view that only appends.
    std::vector<std::string_view> add(std::span<const TraceViewEntry> entries);
    // The selection as the user types it ("1,5-9,BEACON", empty for all); false with the reason
    // in *error when it does not parse (the previous selection stays).
    bool setSelection(std::string_view text, std::string* error = nullptr);
    // Every kept line that the selection shows, oldest first.
    std::vector<std::string_view> shownLines() const;
    void clear() { entries_.clear(); }
    std::size_t received() const { return received_; }

private:
    bool shows(const TraceViewEntry& e) const {
        return e.always || filter_.matches(e.variable, e.name);
    }

    std::deque<TraceViewEntry> entries_;
    TraceFilter filter_;
    std::size_t received_ = 0;
};

}  // namespace kivo

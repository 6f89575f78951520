// The propagation trace as people and tools read it: one readable line or one JSON object per
// event, and the selection of variables that a trace shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/trace.h"

namespace kivo {

// One readable line, without a line end: the time in microseconds, then the event indented by
// its nesting, for example
//   "trace       1520 us    V0003 BEACON 1 -> 0  by node 5 of V0002"
std::string traceLine(const TraceEvent& event);

// One JSON object, without a line end, with the same facts under fixed keys (see docs/trace.md).
std::string traceJson(const TraceEvent& event);

// Which variables a trace shows: numbers, ranges and names, separated by commas
// ("1,5-9,BEACON"); names are compared without regard to case. An empty selection shows every
// variable. A command, a fault and a dropped store belong to the variable whose commands ran
// (or whose store was dropped); lost records are always shown.
class TraceFilter {
public:
    // nullopt, with the reason in *error, for an item that is no number, range or name.
    static std::optional<TraceFilter> parse(std::string_view list, std::string* error = nullptr);

    bool showsAll() const { return ranges_.empty() && names_.empty(); }
    bool matches(std::int32_t number, std::string_view name) const;
    bool matches(const TraceEvent& event) const;
    // The names of the selection (upper case), for a check against the running script's names:
    // a name that is no variable of it selects nothing.
    const std::vector<std::string>& names() const { return names_; }

private:
    std::vector<std::pair<std::int32_t, std::int32_t>> ranges_;
    std::vector<std::string> names_;  // upper case
};

// The record that says `count` trace records are missing, as a readable line or a JSON object,
// without a line end.
std::string traceLostLine(std::size_t count, bool json);

// Writes every event the filter shows as one line, readable or JSON, to an output that takes
// text of whole lines: each batch is handed over in one piece. An output that refuses a piece
// (its reader is not keeping up) never holds the trace's writer; the records of the refused
// pieces are counted, and a "lost" record with the count goes before the next piece it takes
// (or out at finish()).
class StreamTraceSink : public TraceSink {
public:
    enum class Format { Text, Json };
    // Takes whole lines, each ending in '\n'; false when it does not take them. Never waits.
    using Output = std::function<bool(std::string_view lines)>;
    StreamTraceSink(Output out, Format format, TraceFilter filter = {})
        : out_(std::move(out)), format_(format), filter_(std::move(filter)) {}
    void write(std::span<const TraceEvent> events) override;
    // Hands the count of the refused records over, if there is one (the trace has ended).
    void finish();
    // Records the output refused so far.
    std::uint64_t refused() const { return refusedTotal_; }

private:
    Output out_;
    Format format_;
    TraceFilter filter_;
    std::string buffer_;
    std::uint64_t refusedUnreported_ = 0;
    std::uint64_t refusedTotal_ = 0;
};

}  // namespace kivo

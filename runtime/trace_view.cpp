/*
 * Turns trace events into readable entries, keeps the newest in a deque and filters them by the
 * selection. add() returns new lines alone, so after setSelection() a view needs shownLines() to
 * redraw the older ones.
 */
#include "runtime/trace_view.h"

namespace kivo {

TraceViewEntry TraceViewEntry::from(const TraceEvent& event) {
    return {event.record->variable, std::string(event.name), traceLine(event),
            event.record->kind == TraceRecord::Kind::Lost};
}

std::vector<std::string_view> TraceView::add(std::span<const TraceViewEntry> entries) {
    received_ += entries.size();
    // Of a batch larger than what is kept, only its end can be shown.
    if (entries.size() > kMaxEntries) entries = entries.subspan(entries.size() - kMaxEntries);
    // Removing before the first push keeps the returned views valid: they point into entries_, and
    // a deque does not move its other elements. A view dies with its entry. With 4990 kept and 30
    // new, 20 go.
    while (!entries_.empty() && entries_.size() + entries.size() > kMaxEntries)
        entries_.pop_front();
    std::vector<std::string_view> shown;
    for (const TraceViewEntry& e : entries) {
        entries_.push_back(e);
        if (shows(entries_.back())) shown.push_back(entries_.back().line);
    }
    return shown;
}

bool TraceView::setSelection(std::string_view text, std::string* error) {
    auto filter = TraceFilter::parse(text, error);
    if (!filter) return false;
    filter_ = std::move(*filter);
    return true;
}

std::vector<std::string_view> TraceView::shownLines() const {
    std::vector<std::string_view> lines;
    for (const TraceViewEntry& e : entries_) {
        if (shows(e)) lines.push_back(e.line);
    }
    return lines;
}

}  // namespace kivo

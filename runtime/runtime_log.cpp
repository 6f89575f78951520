#include "runtime/runtime_log.h"

namespace kivo {

void RuntimeLog::log(std::string_view line) {
    std::lock_guard lock(mutex_);
    history_.emplace_back(line);
    if (history_.size() > historySize) history_.pop_front();
    for (const Listener& l : listeners_)
        l(history_.back());
}

void RuntimeLog::addListener(Listener listener) {
    std::lock_guard lock(mutex_);
    listeners_.push_back(std::move(listener));
}

std::vector<std::string> RuntimeLog::history() const {
    std::lock_guard lock(mutex_);
    return {history_.begin(), history_.end()};
}

}  // namespace kivo

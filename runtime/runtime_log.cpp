/*
 * Queues the latest lines and passes each new one to the listeners, all under one mutex.
 */
#include "runtime/runtime_log.h"

namespace kivo {

void RuntimeLog::log(std::string_view line) {
    std::lock_guard lock(mutex_);
    history_.emplace_back(line);
    if (history_.size() > historySize) history_.pop_front();
    // The mutex is held here and is not recursive, so listeners must not call history() or
    // removeListener() either.
    for (const auto& l : listeners_)
        l.second(history_.back());
}

int RuntimeLog::addListener(Listener listener) {
    std::lock_guard lock(mutex_);
    // Earlier lines are not replayed to a new listener.
    listeners_.emplace_back(nextId_, std::move(listener));
    return nextId_++;
}

void RuntimeLog::removeListener(int id) {
    std::lock_guard lock(mutex_);
    // An unknown id removes nothing.
    std::erase_if(listeners_, [id](const auto& l) { return l.first == id; });
}

std::vector<std::string> RuntimeLog::history() const {
    std::lock_guard lock(mutex_);
    return {history_.begin(), history_.end()};
}

}  // namespace kivo

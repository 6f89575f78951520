// A log for tests whose lines come from several threads (the audio thread, the key thread): it
// keeps every line, under a lock.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "core/hooks.h"

namespace kivo::test {

class CollectingLog : public LogSink {
public:
    void log(std::string_view line) override {
        std::lock_guard lock(mutex_);
        text_ += std::string(line) + "\n";
        ++lines_;
    }
    // Every line so far, each ended by "\n".
    std::string text() const {
        std::lock_guard lock(mutex_);
        return text_;
    }
    int lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    mutable std::mutex mutex_;
    std::string text_;
    int lines_ = 0;
};

}  // namespace kivo::test

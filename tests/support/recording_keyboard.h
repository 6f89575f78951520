// A keyboard for tests of the key-sequence logic: it writes what it is asked to press and release
// as "+X" and "-X" (X a character, or a key's name) and the window it is asked to raise as
// "[title]". The layout is the US one: upper-case letters and the shifted punctuation need SHIFT.
// Windows named in `windows` exist. Used by one thread at a time; reading `events` while the key
// thread types needs the mutex.
#pragma once

#include <cctype>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/keys/keyboard_output.h"

namespace kivo::test {

class RecordingKeyboard : public keys::KeyboardOutput {
public:
    static constexpr int kNamed = 1000;

    std::string description() const override { return "recording keyboard"; }
    void beginSequence() override {
        if (beforeSequence) beforeSequence();
    }
    bool activateWindow(const std::string& title) override {
        std::lock_guard lock(mutex);
        events.push_back("[" + title + "]");
        return windows.count(title) > 0;
    }
    std::optional<keys::KeyCap> characterKey(unsigned char c) override {
        if (missing.find(static_cast<char>(c)) != std::string::npos) return std::nullopt;
        const bool shift = std::isupper(c) || std::strchr("!@#$%^&*()_+{}|:\"<>?~", c);
        return keys::KeyCap{c, shift && c != 0};
    }
    std::optional<int> namedKey(keys::NamedKey key) override {
        return kNamed + static_cast<int>(key);
    }
    void send(int code, bool press) override {
        std::string name =
            code >= kNamed
                ? std::string(keys::namedKeyText(static_cast<keys::NamedKey>(code - kNamed)))
                : std::string(1, static_cast<char>(code));
        std::lock_guard lock(mutex);
        events.push_back((press ? "+" : "-") + name);
    }
    void flush() override { ++flushes; }

    // The events so far, blank-separated.
    std::string text() {
        std::lock_guard lock(mutex);
        std::string out;
        for (const std::string& e : events)
            out += (out.empty() ? "" : " ") + e;
        return out;
    }

    std::mutex mutex;
    std::vector<std::string> events;
    std::set<std::string> windows;
    std::string missing;  // characters the layout lacks
    int flushes = 0;
    std::function<void()> beforeSequence;  // runs on the typing thread before each sequence
};

}  // namespace kivo::test

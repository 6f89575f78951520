// A keyboard for tests of the key-sequence logic: it writes what it is asked to press and release
// as "+X" and "-X" (X a character in UTF-8, or a key's name) and the window it is asked to raise
// as "[title]". The layout is the US one: upper-case letters and the shifted punctuation need
// SHIFT; other characters have keys of their own.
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
    static constexpr int kNamed = 0x200000;  // past every Unicode character

    std::string description() const override { return "recording keyboard"; }
    void beginSequence() override {
        if (beforeSequence) beforeSequence();
    }
    bool activateWindow(const std::string& title) override {
        std::lock_guard lock(mutex);
        events.push_back("[" + title + "]");
        return windows.count(title) > 0;
    }
    std::optional<keys::KeyCap> characterKey(char32_t c) override {
        if (missing.find(c) != std::u32string::npos) return std::nullopt;
        const bool ascii = c > 0 && c < 0x80;
        const bool shift =
            ascii && (std::isupper(static_cast<int>(c)) ||
                      std::strchr("!@#$%^&*()_+{}|:\"<>?~", static_cast<int>(c)) != nullptr);
        return keys::KeyCap{static_cast<int>(c), shift};
    }
    std::optional<int> namedKey(keys::NamedKey key) override {
        return kNamed + static_cast<int>(key);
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
    std::u32string missing;  // characters the layout lacks
    int flushes = 0;
    std::function<void()> beforeSequence;  // runs on the typing thread before each sequence
    // Gets every event as well, also those sent while the keyboard is being destroyed.
    std::function<void(const std::string&)> onEvent;

protected:
    void sendKey(int code, bool press) override {
        const std::string event = (press ? "+" : "-") + name(code);
        {
            std::lock_guard lock(mutex);
            events.push_back(event);
        }
        if (onEvent) onEvent(event);
    }

private:
    static std::string name(int code) {
        if (code >= kNamed) {
            return std::string(keys::namedKeyText(static_cast<keys::NamedKey>(code - kNamed)));
        }
        const auto c = static_cast<char32_t>(code);
        if (c < 0x80) return std::string(1, static_cast<char>(c));
        std::string utf8;  // two or three bytes: the characters the tests type
        if (c < 0x800) {
            utf8 += static_cast<char>(0xc0 | (c >> 6));
        } else {
            utf8 += static_cast<char>(0xe0 | (c >> 12));
            utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3f));
        }
        utf8 += static_cast<char>(0x80 | (c & 0x3f));
        return utf8;
    }
};

}  // namespace kivo::test

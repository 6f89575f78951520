// Text a hostile or broken peer may send, for the tests of every program that quotes peer text
// in its log: terminal escape sequences (a title change, a screen clear), BEL, a NUL in the
// middle, a carriage return that would overwrite the line, a C1 control and a very long run.
// None of the texts holds a blank, ':' or '=', so that each protocol carries it as one word or
// value; a program's test wraps it in its own protocol.
//
// cleanLog() checks what the program wrote: no raw control byte other than the line end, and the
// escaped form of each case present, so that nothing after a NUL is lost.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace kivo::test {

struct HostileText {
    const char* name;
    std::string text;   // what the peer sends
    std::string shown;  // what the log must hold instead (logText's escapes)
};

inline const std::vector<HostileText>& hostileTexts() {
    static const std::vector<HostileText> cases = {
        {"escape sequences", "\x1b]0;pwned\x07\x1b[2Jcleared", "\\x1B]0;pwned\\x07\\x1B[2Jcleared"},
        {"NUL in the middle", std::string("before\0after-the-nul", 20), "before\\x00after-the-nul"},
        {"carriage return", "real\rFAKE", "real\\rFAKE"},
        {"C1 control and DEL",
         "csi\x9b"
         "31m\x7f",
         "csi\\x9B31m\\x7F"},
        {"very long", "long" + std::string(3000, 'L') + "\x1b", "longLLLL"},
    };
    return cases;
}

// The bytes of `log` that a terminal would obey: C0 controls other than the line end, DEL, and
// the C1 range (the programs' own texts are ASCII).
inline ::testing::AssertionResult cleanLog(std::string_view log) {
    for (std::size_t i = 0; i < log.size(); ++i) {
        const auto c = static_cast<unsigned char>(log[i]);
        if ((c < 0x20 && c != '\n') || c == 0x7F || (c >= 0x80 && c <= 0x9F)) {
            const std::size_t from = i < 40 ? 0 : i - 40;
            return ::testing::AssertionFailure()
                   << "raw byte " << static_cast<int>(c) << " at " << i << " after \""
                   << log.substr(from, i - from) << "\"";
        }
    }
    return ::testing::AssertionSuccess();
}

// The log is clean and holds the escaped form of `c` (for the long case: its start, and a note
// of what was cut instead of the whole run).
inline ::testing::AssertionResult showsEscaped(std::string_view log, const HostileText& c) {
    if (auto clean = cleanLog(log); !clean) return clean << " (" << c.name << ")";
    if (log.find(c.shown) == std::string_view::npos)
        return ::testing::AssertionFailure() << c.name << ": \"" << c.shown << "\" not in:\n"
                                             << log;
    if (c.text.size() > 1000 && log.find("more bytes)") == std::string_view::npos)
        return ::testing::AssertionFailure() << c.name << ": not cut:\n" << log.substr(0, 2000);
    return ::testing::AssertionSuccess();
}

}  // namespace kivo::test

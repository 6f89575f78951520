// Splits FlightGear's telnet stream into lines (CR LF or LF). A line longer than the limit is
// dropped whole, up to its end, instead of being buffered without end; the caller learns of it
// so that it can log it. Also reads a property's value as FlightGear prints it.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace kivo::simbridge {

class TelnetLines {
public:
    static constexpr std::size_t kMaxLine = 4096;

    // Calls `line` for every complete line of `bytes` (without its end) and `overlong` once for
    // every line that passed the limit.
    void feed(std::span<const std::uint8_t> bytes,
              const std::function<void(std::string_view)>& line,
              const std::function<void()>& overlong);
    void clear();

private:
    std::string pending_;
    bool skipping_ = false;  // inside a line that passed the limit
};

// A property value as a number: a decimal number, or true/false (a bool property).
bool parsePropertyValue(std::string_view text, double& value);

}  // namespace kivo::simbridge

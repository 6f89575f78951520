// Splits FlightGear's telnet stream into lines (CR LF or LF). A line longer than the limit is
// dropped whole, up to its end, instead of being buffered without end; the caller learns how
// many bytes were dropped so that it can log it.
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

// The lines of FlightGear's props protocol that the bridge tells apart.
struct TelnetReply {
    enum class Kind {
        Update,         // "path=value": a subscribed property changed
        SubscribeEcho,  // "subscribe path": FlightGear echoes every subscribe
        TiedRefusal,    // "Error:Tied properties cannot register listeners"
        Error,          // another "Error:..." or "-ERR ..." line
        Value,          // a bare value: the answer to a get in data mode
    };
    Kind kind = Kind::Value;
    std::string_view path;   // Update, SubscribeEcho; a prompt-mode get answer "p = 'v' (t)"
    std::string_view value;  // Update, Value
};
TelnetReply classifyTelnetLine(std::string_view line);

// A property path as FlightGear prints it in updates: every "[0]" left out.
std::string normalizePropertyPath(std::string_view path);

// A property value as a number: a decimal number, or true/false.
bool parsePropertyValue(std::string_view text, double& value);

}  // namespace kivo::simbridge

// The ZELP wire format, shared by the server, the client links and the console: line framing for
// both sides, the number and pair lists of a line's body, strict decimal numbers, and the texts
// that go out. Works on bytes and strings only; it knows nothing of sockets or threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::zelp {

inline constexpr std::string_view kInicio = "Arn.Inicio:";
inline constexpr std::string_view kResp = "Arn.Resp:";
inline constexpr std::string_view kVivo = "Arn.Vivo:";
inline constexpr std::string_view kFin = "Arn.Fin:";
inline constexpr std::string_view kReset = "Arn.Reset:";
inline constexpr std::string_view kDown = "Arn.Down:";
inline constexpr std::string_view kLineEnd = "\r\n";

// The longest line a server accepts, line end not counted.
inline constexpr std::size_t kMaxServerLine = 16384;
// A client link keeps at most this much of an unfinished line; a server that never ends its line
// cannot make a client grow without limit (the rest of that line is dropped, see ClientFramer).
inline constexpr std::size_t kMaxClientLine = 4 * 1024 * 1024;
inline constexpr int kMaxVariableNumber = 9999;

// --- numbers ------------------------------------------------------------------------------------

// A decimal integer: an optional "-" then one or more digits 0-9 and nothing else (no "+", no
// spaces, no hexadecimal), within the signed 32-bit range. Leading zeros are accepted.
std::optional<int32_t> parseDecimal(std::string_view text);
// A variable number: one or more digits, 0 to 9999 (leading zeros accepted, no sign).
std::optional<int> parseVariableNumber(std::string_view text);

// --- bodies -------------------------------------------------------------------------------------

// The body items of a line: the text is cut at each ":" (dropped); text after the last ":" is a
// final item without terminator.
struct BodyItem {
    std::string_view text;
    bool terminated = false;  // the item ended with ":"
};
std::vector<BodyItem> splitItems(std::string_view body);

struct NumberItem {
    std::string_view text;  // as written, leading zeros included
    int number = 0;
    bool valid = false;  // text is a variable number 0 to 9999
    bool terminated = false;
};
std::vector<NumberItem> parseNumberList(std::string_view body);

enum class PairStatus {
    Ok,
    NoEquals,   // an item without "=": skipped by both sides
    BadNumber,  // the number is not a variable number 0 to 9999
    BadValue,   // the value is not a signed 32-bit decimal (an empty value means 0 and is Ok)
};
struct PairItem {
    std::string_view numberText;
    std::string_view valueText;
    int number = 0;
    int32_t value = 0;
    PairStatus status = PairStatus::NoEquals;
    bool terminated = false;
};
std::vector<PairItem> parsePairList(std::string_view body);

// --- outgoing texts (each with its CR LF) --------------------------------------------------------

// "Arn.Resp:<number>=<value>:" CR LF.
std::string respLine(std::string_view numberText, int32_t value);
// Appends "<number>=<value>:" to a reply body.
void appendPair(std::string& body, std::string_view numberText, int32_t value);
// "Arn.Inicio:" + "<n>:" for each number + CR LF.
std::string inicioLine(std::span<const int> numbers);
// keyword + body + CR LF.
std::string line(std::string_view keyword, std::string_view body = {});

// --- the server's framing ------------------------------------------------------------------------

// Splits a received stream at LF and drops one CR right before it. A line longer than
// kMaxServerLine (line end not counted) is an error that ends the connection; once it is seen the
// framer yields nothing more.
class ServerFramer {
public:
    enum class Result { Line, NeedMore, TooLong };
    void feed(std::string_view bytes);
    // Takes the next complete line (without its line end) into `out`.
    Result next(std::string& out);
    std::size_t buffered() const { return buffer_.size() - start_; }

private:
    std::string buffer_;
    std::size_t start_ = 0;    // first byte not yet returned; compacted lazily
    std::size_t scanned_ = 0;  // bytes before this hold no line end, so a search starts here
    bool failed_ = false;
};

// --- the client's framing ------------------------------------------------------------------------

// Deletes every space from the received bytes and takes lines at each CR LF. A line that grows
// past kMaxClientLine without CR LF is dropped up to its CR LF (counted in droppedLines()).
class ClientFramer {
public:
    void feed(std::string_view bytes);
    // Takes the next complete line (without its CR LF) into `out`; false when none is complete.
    bool next(std::string& out);
    std::size_t droppedLines() const { return dropped_; }
    // True while an overlong line is being dropped: a client that would rather end the
    // connection than wait for the line's end checks this after next() returned false.
    bool discarding() const { return discarding_; }

private:
    std::string buffer_;
    std::size_t start_ = 0;
    std::size_t scanned_ = 0;
    bool discarding_ = false;
    std::size_t dropped_ = 0;
};

}  // namespace kivo::zelp

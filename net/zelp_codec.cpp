/*
 * Turns ZELP text into numbers, items and pairs, builds outgoing lines, and cuts received byte
 * streams into lines. A body is first split at its colons, and the number and pair parsers then
 * judge each item separately, so one bad item does not hide the others. The two framers share a
 * pattern: feed() appends bytes, and next() is called repeatedly until it yields no further line.
 * Both keep a start and a scanned offset into their buffer, which lets them take lines without
 * shifting the remaining bytes each time.
 */
#include "net/zelp_codec.h"

#include <algorithm>
#include <charconv>

namespace kivo::zelp {

std::optional<int32_t> parseDecimal(std::string_view text) {
    std::string_view digits = text;
    bool negative = false;
    if (!digits.empty() && digits.front() == '-') {
        negative = true;
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    // Accumulate in 64 bits; more than 18 significant digits cannot fit, so stop early.
    int64_t magnitude = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        magnitude = magnitude * 10 + (c - '0');
        // Checking after each digit keeps the 64-bit sum far from overflow, however long the text
        // is. Leading zeros leave the magnitude at 0, so they do not count towards the bound.
        if (magnitude > int64_t{1} << 32) return std::nullopt;
    }
    const int64_t value = negative ? -magnitude : magnitude;
    // The sign is applied before the range check because the range is lopsided: "-2147483648"
    // passes while "2147483648" is refused.
    if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
    return static_cast<int32_t>(value);
}

std::optional<int> parseVariableNumber(std::string_view text) {
    // The sign has to be refused here, since parseDecimal would turn "-0" into 0, which the upper
    // bound alone lets through.
    if (text.empty() || text.front() == '-') return std::nullopt;
    const auto value = parseDecimal(text);
    if (!value || *value > kMaxVariableNumber) return std::nullopt;
    return *value;
}

// The items are views into the body, so its characters must outlive them. "5:7" gives "5"
// terminated and "7" unterminated; "5:" gives just one item, and "5::" adds an empty terminated
// one.
std::vector<BodyItem> splitItems(std::string_view body) {
    std::vector<BodyItem> items;
    while (!body.empty()) {
        const std::size_t colon = body.find(':');
        if (colon == std::string_view::npos) {
            items.push_back({body, false});
            break;
        }
        items.push_back({body.substr(0, colon), true});
        body.remove_prefix(colon + 1);
    }
    return items;
}

std::vector<NumberItem> parseNumberList(std::string_view body) {
    std::vector<NumberItem> out;
    for (const BodyItem& item : splitItems(body)) {
        NumberItem n;
        n.text = item.text;
        n.terminated = item.terminated;
        if (auto number = parseVariableNumber(item.text)) {
            n.number = *number;
            n.valid = true;
        }
        // Invalid items are kept too, so the result has one entry per item, in the order written.
        out.push_back(n);
    }
    return out;
}

std::vector<PairItem> parsePairList(std::string_view body) {
    std::vector<PairItem> out;
    for (const BodyItem& item : splitItems(body)) {
        PairItem p;
        p.terminated = item.terminated;
        // The first "=" separates the two halves, so "3=4=5" has the value text "4=5" and ends as
        // BadValue.
        const std::size_t eq = item.text.find('=');
        if (eq == std::string_view::npos) {
            p.numberText = item.text;
            p.status = PairStatus::NoEquals;
            out.push_back(p);
            continue;
        }
        p.numberText = item.text.substr(0, eq);
        p.valueText = item.text.substr(eq + 1);
        const auto number = parseVariableNumber(p.numberText);
        const auto value =
            p.valueText.empty() ? std::optional<int32_t>(0) : parseDecimal(p.valueText);
        // The number is judged first: "x=y" is reported as BadNumber although its value is bad as
        // well.
        if (!number) {
            p.status = PairStatus::BadNumber;
        } else if (!value) {
            p.status = PairStatus::BadValue;
        } else {
            p.number = *number;
            p.value = *value;
            p.status = PairStatus::Ok;
        }
        out.push_back(p);
    }
    return out;
}

void appendPair(std::string& body, std::string_view numberText, int32_t value) {
    // The longest 32-bit value, "-2147483648", takes 11 characters, so to_chars cannot run out of
    // room.
    char digits[16];
    const auto res = std::to_chars(digits, digits + sizeof digits, value);
    body.append(numberText);
    body.push_back('=');
    body.append(digits, res.ptr);
    body.push_back(':');
}

std::string respLine(std::string_view numberText, int32_t value) {
    std::string out;
    // The 16 covers "=", up to 11 characters of value, ":" and the two bytes of the line end.
    out.reserve(kResp.size() + numberText.size() + 16);
    out.append(kResp);
    appendPair(out, numberText, value);
    out.append(kLineEnd);
    return out;
}

std::string inicioLine(std::span<const int> numbers) {
    std::string out(kInicio);
    for (int n : numbers) {
        out.append(std::to_string(n));
        out.push_back(':');
    }
    out.append(kLineEnd);
    return out;
}

std::string line(std::string_view keyword, std::string_view body) {
    std::string out;
    out.reserve(keyword.size() + body.size() + 2);
    out.append(keyword);
    out.append(body);
    out.append(kLineEnd);
    return out;
}

namespace {
// Drops the consumed front of a buffer once it is at least half of it, so that taking many small
// lines out of one large segment stays linear.
void compact(std::string& buffer, std::size_t& start, std::size_t& scanned) {
    if (start == buffer.size()) {
        buffer.clear();
        start = 0;
        scanned = 0;
    } else if (start > 4096 && start * 2 > buffer.size()) {
        buffer.erase(0, start);
        // The offset is unsigned, so the subtraction is capped to stop it wrapping when less was
        // scanned than consumed.
        scanned -= std::min(scanned, start);
        start = 0;
    }
}
}  // namespace

void ServerFramer::feed(std::string_view bytes) {
    if (failed_) return;
    compact(buffer_, start_, scanned_);
    buffer_.append(bytes);
}

ServerFramer::Result ServerFramer::next(std::string& out) {
    if (failed_) return Result::TooLong;
    const std::size_t lf = buffer_.find('\n', std::max(start_, scanned_));
    if (lf == std::string::npos) {
        scanned_ = buffer_.size();
        // A pending CR may still turn out to be the line end's, so one byte more is allowed.
        if (buffered() > kMaxServerLine + 1 ||
            (buffered() == kMaxServerLine + 1 && buffer_.back() != '\r')) {
            failed_ = true;
            buffer_.clear();
            start_ = 0;
            return Result::TooLong;
        }
        return Result::NeedMore;
    }
    std::size_t end = lf;
    if (end > start_ && buffer_[end - 1] == '\r') --end;
    // A long line can arrive together with its LF and so bypass the check on unfinished data; the
    // limit is applied again here.
    if (end - start_ > kMaxServerLine) {
        failed_ = true;
        buffer_.clear();
        start_ = 0;
        return Result::TooLong;
    }
    out.assign(buffer_, start_, end - start_);
    start_ = lf + 1;
    scanned_ = start_;
    return Result::Line;
}

void ClientFramer::feed(std::string_view bytes) {
    compact(buffer_, start_, scanned_);
    for (char c : bytes) {
        // Spaces go before the search for line ends, so a CR and LF separated only by spaces still
        // end a line.
        if (c != ' ') buffer_.push_back(c);
    }
}

bool ClientFramer::next(std::string& out) {
    for (;;) {
        // A CR at the end of what was scanned may pair with an LF that came later.
        const std::size_t from = std::max(start_, scanned_ > 0 ? scanned_ - 1 : 0);
        const std::size_t crlf = buffer_.find(kLineEnd, from);
        if (crlf == std::string::npos) {
            scanned_ = buffer_.size();
            if (buffer_.size() - start_ > kMaxClientLine) {
                // Keep a trailing CR: it may pair with the LF of the next segment.
                const bool keepCr = buffer_.back() == '\r';
                buffer_.clear();
                start_ = 0;
                if (keepCr) buffer_.push_back('\r');
                scanned_ = 0;
                // The flag outlives this call, so a line that overflows the buffer several times
                // is still counted once, when its CR LF arrives.
                discarding_ = true;
            }
            return false;
        }
        const std::size_t begin = start_;
        start_ = crlf + kLineEnd.size();
        scanned_ = start_;
        if (discarding_) {
            discarding_ = false;
            ++dropped_;
            // What was found is only the tail of the dropped line; looping on lets the same call
            // return the line after it.
            continue;
        }
        out.assign(buffer_, begin, crlf - begin);
        return true;
    }
}

}  // namespace kivo::zelp

/*
 * Cuts a byte stream into text lines and turns the text of a property value into a double. The
 * unfinished tail of one feed() waits in pending_ for the next, so a line may arrive over several
 * calls. Past the limit, skipping_ makes feed() throw bytes away up to the next line end, after
 * which lines are delivered again.
 */
#include "net/simbridge/telnet_lines.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace kivo::simbridge {

void TelnetLines::feed(std::span<const std::uint8_t> bytes,
                       const std::function<void(std::string_view)>& line,
                       const std::function<void()>& overlong) {
    const char* at = reinterpret_cast<const char*>(bytes.data());
    const char* end = at + bytes.size();
    while (at < end) {
        const char* nl = static_cast<const char*>(std::memchr(at, '\n', end - at));
        const char* stop = nl != nullptr ? nl : end;
        if (!skipping_) {
            pending_.append(at, stop);
            if (pending_.size() > kMaxLine) {
                pending_.clear();
                skipping_ = true;
                if (overlong) overlong();
            }
        }
        if (nl == nullptr) break;
        if (!skipping_) {
            // The view points into pending_, which is cleared right after the call, so the
            // callback must copy what it keeps.
            std::string_view text = pending_;
            if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
            line(text);
        }
        pending_.clear();
        skipping_ = false;
        at = nl + 1;
    }
}

void TelnetLines::clear() {
    pending_.clear();
    skipping_ = false;
}

namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

}  // namespace

bool parsePropertyValue(std::string_view text, double& value) {
    text = trim(text);
    if (text == "true") {
        value = 1;
        return true;
    }
    if (text == "false") {
        value = 0;
        return true;
    }
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    // from_chars takes no leading plus, hence the strip above, but it does take inf and nan, hence
    // isfinite. The end check refuses "12 ft", though value may already hold 12 by then: use it
    // only on true.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() && !text.empty() &&
           std::isfinite(value);
}

}  // namespace kivo::simbridge

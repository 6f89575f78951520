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

// A prompt-mode prompt ("/> ", "/instrumentation> ") has no line end and so starts the next
// line; it is taken off.
std::string_view stripPrompt(std::string_view line) {
    while (!line.empty() && line.front() == '/') {
        auto mark = line.find("> ");
        if (mark == std::string_view::npos) break;
        auto head = line.substr(0, mark);
        if (head.find_first_of(" ='") != std::string_view::npos) break;
        line.remove_prefix(mark + 2);
    }
    return line;
}

}  // namespace

TelnetReply classifyTelnetLine(std::string_view line) {
    TelnetReply r;
    line = trim(stripPrompt(line));
    if (line.starts_with("subscribe ")) {
        r.kind = TelnetReply::Kind::SubscribeEcho;
        r.path = trim(line.substr(10));
        return r;
    }
    if (line.starts_with("Error:")) {
        r.kind = line.find("Tied properties") != std::string_view::npos
                     ? TelnetReply::Kind::TiedRefusal
                     : TelnetReply::Kind::Error;
        r.value = line;
        return r;
    }
    if (line.starts_with("-ERR")) {
        r.kind = TelnetReply::Kind::Error;
        r.value = line;
        return r;
    }
    // Prompt mode answers a get with "path = 'value' (type)".
    if (auto q = line.find(" = '"); q != std::string_view::npos) {
        auto close = line.rfind("' (");
        if (close != std::string_view::npos && close >= q + 4) {
            r.kind = TelnetReply::Kind::Value;
            r.path = line.substr(0, q);
            r.value = line.substr(q + 4, close - q - 4);
            return r;
        }
    }
    if (line.starts_with("/")) {
        if (auto eq = line.find('='); eq != std::string_view::npos) {
            r.kind = TelnetReply::Kind::Update;
            r.path = trim(line.substr(0, eq));
            r.value = trim(line.substr(eq + 1));
            return r;
        }
    }
    r.kind = TelnetReply::Kind::Value;
    r.value = line;
    return r;
}

std::string normalizePropertyPath(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path.substr(i, 3) == "[0]") {
            i += 2;
            continue;
        }
        out += path[i];
    }
    return out;
}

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
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() && !text.empty() &&
           std::isfinite(value);
}

}  // namespace kivo::simbridge

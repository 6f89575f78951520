// Line by line over a text file's content, keeping its line ends: "\n" or "\r\n" per line, and a
// last line without an end. Lines are handed over without their ends.
#pragma once

#include <string>
#include <string_view>

namespace kivo {

// Calls f(line, ending) for every line; ending is "", "\n" or "\r\n".
template <typename F>
void forEachLine(std::string_view text, F&& f) {
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        const bool hasEnd = end != std::string_view::npos;
        if (!hasEnd) end = text.size();
        std::string_view line = text.substr(start, end - start);
        std::string_view ending = hasEnd ? text.substr(end, 1) : std::string_view{};
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
            ending = text.substr(end - 1, hasEnd ? 2 : 1);
        }
        f(line, ending);
        start = end + 1;
    }
}

// The text with every line replaced by f(line) -> std::string, the line ends kept.
template <typename F>
std::string mapLines(std::string_view text, F&& f) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    forEachLine(text, [&](std::string_view line, std::string_view ending) {
        out += f(line);
        out += ending;
    });
    return out;
}

}  // namespace kivo

/*
 * Trims blanks and tabs around the typed text, leaves the digits to the datagram parser, and
 * overwrites an entry outside its range in the caller's own string.
 */
#include "tools/monitor/entry_fields.h"

#include "net/datagram_codec.h"

namespace kivo::monitor {

std::optional<int32_t> fieldNumber(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return datagram::parseNumber(text);
}

std::optional<int32_t> checkedField(std::string& field, int32_t low, int32_t high,
                                    std::string_view reset) {
    const auto n = fieldNumber(field);
    // Both ends count: for 0..255, "255" passes and "256" is reset.
    if (n && *n >= low && *n <= high) return n;
    field = std::string(reset);
    return std::nullopt;
}

}  // namespace kivo::monitor

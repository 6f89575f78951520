/*
 * Turns written text into numbers and operands. readOperand picks the operand kind from the first
 * character of a token and gives the digits behind it to parseDecimal, which checks the whole
 * grammar by hand before std::from_chars converts. parseHexInteger is separate and is not tried by
 * readOperand, so a word such as "$10" does not read as a constant. Text that doesn't fit gives
 * nullopt or an operand of kind 0, not an error.
 */
#include "authoring/operand.h"

#include <charconv>
#include <cmath>

#include "authoring/keywords.h"

namespace kivo::authoring {
namespace {

constexpr bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<double> parseDecimal(std::string_view text) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n && text[i] == ' ')
        ++i;
    std::size_t numberStart = i;
    bool negative = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
        numberStart = i;  // from_chars takes no "+"; the sign is applied below
    }
    std::size_t digits = 0;
    while (i < n && isDigit(text[i]))
        ++i, ++digits;
    if (digits == 0) return std::nullopt;
    if (i < n && text[i] == '.') {
        ++i;
        std::size_t fraction = 0;
        while (i < n && isDigit(text[i]))
            ++i, ++fraction;
        if (fraction == 0) return std::nullopt;
    }
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
        std::size_t exponent = 0;
        while (i < n && isDigit(text[i]))
            ++i, ++exponent;
        if (exponent == 0) return std::nullopt;
    }
    if (i != n) return std::nullopt;
    double value = 0.0;
    auto [ptr, ec] = std::from_chars(text.data() + numberStart, text.data() + n, value);
    // The grammar has passed by now, so this catches values a double can't hold: "1e999" is well
    // formed, but from_chars reports it as out of range.
    if (ec != std::errc() || ptr != text.data() + n || !std::isfinite(value)) return std::nullopt;
    return negative ? -value : value;
}

std::optional<int64_t> parseHexInteger(std::string_view text) {
    std::size_t i = 0;
    if (!text.empty() && text[0] == '$') {
        i = 1;
    } else if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        i = 2;
    } else if (!text.empty() && (text[0] == 'x' || text[0] == 'X')) {
        i = 1;
    } else {
        return std::nullopt;
    }
    if (i == text.size()) return std::nullopt;
    // Capping inside the loop keeps value * 16 + 15 far below the int64 limit however many digits
    // follow. "$100000001" reaches 2^32 + 1 and becomes 2^32. The loop still runs to the end, so a
    // bad digit after the cap is refused.
    constexpr int64_t kCap = int64_t{1} << 32;
    int64_t value = 0;
    for (; i < text.size(); ++i) {
        int d = hexDigit(text[i]);
        if (d < 0) return std::nullopt;
        value = value * 16 + d;
        if (value > kCap) value = kCap;
    }
    return value;
}

Operand readOperand(const Token& token) {
    Operand op;
    // The empty test must come before text[0] and substr(1) below.
    if (token.code != kw::None || token.text.empty()) return op;
    const char first = token.text[0];
    const std::string_view rest = token.text.substr(1);
    switch (first) {
        case '&':
            op.kind = 3;
            op.byName = true;
            return op;
        case 'C':
        case 'c':
        case 'L':
        case 'l': {
            auto v = parseDecimal(rest);
            // The comparison is on the value, not the spelling, so "C1.0" is register 1 as well. A
            // word such as "LOOP" fails in parseDecimal and stays kind 0.
            if (v && (*v == 0.0 || *v == 1.0 || *v == 2.0)) {
                op.kind = (first == 'C' || first == 'c') ? 2 : 1;
                op.value = *v + 0.0;  // turns -0 into 0
            }
            return op;
        }
        case 'V':
        case 'v': {
            auto v = parseDecimal(rest);
            // "V2.5" stays kind 0. The range is not checked here, so "V-7" comes out as variable
            // -7.
            if (v && isWhole(*v)) {
                op.kind = 3;
                op.value = *v + 0.0;
            }
            return op;
        }
        default: {
            auto v = parseDecimal(token.text);
            if (v) {
                op.kind = 4;
                op.value = *v;
            }
            return op;
        }
    }
}

}  // namespace kivo::authoring

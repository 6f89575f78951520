/*
 * Turns command-line offset text into an OffsetSpec, and raw offset bytes back into text.
 * parseLocation() checks the offset and length for both parsers; parseSetSpec() first cuts the
 * text at "=" and then encodes the value to suit the length. A refused text gives nullopt and a
 * reason in `error`, which is left alone on success.
 */
#include "net/sim/offset_spec.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "net/sim/sim_protocol.h"

namespace kivo::sim {

namespace {

// Strips one sign, then a base prefix, and requires the rest to be digits to the end, so "-0x10"
// gives -16 while "0x-10", "--5" and "12k" give nullopt.
std::optional<std::int64_t> parseInteger(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    if (text.starts_with("0x") || text.starts_with("0X")) {
        base = 16;
        text.remove_prefix(2);
    } else if (text.starts_with("$")) {
        base = 16;
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, base);
    // The 2^40 limit keeps negation and the callers' sums far from overflow, yet lies above every
    // 4-byte value, so callers still check their own ranges.
    if (ec != std::errc() || end != text.data() + text.size() || v > (1ULL << 40)) {
        return std::nullopt;
    }
    return negative ? -static_cast<std::int64_t>(v) : static_cast<std::int64_t>(v);
}

std::optional<OffsetSpec> parseLocation(std::string_view text, std::string& error) {
    auto colon = text.find(':');
    if (colon == std::string_view::npos) {
        error = "expected OFFSET:LENGTH, got \"" + std::string(text) + "\"";
        return std::nullopt;
    }
    auto offset = parseInteger(text.substr(0, colon));
    auto length = parseInteger(text.substr(colon + 1));
    if (!offset || *offset < 0 || *offset >= static_cast<std::int64_t>(kOffsetSpaceSize)) {
        error = "offset must be 0 to 0xFFFF: \"" + std::string(text.substr(0, colon)) + "\"";
        return std::nullopt;
    }
    if (!length || (*length != 1 && *length != 2 && *length != 4 && *length != 8)) {
        error = "length must be 1, 2, 4 or 8: \"" + std::string(text.substr(colon + 1)) + "\"";
        return std::nullopt;
    }
    // An end of exactly 65536 is allowed: 0xFFFC:4 passes, while 0xFFFE:4 reaches 65538 and is
    // refused.
    if (*offset + *length > static_cast<std::int64_t>(kOffsetSpaceSize)) {
        error = "offset and length reach beyond 0xFFFF";
        return std::nullopt;
    }
    OffsetSpec offsetArg;
    offsetArg.offset = static_cast<std::uint32_t>(*offset);
    offsetArg.length = static_cast<std::uint32_t>(*length);
    return offsetArg;
}

}  // namespace

std::optional<OffsetSpec> parseGetSpec(std::string_view text, std::string& error) {
    return parseLocation(text, error);
}

std::optional<OffsetSpec> parseSetSpec(std::string_view text, std::string& error) {
    auto eq = text.find('=');
    if (eq == std::string_view::npos) {
        error = "expected OFFSET:LENGTH=VALUE, got \"" + std::string(text) + "\"";
        return std::nullopt;
    }
    auto offsetArg = parseLocation(text.substr(0, eq), error);
    if (!offsetArg) return std::nullopt;
    std::string valueText(text.substr(eq + 1));
    if (offsetArg->length == 8) {
        char* end = nullptr;
        double d = std::strtod(valueText.c_str(), &end);
        // strtod stops at the first character it cannot use, so the end pointer must reach the end
        // of the text. Empty text would pass that test and needs its own. The finite test refuses
        // "inf" and "nan", and also "1e999", which overflows to infinity.
        if (valueText.empty() || end != valueText.c_str() + valueText.size() || !std::isfinite(d)) {
            error = "an 8-byte value must be a finite number: \"" + valueText + "\"";
            return std::nullopt;
        }
        std::memcpy(offsetArg->bytes.data(), &d, 8);
        return offsetArg;
    }
    auto v = parseInteger(valueText);
    const std::int64_t bits = 8 * offsetArg->length;
    // The range joins the signed and unsigned ones. One byte takes -128 to 255, so -1 and 255 are
    // both accepted and both store 0xFF.
    const std::int64_t low = -(std::int64_t{1} << (bits - 1));
    const std::int64_t high = (std::int64_t{1} << bits) - 1;
    if (!v || *v < low || *v > high) {
        error = "value does not fit in " + std::to_string(offsetArg->length) + " bytes: \"" +
                valueText + "\"";
        return std::nullopt;
    }
    // The unsigned conversion gives two's complement, so -2 in 2 bytes is stored as FE FF.
    auto u = static_cast<std::uint64_t>(*v);
    for (std::uint32_t i = 0; i < offsetArg->length; ++i) {
        offsetArg->bytes[i] = static_cast<std::uint8_t>(u >> (8 * i));
    }
    return offsetArg;
}

std::string formatOffsetValue(const std::uint8_t* bytes, std::uint32_t length) {
    if (length == 8) {
        double d = 0;
        std::memcpy(&d, bytes, 8);
        char text[40];
        auto [end, ec] = std::to_chars(text, text + sizeof(text), d);
        return ec == std::errc() ? std::string(text, end) : std::string("?");
    }
    std::uint32_t u = 0;
    // Each byte is widened to unsigned before the shift, since shifting a promoted int by 24 could
    // run into its sign bit.
    for (std::uint32_t i = 0; i < length; ++i)
        u |= std::uint32_t{bytes[i]} << (8 * i);
    // Four bytes of FF print as -1, whereas two bytes of FF print as 65535.
    if (length == 4) return std::to_string(static_cast<std::int32_t>(u));
    return std::to_string(u);
}

}  // namespace kivo::sim

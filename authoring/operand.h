// Reading tokens as operands (registers, variables, names, constants) and as the numbers that
// attribute values and offsets are written with.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <string_view>

#include "authoring/tokenizer.h"

namespace kivo::authoring {

struct Operand {
    int32_t kind = 0;  // kivo::OperandKind: 0 none, 1 L, 2 C, 3 variable, 4 constant
    double value = 0.0;
    bool byName = false;  // kind 3 written "&NAME"; the name is the token without its "&"
};

// A decimal number: optional leading spaces, optional sign, digits, optionally "." and digits,
// optionally "E"/"e", an optional sign and digits. Nothing else may follow.
std::optional<double> parseDecimal(std::string_view text);

// An integer with a "$", "0x"/"0X" or "x"/"X" prefix and hexadecimal digits (no sign). Values
// beyond 32 bits are capped at 2^32, so range checks still refuse them.
std::optional<int64_t> parseHexInteger(std::string_view text);

// Reads a token as an operand. Keywords (code not 0) are never operands. Register numbers must be
// 0, 1 or 2 and variable numbers whole; anything else reads as kind 0.
Operand readOperand(const Token& token);

inline bool isWhole(double v) {
    return std::isfinite(v) && std::trunc(v) == v;
}

}  // namespace kivo::authoring

// The attributes of a VAR line and the rules that tie them to the variable's link kind: which
// attributes each kind requires, which it also allows, and the extra rules of the simulator kinds.
#pragma once

#include <cstdint>

#include "core/records.h"

namespace kivo::authoring {

enum class Attribute : int {
    Static,
    Name,
    Link,
    Type,
    Input,
    Output,
    PosL,
    PosC,
    PosR,
    Digit,
    Numbers,
    Aceleration,
    Value,
    Offset,
    Length,
    Device,
};

constexpr unsigned bit(Attribute a) {
    return 1u << static_cast<int>(a);
}

struct LinkRule {
    unsigned required = 0;
    unsigned allowed = 0;  // besides the required ones and NAME, STATIC, LINK
};

// Rule of link kind 0 to 22; nullptr outside.
const LinkRule* linkRule(int32_t linkKind);

// Checks a finished declaration against its link kind. Returns 0 when it fits, else the message
// number: 95 (attributes that do not fit), 96 (ZELP offset above 9999) or 85 (ZELP device not 0
// or 1). `given` holds bit(a) for every attribute written on the line; `offset` is the OFFSET
// value.
int checkLinkRules(const VariableRecord& rec, unsigned given, int64_t offset);

}  // namespace kivo::authoring

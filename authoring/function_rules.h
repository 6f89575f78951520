// The signatures of the 25 built-in functions as the compiler checks them: the exact argument
// count, the operand kinds the destination and the arguments may have, and whether a constant
// argument must be whole.
#pragma once

#include <cstdint>

namespace kivo::authoring {

// Bit masks over operand kinds (bit k set: kind k allowed).
inline constexpr unsigned kLocalBit = 1u << 1;
inline constexpr unsigned kConditionBit = 1u << 2;
inline constexpr unsigned kVariableBit = 1u << 3;
inline constexpr unsigned kConstantBit = 1u << 4;

struct FunctionSignature {
    int argumentCount = 0;  // 1 to 3
    unsigned destinationKinds = 0;
    unsigned argumentKinds = 0;
    bool wholeConstants = false;  // constant arguments must be whole numbers
};

// Signature of function code 1 to 25; nullptr for any other code.
const FunctionSignature* functionSignature(int32_t functionCode);

}  // namespace kivo::authoring

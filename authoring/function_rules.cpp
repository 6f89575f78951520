#include "authoring/function_rules.h"

#include <array>

#include "core/codes.h"

namespace kivo::authoring {
namespace {

constexpr unsigned kLV = kLocalBit | kVariableBit;
constexpr unsigned kNotC = kLocalBit | kVariableBit | kConstantBit;  // arguments that are no C
constexpr unsigned kAnyDestination = kLocalBit | kConditionBit | kVariableBit;

constexpr std::array<FunctionSignature, kFunctionCount + 1> kSignatures = {{
    {},                                        // 0: unused
    {1, kLV, kNotC, false},                    // ROUND
    {1, kConditionBit, kConditionBit, false},  // NOT: negates its destination in place
    {1, kVariableBit, kNotC, true},            // SETBIT
    {1, kVariableBit, kNotC, true},            // CLEARBIT
    {1, kVariableBit, kNotC, true},            // TOGGLE
    {3, kVariableBit, kNotC, true},            // TIMER
    {1, kLV, kNotC, false},                    // ABS
    {1, kLV, kNotC, false},                    // TRUNC
    {2, kAnyDestination, kNotC, true},         // TESTBIT
    {1, kLV, kNotC, false},                    // TOBCD
    {1, kLV, kNotC, false},                    // FROMBCD
    {3, kLV, kNotC, false},                    // ROTATE
    {2, kVariableBit, kNotC, true},            // CHANGEBIT
    {2, kVariableBit, kNotC, true},            // CHANGEBITN
    {3, kLV, kNotC, false},                    // LIMIT
    {2, kLV, kNotC, true},                     // DIV
    {2, kLV, kNotC, true},                     // MOD
    {2, kVariableBit, kNotC, true},            // DELAY
    {1, kLV, kNotC, false},                    // LOGN
    {2, kLV, kNotC, true},                     // RANDOM
    {2, kLV, kNotC, false},                    // POWER
    {1, kLV, kNotC, false},                    // COS
    {1, kLV, kNotC, false},                    // SIN
    {3, kLocalBit, kNotC, false},              // SETSOUND
    {1, kLV, kNotC, false},                    // ARCT
}};

}  // namespace

const FunctionSignature* functionSignature(int32_t functionCode) {
    if (functionCode < 1 || functionCode > kFunctionCount) return nullptr;
    return &kSignatures[static_cast<std::size_t>(functionCode)];
}

}  // namespace kivo::authoring

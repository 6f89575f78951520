// The variable record (144 bytes in a plain file) and the command record (120 bytes), as the
// runtime, the compiler and the editor hold them in memory. The byte layouts of both compiled
// file variants live in record_codec.h; these structs are the decoded form.
#pragma once

#include <cstdint>
#include <string>

namespace kivo {

struct VariableRecord {
    std::uint8_t filled = 1;
    int32_t nodeId = 0;
    int32_t number = 0;       // negative marks a static variable in the editor
    std::string name;         // up to 14 characters
    int32_t linkKind = 0;     // LinkKind code 0 to 22
    std::string description;  // up to 40 characters; empty in an encoded script
    int32_t initialValue = 0;
    std::uint8_t hasInitialValue = 0;
    std::string offsetText;  // up to 20 characters: "$0BC0", or a remote ZELP number
    int32_t length = 0;
    int32_t device = 0;  // card IDX, or ZELP link selector
    int32_t ioNumber = 0;
    std::string typeText;  // up to 2 characters
    int32_t firstDigit = 0;
    int32_t digitCount = 0;
    int32_t acceleration = 0;
    int32_t posL = 0;
    int32_t posC = 0;
    int32_t posR = 0;

    bool operator==(const VariableRecord&) const = default;
};

struct CommandRecord {
    std::uint8_t filled = 1;
    int32_t parentId = 0;      // node id of the variable, IF or ELSE holding the command
    int32_t commandKind = 0;   // CommandKind code 1 to 5
    std::string comment;       // up to 40 characters; empty in an encoded script
    int32_t functionCode = 0;  // FunctionCode 1 to 25
    double operandValue[4] = {0, 0, 0, 0};
    int32_t operandKind[4] = {0, 0, 0, 0};
    int32_t op = 0;  // the record's `operator`: AssignOp or ConditionOp code

    bool operator==(const CommandRecord&) const = default;
};

}  // namespace kivo

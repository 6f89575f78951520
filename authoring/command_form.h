// The command dialog's rules without the dialog: reading a typed operand, the texts a record
// shows in the fields, the operand lists, and the checks of "OK" for every command type and
// function, which turn the fields into a command record or name the first field that failed.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "authoring/document.h"
#include "authoring/operand.h"
#include "authoring/variable_form.h"
#include "core/records.h"

namespace kivo::authoring {

enum class CommandField : int {
    Type,               // the type list: commandKind 0..5
    Function,           // the function list: functionCode 0..25
    Comment,            // "Comentarios :"
    AssignDestination,  // group " ASIGNACIÓN   "
    AssignSource1,
    AssignOperator,
    AssignSource2,
    FunctionDestination,  // group " FUNCIÓN   " (also CALL's target)
    Argument1,            // (also CALL's parameter)
    Argument2,
    Argument3,
    ConditionLeft,  // group " CONDICIÓN   "
    ConditionOperator,
    ConditionRight,
};
inline constexpr int kCommandFieldCount = 14;

struct CommandForm {
    int32_t type = 0;
    int32_t function = 0;
    int32_t assignOperator = 0;     // position in " ", "+", "-", ... "<=": the assignment numbering
    int32_t conditionOperator = 0;  // position in " ", "AND", "OR", ... "<=": the IF numbering
    std::string comment;
    // The operand fields, indexed by CommandField (the list and comment entries are unused).
    std::array<std::string, kCommandFieldCount> operands{};

    std::string& operator[](CommandField f) { return operands[static_cast<std::size_t>(f)]; }
    const std::string& operator[](CommandField f) const {
        return operands[static_cast<std::size_t>(f)];
    }
};

// A typed operand: " " or empty → none; exactly "L0".."L2" → local register; exactly "C0".."C2" →
// condition register; "V" + a number 0..9999 → variable; "&" + the name of a filled variable of
// the document (any case) → that variable's number; otherwise a decimal number → constant;
// anything else → nothing (refused).
std::optional<Operand> readTypedOperand(std::string_view text, const Document& doc);

// The fields of a filled record as the dialog shows them.
CommandForm commandFormFromRecord(const CommandRecord& rec, const NumberNames& names);

// The entries of an operand list: " ", "L0".."L2", "C0".."C2" when `withConditions`, then every
// filled variable of the document in tree order ("&" + name, or "V" + four digits).
std::vector<std::string> operandChoices(const Document& doc, bool withConditions);

struct CommandCheck {
    bool accepted = false;
    bool unchanged = false;  // type " ": the dialog closes and the record stays as it was
    FormRefusal refusal;     // when not accepted; `field` is a CommandField
    CommandRecord record;    // when accepted and not unchanged
};

// "OK" of the command dialog for `node` (a command node of `doc`).
CommandCheck checkCommandForm(const Document& doc, NodeIndex node, const CommandForm& form);

}  // namespace kivo::authoring

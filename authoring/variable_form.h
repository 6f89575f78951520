// The variable dialog's rules without the dialog: which fields each link kind uses, the texts a
// record shows in the fields, and the checks of "OK" in their order, which turn the field texts
// into a variable record or name the first field that failed and why.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "authoring/document.h"
#include "core/records.h"

namespace kivo::authoring {

enum class VariableField : int {
    Number,        // "Variable #"
    Name,          // "Nombre :"
    Static,        // check box: the sign of the number
    Description,   // "Descripción :"
    InitialValue,  // "Valor Inicial :"
    Link,          // the link panel
    Offset,        // "Variable :"
    Length,        // "Longitud :"
    Device,        // "Dispositivo:"
    IoNumber,      // "Ent/Salida :"
    Type,          // "Tipo :"
    FirstDigit,    // "1er.Digito :"
    DigitCount,    // "Cifras :"
    Acceleration,  // "Aceleración :"
    PosL,          // "Pos I :"
    PosC,          // "Pos C :"
    PosR,          // "Pos D :"
};
inline constexpr int kVariableFieldCount = 17;

constexpr unsigned fieldBit(VariableField f) {
    return 1u << static_cast<int>(f);
}

// The fields a link kind uses; number, name, static, description, initial value and the link
// panel are used by every kind. 0 for a kind outside 0..22.
unsigned variableFieldsUsed(int32_t linkKind);
// The most characters a text field takes (0 for the check box and the link panel).
int variableFieldMaxLength(VariableField field);

// What the dialog shows: one text per field (the Static and Link entries are unused), the check
// box and the chosen link kind.
struct VariableForm {
    std::array<std::string, kVariableFieldCount> texts{};
    bool isStatic = false;
    int32_t linkKind = 0;

    std::string& operator[](VariableField f) { return texts[static_cast<std::size_t>(f)]; }
    const std::string& operator[](VariableField f) const {
        return texts[static_cast<std::size_t>(f)];
    }
};

// Cuts a text to `capacity` bytes without splitting a UTF-8 character.
std::string fitText(std::string_view text, std::size_t capacity);

// The fields of a filled record as the dialog shows them.
VariableForm variableFormFromRecord(const VariableRecord& rec);
// Empties the fields that `linkKind` does not use (the dialog clears and disables them).
void clearUnusedFields(VariableForm& form);

struct FormRefusal {
    int field = -1;      // VariableField or CommandField of the first field that failed
    int message = 0;     // the language line that says why (editor_messages.h)
    std::string detail;  // appended to the message: the range or the allowed values
};

struct VariableCheck {
    bool accepted = false;
    FormRefusal refusal;    // when not accepted
    VariableRecord record;  // when accepted: filled, the number negative when static
};

// "OK" of the variable dialog for `node` (a variable node of `doc`): the checks in their order,
// refusing at the first failure. Numbers and names are compared with the other filled variables.
VariableCheck checkVariableForm(const Document& doc, NodeIndex node, const VariableForm& form);

}  // namespace kivo::authoring

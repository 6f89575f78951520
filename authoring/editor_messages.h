// Lines of the editor's language files that say why a dialog's "OK" refused a field. They follow
// the numbered lines of the compiler; messageText() (compiler.h) gives a built-in English text
// where a language file lacks the line.
#pragma once

namespace kivo::authoring {

inline constexpr int kReasonWholeNumber = 151;     // + the range, e.g. " 0..9999"
inline constexpr int kReasonNumberUsed = 152;      // another variable has this number
inline constexpr int kReasonNameCharacters = 153;  // letters, digits and "_", at most 14
inline constexpr int kReasonNameUsed = 154;        // another variable has this name
inline constexpr int kReasonInitialValue = 155;    // empty or a whole number
inline constexpr int kReasonOffset = 156;          // "$" and hexadecimal digits
inline constexpr int kReasonAllowed = 157;         // + the allowed values, e.g. " 1, 2, 4, 8"
inline constexpr int kReasonMustBeEmpty = 158;     // the field must stay empty here
inline constexpr int kReasonAnalogueInput = 159;   // "#1".."#4" or 0..255
inline constexpr int kReasonNotOperand = 160;      // not a register, variable, name or number
inline constexpr int kReasonValueNeeded = 161;     // the field must be given
inline constexpr int kReasonConstantTarget = 162;  // a constant cannot receive a value
inline constexpr int kReasonNoCondition = 163;     // C0-C2 not allowed here
inline constexpr int kReasonOnlyCondition = 164;   // only C0-C2 allowed here
inline constexpr int kReasonOperator = 165;        // operator not allowed with these operands
inline constexpr int kReasonWholeConstant = 166;   // a constant must be whole (+ range)
inline constexpr int kReasonElseAfterIf = 167;     // an ELSE must come right after an IF
inline constexpr int kReasonOnlyLocal = 168;       // only L0-L2 allowed here
inline constexpr int kReasonOnlyVariable = 169;    // only a script variable allowed here
inline constexpr int kReasonChooseFunction = 170;  // a function must be chosen

// Lines of the editor's boxes about files it cannot open, after the compiler's last line.
inline constexpr int kMessageCannotOpen = 178;      // + " " + path + ": " + the reason below
inline constexpr int kMessageNoSuchFile = 179;      // the reason: the file does not exist
inline constexpr int kMessageNotRegularFile = 180;  // the reason: a folder, pipe or device
inline constexpr int kMessageCannotOpenHelp = 181;  // + " " + the help page's path

}  // namespace kivo::authoring

// Built-in English texts of the compile messages and of the editor's refusal reasons, used only
// when the active language file does not provide the line (a missing or short file), so that a
// log or a refused field always says what went wrong.
#include <string>

#include "authoring/compiler.h"
#include "authoring/editor_messages.h"

namespace kivo::authoring {
namespace {

// Supplies the wording for a message number when the language texts have none. messageText asks
// the LanguageTexts first, then searches kFallbacks by number, and finally builds a text from the
// number itself, so its result is never empty. The table is constant and the function keeps no
// state, so calls may come in any order. Compile messages, editor reasons and dialog questions
// share this one numbering.
struct Fallback {
    // The search key, which must be unique across the table. Some rows use a plain number and
    // others a named constant from the headers, so a clash between the two is easy to overlook:
    // the earlier row would win and the later one would never be shown.
    int number;
    // Points to a string literal, which lives as long as the program, so rows own nothing and need
    // no cleanup.
    const char* text;
};

// Row order carries no meaning, since the search compares numbers; 113 and 114 stand among the
// named constants. Several texts repeat limits that are enforced elsewhere and must change with
// them: 82 names the 2 and 14 characters that attributeToken tests, and 86 its four lengths. Some
// rows are only part of a log line: 97 starts in lower case because declaredTwice puts the number
// or name before it, and kMessageFirstDeclared is followed by a line number.
constexpr Fallback kFallbacks[] = {
    {52, "Delete this node and every command inside it?"},
    {53, "Config_KIVO"},
    {54, "An IF followed by an ELSE cannot be deleted: delete the ELSE first"},
    {55, "The file already exists. Overwrite it?"},
    {56, "Wrong file version: open reads version 4; Utilities/versions converts 3"},
    {57, "The script has unsaved changes. Save them now?"},
    {70, "The ASCII file is damaged or is no ASCII export: nothing was imported"},
    {71, "The imported file has a wrong version (not 4): check the nodes read"},
    {73, "Unknown statement: begin with VAR IF ELSE CALL { } L0-2 C0-2 V0001 or &NAME"},
    {74, "Misplaced: commands go inside { } blocks, VAR outside; { and } stand alone"},
    {75, "VAR needs the variable number (0 to 9999) right after it, e.g. Var 0001"},
    {76, "Unknown attribute: use LINK NAME VALUE OFFSET LENGTH INPUT OUTPUT TYPE DEVICE.."},
    {77, "This value must be a whole number, e.g. 5 (not 5.5)"},
    {78, "Variable number out of range: use 0 to 9999"},
    {79, "Attribute given twice (INPUT and OUTPUT exclude each other): keep only one"},
    {80, "LINK needs a link kind after it, e.g. FSUIPC_IN, ZELCARD_SW, SUBRUTINE"},
    {81, "TYPE needs a short text of 1 or 2 characters that is not a keyword"},
    {82, "Text too long: TYPE takes 1 or 2 characters, NAME at most 14"},
    {83, "INPUT #n: n must be 1, 2, 3 or 4"},
    {84, "This attribute needs a number (OFFSET also takes $0BC0 or 0x0BC0)"},
    {85, "Value out of range for this attribute (ZELP DEVICE must be 0 or 1)"},
    {86, "LENGTH must be 1, 2, 4 or 8 bytes"},
    {87, "Unexpected text after a complete statement: remove it or put // before it"},
    {88, "Expected = after the destination, e.g. V0002 = V0001 + 1 (spaces around =)"},
    {89, "CALL needs the variable to call: CALL V0010 or CALL &NAME"},
    {90, "Missing value: put a register, a variable, &NAME or a number here"},
    {91, "Wrong operand kind: C0-C2 hold conditions only; check what the function takes"},
    {92, "After = write a value, then + - * / AND OR and a value, e.g. V0002 = V0001 + 1"},
    {93, "Not a function: after = use a value or a function; IF takes no functions"},
    {94, "C registers and IF take only AND OR > < = <> >= <=; two C's only AND, OR"},
    {95, "Attributes do not fit this LINK kind: add the required ones, drop the others"},
    {96, "ZELP OFFSET is the variable number on the other server: use 0 to 9999"},
    {97, "declared twice: each variable number and NAME may be declared only once"},
    {98, "{ must come right after a VAR, IF or ELSE line"},
    {99, "} without an open block, or right after VAR/IF/ELSE: open the block with {"},
    {100, "Wrong number of arguments for this function"},
    {101, "This function argument must be a whole number"},
    {102, "Statement incomplete: a value, operator or comment text is missing at the end"},
    {103, "A block is still open at the end of the file: add the missing }"},
    {104, "Variable used but not declared: add a VAR line for it"},
    {116, "Name not found: declare it with NAME on a VAR line, or check the spelling"},
    {117, "NAME may hold only letters A-Z, digits 0-9 and _"},
    {kMessageTooDeep, "Blocks nested deeper than 100 levels: move inner parts to a SUBRUTINE"},
    {kMessageUnreadable, "Cannot read the source file"},
    {kMessageListPending, "Script lists (.LST) are not supported yet: compile each .txt file"},
    {kMessageSpacesAroundOperators,
     "Put spaces around = and each operator: V0002 = V0001 + 1, not V0002=V0001+1"},
    {kMessageIfComparison,
     "IF takes value, comparison (= <> > < >= <=), value, with spaces: IF V0001 = 1"},
    {kMessageTooManyErrors, "Too many errors: the compilation stopped at line"},
    {kMessageErrorCount, "Errors found:"},
    {kMessageFirstDeclared, "First declared on line"},
    {113, "Conversion done: the old file was kept with .bak added to its name"},
    {114, "Conversion failed: the files could not be renamed"},
    {kMessageCannotOpen, "Cannot open"},
    {kMessageNoSuchFile, "no such file"},
    {kMessageNotRegularFile, "not a regular file"},
    {kMessageCannotOpenHelp, "Cannot open the help page"},
    {kReasonWholeNumber, "Needs a whole number:"},
    {kReasonNumberUsed, "Another variable already has this number"},
    {kReasonNameCharacters,
     "At most 14 letters A-Z, digits 0-9 and _ (no spaces, commas, brackets)"},
    {kReasonNameUsed, "Another variable already has this name"},
    {kReasonInitialValue, "Leave it empty or give a whole number"},
    {kReasonOffset, "$ followed by hexadecimal digits, $0000 to $FFFF"},
    {kReasonAllowed, "Allowed here:"},
    {kReasonMustBeEmpty, "Must stay empty here"},
    {kReasonAnalogueInput, "#1 to #4, or a whole number 0 to 255"},
    {kReasonNotOperand, "Not an operand: use L0-L2, C0-C2, V0001, &NAME or a number"},
    {kReasonValueNeeded, "A value is needed here"},
    {kReasonConstantTarget, "A constant cannot receive a value"},
    {kReasonNoCondition, "C0-C2 are not allowed here"},
    {kReasonOnlyCondition, "Only C0-C2 are allowed here"},
    {kReasonOperator, "This operator does not fit these operands"},
    {kReasonWholeConstant, "The constant must be a whole number:"},
    {kReasonElseAfterIf, "An ELSE must come right after an IF"},
    {kReasonOnlyLocal, "Only a local register L0-L2 is allowed here"},
    {kReasonOnlyVariable, "Only a script variable (V0001 or &NAME) is allowed here"},
    {kReasonChooseFunction, "Choose a function"},
};

}  // namespace

// The text is returned as a string of its own, so callers may add to it or keep it after the
// language texts are gone. The compiler's log calls this with the bare message number, which is
// why an unknown number must still give something readable.
std::string messageText(const LanguageTexts& texts, int n) {
    std::string_view text = texts.text(n);
    // An empty text counts as not provided, so a blank entry in the language file also leads to
    // the built-in English.
    if (!text.empty()) return std::string(text);
    // A plain linear search is enough, as the table is short and is read only when the language
    // texts have no entry.
    for (const Fallback& f : kFallbacks) {
        if (f.number == n) return f.text;
    }
    // Last resort for a number with no row above: if 500 had none, the log would show "message
    // 500", which still tells which message was raised.
    return "message " + std::to_string(n);
}

}  // namespace kivo::authoring

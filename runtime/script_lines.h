// What the multiple-scripts dialog reads and changes in one line of a text script: the card a VAR
// line uses (its link kind and the digits of its DEVICE value), the line's IDX rewrite, and the
// prepared form of a line in a group of scripts, whose variable names get the script's number in
// front so that names of different scripts cannot collide.
//
// Lines are cut into tokens as the compiler cuts them: blanks, tabs, "(", ")" and "," separate,
// and a token "//" starts the comment. Plain functions on text; no file access.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kivo {

// A VAR line as the device table sees it. Positions are byte offsets into the line.
struct ScriptLineScan {
    bool isComment = false;  // the first characters that are no blanks are "//"
    bool isVar = false;      // "VAR" (any case) after the leading blanks, then a separator
    int32_t linkKind = -1;   // the link kind after LINK, -1 when there is none or it is unknown
    bool hasDevice = false;  // DEVICE followed by a number
    int idx = 0;             // that number; 0 when the line has no DEVICE part
    std::size_t idxPosition = 0;
    std::size_t idxLength = 0;
    std::size_t namePosition = std::string_view::npos;  // the token after NAME
    std::size_t nameLength = 0;
    std::size_t commentPosition = std::string_view::npos;  // the "//" token
};

ScriptLineScan scanScriptLine(std::string_view line);

// The device kind of the device table for a link kind: 0 for the ZELCARD_ kinds, 1 stepper,
// 2 keys, 3 servos, 4 relays, 6 analogue inputs; -1 for every other link kind (USB_DCMOTOR too).
int scriptDeviceKind(int32_t linkKind);

// The line with its IDX set: the DEVICE digits replaced, or ", device " + idx added before the
// comment (followed by a blank) or at the end of a line that has no DEVICE part.
std::string withLineIdx(std::string_view line, const ScriptLineScan& scan, int idx);

// A variable name as script n of a group writes it: the decimal text of n, then the name cut so
// that both together keep 14 characters.
std::string groupVariableName(std::string_view name, int n);

// One line of script n (file scriptName) prepared for the group: comment lines stay as they are;
// any other line is upper-cased, and the names it declares (after NAME) or refers to ("&" + name,
// before the comment) become groupVariableName. A VAR line of a card link gets the comment
// "// #SC#" + the first 21 characters of scriptName + "#" + its own comment text, which the
// device link dialog shows as the script a card requirement comes from.
std::string preparedGroupLine(std::string_view line, int n, std::string_view scriptName);

}  // namespace kivo

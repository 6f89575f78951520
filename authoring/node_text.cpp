/*
 * Turns variable and command records into one-line script texts and picks their tree icons.
 * variableText writes the common parts of a declaration and leaves the link attributes to
 * appendLinkPart; commandText lays out a command by its kind and sends each operand through
 * appendOperandText, which looks up variable names in the caller's NumberNames. That table must
 * therefore be filled before commands are shown, or variables appear by number. Unknown kinds and
 * operator codes give blanks, a shorter text or a default icon instead of an error.
 */
#include "authoring/node_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "authoring/function_rules.h"
#include "authoring/operand.h"

namespace kivo::authoring {
namespace {

void appendInt(std::string& out, int64_t v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

void appendFourDigits(std::string& out, int64_t v) {
    if (v >= 0 && v < 10000) {
        // For 345 the digits are 345 / 1000 = 0, then 3, 34 % 10 = 4 and 345 % 10 = 5, giving
        // "0345".
        char buf[4] = {static_cast<char>('0' + v / 1000), static_cast<char>('0' + v / 100 % 10),
                       static_cast<char>('0' + v / 10 % 10), static_cast<char>('0' + v % 10)};
        out.append(buf, 4);
        return;
    }
    // Outside 0..9999 (a damaged file): negative numbers keep their sign, larger ones all digits.
    char buf[24];
    // The width of 4 counts the sign: -5 gives "-005", while 12345 stays "12345".
    int len = std::snprintf(buf, sizeof buf, "%04lld", static_cast<long long>(v));
    out.append(buf, static_cast<std::size_t>(len));
}

// Register and variable numbers are the operand value truncated to a whole number.
int64_t truncated(double v) {
    if (!std::isfinite(v)) return 0;
    // Converting a double beyond the int64_t range is undefined in C++, so large values are
    // clamped first.
    if (v > 9.0e18 || v < -9.0e18) return v > 0 ? INT64_MAX : INT64_MIN;
    return static_cast<int64_t>(v);
}

void appendDevice(std::string& out, const VariableRecord& r) {
    if (r.device != 0) {
        out += ", Device ";
        appendInt(out, r.device);
    }
}

void appendType(std::string& out, const VariableRecord& r) {
    if (!r.typeText.empty()) {
        out += ", Type ";
        out += r.typeText;
    }
}

void appendIo(std::string& out, const char* label, const VariableRecord& r) {
    out += label;
    appendInt(out, r.ioNumber);
}

// The three positions are written even when 0, since checkLinkRules requires them for
// ZELCARD_ANALOGIC and ZELCARD_SERVO.
void appendPositions(std::string& out, const VariableRecord& r) {
    out += ", PosL ";
    appendInt(out, r.posL);
    out += ", PosC ";
    appendInt(out, r.posC);
    out += ", PosR ";
    appendInt(out, r.posR);
}

// Continues the text after ", Link", which is why each kind name starts with a space. The
// attributes per kind follow kRules in link_rules.cpp: required numbers are written even when 0,
// so that the line passes checkLinkRules again. Change both together.
void appendLinkPart(std::string& out, const VariableRecord& r) {
    switch (r.linkKind) {
        case 1:
        case 2:
        case 12:
            out += r.linkKind == 1
                       ? " FSUIPC_OUT, Offset "
                       : (r.linkKind == 2 ? " FSUIPC_IN, Offset " : " FSUIPC_INOUT, Offset ");
            out += r.offsetText;
            out += ", Length ";
            appendInt(out, r.length);
            // checkLinkRules rejects NUMBERS for a length other than 8, so the digit count is
            // shown for that length alone.
            if (r.length == 8) {
                out += ", Numbers ";
                appendInt(out, r.digitCount);
            }
            if (r.typeText == "1") out += ", Type 1";
            break;
        case 3:
            out += " ZELP, Offset ";
            out += r.offsetText;
            appendDevice(out, r);
            break;
        case 4:
            out += " ZELCARD_SW";
            appendDevice(out, r);
            appendIo(out, ", Input ", r);
            appendType(out, r);
            break;
        case 5:
            out += " ZELCARD_OUT";
            appendDevice(out, r);
            appendIo(out, ", Output ", r);
            break;
        case 6:
            out += " ZELCARD_DISPLAY";
            appendDevice(out, r);
            out += ", Digit ";
            appendInt(out, r.firstDigit);
            out += ", Numbers ";
            appendInt(out, r.digitCount);
            appendType(out, r);
            break;
        case 7:
            out += " ZELCARD_ENCODER";
            appendDevice(out, r);
            appendIo(out, ", Input ", r);
            out += ", Aceleration ";
            appendInt(out, r.acceleration);
            appendType(out, r);
            break;
        case 8:
            out += " ZELCARD_ANALOGIC";
            appendDevice(out, r);
            // kRules gives this kind no TYPE attribute, so the type U shows as "#" before the
            // input number, as in "Input #5".
            appendIo(out, r.typeText == "U" ? ", Input #" : ", Input ", r);
            appendPositions(out, r);
            break;
        case 9:
            out += " ZELCARD_SERVO";
            appendDevice(out, r);
            appendIo(out, ", Output ", r);
            appendPositions(out, r);
            appendType(out, r);
            break;
        case 10:
            out += " ZELCARD_MOTOR";
            appendDevice(out, r);
            appendIo(out, ", Output ", r);
            out += ", Aceleration ";
            appendInt(out, r.acceleration);
            appendType(out, r);
            break;
        case 11:
            out += " SUBRUTINE";
            break;
        case 13:
        case 21:
            out += r.linkKind == 13 ? " USB_KEYS" : " ZELCARD_KEYS";
            appendDevice(out, r);
            appendType(out, r);
            break;
        case 14:
        case 15:
            out += r.linkKind == 14 ? " USB_STEPPER" : " USB_SERVOS";
            appendDevice(out, r);
            appendIo(out, ", Output ", r);
            appendPositions(out, r);
            appendType(out, r);
            break;
        case 16:
        case 20:
        case 22:
            out += r.linkKind == 16 ? " USB_RELAYS"
                                    : (r.linkKind == 20 ? " USB_DCMOTOR" : " ZELCARD_CONFIG");
            appendDevice(out, r);
            appendIo(out, ", Output ", r);
            break;
        case 17:
            out += " SOUND";
            appendType(out, r);
            break;
        case 18:
            out += " KEYS";
            break;
        case 19:
            out += " USB_ANALOGIC";
            appendDevice(out, r);
            appendIo(out, ", Input ", r);
            appendPositions(out, r);
            break;
        default:
            break;  // a kind outside 0..22 (a damaged file) shows no link part
    }
}

void appendComment(std::string& out, const std::string& comment) {
    if (!comment.empty()) {
        out += "     // ";
        out += comment;
    }
}

}  // namespace

void NumberNames::clear() {
    names_.clear();
}

void NumberNames::set(int number, std::string_view name) {
    if (number < 0 || number >= kVariableCount) return;
    const auto slot = static_cast<std::size_t>(number);
    // An empty name beyond the end needs no slot, so the table does not grow for it. Naming number
    // 7 in an empty table makes 8 slots; an empty name for an existing slot clears it.
    if (slot >= names_.size()) {
        if (name.empty()) return;
        names_.resize(slot + 1);
    }
    names_[slot] = name;
}

// The view refers to the stored string, so a later set or clear can invalidate it; use it at once,
// as appendOperandText does.
std::string_view NumberNames::name(int64_t number) const {
    if (number < 0 || static_cast<uint64_t>(number) >= names_.size()) return {};
    return names_[static_cast<std::size_t>(number)];
}

// A negative number marks a static variable and is shown without its sign. Number -27 named FLAPS,
// of kind 4 on input 5 with device 0 and no type, gives "Var 0027, name FLAPS, static, Link
// ZELCARD_SW, Input 5".
std::string variableText(const VariableRecord& r) {
    std::string out;
    out.reserve(64);
    out += "Var ";
    appendFourDigits(out, r.number < 0 ? -static_cast<int64_t>(r.number) : r.number);
    if (!r.name.empty()) {
        out += ", name ";
        out += r.name;
    }
    if (r.number < 0) out += ", static";
    if (r.linkKind != 0) {
        out += ", Link";
        appendLinkPart(out, r);
    }
    // The flag decides, not the value, so an initial value of 0 is still written.
    if (r.hasInitialValue == 1) {
        out += ", Value ";
        appendInt(out, r.initialValue);
    }
    if (!r.description.empty()) {
        out += "     // ";
        out += r.description;
    }
    return out;
}

std::string formatConstant(double value) {
    // Whole numbers below a million in size take a short path that gives the same text as "%g".
    // Negative zero is held back because the integer conversion would lose its sign.
    if (std::isfinite(value) && std::trunc(value) == value && std::fabs(value) < 1e6 &&
        !(value == 0.0 && std::signbit(value))) {
        char buf[16];
        auto r = std::to_chars(buf, buf + sizeof buf, static_cast<int64_t>(value));
        return std::string(buf, r.ptr);
    }
    char buf[40];
    // Adds digits until the text reads back equal: 1234567 gives "1.23457e+06" at six digits,
    // which is 1234570, and "1234567" at seven, which matches. 17 significant digits are enough
    // for any finite double. NaN never equals itself, so non-finite values stop after one pass.
    for (int precision = 6; precision <= 17; ++precision) {
        std::snprintf(buf, sizeof buf, "%.*g", precision, value);
        double back = 0.0;
        std::sscanf(buf, "%lf", &back);
        if (back == value || !std::isfinite(value)) break;
    }
    std::string out(buf);
    // The locale may make snprintf write a decimal comma. It is replaced after the loop because
    // sscanf reads with that same locale.
    for (char& c : out) {
        if (c == ',') c = '.';
    }
    return out;
}

void appendOperandText(std::string& out, int32_t kind, double value, const NumberNames& names) {
    switch (kind) {
        case 1:
            out += 'L';
            appendInt(out, truncated(value));
            break;
        case 2:
            out += 'C';
            appendInt(out, truncated(value));
            break;
        case 3: {
            if (value < 0) {
                out += "&searching";  // a by-name reference not yet resolved
                break;
            }
            int64_t number = truncated(value);
            std::string_view name = names.name(number);
            if (!name.empty()) {
                out += '&';
                out += name;
            } else {
                out += 'V';
                appendFourDigits(out, number);
            }
            break;
        }
        case 4:
            out += formatConstant(value);
            break;
        default:
            out += ' ';
            break;
    }
}

// Operand 0 is the destination in kinds 1 and 2, the left side of the condition in kind 3 and the
// call target in kind 5. An unknown kind yields just its comment, if it has one.
std::string commandText(const CommandRecord& r, const NumberNames& names) {
    std::string out;
    out.reserve(48);
    auto operand = [&](int i) {
        appendOperandText(out, r.operandKind[i], r.operandValue[i], names);
    };
    switch (r.commandKind) {
        case 1: {
            operand(0);
            out += " = ";
            operand(1);
            out += ' ';
            // op is the keyword code minus 100, so "*" (103) is entry 3. The range test keeps a
            // bad op from reading past the table.
            out += (r.op >= 1 && r.op <= 12) ? kAssignOpSymbols[static_cast<std::size_t>(r.op)]
                                             : std::string_view(" ");
            out += ' ';
            operand(2);
            break;
        }
        case 2: {
            operand(0);
            out += " = ";
            const FunctionSignature* sig = functionSignature(r.functionCode);
            // The null test keeps an unknown function code from being used as an index; the name
            // is then left out and one argument is shown.
            if (sig != nullptr) out += kFunctionNames[static_cast<std::size_t>(r.functionCode)];
            out += ' ';
            if (r.functionCode == static_cast<int32_t>(FunctionCode::Not)) {
                operand(0);  // NOT negates its destination in place; the argument is not used
                break;
            }
            int count = sig != nullptr ? sig->argumentCount : 1;
            operand(1);
            for (int i = 2; i <= count; ++i) {
                out += " ,";
                operand(i);
            }
            break;
        }
        case 3:
            out += "IF ";
            operand(0);
            out += ' ';
            // Conditions count their operators from AND, as keyword code minus 104, so "=" (109)
            // is 5 here but 9 in an assignment.
            out += (r.op >= 1 && r.op <= 8) ? kConditionOpSymbols[static_cast<std::size_t>(r.op)]
                                            : std::string_view(" ");
            out += ' ';
            operand(1);
            break;
        case 4:
            out += "ELSE";
            break;
        case 5:
            out += "CALL ";
            operand(0);
            // A parameter is shown whenever one is given, also a 0 or L0: without it, the call
            // passes the subroutine's own value, so hiding it would change what the call does.
            if (r.operandKind[1] != 0) {
                out += ", ";
                operand(1);
            }
            break;
        default:
            break;
    }
    appendComment(out, r.comment);
    return out;
}

int variableIcon(const VariableRecord& r) {
    if (r.filled == 0) return 5;
    // Indexed by link kind, so a new kind needs its entry here; a kind outside the table falls
    // back to icon 0, the same as a variable without a link.
    static constexpr int kIcons[kLinkKindCount] = {0,  8,  7,  10, 2,  2,  2,  2,  2,  2, 2, 11,
                                                   13, 14, 15, 16, 17, 19, 18, 20, 23, 2, 2};
    return (r.linkKind >= 0 && r.linkKind < kLinkKindCount) ? kIcons[r.linkKind] : 0;
}

int commandIcon(const CommandRecord& r) {
    if (r.filled == 0) return 6;
    // Kind 0 and kinds outside the table share icon 6 with an unfilled record.
    static constexpr int kIcons[6] = {6, 1, 9, 3, 4, 12};
    return (r.commandKind >= 0 && r.commandKind <= 5) ? kIcons[r.commandKind] : 6;
}

}  // namespace kivo::authoring

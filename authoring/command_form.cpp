/*
 * Checks what was entered in the command dialog and turns it into a CommandRecord; the reverse
 * path fills the dialog from a stored record. checkCommandForm picks one check function by the
 * form's type. Each reads its operands through a shared Checks object, which keeps the first
 * refusal and ignores later ones, so the order of the calls decides which message appears. A
 * record may be partly or wholly filled in although the form was refused, so only the accepted
 * flag tells whether it counts. Both directions have to agree on which operand sits in which slot.
 */
#include "authoring/command_form.h"

#include <cctype>
#include <cstdlib>

#include "authoring/editor_messages.h"
#include "authoring/function_rules.h"
#include "authoring/language_file.h"
#include "authoring/node_text.h"
#include "core/codes.h"
#include "core/record_codec.h"

namespace kivo::authoring {

namespace {

using CF = CommandField;
// The kinds as plain integers, so that they can be compared with an operand's kind and used as bit
// numbers in the signature masks.
constexpr int32_t kNone = static_cast<int32_t>(OperandKind::None);
constexpr int32_t kLocal = static_cast<int32_t>(OperandKind::Local);
constexpr int32_t kCondition = static_cast<int32_t>(OperandKind::Condition);
constexpr int32_t kVariable = static_cast<int32_t>(OperandKind::Variable);
constexpr int32_t kConstant = static_cast<int32_t>(OperandKind::Constant);

bool equalNoCase(std::string_view a, std::string_view b) {
    // Equal lengths also keep b[i] in range below.
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(a[i])) !=
            std::toupper(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

std::string operandFieldText(int32_t kind, double value, const NumberNames& names) {
    // An empty operand becomes an empty text, which readTypedOperand reads back as an empty
    // operand.
    if (kind == kNone) return {};
    std::string out;
    appendOperandText(out, kind, value, names);
    return out;
}

// The checks of one "OK" in their order; the first failure is kept, later ones do nothing.
class Checks {
public:
    // Keeps references only; the document and the form must outlive it.
    Checks(const Document& doc, const CommandForm& form) : doc_(doc), form_(form) {}

    bool failed() const { return failed_; }
    const FormRefusal& refusal() const { return refusal_; }

    void refuse(CF f, int message, std::string detail = {}) {
        if (!failed_) refusal_ = {static_cast<int>(f), message, std::move(detail)};
        failed_ = true;
    }

    // The operand of a field; a text that is no operand refuses.
    Operand read(CF f) {
        // After a refusal every read gives an empty operand, so callers test failed() before they
        // draw conclusions from a kind.
        if (failed_) return {};
        // A blank field is a valid operand of kind None here; given() is the variant that refuses
        // it.
        auto op = readTypedOperand(form_[f], doc_);
        if (!op) {
            refuse(f, kReasonNotOperand);
            return {};
        }
        return *op;
    }
    Operand given(CF f) {
        Operand op = read(f);
        if (!failed_ && op.kind == kNone) refuse(f, kReasonValueNeeded);
        return op;
    }
    void notCondition(CF f, const Operand& op) {
        // An empty operand passes.
        if (op.kind == kCondition) refuse(f, kReasonNoCondition);
    }
    void onlyCondition(CF f, const Operand& op) {
        // An empty operand is refused too, unlike in notCondition, so a caller with an optional
        // field has to test for None first.
        if (op.kind != kCondition) refuse(f, kReasonOnlyCondition);
    }
    // A constant must be whole, and within low..high when a range is given.
    void wholeConstant(CF f, const Operand& op, int low = 1, int high = 0) {
        if (op.kind != kConstant) return;
        // The defaults 1 and 0 form an empty range, which means whole numbers of any size. With 0
        // and 31, the constant 31 passes while 32 and 2.5 are refused, and the message gets "
        // 0..31" added.
        const bool ranged = low <= high;
        if (!isWhole(op.value) || (ranged && (op.value < low || op.value > high))) {
            refuse(f, kReasonWholeConstant,
                   ranged ? " " + std::to_string(low) + ".." + std::to_string(high) : "");
        }
    }

private:
    const Document& doc_;
    const CommandForm& form_;
    FormRefusal refusal_;
    bool failed_ = false;
};

void setOperand(CommandRecord& r, int slot, const Operand& op) {
    r.operandKind[slot] = op.kind;
    r.operandValue[slot] = op.kind == kNone ? 0.0 : op.value;
}

// An operator of a list of `highest` + 1 entries, and the operand after it, which is given exactly
// when an operator is chosen.
void checkOperator(Checks& c, int32_t op, int32_t highest, CF operatorField, CF secondField,
                   const Operand& second) {
    // Operator 0 means none chosen. Operator 3 with a blank second field is refused at that field
    // as missing; operator 0 with L1 there is refused as having to be empty.
    if (c.failed()) return;
    if (op < 0 || op > highest) return c.refuse(operatorField, kReasonOperator);
    if (op != 0 && second.kind == kNone) return c.refuse(secondField, kReasonValueNeeded);
    if (op == 0 && second.kind != kNone) return c.refuse(secondField, kReasonMustBeEmpty);
}

void checkAssignment(Checks& c, const CommandForm& form, CommandRecord& r) {
    const Operand dest = c.given(CF::AssignDestination);
    if (!c.failed() && dest.kind == kConstant)
        c.refuse(CF::AssignDestination, kReasonConstantTarget);
    const Operand src1 = c.given(CF::AssignSource1);
    // Read without demanding a value, since whether it may be blank depends on the operator.
    const Operand src2 = c.read(CF::AssignSource2);
    const int32_t op = form.assignOperator;
    checkOperator(c, op, 12, CF::AssignOperator, CF::AssignSource2, src2);
    if (c.failed()) return;
    // checkOperator has limited op to 0..12, so comparison covers 7 to 12.
    const bool arithmetic = op >= 1 && op <= 4;
    const bool logic = op == 5 || op == 6;
    const bool comparison = op >= 7;
    // A condition register takes another condition, two conditions joined by 5 or 6, or the
    // comparison of two operands that are not conditions. So C0 from L1, operator 7 and V5 is
    // accepted, while C0 from L1 alone is refused.
    if (dest.kind == kCondition) {
        if (op == 0) c.onlyCondition(CF::AssignSource1, src1);
        if (arithmetic) c.refuse(CF::AssignOperator, kReasonOperator);
        if (logic) {
            c.onlyCondition(CF::AssignSource1, src1);
            c.onlyCondition(CF::AssignSource2, src2);
        }
        if (comparison) {
            c.notCondition(CF::AssignSource1, src1);
            c.notCondition(CF::AssignSource2, src2);
        }
    } else {
        // Other destinations take no condition as a source and no comparison; operators 5 and 6
        // stay allowed between their operands.
        c.notCondition(CF::AssignSource1, src1);
        c.notCondition(CF::AssignSource2, src2);
        if (comparison) c.refuse(CF::AssignOperator, kReasonOperator);
    }
    r.commandKind = static_cast<int32_t>(CommandKind::Assignment);
    // Slot 0 is the destination, 1 and 2 the sources; commandFormFromRecord reads them back in
    // this order.
    setOperand(r, 0, dest);
    setOperand(r, 1, src1);
    setOperand(r, 2, src2);
    r.op = op;
}

// The function rules of the dialog, then the function's signature as the compiler checks it, so
// that every accepted command also compiles back from the exported text.
void checkFunction(Checks& c, const CommandForm& form, CommandRecord& r) {
    const int32_t code = form.function;
    const FunctionSignature* sig = functionSignature(code);
    // Ends here for an unknown code, because the signature is dereferenced further down.
    if (sig == nullptr) return c.refuse(CF::Function, kReasonChooseFunction);
    const CF argField[3] = {CF::Argument1, CF::Argument2, CF::Argument3};
    const Operand dest = c.given(CF::FunctionDestination);
    Operand args[3];
    for (int k = 0; k < 3; ++k)
        args[k] = c.read(argField[k]);
    // Stops before the rules for each function, which judge kinds and would misread the empty
    // operands left by a refusal.
    if (c.failed()) return;
    auto need = [&](int count) {
        for (int k = 0; k < count; ++k) {
            if (args[k].kind == kNone) c.refuse(argField[k], kReasonValueNeeded);
        }
    };
    auto noConditions = [&](int count) {
        for (int k = 0; k < count; ++k)
            c.notCondition(argField[k], args[k]);
    };
    auto wholeConstants = [&](int count) {
        for (int k = 0; k < count; ++k)
            c.wholeConstant(argField[k], args[k]);
    };
    switch (static_cast<FunctionCode>(code)) {
        // A blank argument takes over the destination and then goes through the signature check
        // like a typed one. NOT on C1 with no argument stores C1 in slots 0 and 1.
        case FunctionCode::Not:
            // The argument is not used: NOT negates its destination in place.
            if (args[0].kind == kNone) args[0] = dest;
            break;
        case FunctionCode::SetBit:
        case FunctionCode::ClearBit:
        case FunctionCode::Toggle:
            need(1);
            noConditions(1);
            // The range binds constants only; a register or variable passes, since its value is
            // not known here.
            c.wholeConstant(CF::Argument1, args[0], 0, 31);
            break;
        case FunctionCode::Timer:
            need(3);
            noConditions(3);
            wholeConstants(3);
            break;
        case FunctionCode::TestBit:
            need(2);
            noConditions(2);
            // Must be whole but has no range, unlike the second argument.
            c.wholeConstant(CF::Argument1, args[0]);
            c.wholeConstant(CF::Argument2, args[1], 0, 255);
            break;
        case FunctionCode::ToBcd:
        case FunctionCode::FromBcd:
            need(1);
            noConditions(1);
            wholeConstants(1);
            break;
        case FunctionCode::ChangeBit:
        case FunctionCode::ChangeBitN:
            need(2);
            noConditions(2);
            c.wholeConstant(CF::Argument1, args[0], 0, 31);
            c.wholeConstant(CF::Argument2, args[1], 0, 1);
            break;
        case FunctionCode::Div:
        case FunctionCode::Mod:
        case FunctionCode::Delay:
        case FunctionCode::Random:
            need(2);
            noConditions(2);
            wholeConstants(2);
            break;
        case FunctionCode::SetSound:
            // Tested before the arguments, so a wrong destination is reported ahead of a missing
            // value.
            if (dest.kind != kLocal) c.refuse(CF::FunctionDestination, kReasonOnlyLocal);
            need(3);
            noConditions(3);
            break;
        // These take the number of required arguments from the signature.
        default:  // ROUND ABS TRUNC ROTATE LIMIT POWER LOGN COS SIN ARCT
            need(sig->argumentCount);
            noConditions(sig->argumentCount);
            break;
    }
    // The signature: destination kinds, the argument count and kinds.
    if (!c.failed() && !(sig->destinationKinds & (1u << dest.kind))) {
        // Picks the most exact message: a constant gets its own, then a mask with a single kind
        // names that kind. A mask that allows several kinds falls through to the message that
        // refuses conditions.
        const unsigned kinds = sig->destinationKinds;
        c.refuse(CF::FunctionDestination, dest.kind == kConstant   ? kReasonConstantTarget
                                          : kinds == kConditionBit ? kReasonOnlyCondition
                                          : kinds == kLocalBit     ? kReasonOnlyLocal
                                          : kinds == kVariableBit  ? kReasonOnlyVariable
                                                                   : kReasonNoCondition);
    }
    // Arguments past the signature's count must be blank, the others must have a kind whose bit is
    // set in the mask. With a count of 2, a filled third field is refused.
    for (int k = 0; k < 3 && !c.failed(); ++k) {
        if (k >= sig->argumentCount) {
            if (args[k].kind != kNone) c.refuse(argField[k], kReasonMustBeEmpty);
        } else if (!(sig->argumentKinds & (1u << args[k].kind))) {
            c.refuse(argField[k],
                     args[k].kind == kCondition ? kReasonNoCondition : kReasonOnlyCondition);
        } else if (sig->wholeConstants) {
            c.wholeConstant(argField[k], args[k]);
        }
    }
    r.commandKind = static_cast<int32_t>(CommandKind::Function);
    r.functionCode = code;
    setOperand(r, 0, dest);
    // Slot 0 is taken by the destination, so argument k goes to slot k + 1.
    for (int k = 0; k < 3; ++k)
        setOperand(r, k + 1, args[k]);
}

void checkCondition(Checks& c, const CommandForm& form, CommandRecord& r) {
    const Operand left = c.given(CF::ConditionLeft);
    const Operand right = c.read(CF::ConditionRight);
    const int32_t op = form.conditionOperator;
    // The condition list ends at 8, not at 12 as for assignments.
    checkOperator(c, op, 8, CF::ConditionOperator, CF::ConditionRight, right);
    if (c.failed()) return;
    // A condition register on the left needs one on the right (or none), joined by AND or OR.
    if (left.kind == kCondition) {
        // A blank right side is left alone: checkOperator has already made sure that no operator
        // is chosen then, and the register is tested by itself.
        if (right.kind != kNone) c.onlyCondition(CF::ConditionRight, right);
        if (op > 2) c.refuse(CF::ConditionOperator, kReasonOperator);
    }
    r.commandKind = static_cast<int32_t>(CommandKind::If);
    setOperand(r, 0, left);
    setOperand(r, 1, right);
    r.op = op;
}

// A call borrows two fields of the function page: the destination holds the target, which must be
// a variable, and the first argument holds the parameter.
void checkCall(Checks& c, CommandRecord& r) {
    const Operand target = c.given(CF::FunctionDestination);
    if (!c.failed() && target.kind != kVariable) {
        c.refuse(CF::FunctionDestination, kReasonOnlyVariable);
    }
    // The parameter may stay blank, which notCondition lets through.
    const Operand parameter = c.read(CF::Argument1);
    c.notCondition(CF::Argument1, parameter);
    r.commandKind = static_cast<int32_t>(CommandKind::Call);
    setOperand(r, 0, target);
    setOperand(r, 1, parameter);
}

}  // namespace

// Returns nullopt for text that is no operand, but an operand of kind None for blank text, so
// callers have to keep the two apart.
std::optional<Operand> readTypedOperand(std::string_view text, const Document& doc) {
    const std::string_view t = trimBlanks(text);
    Operand op;
    if (t.empty()) return op;
    // Exact form only, in upper case: "L2" matches, while "l2" and "L3" go on to the tests below.
    if (t.size() == 2 && (t[0] == 'L' || t[0] == 'C') && t[1] >= '0' && t[1] <= '2') {
        op.kind = t[0] == 'L' ? kLocal : kCondition;
        op.value = t[1] - '0';
        return op;
    }
    // One to four digits, so V0 to V9999; "V12" and "V0012" are the same variable. The length
    // limit also keeps number from overflowing. If a character is no digit, number is meaningless
    // and goes unused.
    if (t[0] == 'V' && t.size() >= 2 && t.size() <= 5) {
        int number = 0;
        bool digits = true;
        for (char ch : t.substr(1)) {
            if (ch < '0' || ch > '9') digits = false;
            number = number * 10 + (ch - '0');
        }
        if (digits) {
            op.kind = kVariable;
            op.value = number;
            return op;
        }
    }
    if (t[0] == '&') {
        const std::string_view name = t.substr(1);
        if (name.empty()) return std::nullopt;
        // Case is ignored, and when two filled variables share a name the first in document order
        // wins.
        for (NodeIndex i = doc.firstTopLevel(); i != kNoNode; i = doc.node(i).nextSibling) {
            const VariableRecord& v = doc.variable(i);
            if (v.filled && equalNoCase(v.name, name)) {
                op.kind = kVariable;
                // The sign of the stored number is dropped, as in operandChoices: -120 gives
                // variable 120.
                op.value = std::abs(v.number);
                return op;
            }
        }
        // An unknown name stops here and is not tried as a number.
        return std::nullopt;
    }
    if (const auto v = parseDecimal(t)) {
        op.kind = kConstant;
        // Adding 0.0 turns a negative zero into plain zero and changes no other number.
        op.value = *v + 0.0;
        return op;
    }
    return std::nullopt;
}

CommandForm commandFormFromRecord(const CommandRecord& r, const NumberNames& names) {
    CommandForm f;
    f.type = r.commandKind;
    // The function code is taken over for function commands only; other kinds get 0.
    f.function = r.commandKind == static_cast<int32_t>(CommandKind::Function) ? r.functionCode : 0;
    f.comment = r.comment;
    auto text = [&](int slot) {
        return operandFieldText(r.operandKind[slot], r.operandValue[slot], names);
    };
    // Fields that belong to other kinds stay untouched, and an unknown kind brings over only its
    // type and comment.
    switch (static_cast<CommandKind>(r.commandKind)) {
        case CommandKind::Assignment:
            f[CF::AssignDestination] = text(0);
            f[CF::AssignSource1] = text(1);
            f[CF::AssignSource2] = text(2);
            f.assignOperator = r.op;
            break;
        case CommandKind::Function:
            f[CF::FunctionDestination] = text(0);
            f[CF::Argument1] = text(1);
            f[CF::Argument2] = text(2);
            f[CF::Argument3] = text(3);
            break;
        case CommandKind::If:
            f[CF::ConditionLeft] = text(0);
            f[CF::ConditionRight] = text(1);
            f.conditionOperator = r.op;
            break;
        case CommandKind::Call:
            f[CF::FunctionDestination] = text(0);
            f[CF::Argument1] = text(1);
            break;
        default:
            break;
    }
    return f;
}

std::vector<std::string> operandChoices(const Document& doc, bool withConditions) {
    // The leading blank entry lets the user choose no operand; readTypedOperand trims it to an
    // empty text.
    std::vector<std::string> out{" ", "L0", "L1", "L2"};
    if (withConditions) out.insert(out.end(), {"C0", "C1", "C2"});
    for (NodeIndex i = doc.firstTopLevel(); i != kNoNode; i = doc.node(i).nextSibling) {
        const VariableRecord& v = doc.variable(i);
        if (!v.filled) continue;
        std::string entry;
        if (!v.name.empty()) {
            // The "&" makes the chosen text go through the name search of readTypedOperand. A
            // variable without a name is offered by its number instead.
            entry = "&" + v.name;
        } else {
            appendOperandText(entry, kVariable, std::abs(v.number), NumberNames{});
        }
        out.push_back(std::move(entry));
    }
    return out;
}

CommandCheck checkCommandForm(const Document& doc, NodeIndex node, const CommandForm& form) {
    CommandCheck result;
    if (form.type == 0) {
        // Type 0 is accepted without filling the record, so callers must look at unchanged before
        // they use it.
        result.accepted = result.unchanged = true;
        return result;
    }
    Checks c(doc, form);
    CommandRecord& r = result.record;
    r.filled = 1;
    // The new record stays under the parent of the command it replaces, so node must already be a
    // command of the document.
    r.parentId = doc.command(node).parentId;
    // The type numbers have to match CommandKind, because commandFormFromRecord copies a record's
    // kind straight into the form's type.
    switch (form.type) {
        case 1:
            checkAssignment(c, form, r);
            break;
        case 2:
            checkFunction(c, form, r);
            break;
        case 3:
            checkCondition(c, form, r);
            break;
        case 4:
            // ELSE is allowed only when the sibling directly before it is a filled IF. It has no
            // operands, so its slots keep their initial values.
            if (!isFilledCommand(doc, doc.node(node).previousSibling, CommandKind::If)) {
                c.refuse(CF::Type, kReasonElseAfterIf);
            }
            r.commandKind = static_cast<int32_t>(CommandKind::Else);
            break;
        case 5:
            checkCall(c, r);
            break;
        default:
            c.refuse(CF::Type, kReasonAllowed, " 0..5");
            break;
    }
    if (c.failed()) {
        result.refusal = c.refusal();
        return result;
    }
    // The comment is fitted to its capacity rather than checked, so it cannot cause a refusal.
    r.comment = fitText(form.comment, kCommentCapacity);
    result.accepted = true;
    return result;
}

}  // namespace kivo::authoring

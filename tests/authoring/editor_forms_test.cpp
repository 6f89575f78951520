// The rules of the variable and command dialogs, without the dialogs.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>

#include "authoring/command_form.h"
#include "authoring/editor_messages.h"
#include "authoring/tree_editor.h"
#include "authoring/variable_form.h"
#include "authoring_test_support.h"

namespace kivo::authoring {
namespace {

using test::compile;
using F = VariableField;
using CF = CommandField;

// The sample makes 24 commands: an IF or an ELSE counts as one, and braces and Var lines count as
// none. A test below checks that number, so adding or removing a command here means changing it
// there. Var 0012 is declared as SUB so that "&SUB" and "V0012" name the same variable in the CALL
// lines.
constexpr const char* kCommands = R"(Var 0001, name FLAPS
Var 0012, name SUB, Link SUBRUTINE
Var 0005
{
    L0 = V0001 + 1.5     // half a step
    &FLAPS = L0 / 4
    V0005 = V0005 AND 1
    C0 = V0001 > 10
    C1 = V0001 <> 0.001
    C0 = C1 AND C2
    C2 = C1
    C0 = NOT C1
    IF C0
    {
        V0005 = ROUND 2.5
        V0005 = SETBIT 3
        V0005 = TIMER 10, 0, 5
        C1 = TESTBIT V0001, 2
        L2 = FROMBCD 18
    }
    ELSE     // otherwise
    {
        IF V0001 = 1
        {
        }
        V0005 = CHANGEBITN 2, 1
        V0005 = DELAY 1, 100
        L1 = POWER 2, 0.5
        L0 = SETSOUND 1, -1, 50
    }
    IF C0 OR C1
    CALL &SUB
    CALL &SUB, 0
    CALL V0012, L0
}
)";

// A record is turned into dialog texts and checked back into a record, which must equal the one it
// came from. Pressing OK on an untouched dialog must therefore change nothing, for any link kind
// in the sample. A field that is lost or rewritten in either direction shows up as a difference
// between the records.
TEST(VariableForm, EveryCompiledVariableComesBackUnchangedThroughTheDialog) {
    Document doc;
    ASSERT_FALSE(compile(test::kEveryLinkKind, doc).failed);
    for (NodeIndex i = doc.firstTopLevel(); i != kNoNode; i = doc.node(i).nextSibling) {
        const VariableForm form = variableFormFromRecord(doc.variable(i));
        // The node being edited is passed along so that its own number and name are not taken for
        // a conflict with another variable.
        const VariableCheck check = checkVariableForm(doc, i, form);
        ASSERT_TRUE(check.accepted) << doc.node(i).text << ": field " << check.refusal.field
                                    << " message " << check.refusal.message;
        EXPECT_EQ(check.record, doc.variable(i)) << doc.node(i).text;
    }
}

// Builds a dialog's contents from the few fields a case cares about. Fields that are not listed
// keep the form's default.
VariableForm form(int linkKind, std::initializer_list<std::pair<F, const char*>> fields) {
    VariableForm f;
    f.linkKind = linkKind;
    // Number 30 is free in the documents used here, so the check gets past the number field and
    // reaches the field under test. It is set before the list is applied, so a case that lists
    // Number replaces it.
    f[F::Number] = "30";
    for (const auto& [field, text] : fields)
        f[field] = text;
    return f;
}

// A check stops at the first field that fails, so a case must fill in correctly whatever is
// examined before its own field. The second case has two errors, number 2 in use and a space in
// the name, and the number is the one reported. A change in the order of the checks would break
// such cases even if the rules stayed the same.
TEST(VariableForm, OkRefusesTheFirstFieldThatFailsInTheDialogsOrder) {
    Document doc;
    ASSERT_FALSE(compile("Var 0001, name FLAPS\nVar 0002\n", doc).failed);
    TreeEditor editor(doc);
    // The forms are checked for a new variable and not for 1 or 2, so both existing numbers and
    // the name FLAPS count as taken by someone else.
    const NodeIndex node = editor.newVariable();
    struct Case {
        const char* what;
        VariableForm form;
        F field;
        int message;
    };
    // Some rules join two fields. Length 8 asks for a digit count, and with the count given it
    // refuses type 1, while length 4 refuses a digit count. Other cases sit just past a limit:
    // 10000 for the variable number, 128 for a device, 288 for a switch input, 1024 for a servo
    // position, and a name of 15 characters against a maximum of 14.
    const Case cases[] = {
        {"number in use", form(0, {{F::Number, "0001"}}), F::Number, kReasonNumberUsed},
        {"number in use before a bad name", form(0, {{F::Number, "2"}, {F::Name, "A B"}}),
         F::Number, kReasonNumberUsed},
        {"number too big", form(0, {{F::Number, "10000"}}), F::Number, kReasonWholeNumber},
        {"no number", form(0, {{F::Number, ""}}), F::Number, kReasonWholeNumber},
        {"name in use in another case", form(0, {{F::Name, "flaps"}}), F::Name, kReasonNameUsed},
        {"name with a comma", form(0, {{F::Name, "A,B"}}), F::Name, kReasonNameCharacters},
        {"name of 15", form(0, {{F::Name, "ABCDEFGHIJKLMNO"}}), F::Name, kReasonNameCharacters},
        {"fractional value", form(0, {{F::InitialValue, "1.5"}}), F::InitialValue,
         kReasonInitialValue},
        {"offset without $", form(2, {{F::Offset, "0BC0"}, {F::Length, "2"}}), F::Offset,
         kReasonOffset},
        {"offset too big", form(2, {{F::Offset, "$10000"}, {F::Length, "2"}}), F::Offset,
         kReasonOffset},
        {"length 3", form(2, {{F::Offset, "$0BC0"}, {F::Length, "3"}}), F::Length, kReasonAllowed},
        {"length 8 needs digits", form(1, {{F::Offset, "$3008"}, {F::Length, "8"}}), F::DigitCount,
         kReasonWholeNumber},
        {"length 8 refuses type 1",
         form(1, {{F::Offset, "$3008"}, {F::Length, "8"}, {F::Type, "1"}, {F::DigitCount, "2"}}),
         F::Type, kReasonMustBeEmpty},
        {"digits without length 8",
         form(12, {{F::Offset, "$0BC0"}, {F::Length, "4"}, {F::DigitCount, "2"}}), F::DigitCount,
         kReasonMustBeEmpty},
        {"simulator type X", form(2, {{F::Offset, "$0BC0"}, {F::Length, "2"}, {F::Type, "x"}}),
         F::Type, kReasonAllowed},
        {"ZELP offset", form(3, {{F::Offset, "10000"}}), F::Offset, kReasonWholeNumber},
        {"ZELP device 2", form(3, {{F::Offset, "12"}, {F::Device, "2"}}), F::Device,
         kReasonAllowed},
        {"device 128", form(4, {{F::Device, "128"}, {F::IoNumber, "1"}}), F::Device,
         kReasonWholeNumber},
        {"switch input 288", form(4, {{F::IoNumber, "288"}}), F::IoNumber, kReasonWholeNumber},
        {"analogue input #5", form(8, {{F::IoNumber, "#5"}}), F::IoNumber, kReasonAnalogueInput},
        {"servo position", form(9, {{F::IoNumber, "1"}, {F::PosL, "0"}, {F::PosC, "1024"}}),
         F::PosC, kReasonWholeNumber},
        {"stepper output 4",
         form(14, {{F::IoNumber, "4"}, {F::PosL, "0"}, {F::PosC, "2000"}, {F::PosR, "10"}}),
         F::IoNumber, kReasonWholeNumber},
        {"stepper type K",
         form(14,
              {{F::IoNumber, "3"}, {F::Type, "K"}, {F::PosL, "0"}, {F::PosC, "1"}, {F::PosR, "1"}}),
         F::Type, kReasonAllowed},
        {"relay 8", form(16, {{F::IoNumber, "8"}}), F::IoNumber, kReasonWholeNumber},
        {"sound type K", form(17, {{F::Type, "K"}}), F::Type, kReasonAllowed},
    };
    for (const Case& c : cases) {
        const VariableCheck check = checkVariableForm(doc, node, c.form);
        EXPECT_FALSE(check.accepted) << c.what;
        // The refusal carries its field as a plain number, so the expected field is cast before
        // the comparison.
        EXPECT_EQ(check.refusal.field, static_cast<int>(c.field)) << c.what;
        EXPECT_EQ(check.refusal.message, c.message) << c.what;
    }

    // A number or name in use names the variable that has it, so the dialog can say which.
    const Case used[] = {
        {"V0001", form(0, {{F::Number, "1"}}), F::Number, kReasonNumberUsed},
        {"V0002", form(0, {{F::Number, "0002"}}), F::Number, kReasonNumberUsed},
        {"V0001", form(0, {{F::Name, "Flaps"}}), F::Name, kReasonNameUsed},
    };
    for (const Case& c : used) {
        const VariableCheck check = checkVariableForm(doc, node, c.form);
        EXPECT_EQ(check.refusal.message, c.message) << c.what;
        // In this table "what" is also the expected result: the detail is a colon, a space and the
        // variable's four-digit number. Typing "1" gives ": V0001", and so does the name "Flaps",
        // because names are compared without regard to case.
        EXPECT_EQ(check.refusal.detail, std::string(": ") + c.what);
    }

    // Accepted forms, and what they store.
    VariableCheck sim = checkVariableForm(
        doc, node, form(2, {{F::Offset, "$0bc0"}, {F::Length, "2"}, {F::Type, "1"}}));
    ASSERT_TRUE(sim.accepted);
    // The offset is stored in upper case, whatever case was typed.
    EXPECT_EQ(sim.record.offsetText, "$0BC0");
    EXPECT_EQ(sim.record.typeText, "1");
    VariableForm analogue =
        form(8, {{F::IoNumber, "#2"}, {F::PosL, "0"}, {F::PosC, "1"}, {F::PosR, "2"}});
    analogue.isStatic = true;
    VariableCheck a = checkVariableForm(doc, node, analogue);
    ASSERT_TRUE(a.accepted);
    // With the static flag set, number 30 is stored as -30: the sign carries the flag, so code
    // that needs the plain number has to drop it.
    EXPECT_EQ(a.record.number, -30);
    // Link kind 8 has no type field in the dialog, yet its record gets the type "U". The check
    // fills it in, so a record cannot be rebuilt from the visible fields alone.
    EXPECT_EQ(a.record.typeText, "U");
    EXPECT_EQ(a.record.ioNumber, 2);
    VariableCheck zelp = checkVariableForm(doc, node, form(3, {{F::Offset, " 0012 "}}));
    ASSERT_TRUE(zelp.accepted);
    // Blanks around the number and its leading zeros are dropped, so " 0012 " is stored as "12".
    EXPECT_EQ(zelp.record.offsetText, "12");
    EXPECT_EQ(zelp.record.device, 0);  // an empty device is 0
    // The variable's own number and name are no conflict.
    VariableForm own = variableFormFromRecord(doc.variable(doc.firstTopLevel()));
    EXPECT_TRUE(checkVariableForm(doc, doc.firstTopLevel(), own).accepted);
}

// The fields a link kind uses come as a bit mask, tested one bit at a time with fieldBit. Kind 23
// uses none of them, so its mask is 0.
TEST(VariableForm, FieldsOfTheLinkKinds) {
    EXPECT_EQ(variableFieldsUsed(0) & fieldBit(F::Offset), 0u);
    EXPECT_NE(variableFieldsUsed(3) & fieldBit(F::Device), 0u);
    EXPECT_EQ(variableFieldsUsed(1) & fieldBit(F::Device), 0u);
    EXPECT_NE(variableFieldsUsed(14) & fieldBit(F::PosC), 0u);
    EXPECT_EQ(variableFieldsUsed(8) & fieldBit(F::Type), 0u);
    EXPECT_EQ(variableFieldsUsed(23), 0u);
    VariableForm f = form(4, {{F::Offset, "$0BC0"}, {F::IoNumber, "3"}});
    // Link kind 4 has an input number but no offset, so the offset text is emptied and the input
    // stays. This keeps a text typed for one link kind from lingering after another kind is
    // chosen.
    clearUnusedFields(f);
    EXPECT_EQ(f[F::Offset], "");
    EXPECT_EQ(f[F::IoNumber], "3");
    EXPECT_EQ(variableFieldMaxLength(F::PosC), 5);
    // This limit agrees with the refusal of a 15-character name in the test above; the two have to
    // change together.
    EXPECT_EQ(variableFieldMaxLength(F::Name), 14);
}

// Covers how typed text becomes an operand. A variable's number need not exist: V0005 is accepted
// although the document has Var 0001 alone, whereas a name has to be found, so "&NOPE" is refused.
// Names ignore case, so "&flaps" gives variable 1, but the register letter does not, so "l0" is
// refused.
TEST(CommandForm, TypedOperands) {
    Document doc;
    ASSERT_FALSE(compile("Var 0001, name FLAPS\n", doc).failed);
    struct Case {
        const char* text;
        // The kinds are 0 for blank, 1 for an L register, 2 for a C register, 3 for a variable and
        // 4 for a constant. The value is then the register's index, the variable's number or the
        // constant itself, so "C2" gives 2, 2 and "V5" gives 3, 5.
        int kind;  // -1: refused
        double value;
    };
    const Case cases[] = {
        {"", 0, 0},         {" ", 0, 0},       {"L0", 1, 0},     {"C2", 2, 2},
        {"V0005", 3, 5},    {"V5", 3, 5},      {"&flaps", 3, 1}, {"1.5", 4, 1.5},
        {"-2e3", 4, -2000}, {" 7 ", 4, 7},     {"L3", -1, 0},    {"l0", -1, 0},
        {"&NOPE", -1, 0},   {"V10000", -1, 0}, {"ABC", -1, 0},   {"&", -1, 0},
    };
    for (const Case& c : cases) {
        const auto op = readTypedOperand(c.text, doc);
        if (c.kind < 0) {
            EXPECT_FALSE(op.has_value()) << c.text;
            // A refused text has no operand, so the comparisons below must be skipped.
            continue;
        }
        ASSERT_TRUE(op.has_value()) << c.text;
        EXPECT_EQ(op->kind, c.kind) << c.text;
        EXPECT_EQ(op->value, c.value) << c.text;
    }
}

// The counterpart of the variable round trip: compiled command to dialog texts and back to an
// equal record. It walks the tree in pre-order, because commands also sit inside IF and ELSE
// blocks, below the top level.
TEST(CommandForm, EveryCompiledCommandComesBackUnchangedThroughTheDialog) {
    Document doc;
    ASSERT_FALSE(compile(kCommands, doc).failed);
    int commands = 0;
    for (NodeIndex i = doc.firstInPreOrder(); i != kNoNode; i = doc.nextInPreOrder(i)) {
        if (doc.node(i).isVariable) continue;
        ++commands;
        const CommandForm f = commandFormFromRecord(doc.command(i), doc.numberNames());
        // The position matters as well as the texts: the ELSE in the sample passes because its own
        // node is given, and that node follows an IF.
        const CommandCheck check = checkCommandForm(doc, i, f);
        ASSERT_TRUE(check.accepted) << doc.node(i).text << ": field " << check.refusal.field
                                    << " message " << check.refusal.message;
        EXPECT_EQ(check.record, doc.command(i)) << doc.node(i).text;
    }
    // Without this count the test would also pass if the walk ended early or skipped the nested
    // blocks.
    EXPECT_EQ(commands, 24);
}

// One row of the table below: what is typed in the command dialog and the answer expected. Type 1
// is an assignment, 2 a function, 3 an IF, 4 an ELSE and 5 a CALL.
struct CommandCase {
    const char* what;
    int type;
    int function;
    // An initializer_list refers to its elements and does not own them. They last as long as the
    // table that is initialised in place, so a row should be used through a reference and not be
    // copied out to outlive the table.
    std::initializer_list<std::pair<CF, const char*>> fields;
    // The two operator lists are numbered separately, with 0 for no operator. ">" is 7 in an
    // assignment but 3 in an IF, and AND is 5 in the one and 1 in the other, so a number from one
    // list means something else in the other.
    int assignOperator;
    int conditionOperator;
    // Not looked at when the message is 0; the accepted rows put Type here to fill the place.
    CF field;
    int message;  // 0: accepted
};

// Checks the rules on which kinds of operand go together. Conditions combine with conditions, and
// values with values; a comparison such as C0 = V1 > 1 is the form that takes values and gives a
// condition.
TEST(CommandForm, OkChecksEveryTypeAndFunction) {
    Document doc;
    ASSERT_FALSE(compile("Var 0001, name FLAPS\n{\nL0 = 1\nIF C0\n{\n}\n}\n", doc).failed);
    TreeEditor editor(doc);
    const NodeIndex ifNode = doc.node(doc.firstTopLevel()).lastChild;
    // The order of these two calls matters: the first new command is the one where an ELSE is
    // accepted at the end of the test, and the second is the one where it is refused.
    const NodeIndex afterIf = editor.newCommand(ifNode, false);
    const NodeIndex afterBlank = editor.newCommand(ifNode, false);
    // Which field is blamed depends on the operator. With AND, C0 = C1 AND V1 is refused at the
    // second source, since AND into a condition wants conditions. With ">", C0 = C1 > C2 is
    // refused at the first source, since a comparison wants values. The accepted CALL names FLAPS,
    // a plain variable with no SUBROUTINE link, so the dialog does not ask for that link.
    const CommandCase cases[] = {
        {"constant destination",
         1,
         0,
         {{CF::AssignDestination, "5"}, {CF::AssignSource1, "1"}},
         0,
         0,
         CF::AssignDestination,
         kReasonConstantTarget},
        {"no source",
         1,
         0,
         {{CF::AssignDestination, "L0"}},
         0,
         0,
         CF::AssignSource1,
         kReasonValueNeeded},
        {"not an operand",
         1,
         0,
         {{CF::AssignDestination, "L0"}, {CF::AssignSource1, "X1"}},
         0,
         0,
         CF::AssignSource1,
         kReasonNotOperand},
        {"operator without second source",
         1,
         0,
         {{CF::AssignDestination, "L0"}, {CF::AssignSource1, "1"}},
         1,
         0,
         CF::AssignSource2,
         kReasonValueNeeded},
        {"second source without operator",
         1,
         0,
         {{CF::AssignDestination, "L0"}, {CF::AssignSource1, "1"}, {CF::AssignSource2, "2"}},
         0,
         0,
         CF::AssignSource2,
         kReasonMustBeEmpty},
        {"C = arithmetic",
         1,
         0,
         {{CF::AssignDestination, "C0"}, {CF::AssignSource1, "V1"}, {CF::AssignSource2, "1"}},
         1,
         0,
         CF::AssignOperator,
         kReasonOperator},
        {"C = C AND V",
         1,
         0,
         {{CF::AssignDestination, "C0"}, {CF::AssignSource1, "C1"}, {CF::AssignSource2, "V1"}},
         5,
         0,
         CF::AssignSource2,
         kReasonOnlyCondition},
        {"C = C > C",
         1,
         0,
         {{CF::AssignDestination, "C0"}, {CF::AssignSource1, "C1"}, {CF::AssignSource2, "C2"}},
         7,
         0,
         CF::AssignSource1,
         kReasonNoCondition},
        {"C = V",
         1,
         0,
         {{CF::AssignDestination, "C0"}, {CF::AssignSource1, "V1"}},
         0,
         0,
         CF::AssignSource1,
         kReasonOnlyCondition},
        {"V = C",
         1,
         0,
         {{CF::AssignDestination, "V1"}, {CF::AssignSource1, "C0"}},
         0,
         0,
         CF::AssignSource1,
         kReasonNoCondition},
        {"V = V > 1",
         1,
         0,
         {{CF::AssignDestination, "V1"}, {CF::AssignSource1, "V1"}, {CF::AssignSource2, "1"}},
         7,
         0,
         CF::AssignOperator,
         kReasonOperator},
        {"C = V > 1",
         1,
         0,
         {{CF::AssignDestination, "C0"}, {CF::AssignSource1, "V1"}, {CF::AssignSource2, "1"}},
         7,
         0,
         CF::Type,
         0},
        {"no function",
         2,
         0,
         {{CF::FunctionDestination, "L0"}},
         0,
         0,
         CF::Function,
         kReasonChooseFunction},
        {"SETBIT 32",
         2,
         3,
         {{CF::FunctionDestination, "V1"}, {CF::Argument1, "32"}},
         0,
         0,
         CF::Argument1,
         kReasonWholeConstant},
        {"ROUND C0",
         2,
         1,
         {{CF::FunctionDestination, "L0"}, {CF::Argument1, "C0"}},
         0,
         0,
         CF::Argument1,
         kReasonNoCondition},
        {"TESTBIT bit 256",
         2,
         9,
         {{CF::FunctionDestination, "C0"}, {CF::Argument1, "V1"}, {CF::Argument2, "256"}},
         0,
         0,
         CF::Argument2,
         kReasonWholeConstant},
        {"CHANGEBIT value 2",
         2,
         13,
         {{CF::FunctionDestination, "V1"}, {CF::Argument1, "1"}, {CF::Argument2, "2"}},
         0,
         0,
         CF::Argument2,
         kReasonWholeConstant},
        {"TIMER 1.5",
         2,
         6,
         {{CF::FunctionDestination, "V1"},
          {CF::Argument1, "1.5"},
          {CF::Argument2, "1"},
          {CF::Argument3, "1"}},
         0,
         0,
         CF::Argument1,
         kReasonWholeConstant},
        {"SETSOUND into a variable",
         2,
         24,
         {{CF::FunctionDestination, "V1"},
          {CF::Argument1, "1"},
          {CF::Argument2, "1"},
          {CF::Argument3, "1"}},
         0,
         0,
         CF::FunctionDestination,
         kReasonOnlyLocal},
        {"POWER without arguments",
         2,
         21,
         {{CF::FunctionDestination, "L0"}},
         0,
         0,
         CF::Argument1,
         kReasonValueNeeded},
        {"NOT of a variable",
         2,
         2,
         {{CF::FunctionDestination, "V1"}},
         0,
         0,
         CF::FunctionDestination,
         kReasonOnlyCondition},
        {"ROUND with two arguments",
         2,
         1,
         {{CF::FunctionDestination, "L0"}, {CF::Argument1, "1"}, {CF::Argument2, "2"}},
         0,
         0,
         CF::Argument2,
         kReasonMustBeEmpty},
        {"NOT of C1", 2, 2, {{CF::FunctionDestination, "C1"}}, 0, 0, CF::Type, 0},
        {"IF C0 > C1",
         3,
         0,
         {{CF::ConditionLeft, "C0"}, {CF::ConditionRight, "C1"}},
         0,
         3,
         CF::ConditionOperator,
         kReasonOperator},
        {"IF C0 AND V1",
         3,
         0,
         {{CF::ConditionLeft, "C0"}, {CF::ConditionRight, "V1"}},
         0,
         1,
         CF::ConditionRight,
         kReasonOnlyCondition},
        {"IF without left", 3, 0, {}, 0, 0, CF::ConditionLeft, kReasonValueNeeded},
        {"IF V1 = 1",
         3,
         0,
         {{CF::ConditionLeft, "&FLAPS"}, {CF::ConditionRight, "1"}},
         0,
         5,
         CF::Type,
         0},
        {"CALL a register",
         5,
         0,
         {{CF::FunctionDestination, "L0"}},
         0,
         0,
         CF::FunctionDestination,
         kReasonOnlyVariable},
        {"CALL with C0",
         5,
         0,
         {{CF::FunctionDestination, "V1"}, {CF::Argument1, "C0"}},
         0,
         0,
         CF::Argument1,
         kReasonNoCondition},
        {"CALL",
         5,
         0,
         {{CF::FunctionDestination, "&FLAPS"}, {CF::Argument1, "3"}},
         0,
         0,
         CF::Type,
         0},
    };
    for (const CommandCase& c : cases) {
        CommandForm f;
        f.type = c.type;
        f.function = c.function;
        f.assignOperator = c.assignOperator;
        f.conditionOperator = c.conditionOperator;
        for (const auto& [field, text] : c.fields)
            f[field] = text;
        // These rows are all checked at the same node. None of them is an ELSE, the type whose
        // position is tested separately below.
        const CommandCheck check = checkCommandForm(doc, afterBlank, f);
        if (c.message == 0) {
            EXPECT_TRUE(check.accepted) << c.what << ": field " << check.refusal.field
                                        << " message " << check.refusal.message;
            continue;
        }
        EXPECT_FALSE(check.accepted) << c.what;
        EXPECT_EQ(check.refusal.field, static_cast<int>(c.field)) << c.what;
        EXPECT_EQ(check.refusal.message, c.message) << c.what;
    }

    // An ELSE only right after an IF; " " leaves the command as it is.
    CommandForm elseForm;
    elseForm.type = 4;
    // An ELSE needs no operands, so an otherwise empty form is accepted and the answer depends on
    // the node alone.
    EXPECT_TRUE(checkCommandForm(doc, afterIf, elseForm).accepted);
    const CommandCheck misplaced = checkCommandForm(doc, afterBlank, elseForm);
    EXPECT_FALSE(misplaced.accepted);
    EXPECT_EQ(misplaced.refusal.message, kReasonElseAfterIf);
    CommandForm blank;
    // A form with no type chosen is reported as unchanged, so a caller has to look at this flag
    // and not store a record for it.
    EXPECT_TRUE(checkCommandForm(doc, afterBlank, blank).unchanged);

    // The operand lists.
    EXPECT_EQ(operandChoices(doc, true),
              (std::vector<std::string>{" ", "L0", "L1", "L2", "C0", "C1", "C2", "&FLAPS"}));
    // Without the conditions C0, C1 and C2 the list of eight above shrinks to five: the blank,
    // three L registers and &FLAPS.
    EXPECT_EQ(operandChoices(doc, false).size(), 5u);
}

}  // namespace
}  // namespace kivo::authoring

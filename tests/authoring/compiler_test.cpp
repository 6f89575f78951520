/*
 * Compiles short texts in memory and checks what comes back: the log, the error records and the
 * nodes left in the Document. The success tests walk the node tree and compare both the rebuilt
 * line texts and the fields of the records. The error tests run through tables of faulty sources
 * and build the expected end of the log from the message, line and token of each entry. The last
 * tests feed large, random and unreadable input. Several tests rely on exact log lines, so a
 * change to the log's layout has to be carried through all of them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "authoring/document_file.h"
#include "authoring_test_support.h"

namespace kivo::authoring {
namespace {

using test::compile;

// Pins the log's layout by index. The blank line after Phase 1 holds one space and the one after
// Phase 2 holds nothing. The source has three line ends and counts as three lines, so the final
// "\n" does not start a fourth.
TEST(Compiler, LogOfASuccessfulCompilation) {
    Document doc;
    CompileResult r = compile("// only comments\n\n   // and blanks\n", doc);
    ASSERT_FALSE(r.failed);
    ASSERT_GE(r.log.size(), 13u);
    EXPECT_EQ(r.log[0], "Config_KIVO ver 5.2");
    EXPECT_EQ(r.log[1], "Open file \"test.txt\"");
    EXPECT_EQ(r.log[3], "Phase 1");
    EXPECT_EQ(r.log[4], "  .OK.");
    EXPECT_EQ(r.log[5], " ");
    EXPECT_EQ(r.log[6], "Phase 2");
    EXPECT_EQ(r.log[7], "  .OK.");
    EXPECT_EQ(r.log[8], "");
    EXPECT_EQ(r.log[9], "Phase 3");
    EXPECT_EQ(r.log[10], "  .OK.");
    EXPECT_EQ(r.log[12], "Total file lines : 3");
    EXPECT_EQ(r.log[13], "Total KIVO vars  : 0");
    // The rest of the line is the measured time, which differs between runs, so only its start is
    // compared.
    EXPECT_EQ(r.log[14].rfind("Time = ", 0), 0u);
}

// The sources mix upper and lower case, commas, parentheses and plain blanks, which must not
// change the result. FSUIPC offsets come out as "$" and four hex digits: 3008, 0x0BC0 and x0bc0
// all give $0BC0 (11 * 256 + 12 * 16 = 3008). A ZELP offset comes out in decimal instead, $10 as
// 16.
TEST(Compiler, DeclarationsIgnoreCaseAndNormaliseOffsets) {
    Document doc;
    CompileResult r = compile(
        "var 0001 link fsuipc_in offset $0BE0 length 4\n"
        "VAR 0002 LINK FSUIPC_IN OFFSET $0BE0 LENGTH 4\n"
        "Var 3, Link FSUIPC_OUT, Offset 0x0BC0, Length 2\n"
        "Var 4, Link FSUIPC_OUT, Offset 3008, Length 2\n"
        "Var 5 (Link FSUIPC_INOUT) Offset x0bc0 Length 8 Numbers 3 Value 5.0\n"
        "Var 0100, Link ZELP, Offset $10, Device 1\n"
        "Var 6, name Flaps_1, static, Link ZELCARD_ANALOGIC, Input #3, PosL 1, PosC 2, PosR 3  // "
        "ok\n"
        "Var\n",
        doc);
    ASSERT_FALSE(r.failed) << r.log[7];
    std::vector<VariableRecord> vars;
    // Walks the siblings at the top level; the number of variables is asserted before the checks
    // below index into the vector.
    for (NodeIndex i = doc.firstTopLevel(); i != kNoNode; i = doc.node(i).nextSibling) {
        vars.push_back(doc.variable(i));
    }
    ASSERT_EQ(vars.size(), 8u);
    // The first two lines differ in case and number alone, so with the number made equal the whole
    // records must match.
    VariableRecord first = vars[0], second = vars[1];
    second.number = 1;
    EXPECT_EQ(first, second);
    EXPECT_EQ(vars[0].offsetText, "$0BE0");
    EXPECT_EQ(vars[2].offsetText, "$0BC0");
    EXPECT_EQ(vars[3].offsetText, "$0BC0");
    EXPECT_EQ(vars[4].offsetText, "$0BC0");
    EXPECT_EQ(vars[4].digitCount, 3);
    EXPECT_EQ(vars[4].initialValue, 5);
    EXPECT_EQ(vars[4].hasInitialValue, 1);
    EXPECT_EQ(vars[5].offsetText, "16");
    EXPECT_EQ(vars[5].device, 1);
    // A static variable is stored with its number negated: "Var 6 ... static" gives -6, while the
    // line text below still shows 0006.
    EXPECT_EQ(vars[6].number, -6);
    EXPECT_EQ(vars[6].name, "Flaps_1");
    EXPECT_EQ(vars[6].ioNumber, 3);
    // The source gives no Type for this variable, so the compiler has filled this one in.
    EXPECT_EQ(vars[6].typeText, "U");
    EXPECT_EQ(vars[6].description, "ok");
    // A bare "Var" at the top level is accepted and gets number 0; inside a block the same line is
    // error 74.
    EXPECT_EQ(vars[7].number, 0);
    // The node's text is rebuilt from the record, not copied from the source: keywords get their
    // fixed spelling, commas are put in and the number is padded to four digits.
    EXPECT_EQ(doc.node(0).text, "Var 0001, Link FSUIPC_IN, Offset $0BE0, Length 4");
    EXPECT_EQ(doc.node(6).text,
              "Var 0006, name Flaps_1, static, Link ZELCARD_ANALOGIC, Input #3, PosL 1, PosC 2, "
              "PosR 3     // ok");
}

// Names are filled in after the whole file is read: V0002 becomes &gear although Var 0002 is
// declared further down, and &Sub takes the spelling of its declaration, SUB. Operands written as
// numbers, such as V0001, are shown by name when the variable has one.
TEST(Compiler, CommandsBecomeRecordsUnderTheirBlocks) {
    Document doc;
    CompileResult r = compile(
        "Var 0001, name FLAPS\n"
        "{\n"
        "  IF V0001 = 1\n"
        "  {\n"
        "    &GEAR = V0001 + 1     // raise\n"
        "  }\n"
        "  ELSE // other\n"
        "  {\n"
        "    C0 = NOT C1\n"
        "    V0002 = LIMIT (0, 100, L1)\n"
        "  }\n"
        "  CALL &Sub 0\n"
        "  CALL V0003\n"
        "}\n"
        "Var 0002 Name gear\n"
        "Var 0003, Name SUB, Link SUBRUTINE, static\n",
        doc);
    ASSERT_FALSE(r.failed) << test::firstErrorLine(r);
    // The "Time = " line comes last, so the count of variables is the line before it.
    EXPECT_EQ(r.log[r.log.size() - 2], "Total KIVO vars  : 3");
    std::vector<std::string> texts;
    // Pre-order gives a node before its children and those before its next sibling, which is the
    // order of the source lines. Braces make no nodes of their own, so 16 source lines give 10
    // texts.
    for (NodeIndex i = doc.firstInPreOrder(); i != kNoNode; i = doc.nextInPreOrder(i)) {
        texts.push_back(doc.node(i).text);
    }
    const std::vector<std::string> expected = {
        "Var 0001, name FLAPS",
        "IF &FLAPS = 1",
        "&gear = &FLAPS + 1     // raise",
        "ELSE     // other",
        "C0 = NOT C0",
        "&gear = LIMIT 0 ,100 ,L1",
        "CALL &SUB, 0",
        "CALL &SUB",
        "Var 0002, name gear",
        "Var 0003, name SUB, static, Link SUBRUTINE",
    };
    EXPECT_EQ(texts, expected);

    // The indexes used from here on are the positions in the list above: 1 is the IF, 4 the NOT
    // line, 6 the first CALL. A line added to the source shifts them.
    const CommandRecord& ifCmd = doc.command(1);
    EXPECT_EQ(ifCmd.commandKind, 3);
    EXPECT_EQ(ifCmd.operandKind[0], 3);
    EXPECT_EQ(ifCmd.operandValue[0], 1);
    EXPECT_EQ(ifCmd.op, 5);
    EXPECT_EQ(ifCmd.operandKind[1], 4);
    EXPECT_EQ(ifCmd.operandValue[1], 1);
    EXPECT_EQ(doc.node(2).parent, 1);  // inside the IF
    EXPECT_EQ(doc.node(3).parent, 0);  // ELSE at the IF's level
    const CommandRecord& notCmd = doc.command(4);
    EXPECT_EQ(notCmd.functionCode, 2);
    EXPECT_EQ(notCmd.operandValue[1], 1);  // argument kept, shown as the destination
    const CommandRecord& call = doc.command(6);
    EXPECT_EQ(call.commandKind, 5);
    // The declaration of a static variable holds its number negated, yet the operand that refers
    // to it holds the plain 3.
    EXPECT_EQ(call.operandValue[0], 3);  // by name, resolved to the static variable's number
    // The same operand kind as the 1 in the IF above: a number written in the line, here 0.
    EXPECT_EQ(call.operandKind[1], 4);
}

TEST(Compiler, NestingUpToOneHundredLevels) {
    auto nested = [](int levels) {
        std::string s = "Var 0001\n{\n";
        // The variable's own block is the first level, so the loop adds levels - 1 IF blocks; the
        // closing loop runs levels times to pair them all.
        for (int i = 1; i < levels; ++i)
            s += "IF C0\n{\n";
        s += "V0001 = 1\n";
        for (int i = 0; i < levels; ++i)
            s += "}\n";
        return s;
    };
    Document doc;
    EXPECT_FALSE(compile(nested(100), doc).failed);
    CompileResult deep = compile(nested(101), doc);
    EXPECT_TRUE(deep.failed);
    EXPECT_EQ(deep.message, kMessageTooDeep);
    EXPECT_EQ(deep.errorLine, 2u + 2 * 100);
}

TEST(Compiler, KeepsTheNodesMadeBeforeAnError) {
    Document doc;
    CompileResult r = compile("Var 0001\n{\nV0001 = 2\n}\nVar 0002\nVar 0002\nVar 0003\n", doc);
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(r.message, 97);
    EXPECT_EQ(doc.nodeCount(), 3u);
    // The four trailing blanks belong to the expected text; command texts of a successful
    // compilation, such as "C0 = NOT C0" above, end without them.
    EXPECT_EQ(doc.node(1).text, "V0001 = 2    ");
}

// One source with exactly one mistake, and the report it must give. The defaults describe a plain
// Phase 2 error, so most entries need no more than four values.
struct ErrorCase {
    const char* source;
    int message;
    int line;
    const char* token;  // the " ==> " line, or nullptr when the error is found at the line's end
    // Stands between "ERROR! - " and the message text, for example "1 - " when variable 1 is
    // declared twice.
    const char* prefix = "";
    const char* note = nullptr;  // a last line that says more
    bool phase3 = false;         // message, " ==> " line, then the "Line: " line
};

// A block for commands; body lines start on line 3.
#define BLOCK(body) "Var 0001 Name FLAPS\n{\n" body "\n}\n"

const ErrorCase kErrors[] = {
    {BLOCK("5 = V0001"), 73, 3, "5"},
    {BLOCK("FOO"), 73, 3, "FOO"},
    {"V0001 = 1", 74, 1, "V0001"},
    {"IF C0", 74, 1, "IF"},
    {BLOCK("Var 0002"), 74, 3, "0002"},
    {BLOCK("Var"), 74, 3, nullptr},
    {"Var 0001\n{ // x\n}", 74, 2, "//"},
    {"\t// indented", 74, 1, "indented"},
    {"LINK x", 74, 1, "x"},
    {"Var X", 75, 1, "X"},
    {"Var 0001 Colour 3", 76, 1, "Colour"},
    {"Var 1.5", 77, 1, "1.5"},
    {"Var 0001 Value 2.5", 77, 1, "2.5"},
    {"Var 10000", 78, 1, "10000"},
    {"Var 0001 Link ZELCARD_SW Input 1 Output 2", 79, 1, "2"},
    {"Var 0001 static static", 79, 1, "static"},
    {"Var 0001 Link FOO", 80, 1, "FOO"},
    {"Var 0001 Link ZELCARD_SW Input 1 Type IF", 81, 1, "IF"},
    {"Var 0001 Link ZELCARD_SW Input 1 Type ABC", 82, 1, "ABC"},
    {"Var 0001 Name ABCDEFGHIJKLMNO", 82, 1, "ABCDEFGHIJKLMNO"},
    {"Var 0001 Link ZELCARD_ANALOGIC Input #5", 83, 1, "#5"},
    {"Var 0001 Input #A", 84, 1, "#A"},
    {"Var 0001 Value abc", 84, 1, "abc"},
    {"Var 0001 Value 2147483647", 85, 1, "2147483647"},
    {"Var 0001 Link ZELCARD_OUT Output 256", 85, 1, "256"},
    {"Var 0001 Link ZELP Offset 5 Device 2", 85, 1, nullptr},
    {"Var 0001 Link FSUIPC_IN Offset $0BC0 Length 3", 86, 1, "3"},
    {BLOCK("ELSE x"), 87, 3, "x"},
    {BLOCK("CALL V0001 1 2"), 87, 3, "2"},
    {BLOCK("V0001 = V0001 + 1 2"), 87, 3, "2"},
    {BLOCK("V0001 1"), 88, 3, "1"},
    {BLOCK("CALL 5"), 89, 3, "5"},
    {BLOCK("CALL V0001 FOO"), 90, 3, "FOO"},
    {BLOCK("V0001 = V0001 + FOO"), 90, 3, "FOO"},
    {BLOCK("V0001 = C0"), 91, 3, "C0"},
    {BLOCK("CALL V0001 C0"), 91, 3, "C0"},
    {BLOCK("V0001 = NOT C0"), 91, 3, nullptr},
    {BLOCK("C0 = ROUND 1"), 91, 3, nullptr},
    {BLOCK("V0001 = FOO"), 92, 3, "FOO"},
    {BLOCK("V0001 = V0001 V0001"), 92, 3, "V0001"},
    {BLOCK("V0001 = V0001 > 1"), 92, 3, ">"},
    {BLOCK("V0001 = IF"), 93, 3, "IF"},
    {BLOCK("IF ROUND 1"), 93, 3, "ROUND"},
    {BLOCK("C0 = V0001 + 1"), 94, 3, "+"},
    {BLOCK("C0 = C1 > C2"), 94, 3, ">"},
    {"Var 0001 Link ZELCARD_SW", 95, 1, nullptr},
    {"Var 0001 Link FSUIPC_IN Offset 1 Length 4 Numbers 3", 95, 1, nullptr},
    {"Var 0001 Link FSUIPC_OUT Offset 1 Length 4 Type 2", 95, 1, nullptr},
    {"Var 0001 Link KEYS Device 1", 95, 1, nullptr},
    {"Var 0001 Value 1 Link FSUIPC_IN Offset 1 Length 4", 95, 1, nullptr},
    {"Var 0001 Link ZELP Offset 10000", 96, 1, nullptr},
    {"Var 0001\nVar 1", 97, 2, nullptr, "1 - ", "First declared on line 1: Var 0001"},
    {"Var 0001, name ab\nVar 0002, name AB", 97, 2, nullptr, "AB - ",
     "First declared on line 1: Var 0001, name ab"},
    {"Var 0005\n// x\nVar 0006 Name B\nVar 5 Name C", 97, 4, nullptr, "5 - ",
     "First declared on line 1: Var 0005"},
    {BLOCK("CALL V0001\n{\n}"), 98, 4, nullptr},
    {"Var 0001\n// between\n{\n{\n}\n}", 98, 4, nullptr},
    {"Var 0001\n}", 99, 2, nullptr},
    {"}", 99, 1, nullptr},
    {BLOCK("V0001 = TIMER V0001"), 100, 3, nullptr},
    {BLOCK("V0001 = SETBIT 1.5"), 101, 3, nullptr},
    {BLOCK("V0001 = ROUND"), 102, 3, nullptr},
    {BLOCK("V0001 = V0001 //"), 102, 3, nullptr},
    {BLOCK("V0001 ="), 102, 3, nullptr},
    {"Var 0001 Link", 102, 1, nullptr},
    {"Var 0001\n{\n", 103, 3, nullptr},
    {BLOCK("V0001 = V0099"), 104, 3, "V99", "", nullptr, true},
    {BLOCK("V0001 = &FLAPX"), 116, 3, "&FLAPX", "", nullptr, true},
    {BLOCK("CALL V0001\nCALL &flaps 1\nL0 = &Gear"), 116, 5, "&GEAR", "", nullptr, true},
    // Operators written without spaces, and an IF that is no comparison: the message shows the
    // spaced form of what was meant rather than the assignment's rules.
    {BLOCK("IF V0001=1"), kMessageIfComparison, 3, "V0001=1"},
    {BLOCK("IF V0001= 1"), kMessageIfComparison, 3, "V0001="},
    {BLOCK("IF V0001 =1"), kMessageIfComparison, 3, "=1"},
    {BLOCK("IF V0001 1"), kMessageIfComparison, 3, "1"},
    {BLOCK("IF FOO"), kMessageIfComparison, 3, "FOO"},
    {BLOCK("IF = 1"), kMessageIfComparison, 3, "="},
    {BLOCK("IF V0001 = 1+1"), kMessageIfComparison, 3, "1+1"},
    {BLOCK("V0002=V0001+1"), kMessageSpacesAroundOperators, 3, "V0002=V0001+1"},
    {BLOCK("V0001 =V0001"), kMessageSpacesAroundOperators, 3, "=V0001"},
    {BLOCK("V0001 = V0001+1"), kMessageSpacesAroundOperators, 3, "V0001+1"},
    {BLOCK("V0001 = V0001 +1"), kMessageSpacesAroundOperators, 3, "+1"},
    {BLOCK("V0001 = V0001 -1"), kMessageSpacesAroundOperators, 3, "-1"},
    {BLOCK("V0001 = 1 + V0001*2"), kMessageSpacesAroundOperators, 3, "V0001*2"},
    {BLOCK("V0001 == 1"), 88, 3, "=="},
    {BLOCK("V0001 = -1 -"), 102, 3, nullptr},
    {BLOCK("ELSE//x"), 73, 3, "ELSE//x"},
    {"Var 0001 Name A-B", 117, 1, "A-B"},
};

TEST(CompilerErrors, EachErrorIsReportedWithLineAndToken) {
    for (const ErrorCase& c : kErrors) {
        SCOPED_TRACE(c.source);
        Document doc;
        CompileResult r = compile(c.source, doc);
        ASSERT_TRUE(r.failed);
        EXPECT_EQ(r.message, c.message);
        EXPECT_EQ(r.errorLine, static_cast<std::size_t>(c.line));
        ASSERT_EQ(r.errors.size(), 1u);
        const std::string text = messageText(test::englishTexts(), c.message);
        // Without this check a message missing from the language file could pass, because the
        // expected line is built from the same texts as the log.
        ASSERT_FALSE(test::englishTexts().text(c.message).empty());
        auto phase = std::find(r.log.begin(), r.log.end(), c.phase3 ? "Phase 3" : "Phase 2");
        ASSERT_NE(phase, r.log.end());
        // Takes everything after the phase header up to the log's end, so an extra line after the
        // report fails the comparison too.
        std::vector<std::string> tail(phase + 1, r.log.end());
        // logFirst and logEnd form a half-open range of log indexes. With "Phase 2" at index 6 the
        // report starts at 7, and for a single error it runs to the end of the log.
        EXPECT_EQ(r.errors[0].logFirst, static_cast<std::size_t>(phase + 1 - r.log.begin()));
        EXPECT_EQ(r.errors[0].logEnd, r.log.size());
        const std::vector<std::string_view> lines = splitLines(c.source);
        // An unclosed block is reported past the last line, which may have no entry in lines. The
        // check keeps the index in range, and the expected text is then empty, leaving "Line: 3 "
        // with its trailing blank.
        const std::string lineText =
            static_cast<std::size_t>(c.line) <= lines.size() ? std::string(lines[c.line - 1]) : "";
        const std::string lineLine = "Line: " + std::to_string(c.line) + " " + lineText;
        // Phase 3 reports carry no "ERROR! - " in front and put the token before the source line,
        // so they are compared apart from the others.
        if (c.phase3) {
            EXPECT_EQ(tail,
                      (std::vector<std::string>{text, " ==> " + std::string(c.token), lineLine}));
            continue;
        }
        std::vector<std::string> expected = {"ERROR! - " + std::string(c.prefix) + text, lineLine};
        if (c.token) expected.push_back(" ==> " + std::string(c.token));
        if (c.note) expected.push_back(c.note);
        EXPECT_EQ(tail, expected);
    }
}

// After an error the next line is read as if the failed one had been right: the block of a failed
// line is still checked and its braces still pair, so each mistake is reported once.
struct ManyErrorsCase {
    const char* source;
    std::vector<std::pair<int, std::size_t>> errors;  // message and line, in file order
};

TEST(CompilerErrors, EveryErrorOfAFileIsReportedOnceInOrder) {
    const ManyErrorsCase cases[] = {
        {"Var 0001 Link FOO\n{\n  V0001 = FOO\n  IF V0001=1\n  {\n  }\n}\nVar 10000\nV0001 = 1\n",
         {{80, 1}, {92, 3}, {kMessageIfComparison, 4}, {78, 8}, {74, 9}}},
        // a misplaced "{" still opens the block that its "}" closes
        {"Var 0001\n{\n  CALL V0001\n  {\n    V0001 = 1\n  }\n  V0001 = 2 3\n}\n",
         {{98, 4}, {92, 7}}},
        // ... so a "{" that no "}" closes leaves a block open at the end
        {BLOCK("CALL V0001\n{"), {{98, 4}, {103, 6}}},
        {"Var 0001\n// between\n{\n{", {{98, 4}, {103, 5}}},
        // a "}" right after an IF still closes a block; the number stays declared
        {"Var 0001\n{\n  IF C0\n}\nVar 0001\n", {{99, 4}, {97, 5}}},
        {"Var 0001\nVar 0001\nVar 0002\nVar 1\n", {{97, 2}, {97, 4}}},
        // an IF outside a block: the block after it is still checked
        {"IF C0\n{\n  V0001 = FOO\n}\n", {{74, 1}, {92, 3}}},
        {"Var 0001\n{\n  V0001 = FOO\n", {{92, 3}, {103, 4}}},
        // Phase 3 reports every undeclared use, each with its line
        {BLOCK("V0001 = V0098\n  V0001 = &X + V0097"), {{104, 3}, {116, 4}, {104, 4}}},
        // ... but runs only after a clean Phase 2: V0099 would be one more error otherwise
        {BLOCK("V0001 = V0099\n  V0001 = FOO"), {{92, 4}}},
    };
    for (const ManyErrorsCase& c : cases) {
        SCOPED_TRACE(c.source);
        Document doc;
        const CompileResult r = compile(c.source, doc);
        ASSERT_TRUE(r.failed);
        std::vector<std::pair<int, std::size_t>> got;
        for (const CompileError& e : r.errors)
            got.emplace_back(e.message, e.line);
        EXPECT_EQ(got, c.errors);
        // The result's own message and line are those of the first error in the list, even when
        // several were found.
        EXPECT_EQ(r.message, c.errors.front().first);
        EXPECT_EQ(r.errorLine, c.errors.front().second);
        // A single error's report ends the log; more get their count.
        if (c.errors.size() > 1) {
            EXPECT_EQ(r.log.back(), "Errors found: " + std::to_string(c.errors.size()));
        } else {
            // This holds for an error that names a token. An entry with a single error found at
            // the line's end has no " ==> " line and would fail here.
            EXPECT_EQ(r.log.back().rfind(" ==> ", 0), 0u);
        }
    }
}

TEST(CompilerErrors, ThreeErrorsGiveThreeReportsInOrderAndTheirCount) {
    const auto& texts = test::englishTexts();
    auto error = [&](int n) { return "ERROR! - " + std::string(texts.text(n)); };
    Document doc;
    const CompileResult r = compile(
        "Var 0003\nVar 0001 Colour 3\nVar 0002\n{\n  V0002 = V0001 +\n  IF V0001=1\n  {\n  }\n}\n",
        doc);
    ASSERT_TRUE(r.failed);
    const auto phase2 = std::find(r.log.begin(), r.log.end(), "Phase 2");
    ASSERT_NE(phase2, r.log.end());
    const std::vector<std::string> tail(phase2 + 1, r.log.end());
    const std::vector<std::string> expected = {
        error(76),
        "Line: 2 Var 0001 Colour 3",
        " ==> Colour",
        error(102),
        "Line: 5   V0002 = V0001 +",
        error(kMessageIfComparison),
        "Line: 6   IF V0001=1",
        " ==> V0001=1",
        "Errors found: 3",
    };
    EXPECT_EQ(tail, expected);
    // Nodes are made only before the first error.
    EXPECT_EQ(doc.nodeCount(), 1u);
}

TEST(CompilerErrors, StopsAtTheErrorLimitWithALineSayingWhere) {
    std::string source = "Var 0001\n{\n";
    for (int i = 0; i < 80; ++i)
        source += "  FOO\n";  // lines 3 to 82
    source += "}\n";
    Document doc;
    const CompileResult r = compile(source, doc);
    ASSERT_TRUE(r.failed);
    ASSERT_EQ(r.errors.size(), kMaxCompileErrors);
    EXPECT_EQ(r.errors.back().line, 52u);
    ASSERT_GE(r.log.size(), 2u);
    EXPECT_EQ(r.log[r.log.size() - 2], "Too many errors: the compilation stopped at line 52");
    EXPECT_EQ(r.log.back(), "Errors found: 50");
    // Each error kept has its own report in the log; the line about the limit is not counted as
    // one.
    EXPECT_EQ(std::count_if(r.log.begin(), r.log.end(),
                            [](const std::string& l) { return l.starts_with("ERROR! - "); }),
              50);
}

TEST(CompilerErrors, BadInputNeverCrashes) {
    std::string garbage;
    // 7919 leaves 239 when divided by 256, an odd number, so each run of 256 steps yields every
    // byte value once, among them zero bytes and line ends. The 4096 bytes repeat that sequence 16
    // times.
    for (int i = 0; i < 4096; ++i)
        garbage += static_cast<char>((i * 7919) & 0xff);
    const std::string longLine = "Var 0001 // " + std::string(1 << 20, 'x');
    const std::string manyOpen = std::string(5000, '{') + "\n" + std::string(5000, '\n');
    // The length 3 is needed because a string made from the literal alone would stop at the first
    // zero byte. Whether a source compiles is left open here: the test asks for a return with some
    // log.
    for (const std::string& src :
         {garbage, longLine, manyOpen, std::string("}\n}\n}"), std::string("\0\0\0", 3)}) {
        Document doc;
        CompileResult r = compile(src, doc);
        EXPECT_FALSE(r.log.empty());
    }
}

TEST(CompilerErrors, TenMegabyteFilesGiveALog) {
    std::string commands = "Var 0001\n{\n";
    // The shift binds tighter than the comparison, so the loop runs until the text reaches
    // 10,485,760 bytes. At 35 bytes a line that makes nearly 300,000 commands, well above the
    // 250,000 nodes expected below.
    while (commands.size() < 10u << 20)
        commands += "    V0001 = V0001 + 1     // count\n";
    commands += "}\n";
    Document doc;
    CompileResult big = compile(commands, doc);
    EXPECT_FALSE(big.failed) << test::firstErrorLine(big);
    EXPECT_GT(doc.nodeCount(), 250000u);

    std::string garbage(10u << 20, '\0');
    std::uint32_t x = 12345;
    for (char& c : garbage) {
        // A fixed seed gives the same bytes in every run, and unsigned overflow simply wraps. The
        // top byte is taken because the low bits of such a generator repeat after short cycles.
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    CompileResult bad = compile(garbage, doc);
    EXPECT_TRUE(bad.failed);
    // A non-empty result shows that the log holds an error line right after a phase header, not
    // just that the compilation failed.
    EXPECT_FALSE(test::firstErrorLine(bad).empty());
}

// Calls compileFile directly, as the compile helper takes its text from memory. The failure has to
// show in the log as well as in the flag, and the Document stays empty.
TEST(Compiler, UnreadableSourceGivesALog) {
    Document doc;
    CompileResult r = compileFile("/nonexistent/kivo/script.txt", doc, test::englishTexts(),
                                  test::quietOptions());
    EXPECT_TRUE(r.failed);
    ASSERT_FALSE(r.log.empty());
    EXPECT_NE(r.log.back().find("Cannot read the source file"), std::string::npos);
    EXPECT_EQ(doc.nodeCount(), 0u);
}

}  // namespace
}  // namespace kivo::authoring

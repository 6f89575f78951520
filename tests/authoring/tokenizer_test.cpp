/*
 * Pins down how a script line is cut into tokens and how single tokens are then understood.
 * tokenizeLine gives each piece a keyword code, or 0 for a plain word, and readOperand works on
 * such a token, so the operand cases pass through the tokenizer first. Hexadecimal offsets have a
 * parser of their own and are tested directly on text.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "authoring/keywords.h"
#include "authoring/operand.h"
#include "authoring/tokenizer.h"

namespace kivo::authoring {
namespace {

// Writes the tokens as [text:code], so that one comparison covers their text, code, number and
// order.
std::string joined(std::string_view line) {
    std::string out;
    for (const Token& t : tokenizeLine(line)) {
        out += "[" + std::string(t.text) + ":" + std::to_string(t.code) + "]";
    }
    return out;
}

TEST(Tokenizer, CutsLinesAtSeparatorsAndKeepsCommentText) {
    // Spaces, commas and parentheses separate and disappear, so LIMIT (V0003, 0, 100) leaves four
    // tokens. After a separate marker one space is skipped and the rest is a single token with
    // code 999, which is why " two spaces" keeps its second space.
    struct Case {
        const char* line;
        const char* tokens;
    } cases[] = {
        {"V0002 = LIMIT (V0003, 0, 100)", "[V0002:0][=:109][LIMIT:315][V0003:0][0:0][100:0]"},
        {"V0001=1", "[V0001=1:0]"},  // operators must stand apart
        {"   // a comment line", ""},
        {"//comment", ""},
        {"\t// x", "[//:9][x:999]"},  // a tab-indented marker is a token, not a comment line
        {"V0001 = V0002 //text", "[V0001:0][=:109][V0002:0][//text:0]"},
        {"ELSE //  two spaces", "[ELSE:7][//:9][ two spaces:999]"},
        {"V1 = V2 //", "[V1:0][=:109][V2:0][//:9]"},
        {"V1 = V2 // ", "[V1:0][=:109][V2:0][//:9]"},
        {"var 0001 link fsuipc_in", "[var:1][0001:0][link:2][fsuipc_in:201]"},
        {"SUBROUTINE ACCELERATION SUBRUTINE ACELERATION",
         "[SUBROUTINE:0][ACCELERATION:0][SUBRUTINE:210][ACELERATION:17]"},
        {"{ } <> >= <= ASSIGN CALL", "[{:10][}:100][<>:110][>=:111][<=:112][ASSIGN:11][CALL:30]"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(joined(c.line), c.tokens) << c.line;
}

TEST(Tokenizer, KeywordTableCoversLinkKindsAndFunctions) {
    EXPECT_EQ(keywordCode("fsuipc_out"), 200);
    EXPECT_EQ(keywordCode("ZELCARD_CONFIG"), 221);
    EXPECT_EQ(keywordCode("round"), 301);
    EXPECT_EQ(keywordCode("Arct"), 325);
    // One letter more than a keyword is enough for 0, so a match must cover the whole word.
    EXPECT_EQ(keywordCode("ZELCARD_ANALOGICX"), 0);
    EXPECT_EQ(keywordText(kw::Aceleration), "ACELERATION");
}

TEST(Operand, ReadsEveryForm) {
    // The kinds are 1 for L0 to L2, 2 for C, 3 for a variable and 4 for a number, with 0 for a
    // text that is no operand. "1,5" gives 1 because the tokenizer cuts at the comma and only the
    // first token is read.
    struct Case {
        const char* text;
        int kind;
        double value;
    } cases[] = {
        {"L0", 1, 0},        {"l2", 1, 2},      {"L3", 0, 0},    {"C1", 2, 1},   {"c5", 0, 0},
        {"L1.5", 0, 0},      {"V0001", 3, 1},   {"v12", 3, 12},  {"V1.5", 0, 0}, {"V", 0, 0},
        {"&FLAPS", 3, 0},    {"12.5", 4, 12.5}, {"-3", 4, -3},   {"+7", 4, 7},   {"1e3", 4, 1000},
        {"2.5E-1", 4, 0.25}, {"0x10", 0, 0},    {"$10", 0, 0},   {"1,5", 4, 1},  {".5", 0, 0},
        {"5.", 0, 0},        {"abc", 0, 0},     {"1e999", 0, 0}, {"nan", 0, 0},
    };
    for (const Case& c : cases) {
        std::vector<Token> tokens = tokenizeLine(c.text);
        ASSERT_FALSE(tokens.empty()) << c.text;
        Operand op = readOperand(tokens[0]);
        EXPECT_EQ(op.kind, c.kind) << c.text;
        EXPECT_EQ(op.value, c.value) << c.text;
    }
    EXPECT_EQ(readOperand({"VAR", kw::Var}).kind, 0);  // keywords are never operands
}

TEST(Operand, HexadecimalOffsets) {
    EXPECT_EQ(parseHexInteger("$0BC0"), 0x0BC0);
    EXPECT_EQ(parseHexInteger("0x0bc0"), 0x0BC0);
    EXPECT_EQ(parseHexInteger("X0BC0"), 0x0BC0);
    EXPECT_EQ(parseHexInteger("$"), std::nullopt);
    EXPECT_EQ(parseHexInteger("$0G"), std::nullopt);
    EXPECT_EQ(parseHexInteger("3008"), std::nullopt);
    // Twenty digits are more than 64 bits can hold. The result must stay above 65535 and not wrap
    // round to a small number that would look like a valid offset.
    EXPECT_GT(*parseHexInteger("$FFFFFFFFFFFFFFFFFFFF"), 65535);
}

}  // namespace
}  // namespace kivo::authoring

// The keyword table of the script source language: every word the compiler recognises, with the
// numeric code that the compiled form derives its link kinds, function numbers and operator
// numbers from (link kind = code - 199, function = code - 300, operator = code - 100 in an
// assignment and code - 104 in an IF).
#pragma once

#include <string_view>

namespace kivo::authoring {

namespace kw {
inline constexpr int None = 0;  // not a keyword: an operand, a value or a name
inline constexpr int Var = 1;
inline constexpr int Link = 2;
inline constexpr int Type = 3;
inline constexpr int Input = 4;
inline constexpr int Output = 5;
inline constexpr int If = 6;
inline constexpr int Else = 7;
inline constexpr int Static = 8;
inline constexpr int Comment = 9;  // "//"
inline constexpr int Open = 10;    // "{"
inline constexpr int Assign = 11;  // reserved, starts no statement
inline constexpr int PosL = 12;
inline constexpr int PosC = 13;
inline constexpr int PosR = 14;
inline constexpr int Digit = 15;
inline constexpr int Numbers = 16;
inline constexpr int Aceleration = 17;
inline constexpr int Value = 18;
inline constexpr int Offset = 19;
inline constexpr int Length = 20;
inline constexpr int Name = 21;
inline constexpr int Device = 22;
inline constexpr int Call = 30;
inline constexpr int Close = 100;  // "}"
inline constexpr int Plus = 101;
inline constexpr int Minus = 102;
inline constexpr int Times = 103;
inline constexpr int Divide = 104;
inline constexpr int And = 105;
inline constexpr int Or = 106;
inline constexpr int Greater = 107;
inline constexpr int Less = 108;
inline constexpr int Equal = 109;  // also the assignment sign
inline constexpr int NotEqual = 110;
inline constexpr int GreaterEqual = 111;
inline constexpr int LessEqual = 112;
inline constexpr int FirstLinkKind = 200;  // FSUIPC_OUT, link kind 1
inline constexpr int LastLinkKind = 221;   // ZELCARD_CONFIG, link kind 22
inline constexpr int FirstFunction = 301;  // ROUND, function 1
inline constexpr int LastFunction = 325;   // ARCT, function 25
inline constexpr int CommentText = 999;    // the rest of a line after "//"
}  // namespace kw

constexpr bool isLinkKeyword(int code) {
    return code >= kw::FirstLinkKind && code <= kw::LastLinkKind;
}
constexpr bool isFunctionKeyword(int code) {
    return code >= kw::FirstFunction && code <= kw::LastFunction;
}
constexpr bool isComparison(int code) {
    return code >= kw::Greater && code <= kw::LessEqual;
}

// Keyword code of a token, compared without regard to case; 0 when the word is no keyword.
int keywordCode(std::string_view token);

// The keyword's spelling in upper case ("" for code 0 and unknown codes).
std::string_view keywordText(int code);

}  // namespace kivo::authoring

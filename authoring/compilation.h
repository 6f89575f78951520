// The state of one compilation, shared by the files of the compiler: compiler.cpp (the three
// phases and the log), compile_statements.cpp (commands, blocks) and compile_declarations.cpp
// (VAR lines). Private to the compiler; created at the start of a compilation and discarded at
// its end.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "authoring/compiler.h"
#include "authoring/keywords.h"
#include "authoring/link_rules.h"
#include "authoring/operand.h"
#include "authoring/tokenizer.h"
#include "core/codes.h"

namespace kivo::authoring::detail {

// How far the statement of the current line has been read.
enum class State {
    None,
    Declaration,
    Else,
    ExpectEquals,
    CallTarget,
    CallParameter,
    CallComplete,
    ExpectSource,
    ExpectOperator,
    SecondSource,
    Complete,
    FirstArgument,
    OneArgument,
    TwoArguments,
    ThreeArguments,
    Comment,
    Open,
    Close,
    IfDone,  // an IF line after its end: what "{" and "}" lines test
    Failed,  // a line with an error: what it meant is unknown, so a "{" or "}" after it is
             // taken as written rather than reported as a second error
};

// Where the reading of a VAR line's attributes stands.
enum class AttrState {
    ExpectNumber,
    Attribute,
    LinkValue,
    TypeValue,
    InputValue,
    OutputValue,
    IntegerValue,
    InitialValue,
    OffsetValue,
    NameValue,
    Description,
};

struct IntegerRange {
    int64_t low;
    int64_t high;
};

inline std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// Name table lookups by string_view, without building a std::string per reference.
struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using NameTable = std::unordered_map<std::string, int32_t, NameHash, std::equal_to<>>;

constexpr std::size_t kMaxNameLength = 14;

class Compilation {
public:
    Compilation(Document& doc, const LanguageTexts& texts, const CompileOptions& options,
                CompileResult& result)
        : doc_(doc), texts_(texts), options_(options), result_(result) {
        blocks_.fill(kNoNode);
    }

    void run(std::string_view source, const std::string& path);
    void logStart(const std::string& path);

private:
    // --- Phase 2 ---
    bool compileLine(std::size_t lineIndex);
    bool firstToken(const Token& t);
    bool nextToken(const Token& t);
    bool attributeToken(const Token& t);
    bool endOfLine();
    bool finishVariable();
    bool declaredTwice(const std::string& what, std::uint32_t firstLine);
    bool finishFunction();
    void makeCommand(int32_t kind);
    void setOperand(int slot, const Operand& op, const Token& t);
    bool badValue(const Token& t, int message);
    bool commentMarker(const Token& t) {
        if (t.code != kw::Comment) return false;
        commentReturn_ = state_;
        state_ = State::Comment;
        return true;
    }
    void recoverAfterError();
    // --- Phase 3 ---
    bool resolve();
    void resolveError(NodeIndex node, int message, std::string found);
    void textRemainingCommands(NodeIndex from);

    // --- the log of errors ---
    // An error of the line being compiled: "ERROR! - " + prefix + the message, then "Line: " +
    // the line number and the line's text.
    bool lineError(int message, std::string prefix = {}) {
        beginError(message, line_ + 1);
        errorNote("ERROR! - " + prefix + messageText(texts_, message));
        errorNote("Line: " + std::to_string(line_ + 1) + " " + std::string(lineText(line_ + 1)));
        return false;
    }
    // The same, found at token t, which is named after " ==> ".
    bool tokenError(int message, const Token& t) {
        lineError(message);
        errorNote(" ==> " + std::string(t.text));
        return false;
    }
    void beginError(int message, std::size_t line) {
        if (result_.errors.empty()) {
            result_.message = message;
            result_.errorLine = line;
        }
        result_.errors.push_back({message, line, result_.log.size(), result_.log.size()});
    }
    // A further log line of the error begun last.
    void errorNote(std::string text) {
        result_.log.push_back(std::move(text));
        result_.errors.back().logEnd = result_.log.size();
    }
    bool errorLimitReached() const { return result_.errors.size() >= kMaxCompileErrors; }
    // The text of 1-based line n; empty past the end (the line after the last, where a block
    // still open at the end of the file is reported).
    std::string_view lineText(std::size_t n) const {
        return n >= 1 && n <= lines_.size() ? lines_[n - 1] : std::string_view();
    }
    // The lines that close the log of a failed compilation: where it stopped when there were too
    // many errors, and how many errors it found when there was more than one.
    void finishFailedLog();

    Document& doc_;
    const LanguageTexts& texts_;
    const CompileOptions& options_;
    CompileResult& result_;

    std::vector<std::string_view> lines_;
    std::vector<Token> tokens_;  // the tokens of the line being compiled

    std::vector<std::string_view> references_;  // by-name operands, "&" included
    NameTable names_;                           // upper-cased name -> absolute number
    // Per variable number: the 1-based line that declared it, 0 while undeclared.
    std::vector<std::uint32_t> declaredLine_ = std::vector<std::uint32_t>(kVariableCount, 0);
    std::vector<std::uint8_t> nameSlots_;   // per node: bit s set when operand s is a name
    std::vector<std::uint32_t> nodeLines_;  // per node: the 1-based line that made it
    std::array<NodeIndex, kMaxBlockDepth + 1> blocks_{};
    int depth_ = 0;
    int excessDepth_ = 0;  // "{" lines refused for depth after the stack was full
    NodeIndex current_ = kNoNode;
    // Nodes are made only until the first error: the document then holds what was made before
    // it, and the rest of the file is only checked.
    bool building_ = true;

    std::size_t line_ = 0;
    State state_ = State::None;
    State commentReturn_ = State::None;
    State previous_ = State::None;
    AttrState attr_ = AttrState::ExpectNumber;
    bool isIf_ = false;

    VariableRecord var_;
    unsigned given_ = 0;
    Attribute pendingAttribute_ = Attribute::Static;
    int64_t offset_ = 0;
    CommandRecord cmd_;
    std::uint8_t cmdNames_ = 0;
};

}  // namespace kivo::authoring::detail

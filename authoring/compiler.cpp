#include "authoring/compiler.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <unordered_map>

#include "authoring/compilation.h"
#include "authoring/function_rules.h"
#include "authoring/keywords.h"
#include "authoring/link_rules.h"
#include "authoring/operand.h"
#include "authoring/tokenizer.h"
#include "core/codes.h"

namespace kivo::authoring {
namespace {

std::string timeOfDay() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buf[16];
    std::strftime(buf, sizeof buf, "%H:%M:%S", &local);
    return buf;
}

}  // namespace

namespace detail {

void Compilation::logStart(const std::string& path) {
    result_.log = compileLogStart(path, options_);
}

void Compilation::run(std::string_view source, const std::string& path) {
    const auto started = std::chrono::steady_clock::now();
    logStart(path);

    // Phase 1: the whole file in memory, cut into lines. The lines are cut into tokens as Phase 2
    // reaches them (into one reused list): the tokens are the same, and a large file does not
    // need memory for all of its tokens at once.
    std::size_t start = 0;
    while (start < source.size()) {
        std::size_t end = source.find('\n', start);
        if (end == std::string_view::npos) end = source.size();
        std::string_view line = source.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines_.push_back(line);
        start = end + 1;
    }
    result_.lines = lines_.size();
    result_.log.push_back("  .OK.");
    result_.log.push_back(" ");
    result_.log.push_back("Phase 2");
    doc_.reserve(lines_.size());
    names_.reserve(std::min<std::size_t>(lines_.size(), kVariableCount));

    // Phase 2: check each line and build the nodes.
    for (line_ = 0; line_ < lines_.size(); ++line_) {
        if (options_.progress && (line_ & 1023) == 0) options_.progress();
        if (compileLine(line_)) continue;
        recoverAfterError();
        if (errorLimitReached()) break;
    }
    if (!errorLimitReached() && depth_ + excessDepth_ != 0) {
        line_ = lines_.size();
        lineError(103);
    }
    if (!result_.errors.empty()) {
        // The commands made before the first error get their texts as they stand (a function's
        // text is only made in Phase 3 and stays empty).
        textRemainingCommands(doc_.firstInPreOrder());
        finishFailedLog();
        return;
    }
    result_.log.push_back("  .OK.");
    result_.log.push_back("");
    result_.log.push_back("Phase 3");

    if (!resolve()) {
        finishFailedLog();
        return;
    }

    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - started)
                             .count();
    result_.failed = false;
    result_.log.push_back("  .OK.");
    result_.log.push_back("");
    result_.log.push_back("Total file lines : " + std::to_string(result_.lines));
    result_.log.push_back("Total KIVO vars  : " + std::to_string(result_.variables));
    result_.log.push_back("Time = " + std::to_string(elapsed / 60000) + ":" +
                          std::to_string(elapsed / 1000 % 60) + "," +
                          std::to_string(elapsed % 1000));
}

bool Compilation::compileLine(std::size_t i) {
    state_ = State::None;
    commentReturn_ = State::None;
    attr_ = AttrState::ExpectNumber;
    tokens_.clear();
    tokenizeLine(lines_[i], tokens_);
    for (std::size_t k = 0; k < tokens_.size(); ++k) {
        if (!(k == 0 ? firstToken(tokens_[k]) : nextToken(tokens_[k]))) return false;
    }
    return endOfLine();
}

bool Compilation::resolve() {
    doc_.rebuildNumberNames();
    std::size_t variables = 0;
    std::size_t visited = 0;
    for (NodeIndex i = doc_.firstInPreOrder(); i != kNoNode; i = doc_.nextInPreOrder(i)) {
        if (options_.progress && (++visited & 1023) == 0) options_.progress();
        if (doc_.node(i).isVariable) {
            ++variables;
            continue;
        }
        CommandRecord& c = doc_.command(i);
        const std::uint8_t slots = static_cast<std::size_t>(i) < nameSlots_.size()
                                       ? nameSlots_[static_cast<std::size_t>(i)]
                                       : 0;
        for (int s = 0; s < 4 && !errorLimitReached(); ++s) {
            if (c.operandKind[s] != 3) continue;
            double n = c.operandValue[s];
            if (slots & (1u << s)) {
                const auto p = static_cast<std::size_t>(-n) - 1;
                const std::string_view reference = references_[p].substr(1);  // without "&"
                char key[kMaxNameLength];
                NameTable::const_iterator found = names_.end();
                if (reference.size() <= kMaxNameLength) {
                    for (std::size_t k = 0; k < reference.size(); ++k) {
                        const char ch = reference[k];
                        key[k] = (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 'a' + 'A') : ch;
                    }
                    found = names_.find(std::string_view(key, reference.size()));
                }
                if (found == names_.end()) {
                    resolveError(i, 116, upper(references_[p]));
                    continue;
                }
                n = found->second;
                if (building_) {
                    c.operandValue[s] = n;
                    nameSlots_[static_cast<std::size_t>(i)] &=
                        static_cast<std::uint8_t>(~(1u << s));
                }
            }
            if (!(isWhole(n) && n >= 0 && n < kVariableCount &&
                  declaredLine_[static_cast<std::size_t>(n)] != 0)) {
                resolveError(i, 104, "V" + formatConstant(n));
            }
        }
        if (building_) doc_.refreshNode(i);
        if (errorLimitReached()) break;
    }
    result_.variables = variables;
    return result_.errors.empty();
}

// A Phase 3 error: the message and " ==> " with what was not found, then the line of the command
// that uses it. The first one leaves the document as it stands: the commands not yet resolved
// keep their by-name values and get their texts now; the rest of the walk only checks.
void Compilation::resolveError(NodeIndex node, int message, std::string found) {
    const auto k = static_cast<std::size_t>(node);
    const std::size_t line = k < nodeLines_.size() ? nodeLines_[k] : 0;
    beginError(message, line);
    errorNote(messageText(texts_, message));
    errorNote(" ==> " + found);
    errorNote("Line: " + std::to_string(line) + " " + std::string(lineText(line)));
    if (building_) {
        textRemainingCommands(node);
        building_ = false;
    }
}

void Compilation::finishFailedLog() {
    if (errorLimitReached()) {
        result_.log.push_back(messageText(texts_, kMessageTooManyErrors) + " " +
                              std::to_string(result_.errors.back().line));
    }
    if (result_.errors.size() > 1) {
        result_.log.push_back(messageText(texts_, kMessageErrorCount) + " " +
                              std::to_string(result_.errors.size()));
    }
}

// After an error: the commands not yet shown get their text as it stood before Phase 3 (a
// function's text is only made in Phase 3 and stays empty).
void Compilation::textRemainingCommands(NodeIndex from) {
    for (NodeIndex i = from; i != kNoNode; i = doc_.nextInPreOrder(i)) {
        if (!doc_.node(i).isVariable && doc_.command(i).commandKind != 2) doc_.refreshNode(i);
    }
}

}  // namespace detail

std::vector<std::string> compileLogStart(const std::string& path, const CompileOptions& options) {
    return {options.title, "Open file \"" + path + "\"",
            options.logTimeOfDay ? timeOfDay() : std::string(), "Phase 1"};
}

CompileResult compileSource(std::string_view source, const std::string& path, Document& doc,
                            const LanguageTexts& texts, const CompileOptions& options) {
    CompileResult result;
    detail::Compilation c(doc, texts, options, result);
    c.run(source, path);
    return result;
}

CompileResult compileFile(const std::string& path, Document& doc, const LanguageTexts& texts,
                          const CompileOptions& options) {
    std::string source;
    std::string error;
    if (!readTextFile(path, source, &error)) {
        CompileResult result;
        detail::Compilation c(doc, texts, options, result);
        c.logStart(path);
        result.message = kMessageUnreadable;
        result.log.push_back("ERROR! - " + messageText(texts, kMessageUnreadable) + ": " + error);
        return result;
    }
    return compileSource(source, path, doc, texts, options);
}

}  // namespace kivo::authoring
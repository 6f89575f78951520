#include "authoring/tokenizer.h"

#include "authoring/keywords.h"

namespace kivo::authoring {
namespace {

constexpr bool isSeparator(char c) {
    return c == ' ' || c == '\t' || c == '(' || c == ')' || c == ',';
}

}  // namespace

void tokenizeLine(std::string_view line, std::vector<Token>& out) {
    // Only the space is stripped at the front: a leading tab is kept and so a tab-indented "//"
    // is a token, not the start of a comment line.
    std::size_t i = 0;
    while (i < line.size() && line[i] == ' ')
        ++i;
    if (line.size() - i >= 2 && line[i] == '/' && line[i + 1] == '/') return;

    const std::size_t n = line.size();
    while (i < n) {
        while (i < n && isSeparator(line[i]))
            ++i;
        if (i == n) break;
        std::size_t start = i;
        while (i < n && !isSeparator(line[i]))
            ++i;
        std::string_view word = line.substr(start, i - start);
        int code = keywordCode(word);
        out.push_back({word, code});
        if (code == kw::Comment) {
            // The separator that ended "//" is dropped; everything after it is comment text.
            if (i < n) ++i;
            if (i < n) out.push_back({line.substr(i), kw::CommentText});
            return;
        }
    }
}

std::vector<Token> tokenizeLine(std::string_view line) {
    std::vector<Token> out;
    tokenizeLine(line, out);
    return out;
}

}  // namespace kivo::authoring

// Cuts one source line into tokens. Separators are the space, the tab, "(", ")" and ","; a "//"
// token starts comment mode, in which the whole rest of the line becomes one token of code 999.
#pragma once

#include <string_view>
#include <vector>

namespace kivo::authoring {

struct Token {
    std::string_view text;  // as written, case kept; points into the caller's line
    int code = 0;           // keyword code, 0 for other words, 999 for comment text
};

// Appends the tokens of `line` to `out`. A line whose first non-space characters are "//" is a
// comment line and yields nothing. The views stay valid as long as the line's storage does.
void tokenizeLine(std::string_view line, std::vector<Token>& out);

// Convenience for tests and tools.
std::vector<Token> tokenizeLine(std::string_view line);

}  // namespace kivo::authoring

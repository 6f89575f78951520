/*
 * Scans single lines of script text and rewrites them by byte position. scanScriptLine walks the
 * tokens that forEachToken delivers and records where the name, the device number and the comment
 * stand; withLineIdx and preparedGroupLine then splice the text at those positions. A scan result
 * therefore belongs to the exact text it was made from and has to be made again after an edit that
 * shifts bytes. No state is kept between calls.
 */
#include "runtime/script_lines.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "core/codes.h"
#include "runtime/device_groups.h"

namespace kivo {

namespace {

constexpr std::size_t kNameLength = 14;
constexpr std::size_t kScriptNameInComment = 21;

bool isSeparator(char c) {
    return c == ' ' || c == '\t' || c == ',' || c == '(' || c == ')';
}

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Only token is folded to upper case, so keyword must be passed in upper case already.
bool equalsUpper(std::string_view token, std::string_view keyword) {
    if (token.size() != keyword.size()) return false;
    for (std::size_t i = 0; i < token.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(token[i])) != keyword[i]) return false;
    }
    return true;
}

std::size_t firstNonBlank(std::string_view line) {
    std::size_t i = 0;
    while (i < line.size() && isBlank(line[i]))
        ++i;
    return i;
}

// Calls f(position, length) for every token before the comment; returns the position of the
// "//" token, or npos. f returns false to stop early.
template <typename F>
std::size_t forEachToken(std::string_view line, F&& f) {
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && isSeparator(line[i]))
            ++i;
        if (i >= line.size()) break;
        std::size_t end = i;
        while (end < line.size() && !isSeparator(line[end]))
            ++end;
        // The comment mark counts only as a token of its own: "A // B" has its comment at position
        // 2, while "A//B" is one ordinary token.
        if (line.substr(i, end - i) == "//") return i;
        f(i, end - i);
        i = end;
    }
    return std::string_view::npos;
}

int32_t linkKindOf(std::string_view token) {
    // Entry 0 is left out of the search, so 0 is never returned as a link kind.
    for (int32_t k = 1; k < kLinkKindCount; ++k) {
        if (equalsUpper(token, kLinkKindNames[static_cast<std::size_t>(k)])) return k;
    }
    return -1;
}

}  // namespace

int scriptDeviceKind(int32_t linkKind) {
    // DC motors have a group of their own but no device kind here; the -1 also keeps
    // preparedGroupLine from adding a script comment to their lines.
    const int group = deviceGroupOfLinkKind(linkKind);
    return group == kDcMotorGroup ? -1 : group;
}

ScriptLineScan scanScriptLine(std::string_view line) {
    ScriptLineScan scan;
    const std::size_t start = firstNonBlank(line);
    std::string_view rest = line.substr(start);
    if (rest.substr(0, 2) == "//") {
        scan.isComment = true;
        return scan;
    }
    // The size test must come first because rest[3] is read: a line holding just "VAR" is no VAR
    // line.
    scan.isVar = rest.size() > 3 && equalsUpper(rest.substr(0, 3), "VAR") && isSeparator(rest[3]);

    // What the token before announced. A keyword sets it, the following token is taken as its
    // value, and then it is cleared.
    enum class Next { Nothing, LinkKind, Idx, Name } next = Next::Nothing;
    scan.commentPosition = forEachToken(line, [&](std::size_t pos, std::size_t len) {
        const std::string_view token = line.substr(pos, len);
        switch (next) {
            case Next::LinkKind:
                if (scan.linkKind < 0) scan.linkKind = linkKindOf(token);
                break;
            case Next::Idx: {
                int value = 0;
                auto [end, ec] = std::from_chars(token.data(), token.data() + len, value);
                // The first valid number wins. from_chars would accept "-5", hence the test of the
                // first character; "12A" fails because the end is not reached, and a number too
                // large for int fails through ec.
                if (!scan.hasDevice && ec == std::errc() && end == token.data() + len &&
                    token.front() != '-') {
                    scan.hasDevice = true;
                    scan.idx = value;
                    scan.idxPosition = pos;
                    scan.idxLength = len;
                }
                break;
            }
            case Next::Name:
                if (scan.namePosition == std::string_view::npos) {
                    scan.namePosition = pos;
                    scan.nameLength = len;
                }
                break;
            case Next::Nothing:
                break;
        }
        next = Next::Nothing;
        // A token just used as a value is still tested as a keyword: in "NAME LINK X", LINK
        // becomes the name and X is then looked up as the link kind.
        if (equalsUpper(token, "LINK")) next = Next::LinkKind;
        if (equalsUpper(token, "DEVICE")) next = Next::Idx;
        if (equalsUpper(token, "NAME")) next = Next::Name;
        return true;
    });
    return scan;
}

std::string withLineIdx(std::string_view line, const ScriptLineScan& scan, int idx) {
    const std::string number = std::to_string(idx);
    std::string out(line);
    if (scan.hasDevice) return out.replace(scan.idxPosition, scan.idxLength, number);
    if (scan.commentPosition != std::string_view::npos) {
        // The closing blank keeps the number and "//" apart; "5//" would be a single token and the
        // comment would be lost to the next scan.
        return out.insert(scan.commentPosition, ", device " + number + " ");
    }
    return out + ", device " + number;
}

std::string groupVariableName(std::string_view name, int n) {
    const std::string prefix = std::to_string(n);
    // With n = 12 the prefix takes 2 of the 14 characters, so 12 of the name remain.
    const std::size_t keep = prefix.size() < kNameLength ? kNameLength - prefix.size() : 0;
    return prefix + std::string(name.substr(0, keep));
}

std::string preparedGroupLine(std::string_view line, int n, std::string_view scriptName) {
    const ScriptLineScan original = scanScriptLine(line);
    if (original.isComment) return std::string(line);
    const std::string up = upper(line);
    const ScriptLineScan scan = scanScriptLine(up);
    // commentPosition is npos without a comment, and min then makes the whole line code.
    const std::size_t codeEnd = std::min(scan.commentPosition, up.size());

    std::string out;
    out.reserve(up.size() + 40);
    if (scan.isVar) {
        if (scan.namePosition == std::string_view::npos) {
            out = up.substr(0, codeEnd);
        } else {
            out = up.substr(0, scan.namePosition);
            out += groupVariableName(
                std::string_view(up).substr(scan.namePosition, scan.nameLength), n);
            out += up.substr(scan.namePosition + scan.nameLength,
                             codeEnd - scan.namePosition - scan.nameLength);
        }
        if (scriptDeviceKind(scan.linkKind) < 0) return out + up.substr(codeEnd);
        // The comment text starts after the separator that ends the "//" token.
        std::string_view comment;
        if (scan.commentPosition != std::string_view::npos) {
            // The 3 covers "//" and one separator. When the line ends right after "//", that is
            // past the end, and substr would throw without the min.
            comment = std::string_view(up).substr(std::min(up.size(), scan.commentPosition + 3));
        }
        while (!out.empty() && isBlank(out.back()))
            out.pop_back();
        out += " // #SC#";
        out += scriptName.substr(0, kScriptNameInComment);
        out += '#';
        out += comment;
        return out;
    }

    // Any other line: every "&" before the comment is followed by a variable name.
    std::size_t i = 0;
    while (i < codeEnd) {
        const char c = up[i];
        out += c;
        ++i;
        if (c != '&') continue;
        std::size_t end = i;
        while (end < codeEnd && !isSeparator(up[end]))
            ++end;
        // For script 2, "&GEAR, &FLAPS" becomes "&2GEAR, &2FLAPS". A "&" directly before a
        // separator or the end of the code has no name and is copied alone.
        if (end > i) out += groupVariableName(std::string_view(up).substr(i, end - i), n);
        i = end;
    }
    return out + up.substr(codeEnd);
}

}  // namespace kivo

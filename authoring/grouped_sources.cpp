/*
 * Merges several script texts into one source whose variable numbers do not collide, then has it
 * compiled as a single script. firstPass walks one file line by line, registers its declarations
 * with the shared Numbering and marks where each line goes. The tables are final only after the
 * last file, and then buildGroupedSource writes the lines out through renumberLine. compileGroup
 * adds the file reading, the temporary file and the compiler call, and parseGroupList turns a list
 * text into the paths. Lines and tokens are views into the GroupFile texts, which must outlive
 * both passes.
 */
#include "authoring/grouped_sources.h"

#include <array>
#include <cctype>
#include <filesystem>
#include <optional>

#include "core/codes.h"
#include "core/file_io.h"

namespace kivo::authoring {

namespace {

// Marks a table entry without a new number; fourDigits turns it into "00-1" in the output.
constexpr int32_t kUnmapped = -1;
constexpr int32_t kLastNumber = static_cast<int32_t>(kVariableCount) - 1;

// Tokens of a line here: separated by tab, space, "(", ")" and ","; case kept.
std::vector<std::string_view> lineTokens(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    // The carriage return separates too, so the last word before a Windows line end still matches
    // a keyword or reads as a number.
    auto separator = [](char c) {
        return c == ' ' || c == '\t' || c == '(' || c == ')' || c == ',' || c == '\r';
    };
    while (i < line.size()) {
        while (i < line.size() && separator(line[i]))
            ++i;
        const std::size_t start = i;
        while (i < line.size() && !separator(line[i]))
            ++i;
        // No empty token is stored, which lets renumberLine read t[0] unchecked.
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

// The second argument must already be in capitals, since only the token's characters are
// converted.
bool equalsUpper(std::string_view token, std::string_view upper) {
    if (token.size() != upper.size()) return false;
    for (std::size_t i = 0; i < token.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(token[i])) != upper[i]) return false;
    return true;
}

// A token of decimal digits only; values beyond any variable number are capped (they map to
// nothing all the same).
std::optional<int32_t> integerToken(std::string_view token) {
    if (token.empty()) return std::nullopt;
    int64_t v = 0;
    for (char c : token) {
        if (c < '0' || c > '9') return std::nullopt;
        // Capping after each digit keeps v * 10 far inside 64 bits and the final cast inside 32
        // bits, however long the digit string is.
        v = std::min<int64_t>(v * 10 + (c - '0'), 1'000'000'000);
    }
    return static_cast<int32_t>(v);
}

// n for "VAR n ...", -n when "STATIC" follows before any "//"; nothing for other lines.
std::optional<int32_t> declaredNumber(const std::vector<std::string_view>& tokens) {
    if (tokens.size() < 2 || !equalsUpper(tokens[0], "VAR")) return std::nullopt;
    const auto n = integerToken(tokens[1]);
    if (!n) return std::nullopt;
    for (std::size_t i = 2; i < tokens.size(); ++i) {
        // Stops at a "//" token, so "VAR 7 // static" gives 7 while "VAR 7 STATIC" gives -7.
        if (tokens[i] == "//") break;
        if (equalsUpper(tokens[i], "STATIC")) return -*n;
    }
    return n;
}

// "0000" followed by the number, cut to its last four characters: 12 → "0012", -1 → "00-1".
std::string fourDigits(int32_t n) {
    const std::string s = "0000" + std::to_string(n);
    return s.substr(s.size() - 4);
}

// Numbers outside the table, such as the one in V12000, also count as unmapped, so callers need no
// range check.
int32_t lookup(const RenumberTable& table, int32_t old) {
    if (old < 0 || static_cast<std::size_t>(old) >= table.size()) return kUnmapped;
    return table[static_cast<std::size_t>(old)];
}

// Where buildGroupedSource puts a line: in the body, in the merged variable-0 block, or nowhere.
enum class Destination { General, VariableZero, Dropped };

// The reverse of a table entry: which file and old number a new number stands for. declare needs
// it to find the table entry to redirect when a static variable claims the number.
struct Owner {
    int32_t file = -1;  // -1: the number is free
    int32_t old = 0;
    bool isStatic = false;
};

// The numbering shared by all files of a group: the tables, the owner of every new number and
// the allocation counter.
class Numbering {
public:
    // The warnings vector is kept by reference and must outlive this object.
    explicit Numbering(std::size_t files, std::vector<std::string>& warnings)
        : tables_(files, RenumberTable(kVariableCount, kUnmapped)), warnings_(warnings) {
        // Variable 0 is the one merged variable of the group: its references stay as they are.
        for (RenumberTable& t : tables_)
            t[0] = 0;
    }

    // n carries the sign from declaredNumber: positive for an ordinary variable, negative for a
    // static one. Callers must filter out 0, which would fall into the static branch.
    void declare(int32_t file, int32_t n, const std::string& where) {
        const int32_t old = n < 0 ? -n : n;
        if (old > kLastNumber) {
            warnings_.push_back(where + ": variable number " + std::to_string(old) +
                                " is beyond 9999 and gets no number");
            return;
        }
        if (n > 0) {
            const int32_t fresh = nextFree(where);
            // The table entry is left as it was; for a number not declared before that is
            // kUnmapped, and its references come out as "V00-1".
            if (fresh < 0) return;
            table(file, old) = fresh;
            owners_[static_cast<std::size_t>(fresh)] = {file, old, false};
            return;
        }
        // A static variable keeps its number; a non-static owner of that number moves to the
        // next free one, and its file's references follow through its table. Two files that
        // share a static variable keep sharing it.
        Owner& current = owners_[static_cast<std::size_t>(old)];
        // Nothing moves when the number is free, already static, or held by this same file and old
        // number. Example: file 0 declares only VAR 5 and gets 1; VAR 1 STATIC in file 1 then
        // moves it to 2, so table 0 maps 5 to 2 and table 1 maps 1 to 1.
        if (current.file >= 0 && !current.isStatic &&
            !(current.file == file && current.old == old)) {
            const int32_t moved = nextFree(where);
            if (moved >= 0) {
                table(current.file, current.old) = moved;
                // The old owner must be copied before current is overwritten below, or the moved
                // number would be recorded as the static variable's.
                owners_[static_cast<std::size_t>(moved)] = current;
            }
        }
        table(file, old) = old;
        current = {file, old, true};
    }

    // Moves the tables out, so tableOf must not be called afterwards.
    std::vector<RenumberTable> release() { return std::move(tables_); }
    const RenumberTable& tableOf(std::size_t file) const { return tables_[file]; }

private:
    int32_t& table(int32_t file, int32_t old) {
        return tables_[static_cast<std::size_t>(file)][static_cast<std::size_t>(old)];
    }

    // The counter only moves forward and skips numbers that static variables hold: with 2 taken,
    // successive calls give 1, 3, 4. The caller must record the owner of the number it gets.
    int32_t nextFree(const std::string& where) {
        do {
            ++counter_;
        } while (counter_ <= kLastNumber && owners_[static_cast<std::size_t>(counter_)].file >= 0);
        if (counter_ > kLastNumber) {
            // Pulled back to the last number so that each later call steps past the end again and
            // fails the same way, without the counter growing.
            counter_ = kLastNumber;
            warnings_.push_back(where + ": no free variable number left");
            return -1;
        }
        return counter_;
    }

    std::vector<RenumberTable> tables_;
    std::array<Owner, kVariableCount> owners_{};
    int32_t counter_ = 0;
    std::vector<std::string>& warnings_;
};

// The first pass over one file: numbers for its declarations and the destination of each line.
// A "Var 0000" before any other declaration starts the file's variable-0 block: its own line,
// anything up to the block's "{" and the closing "}" are dropped, the lines between go to the
// merged block. Declarations inside the block get no new number.
std::vector<Destination> firstPass(int32_t file, const GroupFile& source,
                                   const std::vector<std::string_view>& lines, Numbering& numbering,
                                   bool& hasVariableZero) {
    // VariableZero means "Var 0000" was read and its block or single command is awaited. After is
    // final: once it is reached, no line of the file can open a variable-0 block.
    enum class State { Before, VariableZero, InBlock, After };
    State state = State::Before;
    int depth = 0;
    // Lines that the switch leaves unmarked go to the body, including text before the first
    // declaration.
    std::vector<Destination> dest(lines.size(), Destination::General);
    for (std::size_t g = 0; g < lines.size(); ++g) {
        const auto tokens = lineTokens(lines[g]);
        const std::string_view first = tokens.empty() ? std::string_view() : tokens[0];
        const std::string where = source.name + " line " + std::to_string(g + 1);
        switch (state) {
            case State::Before:
            case State::After: {
                const auto n = declaredNumber(tokens);
                if (!n) break;
                if (state == State::Before && *n == 0) {
                    dest[g] = Destination::Dropped;
                    hasVariableZero = true;
                    state = State::VariableZero;
                    break;
                }
                // A variable 0 that follows another declaration is not registered; its line stays
                // in the body and renumberLine passes it unchanged.
                if (*n != 0) numbering.declare(file, *n, where);
                state = State::After;
                break;
            }
            case State::VariableZero: {
                if (first == "{") {
                    dest[g] = Destination::Dropped;
                    depth = 1;
                    state = State::InBlock;
                    break;
                }
                // Blank and comment lines do not end the wait for the block or command.
                if (tokens.empty() || first.starts_with("//")) {
                    dest[g] = Destination::Dropped;
                    break;
                }
                const auto n = declaredNumber(tokens);
                if (n) {
                    // Variable 0 had no commands; this line is an ordinary declaration.
                    if (*n != 0) numbering.declare(file, *n, where);
                } else {
                    dest[g] = Destination::VariableZero;  // its one command without braces
                }
                state = State::After;
                break;
            }
            case State::InBlock:
                // Braces count only as the first token of a line. Nested pairs stay in the block;
                // only the brace that brings depth back to 0 is dropped, because
                // buildGroupedSource writes one closing brace for the merged block.
                if (first == "{") ++depth;
                if (first == "}") --depth;
                if (depth == 0) {
                    dest[g] = Destination::Dropped;
                    state = State::After;
                } else {
                    dest[g] = Destination::VariableZero;
                }
                break;
        }
    }
    return dest;
}

void appendLine(std::string& out, std::string_view line) {
    out += line;
    out += '\n';
}

}  // namespace

std::string renumberLine(std::string_view line, const RenumberTable& table) {
    const auto tokens = lineTokens(line);
    // Lines with fewer than two tokens, such as a lone brace or a blank line, hold nothing to
    // renumber here and keep their exact text.
    if (tokens.size() < 2 || tokens[0] == "//") return std::string(line);
    std::string out;
    if (equalsUpper(tokens[0], "VAR")) {
        const auto n = integerToken(tokens[1]);
        if (!n) return "##" + std::string(line);
        if (*n == 0) return std::string(line);
        // With 12 mapped to 7, "Var 12, Value 3" becomes "Var 0007 Value 3". The tokens after the
        // number are copied without mapping.
        out = "Var " + fourDigits(lookup(table, *n));
        for (std::size_t i = 2; i < tokens.size(); ++i) {
            out += ' ';
            out += tokens[i];
        }
        return out;
    }
    for (std::string_view t : tokens) {
        // Only V followed by nothing but digits is a reference, so "Value" is copied. With 5
        // mapped to 1 and 12 unmapped, "V5 = V12" becomes "  V0001 =  V00-1".
        const auto n = (t[0] == 'V' || t[0] == 'v') ? integerToken(t.substr(1)) : std::nullopt;
        if (n) {
            out += "  V";
            out += fourDigits(lookup(table, *n));
        } else {
            out += ' ';
            out += t;
        }
    }
    return out;
}

GroupedSource buildGroupedSource(std::span<const GroupFile> files) {
    GroupedSource result;
    // Numbering writes its warnings straight into the result, so the result has to be declared
    // first.
    Numbering numbering(files.size(), result.warnings);
    std::vector<std::vector<std::string_view>> lines(files.size());
    std::vector<std::vector<Destination>> destinations(files.size());
    for (std::size_t f = 0; f < files.size(); ++f) {
        lines[f] = splitLines(files[f].text);
        // hasVariableZero is only ever set to true, so one file with such a block is enough to get
        // the merged block.
        destinations[f] = firstPass(static_cast<int32_t>(f), files[f], lines[f], numbering,
                                    result.hasVariableZero);
    }

    // Second pass: the lines in file order, each through its file's final table (a later static
    // variable may have moved an earlier file's numbers).
    std::string& out = result.text;
    appendLine(out, "//*************************");
    appendLine(out, "//**  GROUPED KIVO FILES **");
    appendLine(out, "//*************************");
    appendLine(out, "");
    if (result.hasVariableZero) {
        appendLine(out, "Var 0000, Value 0");
        appendLine(out, "{");
        for (std::size_t f = 0; f < files.size(); ++f)
            for (std::size_t g = 0; g < lines[f].size(); ++g)
                if (destinations[f][g] == Destination::VariableZero)
                    appendLine(out, renumberLine(lines[f][g], numbering.tableOf(f)));
        appendLine(out, "}");
        appendLine(out, "");
    }
    for (std::size_t f = 0; f < files.size(); ++f)
        for (std::size_t g = 0; g < lines[f].size(); ++g)
            if (destinations[f][g] == Destination::General)
                appendLine(out, renumberLine(lines[f][g], numbering.tableOf(f)));
    // Comes last because the loops above still read the tables through tableOf.
    result.tables = numbering.release();
    return result;
}

std::vector<std::string> parseGroupList(std::string_view listText, const std::string& listFolder) {
    std::vector<std::string> out;
    for (std::string_view line : splitLines(listText)) {
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\t'))
            line.remove_suffix(1);
        if (line.empty()) continue;
        std::string entry(line);
        for (char& c : entry)
            if (c == '\\') c = '/';
        // With the list folder "lists", the entry "..\src\a.txt" is joined to "lists/../src/a.txt"
        // and normalised to "src/a.txt". This works on the text alone and does not check that the
        // file exists.
        std::filesystem::path p(entry);
        if (p.is_relative() && !listFolder.empty()) p = std::filesystem::path(listFolder) / p;
        out.push_back(p.lexically_normal().string());
    }
    return out;
}

CompileResult compileGroup(const std::vector<std::string>& paths, const std::string& listName,
                           const std::string& workFolder, Document& doc, const LanguageTexts& texts,
                           const CompileOptions& options) {
    std::vector<GroupFile> files;
    files.reserve(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        GroupFile file{paths[i], {}};
        std::string error;
        if (!readTextFile(paths[i], file.text, &error)) {
            CompileResult failed;
            failed.log = compileLogStart(listName, options);
            failed.log.push_back("ERROR! - File not found: \"" + paths[i] + "\" (entry " +
                                 std::to_string(i + 1) + " of the list): " + error);
            return failed;
        }
        files.push_back(std::move(file));
    }
    const GroupedSource grouped = buildGroupedSource(files);
    const std::string groupedPath =
        (std::filesystem::path(workFolder) / std::string(kGroupedFileName)).string();
    std::string error;
    const std::string& text = grouped.text;
    if (!writeFileBytes(groupedPath,
                        std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                        &error)) {
        CompileResult failed;
        failed.log = compileLogStart(listName, options);
        failed.log.push_back("ERROR! - cannot write \"" + groupedPath + "\": " + error);
        return failed;
    }
    // Cleared only after every file was read and the grouped source written, so a failure in
    // either step returns with the document untouched.
    doc.clear();
    CompileResult result = compileFile(groupedPath, doc, texts, options);
    // The numbering warnings follow whatever compileFile put in the log.
    for (const std::string& w : grouped.warnings)
        result.log.push_back("WARNING: " + w);
    // Both flags are set after compileFile and whatever its outcome.
    doc.setModified(true);
    doc.setSaveEnabled(false);
    return result;
}

}  // namespace kivo::authoring

// The compiler: turns a script source into the editor's document in three phases (read and
// tokenize every line; check each line and build the nodes; resolve names and check that every
// referenced variable is declared). Every error of a file is reported in the compile log, in
// file order, with its line number and the line (up to kMaxCompileErrors); after an error the
// next line is checked as usual, but no more nodes are made, so the document keeps the nodes
// made before the first error. Phase 3 runs only after a Phase 2 without errors: the names and
// numbers of lines that failed are unknown, so it would report their uses as errors too.
// The same compiler serves the editor and kivo_compiler.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "authoring/document.h"
#include "authoring/language_file.h"

namespace kivo::authoring {

inline constexpr std::string_view kEditorTitle = "Config_KIVO ver 5.2";
inline constexpr int kMaxBlockDepth = 100;

// Message lines this program adds after the numbered messages of the editor.
inline constexpr int kMessageTooDeep = 148;      // a block nested deeper than 100 levels
inline constexpr int kMessageUnreadable = 149;   // the source file cannot be read
inline constexpr int kMessageListPending = 150;  // a ".LST" list given to kivo_compiler
// ... and after the lines of the editor's dialogs (editor_messages.h):
inline constexpr int kMessageSpacesAroundOperators = 173;  // "V0001=1": operator in a word
inline constexpr int kMessageIfComparison = 174;           // IF not followed by value, comparison
inline constexpr int kMessageTooManyErrors = 175;          // + " " + the line where it stopped
inline constexpr int kMessageErrorCount = 176;             // + " " + the number of errors
inline constexpr int kMessageFirstDeclared = 177;          // + " " + line + ": " + its text

// A file with more errors than this is not checked further: the first ones are what the user
// fixes next, and a file of garbage must not give a log of millions of lines.
inline constexpr std::size_t kMaxCompileErrors = 50;

struct CompileOptions {
    std::string title{kEditorTitle};  // first log line
    bool logTimeOfDay = true;         // third log line; tests may switch it off for stable logs
    // Called now and then while compiling (about every 1000 lines) so that a window can stay
    // responsive; may be empty.
    std::function<void()> progress;
};

// One reported error and the log lines that report it.
struct CompileError {
    int message = 0;           // number of the message
    std::size_t line = 0;      // 1-based source line; 0 for an error that belongs to no line
    std::size_t logFirst = 0;  // its lines are log[logFirst] to log[logEnd - 1]
    std::size_t logEnd = 0;
};

struct CompileResult {
    bool failed = true;            // the error flag: cleared only when Phase 3 ends without error
    std::vector<std::string> log;  // the compile log, one entry per line
    std::size_t lines = 0;         // physical lines read
    std::size_t variables = 0;     // top-level nodes counted in Phase 3
    int message = 0;               // number of the message of the first error; 0 on success
    std::size_t errorLine = 0;     // 1-based line of the first error; 0 when it has none
    std::vector<CompileError> errors;  // every error reported, in file order
};

// Compiles the file at `path` into `doc` (which the caller has cleared). A file that cannot be
// read gives a log with the system's message and no nodes.
CompileResult compileFile(const std::string& path, Document& doc, const LanguageTexts& texts,
                          const CompileOptions& options = {});

// Compiles source text already in memory; `path` only names it in the log.
CompileResult compileSource(std::string_view source, const std::string& path, Document& doc,
                            const LanguageTexts& texts, const CompileOptions& options = {});

// The first four lines of every compile log: the title, "Open file" with the quoted path, the
// time of day and "Phase 1".
std::vector<std::string> compileLogStart(const std::string& path,
                                         const CompileOptions& options = {});

// The text of message n, or a built-in English text when the language file has none (so a
// missing language file still gives a readable log).
std::string messageText(const LanguageTexts& texts, int n);

}  // namespace kivo::authoring

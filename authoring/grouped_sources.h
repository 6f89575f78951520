// Grouped sources: several script text files compiled as one. Every file's variables are given
// new numbers so that they do not collide (a static variable keeps its number and moves an
// earlier owner out of the way), the variable-0 blocks of all files are merged into one, and the
// result is written as one grouped source ("config_kivo.tmp") that the compiler reads like any
// other script. Both the editor's group list and kivo_compiler's ".LST" lists use this unit.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "authoring/compiler.h"
#include "authoring/document.h"
#include "authoring/language_file.h"

namespace kivo::authoring {

inline constexpr std::string_view kGroupedFileName = "config_kivo.tmp";

// Old variable number (0..9999) → new number, -1 where the file declared none (`tmatrizv`).
using RenumberTable = std::vector<int32_t>;

struct GroupFile {
    std::string name;  // names the file in warnings
    std::string text;
};

struct GroupedSource {
    std::string text;                   // the grouped source, header included
    std::vector<RenumberTable> tables;  // one per file, in list order
    bool hasVariableZero = false;       // some file had a "Var 0000" block
    std::vector<std::string> warnings;  // e.g. no free number left for a declaration
};

// Builds the grouped source from the files' texts, in list order. Pure: no file access.
GroupedSource buildGroupedSource(std::span<const GroupFile> files);

// One line through a file's table: declarations get "Var " and the new number, every "V" + number
// token becomes two spaces, "V" and the new number; separators are not kept. A declaration whose
// number is no integer gets "##" in front (the compiler rejects it); a reference the table does
// not map becomes "V00-1".
std::string renumberLine(std::string_view line, const RenumberTable& table);

// The entries of a list file: one path per line, blank lines skipped, "\" read as "/", surrounding
// spaces removed. Relative paths are resolved against `listFolder` (the list file's folder).
std::vector<std::string> parseGroupList(std::string_view listText, const std::string& listFolder);

// Reads every listed file and compiles them as one: the grouped source is written to
// `workFolder`/config_kivo.tmp and compiled from there into `doc` (cleared first). A listed file
// that cannot be read stops before compiling: the log holds the usual first lines (naming
// `listName`), the unreadable file with its list position, and the result is failed.
CompileResult compileGroup(const std::vector<std::string>& paths, const std::string& listName,
                           const std::string& workFolder, Document& doc, const LanguageTexts& texts,
                           const CompileOptions& options = {});

}  // namespace kivo::authoring

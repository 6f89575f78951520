// "Exportar a TXT": the document as an indented script source with a comment header. Compiling
// the exported text rebuilds the same document, because every node's display text is the
// canonical source line of its record.
#pragma once

#include <string>

#include "authoring/document.h"

namespace kivo::authoring {

struct TextExportHeader {
    std::string title;     // the editor's title text (program name and version)
    std::string fileName;  // the exported file's name without its folder
    std::string date;      // the date of the export, already formatted
};

// The whole text: header lines, then one line per node in pre-order, blocks in braces indented
// two spaces per level. An IF or ELSE without commands gets an empty "{" "}" pair, also when it
// is the very last node, so that the text always compiles back.
std::string exportText(const Document& doc, const TextExportHeader& header);

// Today's date as the header shows it: "YYYY-MM-DD" (the same on every system and locale).
std::string exportDateText();

// Writes exportText() to `path` with the file name taken from the path and today's date; false
// with the system's message in *error when the file cannot be written.
bool exportTextFile(const Document& doc, const std::string& path, const std::string& title,
                    std::string* error = nullptr);

}  // namespace kivo::authoring

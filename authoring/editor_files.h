// The editor's file work that its window and its command line share: opening a compiled script
// for editing (refused whole when the file is damaged), and the exports and imports without a
// window (config_kivo --export-txt IN.ssi OUT.txt, --export-ascii, --export-encoded,
// --import-ascii IN.txt OUT.ssi) for scripts kept in version control and headless cockpit PCs.
#pragma once

#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "authoring/document.h"
#include "authoring/language_file.h"

namespace kivo::authoring {

struct EditorOpenResult {
    bool ok = false;
    int message = 0;     // the language line to show on failure (56), 0 for a plain file error
    std::string detail;  // the file and what is wrong with it
};

// "Abrir" after the dialog: the file at `path` becomes the document only when it is a complete
// compiled script of the current version whose every command has its parent; otherwise `doc`
// stays as it was.
EditorOpenResult openForEditing(Document& doc, const std::string& path);

// The message box text of a failure: the language line, then the detail on its own line.
std::string failureText(const LanguageTexts& texts, int message, const std::string& detail);

// True for the first argument of a command that runs without a window.
bool isFileCommand(std::string_view argument);

// Runs one such command: `arguments` are the command line after the program name. The exports
// overwrite OUT. Messages (the editor's, from `texts`) go to `err`. Returns the exit status: 0 on
// success, 1 when the command failed, 2 for wrong arguments.
int runFileCommand(std::span<const std::string> arguments, const LanguageTexts& texts,
                   const std::string& title, std::ostream& err);

}  // namespace kivo::authoring

// "Importar desde ASCII": rebuilds a document from the fields that export_ascii.h writes, without
// compiling. A validation pass reads the whole text first and changes nothing when it finds a
// fault (message 70); only then is the document cleared and built from the fields.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "authoring/document.h"

namespace kivo::authoring {

inline constexpr int kMessageAsciiDamaged = 70;
inline constexpr int kMessageAsciiWrongVersion = 71;

enum class AsciiImportStatus {
    Imported,
    FileError,     // the file could not be read: `error` holds the system's message
    Damaged,       // validation fault: message 70, the document is unchanged
    WrongVersion,  // field 000 was not 4 (or missing): message 71, the nodes read stay
};

struct AsciiImportResult {
    AsciiImportStatus status = AsciiImportStatus::Imported;
    std::string error;          // the fault: file, line and what was wrong
    std::size_t variables = 0;  // nodes made
    std::size_t commands = 0;
    std::size_t skippedCommands = 0;
    std::vector<std::string> log;  // one line per skipped command
    // The editor's message for the status, 0 when none is shown.
    int messageNumber() const;
    bool ok() const { return status == AsciiImportStatus::Imported; }
};

// Imports `text`; `name` names it in error and log lines. On success (and after a wrong version)
// the document is new, marked modified, with "Grabar" disabled so it is saved with "Grabar como".
// A command whose parent position no earlier node holds, or whose parent cannot hold commands,
// is skipped with a log line.
AsciiImportResult importAscii(Document& doc, std::string_view text,
                              const std::string& name = "ASCII");
AsciiImportResult importAsciiFile(Document& doc, const std::string& path);

}  // namespace kivo::authoring

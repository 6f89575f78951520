// Saving and opening a document as a compiled script (plain records through the core codec), and
// the conversion of version-3 files to the current record version.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "authoring/document.h"
#include "core/file_io.h"
#include "core/record_codec.h"

namespace kivo::authoring {

// The records a save writes: the nodes in pre-order with ids counted from 0 over all nodes;
// unfilled nodes use up their id but are not written.
std::vector<FileRecord> documentRecords(const Document& doc);

// The plain file of the document (what encodeCompiledFile(documentRecords(doc), Plain) gives),
// written straight from the document's nodes into one buffer.
FileBuffer encodeDocument(const Document& doc);

// Writes the document to `path` as a plain file (400-byte records) through a temporary file that
// replaces the old one only when complete, so a failed save never loses the previous file. On
// success the path becomes the file name, the modified flag is cleared and "Grabar" disabled. On
// failure *error names the file and the system's message and the document is unchanged.
// options.syncToDisk is off only where the file is rebuilt from a source (kivo_compiler).
bool saveDocument(Document& doc, const std::string& path, std::string* error = nullptr,
                  const ReplaceOptions& options = {});

enum class OpenStatus {
    Opened,
    FileError,     // could not be read: `error` holds the system's message
    WrongVersion,  // first byte not 4: message 56, the document is unchanged
    Damaged,       // cut short or a record of another version: message 56 too, `error` says
                   // where; the document is unchanged
};

struct OpenResult {
    OpenStatus status = OpenStatus::Opened;
    std::string error;
    std::size_t droppedCommands = 0;  // commands whose parent id matched no earlier record
    bool ok() const { return status == OpenStatus::Opened; }
};

// "Abrir" after the dialog: reads the plain file at `path` into a new document. Display texts are
// made from the records (stored texts are ignored). A file cut short or with a record whose
// version byte is not 4 is refused as Damaged. A command whose parent id matches no earlier
// record cannot be placed and is skipped (counted in droppedCommands). On failure `doc` is left
// as it was.
OpenResult openDocument(Document& doc, const std::string& path);
// The same from bytes already read; `path` becomes the file name.
OpenResult openDocumentBytes(Document& doc, std::span<const std::uint8_t> bytes,
                             const std::string& path);

inline constexpr std::size_t kVersion3RecordSize = 376;

enum class ConvertStatus {
    Converted,     // message 113
    FileError,     // reading or writing failed: *error holds the system's message
    WrongVersion,  // first byte not 3: message 56
    RenameFailed,  // message 114
};

struct ConvertResult {
    ConvertStatus status = ConvertStatus::Converted;
    std::string error;
    // The message line the editor shows (113, 56 or 114), 0 for a plain file error.
    int messageNumber() const;
};

// Converts a version-3 file in place: writes `path` + "2" in the current version, renames the old
// file to `path` + ".bak" (replacing an older one) and the new file to `path`.
ConvertResult convertVersion3File(const std::string& path);

// The conversion of the bytes alone (whole records; a partial last record is ignored).
std::vector<std::uint8_t> convertVersion3Bytes(std::span<const std::uint8_t> bytes);

}  // namespace kivo::authoring

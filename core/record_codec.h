// The one codec of compiled script files, for both variants:
//  - plain files (".ssi"): 400-byte records holding the display text, the 144-byte variable
//    record and the 120-byte command record as they are in memory;
//  - encoded files (any other extension): 304-byte records without display text, description or
//    comment, with most numbers as doubles and the variable number, name, offset text and the
//    first two operand values enciphered with the record key.
// Files have no header; the first byte of every record (and so of the file) is the version, 4.
// The codec works on bytes only; file access is in file_io.h, the runtime's loader in
// script_loader.h. The compiler, the editor and the console write and read through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/field_cipher.h"
#include "core/records.h"

namespace kivo {

enum class FileVariant { Plain, Encoded };

inline constexpr std::size_t kPlainRecordSize = 400;
inline constexpr std::size_t kEncodedRecordSize = 304;

// The largest compiled file the programs read whole (the editor, the console's name import):
// about 2.7 million records, far beyond any cockpit's script. The record format itself has no
// end short of the node ids; the bound keeps a wrong file from taking the PC's memory.
inline constexpr std::size_t kMaxCompiledFileBytes = std::size_t{1} << 30;

constexpr std::size_t recordSize(FileVariant v) {
    return v == FileVariant::Plain ? kPlainRecordSize : kEncodedRecordSize;
}

// ".SSI" in any case means plain; any other extension, or none, means encoded.
FileVariant variantForFileName(std::string_view fileName);

// Capacities of the text fields, in characters of plain text. Longer texts are cut on writing.
inline constexpr std::size_t kDisplayTextCapacity = 120;
inline constexpr std::size_t kNameCapacity = 14;
inline constexpr std::size_t kDescriptionCapacity = 40;
inline constexpr std::size_t kOffsetTextCapacity = 20;
inline constexpr std::size_t kTypeTextCapacity = 2;
inline constexpr std::size_t kCommentCapacity = 40;
// In encoded records an enciphered field holds two letters per character.
inline constexpr std::size_t kEncodedNumberCapacity = 5;
inline constexpr std::size_t kEncodedNameCapacity = 14;
inline constexpr std::size_t kEncodedOffsetTextCapacity = 6;
inline constexpr std::size_t kEncodedOperandCapacity = 20;

// One record of a compiled file. Only the part named by `kind` is written; the decoder fills only
// that part and leaves the other default-constructed.
struct FileRecord {
    int32_t nodeId = 0;
    std::string displayText;  // plain files only; the runtime ignores it
    int32_t kind = 0;         // 0 variable, 1 command
    VariableRecord variable;
    CommandRecord command;

    bool isVariable() const { return kind == 0; }
    bool operator==(const FileRecord&) const = default;
};

// Walks a file record by record: the position of the next record and the key of the nearest
// variable record before it. Encoding or decoding a record advances it. A command before any
// variable record uses the key of position 0.
struct RecordCursor {
    std::size_t position = 0;
    std::string key = recordKey(0);
};

// One plain record by reference to its parts, for writers that hold the records elsewhere (the
// editor's document): what a FileRecord holds, without copying it.
struct PlainRecordParts {
    int32_t nodeId = 0;
    std::string_view displayText;
    const VariableRecord* variable = nullptr;  // a variable record, or
    const CommandRecord* command = nullptr;    // a command record
    int32_t parentId = 0;                      // written instead of command->parentId
};

// Writes one plain record into the kPlainRecordSize bytes at `out`, which the caller has zeroed.
void encodePlainRecord(std::uint8_t* out, const PlainRecordParts& rec);

// Appends one record of `variant` to `out`.
void appendRecord(std::vector<std::uint8_t>& out, const FileRecord& rec, FileVariant variant,
                  RecordCursor& cursor);

struct RecordDecodeResult {
    FileRecord record;
    std::string error;  // empty when the record converted; else the field and its text
    bool ok() const { return error.empty(); }
};

// Decodes one record; `bytes` must be exactly recordSize(variant) long. Fails only on fields that
// do not convert: an enciphered number or operand text, or a double that is no 32-bit integer.
RecordDecodeResult decodeRecord(std::span<const std::uint8_t> bytes, FileVariant variant,
                                RecordCursor& cursor);

// A whole file; the record keys are computed from the positions.
std::vector<std::uint8_t> encodeCompiledFile(std::span<const FileRecord> records,
                                             FileVariant variant);

struct DecodedFile {
    int version = 0;                  // first byte, 0 for an empty input
    std::vector<FileRecord> records;  // every record before the first that failed to convert
    std::string error;                // "record N at byte B: ..."; empty when all converted
    std::size_t trailingBytes = 0;    // bytes after the last whole record, ignored
    bool ok() const { return error.empty(); }
};

// Decodes a whole file; a version other than kFileVersion yields no records and an error.
DecodedFile decodeCompiledFile(std::span<const std::uint8_t> bytes, FileVariant variant);

// The decimal text of an operand value in encoded files: general format with at most 15
// significant digits and no trailing zeros; fixed notation unless the value has more than 15
// digits before the point or is below 0.00001 in magnitude, then mantissa, "E" and exponent
// ("1E-6", "1E20"). The decimal separator is ".".
std::string formatOperandValue(double value);
// Accepts both notations, "." or "," as separator, surrounding spaces and a leading "+".
std::optional<double> parseOperandValue(std::string_view text);
// A signed decimal 32-bit integer, as the enciphered variable number is written.
std::optional<int32_t> parseNumberText(std::string_view text);

}  // namespace kivo

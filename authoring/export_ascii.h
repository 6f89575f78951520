// "Exportar a ASCII": every filled node as numbered text fields. The first line holds field 000
// (the version); then per filled node in pre-order a node line (001, 002, 003) and a record line
// (100..117 or 200..212, closed by 004). A field is three code digits and the value in double
// quotes, without separators. Reading it back is import_ascii.h.
#pragma once

#include <string>
#include <string_view>

#include "authoring/document.h"

namespace kivo::authoring {

inline constexpr std::string_view kAsciiVersion = "4";
// Limits of the texts an ASCII file holds.
inline constexpr std::size_t kAsciiDisplayTextLimit = 120;
inline constexpr std::size_t kAsciiOffsetTextLimit = 6;

// Makes a text safe inside a field value: every double quote becomes "!" and every space "%".
// The reader skips spaces and ends a value at a double quote, so neither may stand in a value.
std::string escapeAsciiText(std::string_view text);

// The whole file. Operand values are written with "." as decimal separator (15 significant
// digits); the document is not changed.
std::string exportAscii(const Document& doc);

// Writes exportAscii() to `path`; false with the system's message in *error.
bool exportAsciiFile(const Document& doc, const std::string& path, std::string* error = nullptr);

}  // namespace kivo::authoring

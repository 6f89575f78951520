// kivo.ini as a list of lines, for the dialogs that rewrite some of its lines (the script the
// runtime runs, the device lines) and keep every other line byte for byte. Line ends ("\n" or
// "\r\n") and a missing final line end are kept as the file had them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kivo {

class SettingsText {
public:
    static SettingsText parse(std::string_view text);
    // Reads the file; false with "Cannot read <file>: <reason>" in error.
    static bool load(const std::string& fileName, SettingsText& out, std::string& error);

    // The key of a line as the runtime reads it (blanks removed, upper case, text before the
    // first "="); empty for a line without "=".
    static std::string keyOf(std::string_view line);

    std::vector<std::string> lines;  // without their line ends
    bool crlf = false;               // the file's lines end in "\r\n"
    bool finalNewline = true;

    std::string text() const;
    // Writes the file through a temporary file and a rename, the previous file kept as
    // <file>.bak; false with the reason in error, the previous file left as it was.
    bool save(const std::string& fileName, std::string& error) const;
};

}  // namespace kivo

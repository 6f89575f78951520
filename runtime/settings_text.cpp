/*
 * Splits the text of a settings file into lines and joins them again, so that callers can change
 * single lines in between. Parsing notes what the split lines no longer show, the kind of line end
 * and whether the last line had one, and text() puts both back.
 */
#include "runtime/settings_text.h"

#include "core/file_io.h"
#include "runtime/settings.h"
#include "runtime/text_lines.h"

namespace kivo {

SettingsText SettingsText::parse(std::string_view text) {
    SettingsText out;
    out.finalNewline = text.empty() || text.back() == '\n';
    out.crlf = text.find("\r\n") != std::string_view::npos;
    forEachLine(text,
                [&](std::string_view line, std::string_view) { out.lines.emplace_back(line); });
    return out;
}

bool SettingsText::load(const std::string& fileName, SettingsText& out, std::string& error) {
    std::string reason;
    auto bytes = readFileBytes(fileName, &reason);
    if (!bytes) {
        error = "Cannot read " + fileName + ": " + reason;
        return false;
    }
    // The view into bytes only has to last for this call, since parse() copies each line.
    out = parse(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    return true;
}

std::string SettingsText::keyOf(std::string_view line) {
    const std::string norm = normaliseSettingsLine(line);
    const std::size_t eq = norm.find('=');
    // A line such as "=x" gives an empty key too, just like a line without "=".
    return eq == std::string::npos ? std::string() : norm.substr(0, eq);
}

std::string SettingsText::text() const {
    std::string out;
    const char* end = crlf ? "\r\n" : "\n";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        out += lines[i];
        if (i + 1 < lines.size() || finalNewline) out += end;
    }
    return out;
}

bool SettingsText::save(const std::string& fileName, std::string& error) const {
    ReplaceOptions options;
    options.keepBackup = true;
    return replaceFile(fileName, text(), options, &error);
}

}  // namespace kivo

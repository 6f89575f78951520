/*
 * Reads and writes the editor's settings and loads its message texts, both as plain lines of text.
 * readTextFile fetches the bytes, splitLines cuts them into views, and LanguageTexts or
 * EditorSettings copy those views into their own strings before the buffer goes away. A failed
 * read leaves an emptied message table or default settings, so a caller can carry on after false.
 */
#include "authoring/language_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/file_io.h"

namespace kivo::authoring {

std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// The views point into text, which must outlive them. "a\r\n\nb" gives "a", "" and "b"; empty text
// gives no lines.
std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

bool readTextFile(const std::string& path, std::string& out, std::string* error) {
    out.clear();
    if (auto why = notRegularFileReason(path)) {
        if (error) *error = *why;
        return false;
    }
    // Binary mode keeps the bytes as stored and leaves "\r" to splitLines. The pointer closes the
    // file on each return path.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!f) {
        if (error) *error = std::strerror(errno);
        return false;
    }
    // Read in one piece when the size is known; keep reading for files that grow or have none.
    if (std::fseek(f.get(), 0, SEEK_END) == 0) {
        const long size = std::ftell(f.get());
        // ftell gives -1 on failure, which skips the reservation. The size is just a hint, as the
        // loop below reads until fread returns 0.
        if (size > 0) out.reserve(static_cast<std::size_t>(size));
        std::rewind(f.get());
    }
    char buf[65536];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0)
        out.append(buf, n);
    if (std::ferror(f.get())) {
        if (error) *error = std::strerror(errno);
        return false;
    }
    return true;
}

bool LanguageTexts::load(const std::string& path, std::string* error) {
    std::string text;
    if (!readTextFile(path, text, error)) {
        loadFromText({});
        return false;
    }
    loadFromText(text);
    return true;
}

void LanguageTexts::loadFromText(std::string_view text) {
    // Clearing first keeps lines of a longer, earlier file from showing behind a shorter new one.
    for (auto& l : lines_)
        l.clear();
    lineCount_ = 0;
    for (std::string_view line : splitLines(text)) {
        if (lineCount_ == kMaxLines) break;
        lines_[static_cast<std::size_t>(lineCount_++)] = line.substr(0, kMaxLength);
    }
}

std::string_view LanguageTexts::text(int n) const {
    // The bound is the table size, not lineCount_, since slots past the last loaded line are empty
    // strings.
    if (n < 1 || n > kMaxLines) return {};
    return lines_[static_cast<std::size_t>(n - 1)];
}

EditorSettings parseEditorSettings(std::string_view text) {
    EditorSettings s;
    std::vector<std::string_view> lines = splitLines(text);
    // The match is exact, so " 1" means English; empty text keeps the defaults.
    if (!lines.empty()) s.language = lines[0] == "1" ? kSpanish : kEnglish;
    for (std::size_t i = 1; i < lines.size(); ++i)
        s.groupList.emplace_back(lines[i]);
    return s;
}

std::string formatEditorSettings(const EditorSettings& settings) {
    // A language other than kSpanish is written as "2", which parseEditorSettings reads back as
    // English.
    std::string out = settings.language == kSpanish ? "1\n" : "2\n";
    for (const std::string& path : settings.groupList) {
        out += path;
        out += '\n';
    }
    return out;
}

bool readEditorSettings(const std::string& path, EditorSettings& out, std::string* error) {
    std::string text;
    if (!readTextFile(path, text, error)) {
        out = EditorSettings{};
        return false;
    }
    out = parseEditorSettings(text);
    return true;
}

bool writeEditorSettings(const std::string& path, const EditorSettings& settings,
                         std::string* error) {
    return replaceFile(path, formatEditorSettings(settings), {}, error);
}

std::string languageFileName(int language) {
    return language == kSpanish ? "Config_kivo_spa.lng" : "Config_kivo_eng.lng";
}

std::string catalogueFileName(int language) {
    return language == kSpanish ? "Config_kivo_spa.cat" : "Config_kivo_eng.cat";
}

}  // namespace kivo::authoring

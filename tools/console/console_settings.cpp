/*
 * Reads and writes the settings text and loads the window's texts, both as files with one entry
 * per line. Each reader starts from a full set of values, the given defaults or the built-in
 * English, and replaces only what the file supplies. A short or damaged file therefore still gives
 * a complete result.
 */
#include "tools/console/console_settings.h"

#include <charconv>
#include <optional>
#include <vector>

namespace kivo::console {

namespace {

// The built-in texts: those of zelpconsole_eng.lng (a test keeps the two the same).
constexpr std::array<std::string_view, kTextLines> kEnglishTexts = {
    "File",
    "Language",
    "About",
    "Open configuration...",
    "Save configuration...",
    "Close configuration",
    "Import names from a compiled script...",
    "Exit",
    "English",
    "Spanish",
    "Server address",
    "Port",
    "Name",
    "Variable",
    "Value",
    "Set name",
    "Connect",
    "Disconnect",
    "Send",
    "Select all",
    "Unselect all",
    "Start log",
    "Stop log",
    "Filter",
    "Changed only",
    "Log stopped",
    "Log running",
    "KEY",
    "NAME",
    "VALUE DEC",
    "VALUE BIN",
    "This file is not a compiled script of version 4.",
    "ZELP Console",
    "This file is not a console configuration of version 1.",
    "The configuration file already exists. Overwrite it?",
};

// The lines of a text, without their LF and a CR before it.
std::vector<std::string_view> lines(std::string_view text) {
    // The views point into `text`, which must outlive them. A final LF adds no empty line:
    // "a\r\nb\n" gives "a" and "b".
    std::vector<std::string_view> out;
    while (!text.empty()) {
        const std::size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        if (lf == std::string_view::npos) break;
        text.remove_prefix(lf + 1);
    }
    return out;
}

// Only spaces around the number are tolerated: " 200 " gives 200 and "-5" gives -5, while "12px",
// an empty text and a value too large for int give nothing.
std::optional<int> number(std::string_view text) {
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    int value = 0;
    const auto res = std::from_chars(text.data(), text.data() + text.size(), value);
    if (res.ec != std::errc() || res.ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

ConsoleSettings parseSettings(std::string_view text, const ConsoleSettings& defaults) {
    ConsoleSettings s = defaults;
    const auto l = lines(text);
    // A missing line reads as empty, which number() rejects, so short files need no separate
    // check.
    const auto at = [&](std::size_t i) { return i < l.size() ? l[i] : std::string_view(); };
    if (l.size() > 0) {
        // A readable code other than 1 selects English, even over a Spanish default; an unreadable
        // one keeps the default.
        if (const auto code = number(at(0))) s.language = *code == kSpanish ? kSpanish : kEnglish;
    }
    // The order is that of the lines in the file and must match the list in settingsText().
    int* fields[] = {&s.top, &s.left, &s.height, &s.width};
    for (std::size_t i = 0; i < 4; ++i) {
        if (const auto v = number(at(i + 1))) *fields[i] = *v;
    }
    // The path is taken as it stands, spaces included. An empty line keeps the default path, so an
    // empty path saved earlier does not clear it.
    if (!at(5).empty()) s.configurationPath = std::string(at(5));
    return s;
}

std::string settingsText(const ConsoleSettings& s) {
    std::string out;
    for (int v : {s.language, s.top, s.left, s.height, s.width}) {
        out.append(std::to_string(v));
        out.push_back('\n');
    }
    out.append(s.configurationPath);
    out.push_back('\n');
    return out;
}

// Entry i holds line i + 1 of a language file, which is why operator[] subtracts 1.
ConsoleTexts::ConsoleTexts() {
    for (std::size_t i = 0; i < kTextLines; ++i)
        lines_[i] = std::string(kEnglishTexts[i]);
}

ConsoleTexts ConsoleTexts::fromFile(std::string_view fileText) {
    ConsoleTexts texts;
    const auto l = lines(fileText);
    for (std::size_t i = 0; i < kTextLines && i < l.size(); ++i) {
        // The width counts bytes, so a character stored in several bytes uses up more than one of
        // the 80.
        if (!l[i].empty()) texts.lines_[i] = std::string(l[i].substr(0, kTextWidth));
    }
    return texts;
}

}  // namespace kivo::console

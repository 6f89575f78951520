/*
 * Turns the text of an offset catalogue into ten groups of entries ordered by offset code.
 * parseCatalogue walks the text once: fieldsOf cuts a line at its bars, and the first field
 * decides whether the line sets a caption or adds an entry. A line that does not fit leaves a note
 * in skipped and reading goes on, so a bad line costs only itself. Sorting waits until the last
 * line is in. tabCount works on the result and looks at entries alone, so a caption without
 * entries adds no tab.
 */
#include "authoring/catalogue.h"

#include <algorithm>
#include <cctype>

#include "authoring/language_file.h"
#include "core/record_codec.h"

namespace kivo::authoring {

namespace {

// The fields of a line: every piece ended by "|"; the text after the last "|" is no field.
std::vector<std::string> fieldsOf(std::string_view line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    // "1| AB |TEXT|4" gives "1", "AB" and "TEXT"; the 4 has no bar after it and is dropped. Two
    // bars in a row give an empty field, which still counts.
    for (std::size_t bar = line.find('|'); bar != std::string_view::npos;
         bar = line.find('|', start)) {
        fields.emplace_back(trimBlanks(line.substr(start, bar - start)));
        start = bar + 1;
    }
    return fields;
}

}  // namespace

int Catalogue::tabCount() const {
    int count = 0;
    for (int g = 0; g < kGroupCount; ++g) {
        // Entries in groups 1 and 4 alone give 4, so the empty groups between them keep their
        // tabs; no entries at all give 0.
        if (!groups[static_cast<std::size_t>(g)].entries.empty()) count = g + 1;
    }
    return count;
}

Catalogue parseCatalogue(std::string_view text, std::string_view name) {
    Catalogue cat;
    std::size_t lineNumber = 0;
    for (std::string_view raw : splitLines(text)) {
        // Counted before any line is passed over, so the notes carry the line's real number,
        // starting at 1.
        ++lineNumber;
        std::string line(raw);
        for (char& ch : line)
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        // Only a ";" in the first column marks a comment. With a blank before it the line is read
        // as data.
        if (trimBlanks(line).empty() || line[0] == ';') continue;
        auto skip = [&](std::string_view why) {
            cat.skipped.push_back(std::string(name) + ":" + std::to_string(lineNumber) + ": " +
                                  std::string(why));
        };
        const std::vector<std::string> fields = fieldsOf(line);
        if (fields.size() < 3) {
            skip("fewer than three fields ended by |");
            continue;
        }
        const auto group = parseNumberText(fields[0]);
        if (!group || *group < 0) {
            skip("the group is not a number 0 to 10");
            continue;
        }
        if (*group > Catalogue::kGroupCount) {
            skip("group above 10 ignored");
            continue;
        }
        if (*group == 0) {
            const auto tab = parseNumberText(fields[1]);
            if (!tab || *tab < 1 || *tab > Catalogue::kGroupCount) {
                skip("a heading's tab is not a number 1 to 10");
                continue;
            }
            // Tab 1 is index 0. A second heading for the same tab replaces the first.
            cat.groups[static_cast<std::size_t>(*tab - 1)].caption = fields[2];
            continue;
        }
        CatalogueEntry entry;
        // Cut before sorting, so codes that differ only after the 15th character count as equal.
        entry.offset = fields[1].substr(0, Catalogue::kOffsetLimit);
        entry.description = fields[2];
        // Fields after the eighth extra are dropped without a note.
        for (std::size_t k = 3; k < fields.size() && entry.extras.size() < 8; ++k)
            entry.extras.push_back(fields[k]);
        cat.groups[static_cast<std::size_t>(*group - 1)].entries.push_back(std::move(entry));
    }
    // Every character is upper case already, so a plain comparison ignores case.
    for (CatalogueGroup& g : cat.groups) {
        // Entries with equal codes are all kept, in file order. Codes compare as text, so "10"
        // comes before "2".
        std::stable_sort(
            g.entries.begin(), g.entries.end(),
            [](const CatalogueEntry& a, const CatalogueEntry& b) { return a.offset < b.offset; });
    }
    return cat;
}

}  // namespace kivo::authoring

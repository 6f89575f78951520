// The offset catalogue (Config_kivo_spa.cat, Config_kivo_eng.cat): the simulator offsets the
// variable dialog offers, in up to 10 groups, one tab each. The file is read with every character
// upper-cased; empty lines and lines starting with ";" are skipped. A line is a list of fields,
// each ended by "|" (text after the last "|" is ignored): the group number, then for group 0 a
// tab number 1..10 and its caption, for groups 1..10 the offset code, its description and up to
// eight further texts, of which the first is shown as the length.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::authoring {

// One entry (`Tdiccionario`).
struct CatalogueEntry {
    std::string offset;  // at most 15 characters
    std::string description;
    std::vector<std::string> extras;  // up to eight; extras[0] is the length
    std::string length() const { return extras.empty() ? std::string() : extras[0]; }
};

// One group (`rcatalogo`): its tab caption and its entries, sorted by offset code.
struct CatalogueGroup {
    std::string caption;
    std::vector<CatalogueEntry> entries;
};

struct Catalogue {
    static constexpr int kGroupCount = 10;
    static constexpr std::size_t kOffsetLimit = 15;
    std::array<CatalogueGroup, kGroupCount> groups;  // groups[0] is group 1
    // One line per skipped line: "name:line: why", for a log.
    std::vector<std::string> skipped;

    // The tabs the offsets window shows: up to the highest group number that has entries.
    int tabCount() const;
};

// Reads catalogue text; `name` names it in the skipped-line notes.
Catalogue parseCatalogue(std::string_view text, std::string_view name = "catalogue");

}  // namespace kivo::authoring

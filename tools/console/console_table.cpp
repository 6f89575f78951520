/*
 * Keeps the rows in a vector of fixed size and widens one dirty range whenever rows are written;
 * takeDirty hands that range out and empties it, so a burst of updates costs one redraw. Bulk
 * operations touch just their two end rows, as the range covers what lies between. Apart from the
 * clamping in resetValues, row numbers index the vector unchecked, so callers test them with valid
 * first.
 */
#include "tools/console/console_table.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "core/log_text.h"

namespace kivo::console {

std::string binaryText(int32_t value) {
    const auto bits = static_cast<std::uint32_t>(value);
    std::string out(32, '0');
    for (int i = 0; i < 32; ++i) {
        // Position i shows bit 31 - i, so 5 gives 29 zeros and then 101, and -1 gives 32 ones.
        if ((bits >> (31 - i)) & 1u) out[static_cast<std::size_t>(i)] = '1';
    }
    return out;
}

std::string logLine(int number, int32_t value, std::string_view name) {
    char digits[32];
    std::string out;
    auto res = std::to_chars(digits, digits + sizeof digits, number);
    out.append(digits, res.ptr);
    out.push_back('=');
    res = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, res.ptr);
    out.append(" - ");
    // A name comes from a configuration file or a script: shown escaped like any outside text.
    out.append(logText(name, kNameCapacity));
    return out;
}

namespace {
bool containsIgnoringCase(std::string_view text, std::string_view part) {
    const auto lower = [](char c) {
        return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    };
    return std::search(text.begin(), text.end(), part.begin(), part.end(),
                       [&](char a, char b) { return lower(a) == lower(b); }) != text.end();
}
}  // namespace

bool rowMatches(int number, const ConsoleRow& row, std::string_view filter, bool changedOnly) {
    if (changedOnly && !row.changed) return false;
    if (filter.empty()) return true;
    char digits[16];
    // The number is matched as text, so the filter "12" shows rows 12, 120 and 4312.
    const auto res = std::to_chars(digits, digits + sizeof digits, number);
    const std::string_view numberText(digits, static_cast<std::size_t>(res.ptr - digits));
    return numberText.find(filter) != std::string_view::npos ||
           containsIgnoringCase(row.name, filter);
}

ConsoleTable::ConsoleTable() : rows_(kVariables) {}

void ConsoleTable::setValue(int n, int32_t value, bool change) {
    ConsoleRow& r = rows_[static_cast<std::size_t>(n)];
    r.value = value;
    // A row is counted at its first change only, so the count stays equal to the number of marked
    // rows.
    if (change && !r.changed) {
        r.changed = true;
        ++changedCount_;
    }
    touch(n);
}

void ConsoleTable::resetValues(int first, int last) {
    // Ends out of range are cut: -5 to 20000 becomes 0 to 9999, while 12000 to 13000 becomes 12000
    // to 9999, which writes and touches nothing.
    first = std::max(first, 0);
    last = std::min(last, kVariables - 1);
    for (int n = first; n <= last; ++n)
        rows_[static_cast<std::size_t>(n)].value = 0;
    if (first <= last) {
        touch(first);
        touch(last);
    }
}

void ConsoleTable::clearChanged() {
    for (ConsoleRow& r : rows_)
        r.changed = false;
    changedCount_ = 0;
    touch(0);
    touch(kVariables - 1);
}

void ConsoleTable::setName(int n, std::string_view name) {
    rows_[static_cast<std::size_t>(n)].name.assign(name.substr(0, kNameCapacity));
    touch(n);
}

void ConsoleTable::clearNames() {
    for (ConsoleRow& r : rows_)
        r.name.clear();
    touch(0);
    touch(kVariables - 1);
}

void ConsoleTable::setSelected(int n, bool selected) {
    rows_[static_cast<std::size_t>(n)].selected = selected;
    touch(n);
}

void ConsoleTable::setAllSelected(bool selected) {
    for (ConsoleRow& r : rows_)
        r.selected = selected;
    touch(0);
    touch(kVariables - 1);
}

ConsoleTable::Range ConsoleTable::takeDirty() {
    const Range out = dirty_;
    // An empty Range has first 10000 and last -1, so a following touch of row 7 sets both ends to
    // 7.
    dirty_ = Range{};
    return out;
}

}  // namespace kivo::console

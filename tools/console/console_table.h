// The console's copy of the server's 10000 variables: for each, the value last received, the name
// the user gave it, the selected flag that lets its changes into the log, and whether it changed
// since the connection was made. Also the texts the grid shows (the 32-character binary form), the
// rule of the filter box and the log line of a change. Plain C++; lives on the main thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::console {

inline constexpr int kVariables = 10000;  // rows 0 to 9999
inline constexpr std::size_t kNameCapacity = 15;

struct ConsoleRow {
    int32_t value = 0;
    std::string name;  // at most kNameCapacity characters
    bool selected = true;
    bool changed = false;  // a change arrived since the connection was made
};

// The value as 32 characters "0" or "1", most significant bit first (two's complement).
std::string binaryText(int32_t value);

// The log line of a change: number "=" value " - " name.
std::string logLine(int number, int32_t value, std::string_view name);

// The filter box: a row is shown when the filter is empty or is part of its number (decimal, no
// leading zeros) or of its name (letters compared without regard to case); with `changedOnly`
// it must also have changed since connecting.
bool rowMatches(int number, const ConsoleRow& row, std::string_view filter, bool changedOnly);

class ConsoleTable {
public:
    ConsoleTable();

    const ConsoleRow& row(int n) const { return rows_[static_cast<std::size_t>(n)]; }
    static bool valid(int n) { return n >= 0 && n < kVariables; }

    // A value from the server; `change` marks the row as changed since connecting (a reply to a
    // subscription does not).
    void setValue(int n, int32_t value, bool change);
    // Values of rows first..last back to 0 (before they are subscribed).
    void resetValues(int first, int last);
    // Every row unchanged (a new connection).
    void clearChanged();
    std::size_t changedCount() const { return changedCount_; }

    // The name is cut to kNameCapacity characters.
    void setName(int n, std::string_view name);
    void clearNames();
    void setSelected(int n, bool selected);
    void setAllSelected(bool selected);

    // The rows changed since the last call, as one range [first, last]; first > last when none.
    // The window redraws this range on its refresh timer.
    struct Range {
        int first = kVariables;
        int last = -1;
        bool empty() const { return first > last; }
    };
    Range takeDirty();

private:
    void touch(int n) {
        if (n < dirty_.first) dirty_.first = n;
        if (n > dirty_.last) dirty_.last = n;
    }

    std::vector<ConsoleRow> rows_;
    Range dirty_;
    std::size_t changedCount_ = 0;
};

}  // namespace kivo::console

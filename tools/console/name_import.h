// Names for the console's variables from a plain compiled script (".ssi"), read through the
// compiled-file codec of core/. Every variable record names its row (the absolute value of its
// number): by its name, else its description, else "V" and the last four digits of its number.
// Plain C++ on bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tools/console/console_table.h"

namespace kivo::console {

// The name a variable record gives its row: the name if not empty, else the description if not
// empty, else "V" followed by the last four characters of "0000" + the absolute number (variable
// 12 is V0012, variable 12345 is V2345). Cut to the grid's 15 characters.
std::string importedName(int32_t number, const std::string& name, const std::string& description);

struct NameImport {
    enum class Status { Ok, WrongVersion, Truncated, Unreadable };
    Status status = Status::Ok;
    struct Entry {
        int row;
        std::string name;
    };
    std::vector<Entry> names;    // in file order; a later record of the same row wins
    std::size_t outOfRange = 0;  // variable records whose number has no row (above 9999)
    std::string detail;          // what is wrong with a refused file
    bool ok() const { return status == Status::Ok; }
};

// Reads the whole file: the first byte must be 4 (WrongVersion otherwise, also for an empty
// file), the file must hold whole 400-byte records (Truncated otherwise), and every record must
// convert (Unreadable otherwise). A refused file gives no names.
NameImport importNames(std::span<const std::uint8_t> fileBytes);

// Clears every name of the table and enters those of an accepted import.
void applyNames(ConsoleTable& table, const NameImport& import);

}  // namespace kivo::console

/*
 * Turns the bytes of a compiled script into console variable names in two steps. importNames
 * settles whether the file is acceptable before it gathers a name, then keeps an entry for each
 * variable record that has a row. applyNames enters those entries into the table, and only for an
 * accepted import.
 */
#include "tools/console/name_import.h"

#include <cstdlib>

#include "core/codes.h"
#include "core/record_codec.h"

namespace kivo::console {

std::string importedName(int32_t number, const std::string& name, const std::string& description) {
    if (!name.empty()) return name.substr(0, kNameCapacity);
    if (!description.empty()) return description.substr(0, kNameCapacity);
    // Widened before the absolute value is taken, because that of the lowest int32_t does not fit
    // in 32 bits. The zeros guarantee four characters: -7 becomes "00007" and gives V0007.
    const std::string digits = "0000" + std::to_string(std::llabs(static_cast<long long>(number)));
    return "V" + digits.substr(digits.size() - 4);
}

NameImport importNames(std::span<const std::uint8_t> fileBytes) {
    NameImport out;
    if (fileBytes.empty() || fileBytes[0] != kFileVersion) {
        out.status = NameImport::Status::WrongVersion;
        out.detail = fileBytes.empty() ? "the file is empty"
                                       : "its first byte is " + std::to_string(fileBytes[0]);
        return out;
    }
    const DecodedFile file = decodeCompiledFile(fileBytes, FileVariant::Plain);
    // Tested before ok(), so a cut file counts as Truncated whatever error the decoder gives.
    if (file.trailingBytes != 0) {
        out.status = NameImport::Status::Truncated;
        out.detail = "the file ends " + std::to_string(file.trailingBytes) +
                     " bytes into a 400-byte record (cut short?)";
        return out;
    }
    if (!file.ok()) {
        out.status = NameImport::Status::Unreadable;
        out.detail = file.error;
        return out;
    }
    for (const FileRecord& rec : file.records) {
        if (!rec.isVariable()) continue;
        const long long row = std::llabs(static_cast<long long>(rec.variable.number));
        if (row >= kVariables) {
            ++out.outOfRange;
            continue;
        }
        out.names.push_back(
            {static_cast<int>(row),
             importedName(rec.variable.number, rec.variable.name, rec.variable.description)});
    }
    return out;
}

void applyNames(ConsoleTable& table, const NameImport& import) {
    // Leaving before clearNames() keeps the table's present names when the file was refused.
    if (!import.ok()) return;
    table.clearNames();
    for (const NameImport::Entry& e : import.names)
        table.setName(e.row, e.name);
}

}  // namespace kivo::console

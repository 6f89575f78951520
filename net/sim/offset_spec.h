// The offset arguments of kivo_simserver's command line ("OFFSET:LENGTH" for --get and
// "OFFSET:LENGTH=VALUE" for --set) and the offsets of kivo_simbridge's mapping files. OFFSET is
// decimal, or hexadecimal after "0x" or "$"; LENGTH is 1, 2, 4 or 8. Values of lengths 1, 2 and 4
// are integers (signed or unsigned, decimal or 0x hexadecimal) stored little-endian; a value of
// length 8 is a double.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kivo::sim {

struct OffsetSpec {
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
    std::array<std::uint8_t, 8> bytes{};  // --set only
};

std::optional<OffsetSpec> parseGetSpec(std::string_view text, std::string& error);
std::optional<OffsetSpec> parseSetSpec(std::string_view text, std::string& error);
// The value of `length` bytes as --get prints it: 1 and 2 bytes unsigned, 4 bytes signed,
// 8 bytes the shortest text of the double that reads back exactly.
std::string formatOffsetValue(const std::uint8_t* bytes, std::uint32_t length);

}  // namespace kivo::sim

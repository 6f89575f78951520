// Whole-file reading and writing for the compiled-file codec and its users.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kivo {

// Reads the whole file. On failure returns nothing and puts the system's message for the
// failure (e.g. "No such file or directory") into *error when given.
std::optional<std::vector<std::uint8_t>> readFileBytes(const std::string& path,
                                                       std::string* error = nullptr);

// Writes (replaces) the whole file; false with the system's message in *error on failure.
bool writeFileBytes(const std::string& path, std::span<const std::uint8_t> bytes,
                    std::string* error = nullptr);

}  // namespace kivo

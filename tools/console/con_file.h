// The console's configuration file (".con"): one binary record of 170056 bytes holding the
// selected flags and names of the 10000 variables and the server's host and port.
//
//   offset  size    field
//   0       1       version, 1
//   1       10000   selected flags of variables 0 to 9999 (0 or 1)
//   10001   160000  names, 16 bytes each: a length byte (0 to 15) and 15 characters
//   170001  51      server host: a length byte (0 to 50) and 50 characters
//   170052  4       server port, signed 32-bit little-endian
//
// Works on bytes only; the window reads and writes the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tools/console/console_table.h"

namespace kivo::console {

inline constexpr std::uint8_t kConfigurationVersion = 1;
inline constexpr std::size_t kConfigurationSize = 170056;
inline constexpr std::size_t kHostCapacity = 50;

struct ConsoleConfiguration {
    std::vector<std::uint8_t> selected = std::vector<std::uint8_t>(kVariables, 1);
    std::vector<std::string> names = std::vector<std::string>(kVariables);
    std::string host;
    int32_t port = 0;
};

// The record of `config`: names cut to 15 characters, the host to 50, unused bytes 0.
std::vector<std::uint8_t> encodeConfiguration(const ConsoleConfiguration& config);

struct ConfigurationRead {
    enum class Status { Ok, WrongVersion, Truncated };
    Status status = Status::Ok;
    ConsoleConfiguration config;  // meaningful when Ok
    bool ok() const { return status == Status::Ok; }
};

// Reads a record: the first byte must be 1 (an empty file has no version), the record must be
// whole. A length byte above its field's capacity is read as the capacity; a selected byte other
// than 0 counts as selected; bytes after the record are ignored.
ConfigurationRead decodeConfiguration(std::span<const std::uint8_t> bytes);

// The table's names and flags with host and port; and back (values stay as they are).
ConsoleConfiguration configurationOf(const ConsoleTable& table, std::string host, int32_t port);
void applyConfiguration(ConsoleTable& table, const ConsoleConfiguration& config);

}  // namespace kivo::console

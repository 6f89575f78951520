/*
 * Converts between three forms of the console's configuration: the live table, a
 * ConsoleConfiguration in memory and a byte record of fixed size. Saving runs configurationOf()
 * and then encodeConfiguration(); loading runs decodeConfiguration() and, once its status is Ok,
 * applyConfiguration(). Both directions share the offsets below, so the writer and the reader
 * cannot drift apart.
 */
#include "tools/console/con_file.h"

#include <algorithm>

namespace kivo::console {

namespace {

// Each offset is built on the one before it, so a changed capacity moves every later field. The
// static_assert then fails until kConfigurationSize agrees.
constexpr std::size_t kSelectedAt = 1;
constexpr std::size_t kNamesAt = kSelectedAt + kVariables;
constexpr std::size_t kNameField = 1 + kNameCapacity;
constexpr std::size_t kHostAt = kNamesAt + kVariables * kNameField;
constexpr std::size_t kPortAt = kHostAt + 1 + kHostCapacity;
static_assert(kPortAt + 4 == kConfigurationSize);

// A length byte and `capacity` characters; the text is cut to the capacity.
void putString(std::uint8_t* at, const std::string& text, std::size_t capacity) {
    const std::size_t length = std::min(text.size(), capacity);
    at[0] = static_cast<std::uint8_t>(length);
    std::copy_n(text.data(), length, at + 1);
}

// A length byte of 200 in a name field yields 15 characters, so the read stays inside the field.
// The buffer itself is not checked here: the caller must have made sure the record is whole.
std::string getString(const std::uint8_t* at, std::size_t capacity) {
    const std::size_t length = std::min<std::size_t>(at[0], capacity);
    return std::string(reinterpret_cast<const char*>(at + 1), length);
}

}  // namespace

std::vector<std::uint8_t> encodeConfiguration(const ConsoleConfiguration& config) {
    std::vector<std::uint8_t> out(kConfigurationSize, 0);
    out[0] = kConfigurationVersion;
    for (std::size_t n = 0; n < kVariables; ++n) {
        // The vectors may be shorter than the table: a missing flag is written as 0 and a missing
        // name stays all zeros, which reads back as empty.
        out[kSelectedAt + n] = n < config.selected.size() && config.selected[n] != 0 ? 1 : 0;
        if (n < config.names.size())
            putString(&out[kNamesAt + n * kNameField], config.names[n], kNameCapacity);
    }
    putString(&out[kHostAt], config.host, kHostCapacity);
    // Going through unsigned keeps the bits of a negative port. Port 5000 (0x1388) is stored as 88
    // 13 00 00.
    const auto port = static_cast<std::uint32_t>(config.port);
    for (std::size_t i = 0; i < 4; ++i)
        out[kPortAt + i] = static_cast<std::uint8_t>(port >> (8 * i));
    return out;
}

ConfigurationRead decodeConfiguration(std::span<const std::uint8_t> bytes) {
    ConfigurationRead read;
    // The version is judged before the size, so a short file with another first byte is
    // WrongVersion, not Truncated.
    if (bytes.empty() || bytes[0] != kConfigurationVersion) {
        read.status = ConfigurationRead::Status::WrongVersion;
        return read;
    }
    if (bytes.size() < kConfigurationSize) {
        read.status = ConfigurationRead::Status::Truncated;
        return read;
    }
    ConsoleConfiguration& c = read.config;
    for (std::size_t n = 0; n < kVariables; ++n) {
        c.selected[n] = bytes[kSelectedAt + n] != 0 ? 1 : 0;
        c.names[n] = getString(&bytes[kNamesAt + n * kNameField], kNameCapacity);
    }
    c.host = getString(&bytes[kHostAt], kHostCapacity);
    std::uint32_t port = 0;
    for (std::size_t i = 0; i < 4; ++i)
        port |= std::uint32_t{bytes[kPortAt + i]} << (8 * i);
    c.port = static_cast<int32_t>(port);
    return read;
}

ConsoleConfiguration configurationOf(const ConsoleTable& table, std::string host, int32_t port) {
    ConsoleConfiguration c;
    for (int n = 0; n < kVariables; ++n) {
        c.selected[static_cast<std::size_t>(n)] = table.row(n).selected ? 1 : 0;
        c.names[static_cast<std::size_t>(n)] = table.row(n).name;
    }
    c.host = std::move(host);
    c.port = port;
    return c;
}

void applyConfiguration(ConsoleTable& table, const ConsoleConfiguration& config) {
    for (int n = 0; n < kVariables; ++n) {
        const auto i = static_cast<std::size_t>(n);
        // Entries missing from a short vector clear the row's flag and name instead of leaving the
        // old ones.
        table.setSelected(n, i < config.selected.size() && config.selected[i] != 0);
        table.setName(n, i < config.names.size() ? config.names[i] : std::string());
    }
}

}  // namespace kivo::console

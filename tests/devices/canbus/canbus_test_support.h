// Helpers of the CAN bus tests: datagrams written as hex text.
#pragma once

#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "devices/canbus/can_bus_codec.h"

namespace kivo::canbus_test {

// "00 24 00 80 20*17 08" style: hex bytes; "XX*n" repeats a byte n times.
inline std::vector<std::uint8_t> hex(const std::string& text) {
    std::vector<std::uint8_t> out;
    std::size_t i = 0;
    while (i < text.size()) {
        if (std::isspace(static_cast<unsigned char>(text[i]))) {
            ++i;
            continue;
        }
        const auto b = static_cast<std::uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16));
        i += 2;
        std::size_t count = 1;
        if (i < text.size() && text[i] == '*') {
            std::size_t used = 0;
            count = std::stoul(text.substr(i + 1), &used);
            i += 1 + used;
        }
        out.insert(out.end(), count, b);
    }
    return out;
}

inline std::vector<std::uint8_t> bytes(const devices::BusDatagram& d) {
    return {d.begin(), d.end()};
}

}  // namespace kivo::canbus_test

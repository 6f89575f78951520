#include "platform/hid/device_number.h"

namespace kivo::hid {

std::uint16_t deviceNumberFor(std::string_view serial, std::string_view portPath) {
    if (serial.size() >= 4) {
        const std::string_view tail = serial.substr(serial.size() - 4);
        int n = 0;
        bool digits = true;
        for (char c : tail) {
            if (c < '0' || c > '9') {
                digits = false;
                break;
            }
            n = n * 10 + (c - '0');
        }
        if (digits) return static_cast<std::uint16_t>(n);
    }
    if (portPath.empty()) return 0;
    // FNV-1a over the port path, folded into 1 to 9999 so that the number is never the "any
    // card" number 0 of a default device line.
    std::uint32_t h = 2166136261u;
    for (char c : portPath) {
        h ^= static_cast<std::uint8_t>(c);
        h *= 16777619u;
    }
    return static_cast<std::uint16_t>(h % 9999u + 1u);
}

}  // namespace kivo::hid

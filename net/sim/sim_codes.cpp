#include "net/sim/sim_codes.h"

namespace kivo::sim {

std::string simulatorName(std::uint16_t simulator) {
    if (simulator < kSimulatorNames.size()) return std::string(kSimulatorNames[simulator]);
    return "Unknown (" + std::to_string(simulator) + ")";
}

std::string moduleVersionText(std::uint32_t version) {
    std::string text;
    for (int i = 0; i < 4; ++i) {
        auto digit = static_cast<char>((version >> (28 - 4 * i)) & 0xF);
        text += static_cast<char>('0' + digit);
        if (i == 0) text += '.';
    }
    if ((version & 0xFFFF) != 0) {
        // The lowest byte counts from 1 for "a"; a lowest byte of 0 (with a non-zero build
        // byte) would give the character before "a", which is what the rule yields.
        text += static_cast<char>(static_cast<unsigned char>('a' + (version & 0xFF) - 1));
    }
    return text;
}

}  // namespace kivo::sim

// Finds X-Plane on the local network by its beacon (multicast 239.255.1.1, port 49707): the
// first beacon of X-Plane itself (not Plane Maker) within the time-out gives the simulator's
// address and UDP port. Used only when the user asks for it (kivo_simbridge --discover).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace kivo::simbridge {

struct DiscoveredSimulator {
    std::string host;
    std::uint16_t port = 0;
    std::string computerName;
};

std::optional<DiscoveredSimulator> discoverXPlane(std::chrono::milliseconds timeout,
                                                  std::string& error);

}  // namespace kivo::simbridge

// The 65536-byte offset space that kivo_simserver holds in place of the simulator, with the
// handshake offsets a client reads when it opens the link:
//   0x3304 (4 bytes) module version, at least 0x19980005 for a client to accept it;
//   0x3308 (4 bytes) 0xFADE in the upper 16 bits, the simulator number in the lower 16 bits;
//   0x330A (2 bytes) where a client writes its library version (this overlaps the upper half
//                    of 0x3308, so the server restores the handshake word after every write).
// Owned by the server loop; not thread-safe (the server runs one event loop thread).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "net/sim/sim_protocol.h"

namespace kivo::sim {

inline constexpr std::uint32_t kModuleVersionOffset = 0x3304;
inline constexpr std::uint32_t kSimulatorWordOffset = 0x3308;
inline constexpr std::uint32_t kClientVersionOffset = 0x330A;
inline constexpr std::uint32_t kMinimumModuleVersion = 0x19980005;
inline constexpr std::uint16_t kHandshakeMark = 0xFADE;
inline constexpr std::uint32_t kDefaultModuleVersion = 0x20000000;  // shows as "2.000"

class OffsetSpace {
public:
    OffsetSpace() { bytes_.fill(0); }
    // The two handshake words; the server sets them from its command line.
    void setHandshake(std::uint32_t moduleVersion, std::uint32_t simulatorWord);
    std::uint32_t moduleVersion() const { return moduleVersion_; }
    std::uint32_t simulatorWord() const { return simulatorWord_; }
    // The last library version a client wrote to 0x330A.
    std::uint16_t clientVersion() const { return clientVersion_; }

    // Range-checked by the caller (decodeRequest): offset + size <= kOffsetSpaceSize.
    void read(std::uint32_t offset, std::span<std::uint8_t> out) const;
    void write(std::uint32_t offset, std::span<const std::uint8_t> data);

    // Runs a decoded request payload in entry order and returns the reply frame (or an error
    // frame when the payload does not decode; nothing is executed then).
    std::vector<std::uint8_t> execute(std::uint32_t sequence,
                                      std::span<const std::uint8_t> payload);

private:
    void restoreHandshake();
    std::array<std::uint8_t, kOffsetSpaceSize> bytes_;
    std::uint32_t moduleVersion_ = 0;
    std::uint32_t simulatorWord_ = 0;
    std::uint16_t clientVersion_ = 0;
    std::vector<RequestEntry> entries_;  // reused between batches
    std::vector<std::uint8_t> readData_;
};

}  // namespace kivo::sim

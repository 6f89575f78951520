// X-Plane's UDP datagrams as the bridge uses them, on bytes (all numbers little-endian):
//   RREF request  "RREF\0" | i32 frequency (0 unsubscribes) | i32 index | 400-byte path   413 bytes
//   RREF reply    "RREF" + one byte | (i32 index | f32 value)...                      5 + 8n bytes
//   DREF write    "DREF\0" | f32 value | 500-byte path                                    509 bytes
//   CMND          "CMND\0" | command path                                         5 + path length
//   BECN          the beacon X-Plane multicasts: version, host, role, its UDP port, computer name
// Paths are NUL-padded; an array element is "path[n]". No sockets here.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::simbridge::xplane {

inline constexpr std::size_t kRrefRequestSize = 413;
inline constexpr std::size_t kRrefPathSize = 400;
inline constexpr std::size_t kDrefSize = 509;
inline constexpr std::size_t kDrefPathSize = 500;
inline constexpr std::size_t kMaxCommandPath = 500;
// What one RREF reply holds at most: a 1500-byte packet less IP and UDP headers and the 5-byte
// header, 8 bytes a value.
inline constexpr std::size_t kMaxValuesPerReply = 183;

struct RrefValue {
    std::int32_t index = 0;
    float value = 0;
};

// Paths longer than the field (399 or 499 characters with the NUL) give nothing.
std::optional<std::vector<std::uint8_t>> rrefRequest(std::int32_t frequency, std::int32_t index,
                                                     std::string_view path);
std::optional<std::vector<std::uint8_t>> drefWrite(float value, std::string_view path);
std::optional<std::vector<std::uint8_t>> commandDatagram(std::string_view path);

// The values of an RREF reply; nothing when the datagram is no RREF reply (another tag, a
// length that is not 5 + 8n, more than 183 values).
std::optional<std::vector<RrefValue>> parseRrefReply(std::span<const std::uint8_t> datagram);

struct Beacon {
    int major = 0;
    int minor = 0;
    std::int32_t hostId = 0;   // 1 X-Plane, 2 Plane Maker
    std::int32_t version = 0;  // 104014 for 10.40b14
    std::uint32_t role = 0;    // 1 master, 2 external visual, 3 IOS
    std::uint16_t port = 0;    // where X-Plane takes UDP
    std::string computerName;
};
std::optional<Beacon> parseBeacon(std::span<const std::uint8_t> datagram);

// The test side of the protocol, for fake simulators and benchmarks: an RREF reply of values.
std::vector<std::uint8_t> rrefReply(std::span<const RrefValue> values);

}  // namespace kivo::simbridge::xplane

/*
 * Builds and reads the simulator's datagrams byte by byte, independent of the host's byte order
 * and alignment. The builders start from header(), which gives a zeroed buffer with the tag in
 * front, and then fill in numbers and path at fixed offsets. The parsers check tag and length
 * before they touch a field and return nothing for a datagram that does not fit.
 */
#include "net/simbridge/xplane_codec.h"

#include <bit>
#include <cstring>

namespace kivo::simbridge::xplane {

namespace {

void putI32(std::uint8_t* at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint32_t getU32(const std::uint8_t* at) {
    return std::uint32_t{at[0]} | std::uint32_t{at[1]} << 8 | std::uint32_t{at[2]} << 16 |
           std::uint32_t{at[3]} << 24;
}

// Asks for 5 bytes although the tag has 4: the callers read or skip the fifth, and size() - 5 is
// unsigned and would wrap on a shorter datagram.
bool hasTag(std::span<const std::uint8_t> d, const char* tag) {
    return d.size() >= 5 && std::memcmp(d.data(), tag, 4) == 0;
}

// The zero fill also supplies the NUL after the tag and the padding behind a path, so the builders
// write neither.
std::vector<std::uint8_t> header(const char* tag, std::size_t size) {
    std::vector<std::uint8_t> out(size, 0);
    std::memcpy(out.data(), tag, 4);
    return out;
}

}  // namespace

std::optional<std::vector<std::uint8_t>> rrefRequest(std::int32_t frequency, std::int32_t index,
                                                     std::string_view path) {
    // Equal is refused too, to keep room for the NUL: 399 characters fill bytes 13 to 411 and byte
    // 412 stays 0.
    if (path.size() >= kRrefPathSize) return std::nullopt;
    auto out = header("RREF", kRrefRequestSize);
    putI32(out.data() + 5, static_cast<std::uint32_t>(frequency));
    putI32(out.data() + 9, static_cast<std::uint32_t>(index));
    std::memcpy(out.data() + 13, path.data(), path.size());
    return out;
}

std::optional<std::vector<std::uint8_t>> drefWrite(float value, std::string_view path) {
    if (path.size() >= kDrefPathSize) return std::nullopt;
    auto out = header("DREF", kDrefSize);
    putI32(out.data() + 5, std::bit_cast<std::uint32_t>(value));
    std::memcpy(out.data() + 9, path.data(), path.size());
    return out;
}

std::optional<std::vector<std::uint8_t>> commandDatagram(std::string_view path) {
    // The path runs to the end of the datagram with no NUL after it, so here the full 500
    // characters are allowed.
    if (path.empty() || path.size() > kMaxCommandPath) return std::nullopt;
    auto out = header("CMND", 5 + path.size());
    std::memcpy(out.data() + 5, path.data(), path.size());
    return out;
}

std::optional<std::vector<RrefValue>> parseRrefReply(std::span<const std::uint8_t> datagram) {
    if (!hasTag(datagram, "RREF") || (datagram.size() - 5) % 8 != 0) return std::nullopt;
    const std::size_t n = (datagram.size() - 5) / 8;
    // Bounds the allocation below. A datagram of 21 bytes holds (21 - 5) / 8 = 2 values.
    if (n > kMaxValuesPerReply) return std::nullopt;
    std::vector<RrefValue> values(n);
    for (std::size_t k = 0; k < n; ++k) {
        const std::uint8_t* at = datagram.data() + 5 + 8 * k;
        values[k].index = static_cast<std::int32_t>(getU32(at));
        values[k].value = std::bit_cast<float>(getU32(at + 4));
    }
    return values;
}

std::optional<Beacon> parseBeacon(std::span<const std::uint8_t> d) {
    // "BECN\0", then major, minor, host id, version, role, port, NUL-terminated name.
    if (!hasTag(d, "BECN") || d[4] != 0 || d.size() < 22) return std::nullopt;
    // The fixed fields end at byte 20, so the 22 bytes required above leave at least one for the
    // name.
    Beacon b;
    b.major = d[5];
    b.minor = d[6];
    b.hostId = static_cast<std::int32_t>(getU32(d.data() + 7));
    b.version = static_cast<std::int32_t>(getU32(d.data() + 11));
    b.role = getU32(d.data() + 15);
    // Low byte first: 0x68 0xBF gives 0xBF68, port 49000.
    b.port = static_cast<std::uint16_t>(d[19] | d[20] << 8);
    if (b.major != 1 || b.port == 0) return std::nullopt;
    const auto* name = reinterpret_cast<const char*>(d.data() + 21);
    const std::size_t room = d.size() - 21;
    // The search is bounded because the name comes from the network and may lack its NUL.
    const std::size_t length = strnlen(name, room);
    if (length == room) return std::nullopt;  // no terminating NUL
    b.computerName.assign(name, length);
    return b;
}

std::vector<std::uint8_t> rrefReply(std::span<const RrefValue> values) {
    auto out = header("RREF", 5 + 8 * values.size());
    out[4] = ',';
    for (std::size_t k = 0; k < values.size(); ++k) {
        putI32(out.data() + 5 + 8 * k, static_cast<std::uint32_t>(values[k].index));
        putI32(out.data() + 9 + 8 * k, std::bit_cast<std::uint32_t>(values[k].value));
    }
    return out;
}

}  // namespace kivo::simbridge::xplane

// The bridge's mapping file: which simulator to talk to and which offsets mirror which
// simulator variables. Text, one statement per line; "#" starts a comment.
//
//   sim xplane-udp [HOST:PORT]     back end and simulator address (default 127.0.0.1:49000;
//   sim fg-generic [HOST:PORT]     FlightGear's telnet port, default 127.0.0.1:5401)
//   generic PORT                   fg-generic: the UDP port on which the bridge takes
//                                  FlightGear's generic output (default 5402)
//   rate HZ                        cycles and simulator updates per second (default 20)
//   OFFSET:LEN TYPE DIR SCALE OFFSET ENCODING VARIABLE [INDEX]
//
// An item line: OFFSET:LEN as kivo_simserver takes it (0x034E:2, $034E:2); TYPE u8 s8 u16 s16
// u32 s32 f32 f64 (LEN must be its size); DIR in (simulator to offset), out (offset to
// simulator), both, cmd (the simulator command VARIABLE runs when the offset turns from 0 to
// another value); SCALE and OFFSET of offset value = simulator value x SCALE + OFFSET ("-" for
// 1 and 0); ENCODING none bcd bool freq-bcd squawk-bcd bitN ("-" for none); VARIABLE the
// dataref or property path; INDEX an array element, appended as "[INDEX]".
//
// Parsing is plain C++ on text; every error names the file and the line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/simbridge/item_format.h"

namespace kivo::simbridge {

enum class BackendKind { XPlaneUdp, FgGeneric };
enum class Direction { In, Out, Both, Cmd };

struct MapItem {
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
    Direction direction = Direction::In;
    ItemFormat format;
    std::string variable;  // path, with "[INDEX]" appended when an index was given
    int line = 0;          // line in the mapping file, for messages

    bool readsSimulator() const {
        return direction == Direction::In || direction == Direction::Both;
    }
    bool writesSimulator() const {
        return direction == Direction::Out || direction == Direction::Both;
    }
};

struct BridgeMap {
    BackendKind backend = BackendKind::XPlaneUdp;
    std::string host = "127.0.0.1";
    std::uint16_t port = 49000;
    std::uint16_t genericPort = 5402;  // fg-generic only
    double rate = 20;
    std::vector<MapItem> items;
};

inline constexpr std::uint16_t kXPlanePort = 49000;
inline constexpr std::uint16_t kFlightGearPort = 5401;
inline constexpr std::uint16_t kFlightGearGenericPort = 5402;
inline constexpr double kMaxRate = 100;
std::string_view backendName(BackendKind kind);

// Parses a mapping file's text. Every problem is one entry of `errors` ("xplane.map, line 12:
// ..."); nothing is returned when there is any.
std::optional<BridgeMap> parseBridgeMap(std::string_view text, const std::string& fileName,
                                        std::vector<std::string>& errors);
// Reads and parses a file; a file that cannot be read is one error.
std::optional<BridgeMap> loadBridgeMap(const std::filesystem::path& path,
                                       std::vector<std::string>& errors);

// HOST:PORT with a port from 1 to 65535 (IPv6 addresses in brackets: [::1]:49000).
bool parseHostPort(std::string_view text, std::string& host, std::uint16_t& port);

}  // namespace kivo::simbridge

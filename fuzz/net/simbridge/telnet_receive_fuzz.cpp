// Fuzzes FlightGear's telnet receive path: the bytes of the telnet connection, cut into chunks as
// a socket may deliver them, go through the line splitter into the back end's log lines, with
// writes waiting for their confirmation meanwhile. Nothing may crash or grow without bound.
#include <cstddef>
#include <cstdint>

#include "fuzz/net/simbridge/fuzz_map.h"
#include "net/simbridge/fg_generic_backend.h"
#include "net/simbridge/offset_mirror.h"

using namespace kivo::simbridge;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const BridgeMap map = fuzz::fuzzMap("fg-generic");
    if (size == 0) return 0;
    // The first byte chooses the chunk size, so split lines are explored too.
    const std::size_t chunk = 1 + data[0] % 32;
    ++data;
    --size;
    OffsetMirror mirror(map, [](const std::string&) {});
    Clock::time_point now{};
    std::size_t sent = 0;
    FgGenericBackend backend(mirror.variables(), 5402,
                             [&](std::string_view line) { sent += line.size(); },
                             {[&](std::size_t v, double x) { mirror.simulatorValue(v, x, now); },
                              [](const std::string&) {}});
    backend.connected(now);
    backend.write(1, 2.5, now);
    for (std::size_t at = 0; at < size; at += chunk) {
        backend.telnetReceived({data + at, std::min(chunk, size - at)}, now);
        now += std::chrono::milliseconds(50);
        backend.tick(now);
    }
    (void)mirror.hasPendingWrites();
    return 0;
}

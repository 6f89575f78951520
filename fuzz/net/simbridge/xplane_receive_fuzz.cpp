// Fuzzes the X-Plane receive path: any datagram goes through the back end (RREF replies,
// anything else) into the offset mirror's conversions, and through the beacon reader. Nothing
// may crash; malformed datagrams are only logged.
#include <cstddef>
#include <cstdint>

#include "fuzz/net/simbridge/fuzz_map.h"
#include "net/simbridge/offset_mirror.h"
#include "net/simbridge/xplane_backend.h"
#include "net/simbridge/xplane_codec.h"

using namespace kivo::simbridge;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const BridgeMap map = fuzz::fuzzMap("xplane-udp");
    OffsetMirror mirror(map, [](const std::string&) {});
    const Clock::time_point now{};
    XPlaneBackend backend(mirror.variables(), 20, [](std::span<const std::uint8_t>) {},
                          {[&](std::size_t v, double x) { mirror.simulatorValue(v, x, now); },
                           [](const std::string&) {}});
    backend.tick(now);
    backend.received({data, size}, now);
    (void)mirror.hasPendingWrites();
    (void)xplane::parseBeacon({data, size});
    return 0;
}

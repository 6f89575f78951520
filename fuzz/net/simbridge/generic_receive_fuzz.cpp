// Fuzzes FlightGear's generic output as the bridge receives it: the input is cut at every
// newline into datagrams (the newline kept, as FlightGear ends each line), and each goes through
// the line reader and the back end into the offset mirror's conversions, with writes waiting for
// their confirmation in between. Nothing may crash; lines of another shape are only logged.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz/net/simbridge/fuzz_map.h"
#include "net/simbridge/fg_generic_backend.h"
#include "net/simbridge/offset_mirror.h"

using namespace kivo::simbridge;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const BridgeMap map = fuzz::fuzzMap("fg-generic");
    OffsetMirror mirror(map, [](const std::string&) {});
    Clock::time_point now{};
    FgGenericBackend backend(mirror.variables(), 5402, [](std::string_view) {},
                             {[&](std::size_t v, double x) { mirror.simulatorValue(v, x, now); },
                              [](const std::string&) {}});
    backend.connected(now);
    backend.tick(now);
    backend.write(3, 7000, now);
    backend.write(9, 1, now);
    while (size > 0) {
        const auto* nl = static_cast<const std::uint8_t*>(std::memchr(data, '\n', size));
        const std::size_t length = nl != nullptr ? static_cast<std::size_t>(nl - data) + 1 : size;
        (void)backend.genericReceived({data, length}, now);
        data += length;
        size -= length;
        now += std::chrono::milliseconds(50);
        backend.tick(now);
    }
    (void)mirror.hasPendingWrites();
    return 0;
}

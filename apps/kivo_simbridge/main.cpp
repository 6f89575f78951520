// kivo_simbridge: makes a real simulator fill kivo_simserver's offsets (and follow the offsets
// a cockpit writes), so scripts written for the offset map run against X-Plane or FlightGear.
// See --help.
#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/log_text.h"
#include "core/program_info.h"
#include "net/sim/sim_endpoint.h"
#include "net/simbridge/bridge_map.h"
#include "net/simbridge/bridge_runner.h"
#include "net/simbridge/xplane_discovery.h"
#include "platform/files/file_locations.h"
#include "platform/signals/exit_signals.h"

using namespace kivo::simbridge;

namespace {

constexpr const char* kUsage = R"(Usage: kivo_simbridge [options]

Mirrors simulator offsets between kivo_simserver and a running flight simulator, as a
mapping file says: values the simulator sends are written to their offsets, offsets the
cockpit writes are sent to the simulator. Runs until Ctrl-C or SIGTERM.

Back ends (the mapping file's "sim" line chooses one):
  xplane-udp   X-Plane 11/12 over its UDP port (Settings > Network; 49000 by default).
               Subscribes with RREF at the map's rate, writes with DREF, commands with CMND;
               subscribes again after 3 s of silence (X-Plane restarted, aircraft changed)
               and unsubscribes everything at exit.
  fg-telnet    FlightGear's telnet port, started with
               fgfs --telnet=socket,bi,30,localhost,5401,tcp
               Subscribes where FlightGear allows it, polls tied properties with get at the
               map's rate, writes with set, runs commands with run; reconnects every second.

Options:
  --map FILE|NAME     the mapping file; a NAME without "/" is looked up among the shipped
                      maps (xplane, flightgear); default: xplane
  --sim HOST:PORT     the simulator's address instead of the map's
  --rate HZ           cycles per second instead of the map's (1 to 100; default 20)
  --server ADDRESS    kivo_simserver: a Unix socket path or HOST:PORT (as SIMSERVER in
                      kivo.ini; default: the server's default socket)
  --discover          X-Plane only: wait up to 10 s for X-Plane's network beacon and use the
                      address it announces (joins the multicast group 239.255.1.1)
  --check             read the mapping file, print what it maps and exit
  --help, --version

Mapping file: one statement a line, "#" starts a comment.
  sim xplane-udp 127.0.0.1:49000      back end and simulator address
  rate 20                             cycles per second
  OFFSET:LEN TYPE DIR SCALE OFFSET ENCODING VARIABLE [INDEX]
    0x034E:2  u16 both 0.001 - freq-bcd sim/cockpit2/radios/actuators/com1_frequency_hz_833
  TYPE      u8 s8 u16 s16 u32 s32 f32 f64 (LEN is its size)
  DIR       in (simulator to offset), out (offset to simulator), both, cmd (runs the
            command VARIABLE when the offset turns from 0 to another value)
  SCALE, OFFSET   offset value = simulator value x SCALE + OFFSET ("-": 1 and 0)
  ENCODING  none, bcd, bool, freq-bcd (MHz as 4 digits without the leading 1; 8.33 kHz
            channels are written as the 25 kHz channel of their block), squawk-bcd,
            bitN (one bit of a flags word; several items may share its offset)
  INDEX     array element, appended to VARIABLE as [INDEX]
Shipped maps: simbridge/xplane.map and simbridge/flightgear.map in the program's data folder.
)";

int usageError(const std::string& message) {
    return kivo::program::usageError(
        "kivo_simbridge", message,
        "Usage: kivo_simbridge [--map FILE|NAME] [--sim HOST:PORT] [--rate HZ] "
        "[--server ADDRESS] [--discover] [--check]");
}

// Text from the simulator, the offset server or a file is escaped where it enters a line; the
// whole line is escaped once more here so that no control byte ever reaches the terminal that
// shows the log, and a NUL cannot cut a line short.
void printLine(const std::string& line) {
    const std::string shown = kivo::logText(line, 4096);
    std::fwrite("kivo_simbridge: ", 1, 16, stdout);
    std::fwrite(shown.data(), 1, shown.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::filesystem::path mapPath(const std::string& name) {
    if (name.find('/') != std::string::npos || std::filesystem::exists(name)) return name;
    const std::string file = name.ends_with(".map") ? name : name + ".map";
    return kivo::files::FileLocations::forThisProgram().dataFile("simbridge/" + file);
}

const char* directionName(Direction d) {
    switch (d) {
        case Direction::In:
            return "in";
        case Direction::Out:
            return "out";
        case Direction::Both:
            return "both";
        case Direction::Cmd:
            return "cmd";
    }
    return "?";
}

}  // namespace

int main(int argc, char** argv) {
    std::string mapName = "xplane";
    std::string simText, serverText;
    double rate = 0;
    bool discover = false, check = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "--version") {
            std::printf("%s\n",
                        kivo::program::versionLine("kivo_simbridge", KIVO_VERSION_TEXT).c_str());
            return 0;
        } else if (a == "--map" || a == "--sim" || a == "--server" || a == "--rate") {
            const char* v = value();
            if (v == nullptr) return usageError(std::string(a) + " needs a value");
            if (a == "--map") mapName = v;
            if (a == "--sim") simText = v;
            if (a == "--server") serverText = v;
            if (a == "--rate") {
                char* end = nullptr;
                rate = std::strtod(v, &end);
                if (*v == '\0' || *end != '\0' || !(rate >= 1 && rate <= kMaxRate))
                    return usageError("--rate takes 1 to 100");
            }
        } else if (a == "--discover") {
            discover = true;
        } else if (a == "--check") {
            check = true;
        } else {
            return usageError("unknown argument \"" + std::string(a) + "\"");
        }
    }

    std::vector<std::string> errors;
    auto map = loadBridgeMap(mapPath(mapName), errors);
    if (!map) {
        for (const std::string& e : errors)
            std::fprintf(stderr, "kivo_simbridge: %s\n", kivo::logText(e, 4096).c_str());
        return 1;
    }
    if (!simText.empty() && !parseHostPort(simText, map->host, map->port))
        return usageError("--sim takes HOST:PORT");
    if (rate > 0) map->rate = rate;

    if (check) {
        std::printf("%s at %s:%u, %g cycles per second, %zu items\n",
                    std::string(backendName(map->backend)).c_str(), map->host.c_str(), map->port,
                    map->rate, map->items.size());
        for (const MapItem& item : map->items)
            std::printf("  0x%04X:%u %-4s %s\n", item.offset, item.length,
                        directionName(item.direction), item.variable.c_str());
        return 0;
    }

    BridgeOptions options;
    std::string error;
    auto server = kivo::sim::parseSimEndpoint(serverText, &error);
    if (!server) return usageError("--server: " + error);
    options.server = *server;

    QCoreApplication app(argc, argv);
    if (discover) {
        if (map->backend != BackendKind::XPlaneUdp)
            return usageError("--discover finds X-Plane only");
        printLine("waiting up to 10 s for X-Plane's beacon");
        auto found = discoverXPlane(std::chrono::seconds(10), error);
        if (!found) {
            printLine(error);
            return 1;
        }
        printLine("found X-Plane on " + kivo::logText(found->computerName, 64) + " at " +
                  found->host + ":" + std::to_string(found->port));
        map->host = found->host;
        map->port = found->port;
    }
    options.map = std::move(*map);

    BridgeRunner bridge(std::move(options), printLine);
    if (!bridge.start(error)) {
        printLine(error);
        return 1;
    }
    kivo::installSignalHandlers(
        [&] {
            bridge.stop();
            printLine("stopped");
            app.quit();
        },
        [] {});
    return app.exec();
}

// kivo_simbridge: makes a real simulator fill kivo_simserver's offsets (and follow the offsets
// a cockpit writes), so scripts written for the offset map run against X-Plane or FlightGear.
// See --help.
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "core/log_text.h"
#include "core/program_info.h"
#include "net/sim/sim_endpoint.h"
#include "net/simbridge/bridge_map.h"
#include "net/simbridge/bridge_runner.h"
#include "net/simbridge/fg_generic_protocol.h"
#include "net/simbridge/offset_mirror.h"
#include "net/simbridge/xplane_discovery.h"
#include "platform/files/file_locations.h"
#include "platform/signals/exit_signals.h"

using namespace kivo::simbridge;

namespace {

// --help prints this raw string as it stands. The limits it quotes (1 to 100 for --rate, 10 s for
// --discover) are typed by hand, so a change to the checks in main has to be repeated here.
constexpr const char* kUsage = R"(Usage: kivo_simbridge [options]

Mirrors simulator offsets between kivo_simserver and a running flight simulator, as a
mapping file says: values the simulator sends are written to their offsets, offsets the
cockpit writes are sent to the simulator. Runs until Ctrl-C or SIGTERM.

Back ends (the mapping file's "sim" line chooses one):
  xplane-udp   X-Plane 11/12 over its UDP port (Settings > Network; 49000 by default).
               Subscribes with RREF at the map's rate, writes with DREF, commands with CMND;
               subscribes again after 3 s of silence (X-Plane restarted, aircraft changed)
               and unsubscribes everything at exit.
  fg-generic   FlightGear. Its values come from its generic output: one UDP datagram per
               frame at the map's rate with every property of the map, in a protocol file
               made from the map. Writes (set) and commands (run) go to its telnet port; a
               write that the generic output does not show within 0.4 s is set again, three
               times in all. Start fgfs with the options that --fg-args prints, for the
               shipped map:
                 --data=DATA/simbridge/fgdata
                 --generic=socket,out,20,127.0.0.1,5402,udp,kivo-flightgear
                 --telnet=socket,bi,20,127.0.0.1,5401,tcp
               (DATA: the program's data folder). Reconnects every second.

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
  --fg-args           fg-generic only: print the fgfs options for the map on one line and
                      exit; for a map without a shipped protocol file, the protocol file is
                      written to $XDG_STATE_HOME/kivo/simbridge/fgdata/Protocol/ first
  --help, --version

Mapping file: one statement a line, "#" starts a comment.
  sim xplane-udp 127.0.0.1:49000      back end and simulator address
  sim fg-generic 127.0.0.1:5401       (FlightGear: the address of its telnet port)
  generic 5402                        fg-generic: the UDP port for FlightGear's generic output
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
        "[--server ADDRESS] [--discover] [--check] [--fg-args]");
}

// Text from the simulator, the offset server or a file is escaped where it enters a line; the
// whole line is escaped once more here so that no control byte ever reaches the terminal that
// shows the log, and a NUL cannot cut a line short.
void printLine(const std::string& line) {
    const std::string shown = kivo::logText(line, 4096);
    // 16 is the length of the prefix without its NUL. fwrite takes plain bytes, so a percent sign
    // in a line is not read as a format.
    std::fwrite("kivo_simbridge: ", 1, 16, stdout);
    std::fwrite(shown.data(), 1, shown.size(), stdout);
    std::fputc('\n', stdout);
    // Standard output is fully buffered when it goes to a pipe or a file; without the flush a log
    // reader would see a line only once the buffer fills.
    std::fflush(stdout);
}

// A name with a slash, or one that exists relative to the working directory, is used as a path, so
// a local file named xplane wins over the shipped map. Otherwise xplane and xplane.map both become
// simbridge/xplane.map in the data folder, whether or not that file exists.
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

// Compares byte for byte, in binary mode. A file that is missing or cannot be opened counts as
// different, which makes printFgfsOptions write its own copy.
bool fileHolds(const std::filesystem::path& path, const std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::stringstream content;
    content << in.rdbuf();
    return content.str() == text;
}

// This PC's address as FlightGear's PC reaches it: the source address of a UDP socket connected
// to the simulator (connecting a UDP socket sends nothing). Null when the host is unknown.
std::optional<std::string> addressFacing(const std::string& host, std::uint16_t port) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0)
        return std::nullopt;
    std::optional<std::string> address;
    // Stops at the first result that yields a local address. A family this PC does not support
    // fails in socket() or connect(), and the next result gets its turn.
    for (addrinfo* a = found; a != nullptr && !address; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) continue;
        sockaddr_storage self{};
        socklen_t length = sizeof self;
        char text[INET6_ADDRSTRLEN] = {};
        if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&self), &length) == 0) {
            const void* raw =
                self.ss_family == AF_INET6
                    ? static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(&self)->sin6_addr)
                    : &reinterpret_cast<sockaddr_in*>(&self)->sin_addr;
            if (::inet_ntop(self.ss_family, raw, text, sizeof text) != nullptr) address = text;
        }
        ::close(fd);
    }
    ::freeaddrinfo(found);
    // Also empty when the name resolved but no result could be connected, for example without a
    // route to it.
    return address;
}

// --fg-args: the protocol file of the map (the shipped one when it is the same text, else one
// written for this map) and the fgfs options that use it.
int printFgfsOptions(const BridgeMap& map, const std::filesystem::path& mapFile) {
    if (map.backend != BackendKind::FgGeneric)
        return usageError("--fg-args is for maps of the fg-generic back end (FlightGear)");
    const OffsetMirror mirror(map);
    const std::string xml = fg::protocolFile(fg::protocolProperties(mirror.variables()));
    const std::string name = fg::protocolName(mapFile.filename().string());
    const std::string relative = "simbridge/fgdata/Protocol/" + name + ".xml";
    const auto locations = kivo::files::FileLocations::forThisProgram();
    std::filesystem::path file = locations.dataFile(relative);
    // The shipped file is compared by content, not by name: an edited copy of a shipped map can
    // keep its name and still need another protocol. relative is the same below both roots, which
    // the parent_path() steps further down rely on.
    if (!fileHolds(file, xml)) {
        file = locations.userStateFolder() / relative;
        std::error_code ec;
        std::filesystem::create_directories(file.parent_path(), ec);
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << xml;
        // Closing before the test flushes the last buffered bytes, so a full disk shows in the
        // stream's state. ec is tested as well, since create_directories reports a file system
        // error through it and does not throw.
        out.close();
        if (!out || ec) {
            std::fprintf(stderr, "kivo_simbridge: cannot write %s\n",
                         kivo::logText(file.string(), 4096).c_str());
            return 1;
        }
        // Notices go to standard error so that standard output holds the options line alone and
        // can be captured by a script.
        std::fprintf(stderr, "kivo_simbridge: wrote FlightGear's protocol for %s to %s\n",
                     kivo::logText(mapFile.string(), 4096).c_str(),
                     kivo::logText(file.string(), 4096).c_str());
    }
    fg::FgfsChannels channels;
    // Two steps up from the file: .../fgdata/Protocol/NAME.xml gives .../fgdata, the folder that
    // --data has to name.
    channels.dataFolder = file.parent_path().parent_path().string();
    channels.protocol = name;
    channels.rate = map.rate;
    // FlightGear sends its generic output to this PC, so the option needs this PC's address, not
    // the simulator's. If it cannot be found, THIS_PC stands in the line for the user to replace,
    // and the exit status is still 0.
    auto self = addressFacing(map.host, map.port);
    if (!self) {
        std::fprintf(stderr,
                     "kivo_simbridge: cannot find %s; put the address of this PC in "
                     "--generic\n",
                     kivo::logText(map.host, 256).c_str());
    }
    channels.bridgeHost = self.value_or("THIS_PC");
    channels.genericPort = map.genericPort;
    channels.telnetHost = map.host;
    channels.telnetPort = map.port;
    std::string line;
    for (const std::string& option : fg::fgfsOptions(channels))
        line += (line.empty() ? "" : " ") + option;
    // Printed without printLine, whose prefix would become part of the fgfs options.
    std::printf("%s\n", line.c_str());
    return 0;
}

}  // namespace

// Reads the arguments, loads the map and lays the command line's values over it. --fg-args and
// --check end there, before the Qt application exists; a normal run goes on to the server address,
// discovery and the bridge. A repeated option keeps its last value.
int main(int argc, char** argv) {
    std::string mapName = "xplane";
    std::string simText, serverText;
    // 0 stands for no --rate; a given rate is at least 1, so the two cannot be confused.
    double rate = 0;
    bool discover = false, check = false, fgArgs = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        // Takes the next argument and moves i onto it, so the loop's own step then passes it.
        // Whatever follows is taken: after --map, the word --check would be a map name. Null means
        // the option came last.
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
                // The empty text and trailing characters (20x) are refused first. The range is
                // written as a negation because strtod accepts nan, for which both comparisons are
                // false.
                if (*v == '\0' || *end != '\0' || !(rate >= 1 && rate <= kMaxRate))
                    return usageError("--rate takes 1 to 100");
            }
        } else if (a == "--discover") {
            discover = true;
        } else if (a == "--check") {
            check = true;
        } else if (a == "--fg-args") {
            fgArgs = true;
        } else {
            return usageError("unknown argument \"" + std::string(a) + "\"");
        }
    }

    std::vector<std::string> errors;
    const std::filesystem::path mapFile = mapPath(mapName);
    auto map = loadBridgeMap(mapFile, errors);
    if (!map) {
        for (const std::string& e : errors)
            std::fprintf(stderr, "kivo_simbridge: %s\n", kivo::logText(e, 4096).c_str());
        return 1;
    }
    // parseHostPort writes straight into the map, so the modes below, --check among them, already
    // work with the address from --sim.
    if (!simText.empty() && !parseHostPort(simText, map->host, map->port))
        return usageError("--sim takes HOST:PORT");
    if (rate > 0) map->rate = rate;

    // With both options given, --fg-args wins and --check is not reached. Neither mode looks at
    // --server or --discover.
    if (fgArgs) return printFgfsOptions(*map, mapFile);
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
    // Comes after --sim was applied, so the announced address replaces both the map's and the one
    // from --sim. It must stay ahead of the move of the map into the options.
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
    // The callbacks hold references to bridge and app, which live in this frame until exec() has
    // returned. stop() goes before quit(), so the bridge is stopped while the application still
    // exists.
    kivo::installSignalHandlers(
        [&] {
            bridge.stop();
            printLine("stopped");
            app.quit();
        },
        [] {});
    return app.exec();
}

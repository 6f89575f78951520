// The real programs together: kivo_simserver, kivo_simbridge and (for X-Plane) kivo --headless
// running a script, with a fake X-Plane on a free UDP port and a fake FlightGear (telnet on a
// free TCP port, its generic output to a free UDP port) on 127.0.0.1.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "net/sim/offset_client.h"
#include "net/simbridge/bridge_map.h"
#include "net/simbridge/fg_generic_backend.h"
#include "net/simbridge/fg_generic_protocol.h"
#include "net/simbridge/offset_mirror.h"
#include "tests/net/net_test_support.h"
#include "tests/net/sim/sim_server_process.h"
#include "tests/net/simbridge/fake_flightgear.h"
#include "tests/net/simbridge/fake_xplane.h"
#include "tests/runtime/child_process.h"
#include "tests/runtime/test_files.h"
#include "tests/support/hostile_text.h"

namespace kivo::simbridge {
namespace {

using namespace std::chrono_literals;
using kivo::test::ChildProcess;
using kivo::test::TempDir;
using sim::test::SimServerProcess;
using test::FakeFlightGear;
using test::FakeXPlane;

// Runs the bridge as a child process between a fake simulator and a private offset server, and
// checks both directions from outside. Each test writes a map holding the fake's ports, starts the
// bridge, waits for a log line or a first value that shows it is ready, then changes one end and
// polls the other. Simulator values travel from the fake through the bridge into offsets, which
// are read back through the server; offsets set by a script, a client or the server command must
// appear in the fake as writes or commands. The bridge's log is evidence too, so its wording
// matters here.
const std::string kBin = KIVO_BIN_DIR;
const std::string kAltitude = "sim/cockpit2/gauges/indicators/altitude_ft_pilot";
const std::string kCom1Standby = "sim/cockpit2/radios/actuators/com1_standby_frequency_hz_833";
const std::string kGearDown = "sim/flight_controls/landing_gear_down";

// Waits until `pred` holds, checking every 20 ms.
bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 30s) {
    // The deadline uses the steady clock, so a change of the system time neither shortens nor
    // stretches the wait.
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        // One last check after the deadline: a condition that came true during the final sleep
        // still counts. The predicate therefore runs at least once and often many times, so it
        // must bear being repeated.
        if (std::chrono::steady_clock::now() > end) return pred();
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// Every test gets its own folder, socket and server process, so no offset value is carried from
// one test into the next.
class SimBridgeIntegration : public ::testing::Test {
protected:
    void SetUp() override {
        // A single absent program skips every test of this fixture, even one that does not start
        // that program. GTEST_SKIP returns from SetUp, so neither the server start below nor the
        // test body runs.
        for (const char* p : {"kivo_simserver", "kivo_simbridge", "kivo", "kivo_compiler"})
            if (!std::filesystem::exists(kBin + "/" + p)) GTEST_SKIP() << p << " is not built";
        ASSERT_TRUE(server_.start());
    }
    // The map text goes into the test's own folder and the path that the write returns is handed
    // to the bridge. The caller owns the process and ends it with SIGTERM when it wants to check
    // the exit code.
    std::unique_ptr<ChildProcess> startBridge(const std::string& map) {
        auto bridge = std::make_unique<ChildProcess>(std::vector<std::string>{
            kBin + "/kivo_simbridge", "--map", dir_.write("bridge.map", map), "--server", socket_});
        return bridge;
    }
    // The offset as kivo_simserver --get prints it, once it reads `expected`.
    bool offsetBecomes(const std::string& offset, const std::string& expected) {
        std::string out;
        // The whole output must match, newline included, so 4500 is not taken for 45000. Values
        // are compared in decimal: a BCD word 0x2150 is expected as 8528. Clearing first leaves
        // only the last answer for the failure message.
        const bool ok = eventually([&] {
            out.clear();
            return server_.command({"--get", offset}, &out) == 0 && out == expected + "\n";
        });
        // The failure is recorded without ending the test, so callers that ignore the returned
        // bool still fail when the value never comes.
        if (!ok) ADD_FAILURE() << offset << " is \"" << out << "\", expected " << expected;
        return ok;
    }

    // Another program on this PC sends `datagram` 20 times to `port`, 0x3324 read after each:
    // whether its 9999 ever arrived, and the port it sent from.
    struct Forged {
        bool arrived = false;
        // Stays 0 when no socket could be opened. Callers assert that it is not 0, because without
        // any datagram sent, `arrived` being false would prove nothing.
        int fromPort = 0;
    };
    // Sends from a socket of its own, so the datagrams carry the loopback address of the real
    // simulator but another source port. That port is the only difference the bridge has to go by
    // when the content is well formed.
    Forged forge(int port, const void* datagram, std::size_t size) {
        Forged result;
        const int forger = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (forger < 0) return result;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(static_cast<std::uint16_t>(port));
        for (int i = 0; i < 20; ++i) {
            ::sendto(forger, datagram, size, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
            std::string value;
            server_.command({"--get", "0x3324:4"}, &value);
            // Checked after every datagram and never reset, so a 9999 that a later genuine value
            // overwrites is still noticed.
            result.arrived = result.arrived || value == "9999\n";
        }
        // The socket was never bound explicitly; the system gives it a port at the first sendto.
        // The port can thus be asked for only after the loop, and must be read before the socket
        // is closed.
        sockaddr_in mine{};
        socklen_t length = sizeof mine;
        ::getsockname(forger, reinterpret_cast<sockaddr*>(&mine), &length);
        ::close(forger);
        result.fromPort = ntohs(mine.sin_port);
        return result;
    }

    // The order of these members matters: the socket path is made from the folder and the server
    // from the path. Destruction runs the other way, so the server goes before the folder its
    // socket lies in.
    TempDir dir_;
    std::string socket_ = dir_.file("sim.sock");
    SimServerProcess server_{socket_};
};

// Looks through all writes recorded so far, so others before or after do no harm. The exact float
// comparison holds for whole kHz values such as 118500, which a float represents exactly.
bool hasDref(FakeXPlane& xp, const std::string& path, float value) {
    for (const auto& [p, v] : xp.drefs())
        if (p == path && v == value) return true;
    return false;
}

TEST_F(SimBridgeIntegration, XPlaneDrivesAScriptAndTheScriptDrivesXPlane) {
    FakeXPlane xp;
    xp.setValue(kAltitude, 4500.0f);
    xp.setValue(kCom1Standby, 121500.0f);
    // Scale 0.001 turns the simulator's kHz into the MHz that the BCD encoding expects: 121500
    // becomes 121.5 and the offset 0x2150. On the way back the value is divided by the scale
    // again.
    auto bridge = startBridge("sim xplane-udp 127.0.0.1:" + std::to_string(xp.port()) +
                              "\nrate 20\n"
                              "0x3324:4 s32 in - - none " +
                              kAltitude +
                              "\n"
                              "0x311A:2 u16 both 0.001 - freq-bcd " +
                              kCom1Standby +
                              "\n"
                              "0x66C0:1 u8 cmd - - - " +
                              kGearDown + "\n");
    // The command item is counted apart from the datarefs, as it has no value to subscribe to; the
    // subscription count of 2 further down rests on the same split.
    ASSERT_TRUE(bridge->waitFor("(xplane-udp), 2 datarefs, 1 command, from UDP port"))
        << bridge->output();
    ASSERT_TRUE(bridge->waitFor("X-Plane: receiving")) << bridge->output();

    // The Var numbers come back in the line protocol below: 1 is the altitude read from its
    // offset, 2 and 3 are written to theirs. Offsets and lengths must agree with the map above.
    dir_.write("panel.txt",
               "Var 0001, name ALT, Link FSUIPC_IN, Offset $3324, Length 4\n"
               "Var 0002, name COM1SBY, Link FSUIPC_OUT, Offset $311A, Length 2\n"
               "Var 0003, name GEARCMD, Link FSUIPC_OUT, Offset $66C0, Length 1\n");
    const int zelpPort = kivo::test::freePort();
    dir_.write("kivo.ini",
               kivo::test::loopbackSettings(
                   "panel.txt", "FSUIPCDISABLE=NO\nSIMSERVER=" + socket_ + "\n", zelpPort));
    ChildProcess kivo({kBin + "/kivo", "--headless", dir_.file("kivo.ini")}, dir_.path().string());
    ASSERT_TRUE(kivo.waitFor("FSUIPC status : Ok")) << kivo.output();
    kivo::test::qtApp();
    kivo::test::LineClient zelp;
    // The connection is retried because the status line in the log does not prove that the port is
    // listening already.
    ASSERT_TRUE(eventually([&] { return zelp.connect(zelpPort); }));
    zelp.send("Arn.Inicio:1:\r\n");
    // Each poll takes one line off the connection and drops it if it does not match, so checks
    // must follow the order in which values come. The colons around the pair keep ":1=4500:" from
    // matching 45000 or variable 11.
    auto valueArrives = [&](const std::string& pair) {
        return eventually([&] {
            auto line = zelp.line(200);
            return line && line->find(pair) != std::string::npos;
        });
    };
    // The simulator's altitude reaches the script's variable.
    EXPECT_TRUE(valueArrives(":1=4500:"));

    // The script tunes COM1 standby to 118.50 (BCD 0x1850): X-Plane gets kHz in a DREF.
    zelp.send("Arn.Resp:2=" + std::to_string(0x1850) + ":\r\n");
    EXPECT_TRUE(eventually([&] { return hasDref(xp, kCom1Standby, 118500.0f); }));
    // A command item fires once when its offset turns from 0.
    zelp.send("Arn.Resp:3=1:\r\n");
    EXPECT_TRUE(eventually([&] { return !xp.commands().empty(); }));
    // Comparing the whole list, not just looking for the entry, shows that the command came once
    // and that no other was sent with it.
    EXPECT_EQ(xp.commands(), std::vector<std::string>{kGearDown});

    // Truncated, oversized and alien datagrams are dropped; the bridge carries on.
    xp.sendRaw({'R', 'R', 'E', 'F', ',', 1, 2, 3});
    // An RREF reply has a 5-byte header and 8 bytes for each value. The datagram before this one
    // has only 3 bytes after its header, less than one value; this one has the length of 200
    // values but zeros for a header.
    xp.sendRaw(std::vector<std::uint8_t>(5 + 8 * 200, 0));
    xp.sendRaw({'B', 'E', 'C', 'N', 0});
    EXPECT_TRUE(bridge->waitFor("no RREF reply", 10s)) << bridge->output();

    // X-Plane restarts: it forgets the subscriptions and goes silent; the bridge subscribes
    // again and the values flow again.
    const auto subscribed = xp.subscriptions();
    // The copy from before the restart is used again at the end: the indexes unsubscribed on exit
    // must be these same ones, so the bridge has to keep its numbering when it subscribes anew.
    ASSERT_EQ(subscribed.size(), 2u);
    xp.restart();
    // The bridge notices the restart only by the silence, so this line has to come before new
    // subscriptions can be expected.
    EXPECT_TRUE(bridge->waitFor("no data for 3 s", 20s)) << bridge->output();
    EXPECT_TRUE(eventually([&] { return xp.subscriptions().size() == 2; }));
    xp.setValue(kAltitude, 5000.0f);
    EXPECT_TRUE(valueArrives(":1=5000:"));

    // SIGTERM: every index is unsubscribed with frequency 0.
    EXPECT_EQ(bridge->stop(SIGTERM), 0) << bridge->output();
    std::set<int> indexes;
    for (const auto& [index, s] : subscribed)
        indexes.insert(index);
    // Polled although the bridge has exited, since its last datagrams may not have been taken in
    // by the fake yet.
    EXPECT_TRUE(eventually([&] { return xp.unsubscribed() == indexes; }));
    // The message part runs only when the expectation fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(xp.errors().empty()) << xp.errors().front();
}

// The fgfs options and protocol file of a map, as a user gets them: the protocol is written to
// the user's state folder (here the test's folder) unless a shipped one fits.
struct FgfsArgs {
    std::string options;
    std::string protocolFile;
};
FgfsArgs fgfsArgs(const std::string& map, const std::string& stateFolder) {
    // XDG_STATE_HOME points the run at the test's folder, which keeps a written protocol file out
    // of the real user's state folder.
    ChildProcess run({kBin + "/kivo_simbridge", "--map", map, "--fg-args"}, {},
                     {{"XDG_STATE_HOME", stateFolder}});
    EXPECT_EQ(run.waitExit(), 0) << run.output();
    FgfsArgs args;
    const std::string& out = run.output();
    const auto line = out.find("--data=");
    // Without an options line both strings stay empty, and the comparisons of the caller report
    // it.
    if (line == std::string::npos) return args;
    args.options = out.substr(line, out.find('\n', line) - line);
    // Skips the 7 characters of "--data=" and stops at the first space, so the folder must not
    // contain one. With data folder /s/fgdata and ",udp,kivo-bridge " in the options, the file
    // becomes /s/fgdata/Protocol/kivo-bridge.xml.
    const auto data = args.options.substr(7, args.options.find(' ') - 7);
    const auto name = args.options.find(",udp,") + 5;
    args.protocolFile = data + "/Protocol/" +
                        args.options.substr(name, args.options.find(' ', name) - name) + ".xml";
    return args;
}

// A file that cannot be opened gives an empty string, not an error.
std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST_F(SimBridgeIntegration, FlightGearGenericOutputFillsOffsetsAndTelnetCarriesWritesAndCommands) {
    const std::string altitude = "/position/altitude-ft";
    const std::string standby = "/instrumentation/comm[0]/frequencies/standby-mhz";
    const std::string gear = "/controls/gear/gear-down";
    // Stands in the map but is never given a value in the fake, so that the bridge has one
    // property to report at the end.
    const std::string missing = "/instrumentation/nav[1]/frequencies/selected-mhz";
    FakeFlightGear fg({altitude, gear});
    fg.setProperty(altitude, "4500");
    fg.setProperty(standby, "121.5");
    fg.setProperty(gear, "false");
    const int genericPort = kivo::test::freePort();
    const std::string map =
        dir_.write("bridge.map", "sim fg-generic 127.0.0.1:" + std::to_string(fg.port()) +
                                     "\ngeneric " + std::to_string(genericPort) +
                                     "\nrate 20\n"
                                     "0x3324:4 s32 in - - none " +
                                     altitude + "\n0x311A:2 u16 both - - freq-bcd " + standby +
                                     "\n0x0BE8:4 u32 out 16383 - none " + gear +
                                     "\n0x0352:2 u16 in - - freq-bcd " + missing +
                                     "\n0x66CD:1 u8 cmd - - - pause\n");
    // The map must be complete, ports included, before this call, because the options and the
    // protocol file are derived from it.
    const FgfsArgs args = fgfsArgs(map, dir_.file("state"));
    // The 20 is the map's rate, and the protocol is the generated kivo-bridge, since no shipped
    // one fits this small map.
    EXPECT_EQ(args.options, "--data=" + dir_.file("state") +
                                "/kivo/simbridge/fgdata --generic=socket,out,20,127.0.0.1," +
                                std::to_string(genericPort) +
                                ",udp,kivo-bridge --telnet=socket,bi,20,127.0.0.1," +
                                std::to_string(fg.port()) + ",tcp");
    // The fake puts out its lines by the very file the bridge generated, so the order and format
    // of the fields are tested along with the values.
    fg.loadGenericProtocol(fileText(args.protocolFile));
    fg.sendGenericTo(genericPort);

    auto bridge = std::make_unique<ChildProcess>(
        std::vector<std::string>{kBin + "/kivo_simbridge", "--map", map, "--server", socket_});
    ASSERT_TRUE(
        bridge->waitFor("(fg-generic), 4 properties, 1 command; generic output taken on "
                        "UDP 127.0.0.1:" +
                        std::to_string(genericPort)))
        << bridge->output();
    ASSERT_TRUE(bridge->waitFor(": connected")) << bridge->output();
    ASSERT_TRUE(bridge->waitFor("generic output arriving")) << bridge->output();
    // Tied or not, every property comes with every frame.
    offsetBecomes("0x3324:4", "4500");
    offsetBecomes("0x311A:2", std::to_string(0x2150));
    fg.setProperty(standby, "118.525");
    fg.setProperty(altitude, "4600");
    offsetBecomes("0x311A:2", std::to_string(0x1852));
    offsetBecomes("0x3324:4", "4600");

    // The cockpit lowers the gear and pauses: FlightGear gets a set and a run.
    ASSERT_EQ(server_.command({"--set", "0x0BE8:4=16383"}), 0);
    // The offset 16383 divided by the scale 16383 is 1, which has to end up as the text "true" in
    // this bool property.
    EXPECT_TRUE(eventually([&] { return fg.property(gear) == "true"; }));
    ASSERT_EQ(server_.command({"--set", "0x66CD:1=1"}), 0);
    EXPECT_TRUE(eventually([&] { return fg.commands() == std::vector<std::string>{"pause"}; }));

    // An endless telnet line is dropped and the session goes on.
    fg.sendRaw(std::string(200000, 'x'));
    // Ends the overlong line. Without a line end, whatever the fake sends next would still belong
    // to it.
    fg.sendRaw("\r\n");
    EXPECT_TRUE(bridge->waitFor("dropped a line longer", 10s)) << bridge->output();

    // FlightGear drops the telnet connection: the bridge connects again and writes go on.
    fg.dropConnection();
    // Counts connections since the start, so 2 means one reconnect. Waiting for it keeps the next
    // set from being made while the link is down.
    EXPECT_TRUE(eventually([&] { return fg.connections() == 2; }));
    ASSERT_EQ(server_.command({"--set", "0x0BE8:4=0"}), 0);
    EXPECT_TRUE(eventually([&] { return fg.property(gear) == "false"; }));
    fg.setProperty(standby, "119.0");
    offsetBecomes("0x311A:2", std::to_string(0x1900));

    // Nothing was ever asked that waits for an answer: data mode, sets and the command.
    for (const std::string& line : fg.received()) {
        EXPECT_TRUE(line == "data" || line.rfind("set ", 0) == 0 || line == "run pause") << line;
    }
    // The property the fake lacks is named once, after 10 s without a value in every frame.
    const std::string lack =
        "has no value for 1 property of the map (their offsets are left as "
        "they are): " +
        missing;
    EXPECT_TRUE(bridge->waitFor(lack, 30s)) << bridge->output();
    // Leaves time for a repeated message to be logged before the bridge is stopped.
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(bridge->stop(SIGTERM), 0) << bridge->output();
    const std::string& log = bridge->output();
    // First and last occurrence being the same means the text stands there once; that it stands
    // there at all was shown by the wait above.
    EXPECT_EQ(log.find("has no value"), log.rfind("has no value")) << log;
    EXPECT_EQ(log.find("does not show"), std::string::npos) << log;
}

// The shipped map and its shipped protocol against a FlightGear that floods its telnet output
// with every instrument property, every frame: each radio and switch of the map is set 100
// times in a row in FlightGear, and every value reaches its offset, the last one to stay; then
// the cockpit sets each of them once and FlightGear shows the value.
TEST_F(SimBridgeIntegration, FlightGearRadiosAndSwitchesFollowAHundredSetsInARow) {
    std::vector<std::string> errors;
    const std::string shippedMap =
        fileText(std::string(KIVO_SOURCE_DIR) + "/data/simbridge/flightgear.map");
    auto map = parseBridgeMap(shippedMap, "flightgear.map", errors);
    ASSERT_TRUE(map);
    // Built only to get the list of variables in the bridge's own form; it is never linked to a
    // server here.
    const OffsetMirror variables(*map);
    const auto properties = fg::protocolProperties(variables.variables());

    FakeFlightGear fg({"/controls/gear/gear-down", "/controls/lighting/beacon",
                       "/controls/lighting/landing-lights", "/position/altitude-ft"});
    fg.loadGenericProtocol(fileText(std::string(KIVO_SOURCE_DIR) +
                                    "/data/simbridge/fgdata/Protocol/kivo-flightgear.xml"));
    const std::vector<std::string> prefixes = {
        "/instrumentation/comm",        "/instrumentation/nav", "/instrumentation/adf",
        "/instrumentation/transponder", "/controls/lighting",   "/controls/electric",
        "/controls/anti-ice",           "/controls/gear"};
    // Points into the items of `map`, which must therefore stay unchanged to the end of the test.
    std::vector<const MapItem*> switches;
    std::set<std::string> flooded;
    for (const MapItem& item : map->items) {
        bool radioOrSwitch = false;
        for (const std::string& p : prefixes)
            radioOrSwitch = radioOrSwitch || item.variable.rfind(p, 0) == 0;
        if (item.direction == Direction::Both && radioOrSwitch) switches.push_back(&item);
        if (item.direction == Direction::In) flooded.insert(item.variable);
    }
    // Guards against a changed map or prefix list that would leave the loops below with little or
    // nothing to test.
    ASSERT_GE(switches.size(), 20u);
    // Every property has a value but two that the aircraft lacks; bools start as bools.
    for (const std::string& p : properties) {
        // Leaves out n1 and n2 of the second engine, the two properties that the log must name
        // near the end.
        if (p.find("/engines/engine[1]/n") == 0) continue;
        fg.setProperty(p, p.find("/lighting/") != std::string::npos ||
                                  p.find("-switch") != std::string::npos ||
                                  p.find("pitot-heat") != std::string::npos ||
                                  p.find("gear-down") != std::string::npos
                              ? "false"
                              : "0");
    }
    fg.flood(flooded);
    // The value of switch k in round r, different from its value in round r - 1.
    auto valueOf = [&](const MapItem& item, int r, int k) -> double {
        // Every case stays within what its encoding can hold, and its step is no multiple of its
        // range, so consecutive rounds differ.
        switch (item.format.encoding) {
            case Encoding::FreqBcd:
                // Steps on the 25 kHz raster from 118.000 to 119.975, so no value is rounded to
                // another channel. For k = 0, round 1 gives 118.175, stored as 0x1817.
                return 118.0 + 0.025 * ((r * 7 + k) % 80);
            case Encoding::Bcd:
                return 200 + (r * 7 + k) % 500;
            case Encoding::SquawkBcd: {
                // Picks a number from 0 to 4095 and writes its octal digits as decimal ones, so no
                // digit exceeds 7. For r = 1 and k = 0, 37 becomes 45; 4095 would become 7777.
                const int code = (r * 37 + k * 5) % 4096;
                return (code >> 9) * 1000 + ((code >> 6) & 7) * 100 + ((code >> 3) & 7) * 10 +
                       (code & 7);
            }
            case Encoding::None:
                if (item.format.scale == 1) return (r * 7 + k) % 360;  // a radial
                return (r + k) % 2;                                    // a lever: 0 or 1
            default:
                return (r + k) % 2;
        }
    };
    auto text = [](const MapItem& item, double value) {
        // Writes bools as words, matching the start values given above. The gear needs naming
        // because its encoding is None, with a scale, and does not show that it is a bool.
        if (item.format.encoding == Encoding::Bool || item.format.encoding == Encoding::Bit ||
            item.variable.find("gear-down") != std::string::npos)
            return std::string(value != 0 ? "true" : "false");
        return FgGenericBackend::formatValue(value);
    };

    const int genericPort = kivo::test::freePort();
    std::string mapText = shippedMap;
    // 29 and the 12 below are the lengths of the texts replaced. If the shipped map no longer
    // contains them, find returns npos and replace throws, which fails the test.
    mapText.replace(mapText.find("sim fg-generic 127.0.0.1:5401"), 29,
                    "sim fg-generic 127.0.0.1:" + std::to_string(fg.port()));
    mapText.replace(mapText.find("generic 5402"), 12, "generic " + std::to_string(genericPort));
    fg.sendGenericTo(genericPort);
    auto bridge = startBridge(mapText);
    ASSERT_TRUE(bridge->waitFor("generic output arriving")) << bridge->output();

    sim::OffsetClientOptions options;
    options.endpoint.path = socket_;
    sim::OffsetClient cockpit(options);
    ASSERT_EQ(cockpit.open(), sim::SimResult::Ok);
    // Keyed by offset and length because several bit items share one word, which is then read and
    // written once. Map elements keep their address, so the pointers handed to the client stay
    // valid until process().
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint64_t> words;
    for (const MapItem* item : switches)
        words[{item->offset, item->length}] = 0;
    auto readAll = [&] {
        for (auto& [where, word] : words) {
            // A read fills only the length of the offset, so the upper bytes of the 64-bit word
            // must be zeroed beforehand.
            word = 0;
            cockpit.read(where.first, where.second, &word);
        }
        return cockpit.process() == sim::SimResult::Ok;
    };
    // The items whose offsets do not show round r's values yet.
    auto behind = [&](int r) {
        std::vector<std::string> late;
        // A failed read counts as being behind; an empty list would mean that every value had
        // arrived.
        if (!readAll()) return std::vector<std::string>{"(no offsets read)"};
        for (std::size_t k = 0; k < switches.size(); ++k) {
            const MapItem& item = *switches[k];
            const auto want = toOffsetBits(item.format, valueOf(item, r, static_cast<int>(k)));
            const std::uint64_t word = words[{item.offset, item.length}];
            // Only the item's own bits are compared. With bits 0 and 2 both on, the word is 5, but
            // the item of bit 2 sees just 4.
            if (!want || (word & itemMask(item.format)) != *want) late.push_back(item.variable);
        }
        return late;
    };
    for (int r = 0; r < 100; ++r) {
        for (std::size_t k = 0; k < switches.size(); ++k) {
            const MapItem& item = *switches[k];
            fg.setProperty(item.variable, text(item, valueOf(item, r, static_cast<int>(k))));
        }
        std::vector<std::string> late;
        // The lambda keeps the last list in `late`, so on a timeout it is not empty and front() in
        // the message is valid. The next round starts only once all offsets have caught up.
        const bool arrived = eventually([&] { return (late = behind(r)).empty(); }, 20s);
        ASSERT_TRUE(arrived) << "round " << r << ": " << late.size() << " offsets behind, first "
                             << late.front();
    }
    // The last values stay.
    std::this_thread::sleep_for(1s);
    // Read again after a pause, to catch an older value that comes in late and overwrites the last
    // one.
    EXPECT_EQ(behind(99), std::vector<std::string>{});

    // The cockpit sets every one of them; FlightGear shows each value.
    for (auto& [where, word] : words)
        word = 0;
    // The current words are needed first: whole words are written back, and bits that belong to
    // none of these items must keep their state.
    readAll();
    for (std::size_t k = 0; k < switches.size(); ++k) {
        const MapItem& item = *switches[k];
        auto& word = words[{item.offset, item.length}];
        // Replaces just this item's bits, so items sharing a word add up in one entry. Round 100
        // was not used above and differs from round 99, so each item really changes.
        word = (word & ~itemMask(item.format)) |
               *toOffsetBits(item.format, valueOf(item, 100, static_cast<int>(k)));
    }
    for (auto& [where, word] : words)
        cockpit.write(where.first, where.second, &word);
    ASSERT_EQ(cockpit.process(), sim::SimResult::Ok);
    for (std::size_t k = 0; k < switches.size(); ++k) {
        const MapItem& item = *switches[k];
        const double want = valueOf(item, 100, static_cast<int>(k));
        // Compared as numbers with a small tolerance, since the property holds text such as "true"
        // or a decimal fraction.
        EXPECT_TRUE(eventually([&] {
            double shown = 0;
            return parsePropertyValue(fg.property(item.variable), shown) &&
                   std::fabs(shown - want) < 1e-6;
        })) << item.variable
            << " is " << fg.property(item.variable) << ", expected " << want;
    }
    EXPECT_TRUE(
        bridge->waitFor("has no value for 2 properties of the map (their offsets are "
                        "left as they are): /engines/engine[1]/n1, /engines/engine[1]/n2",
                        30s))
        << bridge->output();
    EXPECT_EQ(bridge->stop(SIGTERM), 0) << bridge->output();
    const std::string& log = bridge->output();
    EXPECT_EQ(log.find("has no value"), log.rfind("has no value")) << log;
    EXPECT_EQ(log.find("does not show"), std::string::npos) << log;
}

TEST_F(SimBridgeIntegration, FlightGearTextReachesTheLogEscapedAndWhole) {
    FakeFlightGear fg({});
    auto bridge = startBridge("sim fg-generic 127.0.0.1:" + std::to_string(fg.port()) +
                              "\ngeneric " + std::to_string(kivo::test::freePort()) +
                              "\nrate 20\n0x3324:4 s32 in - - none /position/altitude-ft\n");
    ASSERT_TRUE(bridge->waitFor(": connected")) << bridge->output();
    // Waits until the fake has received a line, which shows that the session works in both
    // directions before text is sent into it.
    ASSERT_TRUE(eventually([&] { return !fg.received().empty(); }));
    // A title change, a bell, a screen clear and a NUL: on the terminal that shows the log they
    // would act, and the NUL used to end the line there.
    using namespace std::string_literals;
    // The s suffix is essential: it keeps the length of the literal, whereas a plain C string
    // would end at the NUL and never send the rest.
    fg.sendRaw("Error:\x1b]0;pwned\x07\x1b[2J\0after-the-nul\r\n"s);
    EXPECT_TRUE(bridge->waitFor("after-the-nul", 10s)) << bridge->output();
    // The doubled backslashes stand for single ones in the log: each control byte must appear as
    // printable text such as \x1B, with the ordinary characters between them unchanged.
    EXPECT_NE(
        bridge->output().find("FlightGear: Error:\\x1B]0;pwned\\x07\\x1B[2J\\x00after-the-nul\n"),
        std::string::npos)
        << bridge->output();
    EXPECT_TRUE(kivo::test::cleanLog(bridge->output()));
    EXPECT_EQ(bridge->stop(SIGTERM), 0) << bridge->output();
}

// Another program on FlightGear's PC sends lines in FlightGear's stead, from another port, once
// FlightGear's own output is arriving: they are dropped, named once in the log.
TEST_F(SimBridgeIntegration, FlightGearGenericOutputFromAnotherPortIsRefused) {
    const std::string altitude = "/position/altitude-ft";
    FakeFlightGear fg({});
    fg.setProperty(altitude, "4500");
    const int genericPort = kivo::test::freePort();
    const std::string map =
        dir_.write("lock.map", "sim fg-generic 127.0.0.1:" + std::to_string(fg.port()) +
                                   "\ngeneric " + std::to_string(genericPort) +
                                   "\n0x3324:4 s32 in - - none " + altitude + "\n");
    const std::string protocol = fileText(fgfsArgs(map, dir_.file("state")).protocolFile);
    fg.loadGenericProtocol(protocol);
    fg.sendGenericTo(genericPort);
    auto bridge = std::make_unique<ChildProcess>(
        std::vector<std::string>{kBin + "/kivo_simbridge", "--map", map, "--server", socket_});
    // Must come before the other sender starts: the map does not give the source port of the
    // generic output, so the bridge can learn it only from lines that arrive.
    offsetBecomes("0x3324:4", "4500");

    // Takes the 13 characters after "<const>", which is 7 long, as the opening of the line. With
    // the right signature and field layout, only the source port is left as a reason to drop it.
    const std::string signature = protocol.substr(protocol.find("<const>") + 7, 13);
    const std::string forgedLine = signature + "\t9999\n";
    const Forged forged = forge(genericPort, forgedLine.data(), forgedLine.size());
    ASSERT_NE(forged.fromPort, 0);
    EXPECT_FALSE(forged.arrived);
    const std::string refusal =
        "dropped a datagram from 127.0.0.1:" + std::to_string(forged.fromPort) +
        ", which is the simulator's address but not the port " +
        std::to_string(fg.genericSourcePort()) + " its generic output comes from";
    EXPECT_TRUE(bridge->waitFor(refusal, 10s)) << bridge->output();
    // Twenty datagrams were sent from one port, yet the refusal may stand in the log only once.
    EXPECT_EQ(bridge->output().find(refusal), bridge->output().rfind(refusal));
    fg.setProperty(altitude, "4600");
    offsetBecomes("0x3324:4", "4600");
    EXPECT_EQ(bridge->stop(SIGTERM), 0) << bridge->output();
}

// --fg-args names the shipped protocol for the shipped map; X-Plane maps have none.
TEST_F(SimBridgeIntegration, FlightGearArgsNameTheShippedProtocolForTheShippedMap) {
    const FgfsArgs shipped = fgfsArgs("flightgear", dir_.file("state"));
    EXPECT_EQ(shipped.options,
              "--data=" + kBin +
                  "/simbridge/fgdata --generic=socket,out,20,127.0.0.1,5402,udp,kivo-flightgear "
                  "--telnet=socket,bi,20,127.0.0.1,5401,tcp");
    EXPECT_EQ(fileText(shipped.protocolFile),
              fileText(std::string(KIVO_SOURCE_DIR) +
                       "/data/simbridge/fgdata/Protocol/kivo-flightgear.xml"));
    // A shipped protocol fits this map, so nothing may have been written to the state folder.
    EXPECT_FALSE(std::filesystem::exists(dir_.file("state") + "/kivo"));
    ChildProcess xplane({kBin + "/kivo_simbridge", "--map", "xplane", "--fg-args"});
    // Asking for options that the back end does not have exits with 2, unlike a malformed map,
    // which exits with 1.
    EXPECT_EQ(xplane.waitExit(), 2);
    EXPECT_NE(xplane.output().find("--fg-args is for maps of the fg-generic back end"),
              std::string::npos)
        << xplane.output();
}

TEST_F(SimBridgeIntegration, XPlaneDatagramsFromAnotherPortOfItsAddressAreRefused) {
    FakeXPlane xp;
    xp.setValue(kAltitude, 4500.0f);
    auto bridge = startBridge("sim xplane-udp 127.0.0.1:" + std::to_string(xp.port()) +
                              "\nrate 20\n0x3324:4 s32 in - - none " + kAltitude + "\n");
    ASSERT_TRUE(bridge->waitFor("X-Plane: receiving")) << bridge->output();
    offsetBecomes("0x3324:4", "4500");
    // The port the bridge sends from is also where it takes replies. The fake knows it only after
    // hearing from the bridge, and the datagrams below are addressed to it.
    ASSERT_NE(xp.peerPort(), 0);

    // Another program on the same PC (the same address as X-Plane) answers in X-Plane's stead.
    const xplane::RrefValue forgedValue{0, 9999.0f};
    // A well-formed reply, unlike the raw bytes in the first X-Plane test, so that it is not
    // dropped for its shape.
    const auto datagram = xplane::rrefReply({&forgedValue, 1});
    const Forged forged = forge(xp.peerPort(), datagram.data(), datagram.size());
    ASSERT_NE(forged.fromPort, 0);
    EXPECT_FALSE(forged.arrived);
    // Here the expected port is the one in the map, while for FlightGear's generic output it is
    // the port the lines were seen to come from.
    const std::string refusal =
        "dropped a datagram from 127.0.0.1:" + std::to_string(forged.fromPort) +
        ", which is the simulator's address but not its port " + std::to_string(xp.port());
    EXPECT_TRUE(bridge->waitFor(refusal, 10s)) << bridge->output();
    // Logged once, not once a datagram; X-Plane's own values still arrive.
    EXPECT_EQ(bridge->output().find(refusal), bridge->output().rfind(refusal));
    xp.setValue(kAltitude, 4600.0f);
    offsetBecomes("0x3324:4", "4600");
    EXPECT_EQ(bridge->stop(SIGTERM), 0) << bridge->output();
}

TEST_F(SimBridgeIntegration, MalformedMapsStopTheStartWithFileAndLine) {
    const std::string map = dir_.write("bad.map", "sim xplane-udp\n0x3324:4 s32 in - - none\n");
    ChildProcess bridge({kBin + "/kivo_simbridge", "--map", map});
    EXPECT_EQ(bridge.waitExit(), 1);
    EXPECT_NE(bridge.output().find(map + ", line 2: expected OFFSET:LEN"), std::string::npos)
        << bridge.output();
    ChildProcess help({kBin + "/kivo_simbridge", "--help"});
    EXPECT_EQ(help.waitExit(), 0);
    EXPECT_NE(help.output().find("fg-generic"), std::string::npos);
    // The same check must pass for the shipped map, found by its bare name, not by a path.
    ChildProcess shipped({kBin + "/kivo_simbridge", "--map", "flightgear", "--check"});
    EXPECT_EQ(shipped.waitExit(), 0) << shipped.output();
}

}  // namespace
}  // namespace kivo::simbridge

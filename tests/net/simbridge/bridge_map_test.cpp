// Mapping files: a complete file is read as written, every malformed line is an error naming
// the file and the line, and both shipped maps load.
#include <gtest/gtest.h>

#include <set>

#include "net/simbridge/bridge_map.h"

namespace kivo::simbridge {
namespace {

// The text mixes a comment line, a trailing comment, a CR LF ending, a blank line, both offset
// prefixes (0x and $) and extra spaces between fields. None of these may cause an error or change
// the parsed values.
TEST(BridgeMap, ReadsEveryKindOfLine) {
    const char* text =
        "# a test map\n"
        "sim xplane-udp 127.0.0.1:49010   # the simulator\n"
        "rate 30\r\n"
        "\n"
        "0x3324:4 s32 in - - none sim/cockpit2/gauges/indicators/altitude_ft_pilot\n"
        "$034E:2  u16 both 0.001 - freq-bcd sim/cockpit2/radios/actuators/com1_frequency_hz_833\n"
        "0x0D0C:2 u16 both 1 0 bit2 sim/cockpit2/switches/landing_lights_on\n"
        "0x0D0C:2 u16 both 1 0 bit0 sim/cockpit2/switches/navigation_lights_on\n"
        "0x0898:2 u16 in 163.84 0 none sim/flightmodel/engine/ENGN_N1_ 1\n"
        "0x66C0:1 u8 cmd - - - sim/flight_controls/landing_gear_down\n";
    std::vector<std::string> errors;
    auto map = parseBridgeMap(text, "test.map", errors);
    // ASSERT stops the test here, because the lines below dereference map. The message takes the
    // first error only if there is one, as front() on an empty vector is undefined.
    ASSERT_TRUE(map) << (errors.empty() ? "" : errors.front());
    EXPECT_EQ(map->backend, BackendKind::XPlaneUdp);
    EXPECT_EQ(map->host, "127.0.0.1");
    EXPECT_EQ(map->port, 49010);
    EXPECT_EQ(map->rate, 30);
    // The checks below index up to items[5], so a wrong count must end the test first.
    ASSERT_EQ(map->items.size(), 6u);
    // Items keep the order of the file: index 1 is the second offset line, the one written with $.
    const MapItem& com = map->items[1];
    EXPECT_EQ(com.offset, 0x034Eu);
    EXPECT_EQ(com.length, 2u);
    EXPECT_EQ(com.direction, Direction::Both);
    EXPECT_EQ(com.format.encoding, Encoding::FreqBcd);
    EXPECT_EQ(com.format.scale, 0.001);
    // Lines count from 1 and include comments and blanks: comment 1, sim 2, rate 3, blank 4,
    // 0x3324 5, $034E 6.
    EXPECT_EQ(com.line, 6);
    EXPECT_EQ(map->items[2].format.bit, 2);
    // The optional last field is an index, which the parser appends in brackets: "ENGN_N1_ 1"
    // becomes "ENGN_N1_[1]".
    EXPECT_EQ(map->items[4].variable, "sim/flightmodel/engine/ENGN_N1_[1]");
    EXPECT_EQ(map->items[5].direction, Direction::Cmd);

    // With no address, generic or rate line, both ports take their named defaults and the rate is
    // 20.
    auto fg = parseBridgeMap("sim fg-generic\n0x3324:4 s32 in - - - /position/altitude-ft\n",
                             "fg.map", errors);
    ASSERT_TRUE(fg);
    EXPECT_EQ(fg->backend, BackendKind::FgGeneric);
    EXPECT_EQ(fg->port, kFlightGearPort);
    EXPECT_EQ(fg->genericPort, kFlightGearGenericPort);
    EXPECT_EQ(fg->rate, 20);
    // The generic line comes before the sim line here, so the parser must accept either order.
    // Port 6001 from the sim line and port 6000 from the generic line must not be swapped.
    fg = parseBridgeMap(
        "generic 6000\nsim fg-generic 192.0.2.7:6001\n"
        "0x3324:4 s32 in - - - /position/altitude-ft\n",
        "fg.map", errors);
    ASSERT_TRUE(fg) << (errors.empty() ? "" : errors.front());
    EXPECT_EQ(fg->host, "192.0.2.7");
    EXPECT_EQ(fg->port, 6001);
    EXPECT_EQ(fg->genericPort, 6000);
}

TEST(BridgeMap, NamesTheFileAndLineOfEveryError) {
    const std::string head = "sim xplane-udp\n";
    const std::string good = "0x3324:4 s32 in - - none sim/a\n";
    struct Case {
        std::string line;
        std::string message;
    };
    const Case cases[] = {
        {"0x3324:4 s32 in - - none", "found 6 fields"},
        {"0x3324:3 s32 in - - none sim/a", "length must be 1, 2, 4 or 8"},
        {"0x10000:1 u8 in - - none sim/a", "offset must be 0 to 0xFFFF"},
        {"0xFFFF:2 u16 in - - none sim/a", "beyond 0xFFFF"},
        {"0x3324:4 u12 in - - none sim/a", "unknown type \"u12\""},
        {"0x3324:4 u16 in - - none sim/a", "type u16 takes 2 bytes, the offset has 4"},
        {"0x3324:4 s32 sideways - - none sim/a", "unknown direction"},
        {"0x3324:4 s32 in 0 - none sim/a", "scale \"0\""},
        {"0x3324:4 s32 in x - none sim/a", "scale \"x\""},
        {"0x3324:4 s32 in - 1e999 none sim/a", "offset \"1e999\""},
        {"0x3324:4 s32 in - - hex sim/a", "unknown encoding \"hex\""},
        {"0x3324:4 s32 in - - bcd sim/a", "needs an unsigned integer type"},
        {"0x3324:4 u32 in - - freq-bcd sim/a", "freq-bcd needs type u16"},
        {"0x3324:2 u16 in - - bit16 sim/a", "bit 16 is not a bit"},
        {"0x3324:4 s32 in - - none sim/a -1", "index \"-1\""},
        {"0x3326:2 u16 in - - none sim/b", "overlaps the item of line 2"},
        {"sim fg-generic", "a second \"sim\" line"},
        {"generic", "expected \"generic PORT\""},
        {"generic 0", "expected \"generic PORT\""},
        {"generic 70000", "expected \"generic PORT\""},
        {"generic 5402", "\"generic\" belongs to the fg-generic back end"},
        {"rate 0", "rate HZ"},
        {"rate 500", "rate HZ"},
        {"0x3330:4 s32 in - - none sim/\x01", "bad simulator variable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<std::string> errors;
        EXPECT_FALSE(parseBridgeMap(head + good + c.line + "\n", "cockpit.map", errors));
        // Exactly one error is required, so a bad line must not set off follow-on messages. ASSERT
        // also protects the errors[0] accesses below.
        ASSERT_EQ(errors.size(), 1u);
        // rfind with position 0 can match only at the start, so this checks the prefix.
        EXPECT_EQ(errors[0].rfind("cockpit.map, line 3: ", 0), 0u) << errors[0];
        EXPECT_NE(errors[0].find(c.message), std::string::npos) << errors[0];
    }
    // Every bad line is reported, not only the first; a file without a sim line says so.
    std::vector<std::string> errors;
    // The bad lines are 2 and 4 with a valid one between them, so parsing has to go on after an
    // error.
    EXPECT_FALSE(parseBridgeMap(head + "bad\n" + good + "worse line\n", "two.map", errors));
    EXPECT_EQ(errors.size(), 2u);
    errors.clear();
    EXPECT_FALSE(parseBridgeMap("sim msfs\n" + good, "x.map", errors));
    EXPECT_NE(errors.at(0).find("unknown back end \"msfs\""), std::string::npos);
    errors.clear();
    // A missing sim line belongs to no line, so this message carries the file name alone.
    EXPECT_FALSE(parseBridgeMap(good, "x.map", errors));
    EXPECT_EQ(errors.at(0), "x.map: no \"sim xplane-udp\" or \"sim fg-generic\" line");
    // A map of the telnet-only FlightGear back end says what to change.
    errors.clear();
    EXPECT_FALSE(parseBridgeMap("sim fg-telnet\n" + good, "old.map", errors));
    EXPECT_EQ(errors.at(0),
              "old.map, line 1: the fg-telnet back end is now fg-generic: write \"sim fg-generic\" "
              "and start fgfs with the options \"kivo_simbridge --map FILE --fg-args\" prints");
    errors.clear();
    // An unreadable file gives an empty result and an error without a line number.
    EXPECT_FALSE(loadBridgeMap("/nonexistent/kivo.map", errors));
    EXPECT_EQ(errors.at(0), "/nonexistent/kivo.map: cannot be read");
}

TEST(BridgeMap, BitsOfOneFlagsWordMayShareItsOffsetOnce) {
    const std::string head = "sim xplane-udp\n0x0D0C:2 u16 in - - bit1 sim/a\n";
    std::vector<std::string> errors;
    // The same offset and length with another bit is accepted; repeating bit1, or using length 1
    // where the first item has 2, is refused.
    EXPECT_TRUE(parseBridgeMap(head + "0x0D0C:2 u16 in - - bit2 sim/b\n", "m", errors));
    EXPECT_FALSE(parseBridgeMap(head + "0x0D0C:2 u16 in - - bit1 sim/b\n", "m", errors));
    EXPECT_FALSE(parseBridgeMap(head + "0x0D0C:1 u8 in - - bit2 sim/b\n", "m", errors));
}

TEST(BridgeMap, ShippedMapsLoadAndCoverTheCommonOffsets) {
    struct Shipped {
        const char* file;
        BackendKind backend;
    };
    // A map that fails to load ends the whole test at the ASSERT below, so the second map is then
    // not checked.
    for (const Shipped s : {Shipped{"xplane.map", BackendKind::XPlaneUdp},
                            Shipped{"flightgear.map", BackendKind::FgGeneric}}) {
        SCOPED_TRACE(s.file);
        std::vector<std::string> errors;
        auto map =
            loadBridgeMap(std::string(KIVO_SOURCE_DIR) + "/data/simbridge/" + s.file, errors);
        ASSERT_TRUE(map) << (errors.empty() ? "" : errors.front());
        EXPECT_EQ(map->backend, s.backend);
        EXPECT_EQ(map->host, "127.0.0.1");
        // This counts items, not distinct offsets: bits sharing one flags word each add one.
        EXPECT_GE(map->items.size(), 60u);
        std::set<std::uint32_t> offsets;
        for (const MapItem& item : map->items)
            offsets.insert(item.offset);
        // Altitude, airspeed, heading, vertical speed, COM1, NAV1, transponder, autopilot
        // altitude, gear, flaps, lights, parking brake, battery master.
        for (std::uint32_t o : {0x3324u, 0x02BCu, 0x0580u, 0x02C8u, 0x034Eu, 0x0350u, 0x0354u,
                                0x07D4u, 0x0BE8u, 0x0BDCu, 0x0D0Cu, 0x0BC8u, 0x281Cu})
            EXPECT_TRUE(offsets.count(o)) << std::hex << o;
    }
}

}  // namespace
}  // namespace kivo::simbridge

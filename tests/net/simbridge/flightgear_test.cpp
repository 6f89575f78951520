// FlightGear: telnet line framing with a length limit, property values as FlightGear prints
// them, the generic protocol file and its lines, and the back end's conversation on a stepped
// clock (values from the generic output, writes over telnet set again until they show, the log
// lines that tell the user what is missing).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "net/simbridge/bridge_map.h"
#include "net/simbridge/fg_generic_backend.h"
#include "net/simbridge/fg_generic_protocol.h"
#include "net/simbridge/offset_mirror.h"
#include "net/simbridge/telnet_lines.h"
#include "tests/support/hostile_text.h"

namespace kivo::simbridge {
namespace {

using namespace std::chrono_literals;

std::span<const std::uint8_t> span(std::string_view s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(TelnetLines, SplitsLinesAndDropsEndlessOnes) {
    TelnetLines lines;
    std::vector<std::string> got;
    int overlong = 0;
    auto feed = [&](std::string_view s) {
        lines.feed(
            span(s), [&](std::string_view l) { got.emplace_back(l); }, [&] { ++overlong; });
    };
    feed("118.5\r\n/a/b=1\r");
    feed("\nhalf");
    feed(" line\n");
    EXPECT_EQ(got, (std::vector<std::string>{"118.5", "/a/b=1", "half line"}));
    got.clear();
    feed(std::string(TelnetLines::kMaxLine + 1, 'x'));
    feed(std::string(100000, 'y'));  // still the same endless line: nothing is kept
    EXPECT_EQ(overlong, 1);
    feed("tail\r\nnext\r\n");
    EXPECT_EQ(got, (std::vector<std::string>{"next"}));
}

TEST(FlightGearValues, AreReadAndWrittenAsFlightGearPrintsThem) {
    const struct {
        const char* text;
        bool number;
        double value;
    } read[] = {
        {"true", true, 1},
        {"false", true, 0},
        {"118.525", true, 118.525},
        {"-3.25e2", true, -325},
        {"+7000", true, 7000},
        {" 12.5 ", true, 12.5},
        {"1.986710731", true, 1.986710731},
        {"nan", false, 0},
        {"inf", false, 0},
        {"12abc", false, 0},
        {"", false, 0},
        {"abc", false, 0},
    };
    for (const auto& c : read) {
        SCOPED_TRACE(c.text);
        double v = -1;
        EXPECT_EQ(parsePropertyValue(c.text, v), c.number);
        if (c.number) {
            EXPECT_EQ(v, c.value);
        }
    }
    EXPECT_EQ(FgGenericBackend::formatValue(118.525), "118.525");
    EXPECT_EQ(FgGenericBackend::formatValue(-0.0), "0");
    EXPECT_EQ(FgGenericBackend::formatValue(7000), "7000");
}

const std::vector<SimVariable> kVariables = {
    {"/instrumentation/comm[0]/frequencies/selected-mhz", true, false},  // 0, both
    {"/position/altitude-ft", true, false},                              // 1, in (tied)
    {"pause", false, true},                                              // 2, cmd
    {"/controls/gear/gear-down", false, false},                          // 3, out
    {"/instrumentation/nav[1]/frequencies/selected-mhz", true, false},   // 4, in
};

TEST(FgGenericProtocol, TheFileNamesEveryPropertyInOrderAfterTheMapsSignature) {
    const auto properties = fg::protocolProperties(kVariables);
    EXPECT_EQ(properties,
              (std::vector<std::string>{"/instrumentation/comm[0]/frequencies/selected-mhz",
                                        "/position/altitude-ft", "/controls/gear/gear-down",
                                        "/instrumentation/nav[1]/frequencies/selected-mhz"}));
    const std::string signature = fg::protocolSignature(properties);
    EXPECT_EQ(signature.size(), 13u);
    EXPECT_EQ(signature.rfind("kivo-", 0), 0u);
    // Another order or another path is another protocol.
    auto swapped = properties;
    std::swap(swapped[0], swapped[1]);
    EXPECT_NE(fg::protocolSignature(swapped), signature);
    auto edited = properties;
    edited[3] = "/instrumentation/nav[2]/frequencies/selected-mhz";
    EXPECT_NE(fg::protocolSignature(edited), signature);

    const std::string xml = fg::protocolFile(properties);
    EXPECT_NE(xml.find("<var_separator>tab</var_separator>"), std::string::npos);
    EXPECT_NE(xml.find("<line_separator>newline</line_separator>"), std::string::npos);
    EXPECT_EQ(xml.find("--"), xml.find("<!--") + 2) << "an XML comment may not hold \"--\"";
    std::size_t at = xml.find("<const>" + signature + "</const>");
    ASSERT_NE(at, std::string::npos);
    for (const std::string& p : properties) {
        const auto next = xml.find("<format>%s</format><node>" + p + "</node>", at);
        ASSERT_NE(next, std::string::npos) << p;
        at = next;
    }
    EXPECT_NE(fg::protocolFile({"/a&b/<c>"}).find("<node>/a&amp;b/&lt;c&gt;</node>"),
              std::string::npos);

    const std::pair<const char*, const char*> names[] = {
        {"flightgear.map", "kivo-flightgear"},
        {"/home/pilot/cockpit/c172 panel.map", "kivo-c172_panel"},
        {"a320.MAP", "kivo-a320_MAP"},
        {"my-map_2", "kivo-my-map_2"},
    };
    for (const auto& [file, name] : names)
        EXPECT_EQ(fg::protocolName(file), name);
}

// The protocol file shipped beside flightgear.map is the one the bridge makes from that map, so
// FlightGear started with it sends what the bridge expects.
TEST(FgGenericProtocol, TheShippedProtocolIsTheShippedMapsOwn) {
    const std::string data = std::string(KIVO_SOURCE_DIR) + "/data/simbridge/";
    std::vector<std::string> errors;
    auto map = loadBridgeMap(data + "flightgear.map", errors);
    ASSERT_TRUE(map) << (errors.empty() ? "" : errors.front());
    const OffsetMirror mirror(*map);
    const auto properties = fg::protocolProperties(mirror.variables());
    EXPECT_EQ(properties.size(), mirror.variables().size() - 1);  // all but the pause command
    std::ifstream in(data + "fgdata/Protocol/" + fg::protocolName("flightgear.map") + ".xml",
                     std::ios::binary);
    std::stringstream shipped;
    shipped << in.rdbuf();
    EXPECT_EQ(shipped.str(), fg::protocolFile(properties));
}

TEST(FgGenericProtocol, OnlyLinesOfThisMapsProtocolAreTaken) {
    using S = fg::GenericLine::Status;
    const std::string sig = "kivo-0123abcd";
    const struct {
        std::string datagram;
        S status;
        std::vector<std::string> fields;
    } cases[] = {
        {sig + "\t118.3\t-9999\tfalse\n", S::Ok, {"118.3", "-9999", "false"}},
        {sig + "\t118.3\t\t1\r\n", S::Ok, {"118.3", "", "1"}},
        {sig + "\t\t\t", S::Ok, {"", "", ""}},
        {sig + "\t118.3\t1\n", S::WrongFieldCount, {}},
        {sig + "\t1\t2\t3\t4\n", S::WrongFieldCount, {}},
        {sig + "\n", S::WrongFieldCount, {}},
        {"kivo-99999999\t1\t2\t3\n", S::OtherProtocol, {}},
        {"118.3\t1\t2\n", S::OtherProtocol, {}},
        {"", S::OtherProtocol, {}},
        {std::string("\0\0\0\0", 4), S::OtherProtocol, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.datagram);
        const auto line = fg::parseGenericLine(c.datagram, sig, 3);
        EXPECT_EQ(line.status, c.status);
        EXPECT_EQ(std::vector<std::string>(line.fields.begin(), line.fields.end()), c.fields);
    }
}

TEST(FgGenericProtocol, OptionsNameBothChannelsAtTheMapsRate) {
    fg::FgfsChannels c;
    c.dataFolder = "/usr/share/kivo/simbridge/fgdata";
    c.protocol = "kivo-flightgear";
    c.rate = 20;
    c.bridgeHost = "127.0.0.1";
    c.genericPort = 5402;
    c.telnetHost = "127.0.0.1";
    c.telnetPort = 5401;
    EXPECT_EQ(fg::fgfsOptions(c), (std::vector<std::string>{
                                      "--data=/usr/share/kivo/simbridge/fgdata",
                                      "--generic=socket,out,20,127.0.0.1,5402,udp,kivo-flightgear",
                                      "--telnet=socket,bi,20,127.0.0.1,5401,tcp"}));
    c.rate = 12.5;
    EXPECT_EQ(fg::fgfsOptions(c)[1],
              "--generic=socket,out,12.5,127.0.0.1,5402,udp,kivo-flightgear");
}

// A back end with its sent lines, delivered values and log on a stepped clock.
struct Harness {
    std::vector<std::string> sent;
    std::vector<std::pair<std::size_t, double>> values;
    std::vector<std::string> log;
    FgGenericBackend fg{
        kVariables, 5402, [this](std::string_view l) { sent.emplace_back(l); },
        BackendEvents{[this](std::size_t v, double x) { values.emplace_back(v, x); },
                      [this](const std::string& l) { log.push_back(l); }}};
    Clock::time_point now{};

    bool frame(const std::string& comm, const std::string& altitude, const std::string& gear,
               const std::string& nav2) {
        const std::string line =
            fg.signature() + "\t" + comm + "\t" + altitude + "\t" + gear + "\t" + nav2 + "\n";
        return fg.genericReceived(span(line), now);
    }
    void step(std::chrono::milliseconds d) {
        now += d;
        fg.tick(now);
    }
    int logged(const std::string& part) const {
        int n = 0;
        for (const std::string& l : log)
            n += l.find(part) != std::string::npos ? 1 : 0;
        return n;
    }
};

TEST(FgGenericBackend, ValuesComeFromTheGenericOutputAndWritesGoOverTelnet) {
    Harness h;
    h.fg.tick(h.now);
    // Not connected: a write and a command go nowhere, and the log says so once.
    h.fg.write(3, 1, h.now);
    h.fg.fire(2, h.now);
    EXPECT_TRUE(h.sent.empty());
    EXPECT_EQ(h.logged("not connected"), 1);

    h.fg.connected(h.now);
    EXPECT_EQ(h.sent, std::vector<std::string>{"data"});
    ASSERT_TRUE(h.frame("118.3", "4500.5", "false", ""));
    EXPECT_TRUE(h.fg.receiving());
    EXPECT_EQ(h.logged("generic output arriving on UDP port 5402, 4 properties"), 1);
    // The out-only gear is not delivered.
    EXPECT_EQ(h.values, (std::vector<std::pair<std::size_t, double>>{{0, 118.3}, {1, 4500.5}}));

    // NAV2 has no value. FlightGear fills properties while it loads, so a property is named as
    // lacking only once its field stayed empty for 10 s of output, and then once.
    auto frames = [&](std::chrono::milliseconds time, const std::string& altitude,
                      const std::string& nav2) {
        for (auto t = 0ms; t < time; t += 50ms) {
            h.step(50ms);
            ASSERT_TRUE(h.frame("121.5", altitude, "true", nav2));
        }
    };
    frames(9900ms, "4500.5", "");
    EXPECT_EQ(h.logged("has no value"), 0);
    frames(100ms, "4500.5", "");
    EXPECT_EQ(h.logged("has no value for 1 property of the map (their offsets are left as they "
                       "are): /instrumentation/nav[1]/frequencies/selected-mhz"),
              1);
    // Every frame carries every value, so the last one is never missed.
    h.values.clear();
    frames(100ms, "4500.5", "110.5");
    EXPECT_EQ(h.values,
              (std::vector<std::pair<std::size_t, double>>{
                  {0, 121.5}, {1, 4500.5}, {4, 110.5}, {0, 121.5}, {1, 4500.5}, {4, 110.5}}));
    // A property that gets a value within 10 s is not named; one that stays without longer is
    // named in a line of its own, and a property named once is not named again.
    frames(9s, "", "110.5");
    frames(2s, "4500.5", "");
    EXPECT_EQ(h.logged("has no value"), 1);
    frames(10100ms, "", "");
    EXPECT_EQ(h.logged("has no value for 1 property of the map (their offsets are left as they "
                       "are): /position/altitude-ft"),
              1);
    EXPECT_EQ(h.logged("has no value"), 2);
    // Time without output does not count: the 10 s start again when it comes back.
    Harness quiet;
    quiet.fg.connected(quiet.now);
    ASSERT_TRUE(quiet.frame("118.3", "4500.5", "false", ""));
    for (int i = 0; i < 400; ++i)
        quiet.step(50ms);
    ASSERT_TRUE(quiet.frame("118.3", "4500.5", "false", ""));
    EXPECT_EQ(quiet.logged("has no value"), 0);

    // A text that is no number is dropped with one log line.
    h.values.clear();
    ASSERT_TRUE(h.frame("on", "4600", "false", "110.5"));
    EXPECT_EQ(h.values, (std::vector<std::pair<std::size_t, double>>{{1, 4600}, {4, 110.5}}));
    EXPECT_EQ(h.logged("/instrumentation/comm[0]/frequencies/selected-mhz has no number: \"on\""),
              1);

    h.sent.clear();
    h.fg.write(3, 1, h.now);
    h.fg.write(0, 118.525, h.now);
    h.fg.fire(2, h.now);
    EXPECT_EQ(h.sent,
              (std::vector<std::string>{
                  "set /controls/gear/gear-down 1",
                  "set /instrumentation/comm[0]/frequencies/selected-mhz 118.525", "run pause"}));
    // Telnet lines from FlightGear are only ever errors: logged, escaped.
    h.fg.telnetReceived(span("-ERR \"node 'x' not found\"\r\n"), h.now);
    EXPECT_EQ(h.logged("FlightGear: -ERR \"node 'x' not found\""), 1);
}

TEST(FgGenericBackend, AWriteIsSetAgainUntilTheGenericOutputShowsIt) {
    Harness h;
    h.fg.connected(h.now);
    h.sent.clear();
    const std::string set = "set /instrumentation/comm[0]/frequencies/selected-mhz 118.525";

    // Not shown: set again after 0.4 s and 0.8 s, then given up with one log line.
    h.fg.write(0, 118.525, h.now);
    h.frame("118.3", "1", "false", "110.5");
    for (int i = 0; i < 30; ++i)
        h.step(50ms);
    EXPECT_EQ(h.sent, (std::vector<std::string>(FgGenericBackend::kSends, set)));
    EXPECT_EQ(h.fg.unconfirmedWrites(), 0u);
    EXPECT_EQ(h.logged("selected-mhz does not show 118.525 after 3 sets"), 1);

    // Shown (as FlightGear prints it, with ten digits): no more sets. The value that a frame
    // shows only counts for the write that wanted it.
    h.sent.clear();
    h.fg.write(0, 118.525, h.now);
    h.fg.write(3, 1, h.now);
    h.step(300ms);
    h.frame("118.5250000001", "1", "false", "110.5");
    EXPECT_EQ(h.fg.unconfirmedWrites(), 1u);
    h.frame("118.525", "1", "true", "110.5");
    EXPECT_EQ(h.fg.unconfirmedWrites(), 0u);
    for (int i = 0; i < 30; ++i)
        h.step(50ms);
    EXPECT_EQ(h.sent.size(), 2u);

    // A newer write replaces the unconfirmed one; a lost connection voids what was pending,
    // and commands are never repeated.
    h.sent.clear();
    h.fg.write(0, 119.0, h.now);
    h.fg.write(0, 119.5, h.now);
    h.fg.fire(2, h.now);
    h.step(450ms);
    EXPECT_EQ(h.sent.back(), "set /instrumentation/comm[0]/frequencies/selected-mhz 119.5");
    EXPECT_EQ(h.sent.size(), 4u);
    h.fg.disconnected();
    EXPECT_EQ(h.fg.unconfirmedWrites(), 0u);
    for (int i = 0; i < 30; ++i)
        h.step(50ms);
    EXPECT_EQ(h.sent.size(), 4u);
}

TEST(FgGenericBackend, SaysOnceWhenTheGenericOutputIsMissingForeignOrSilent) {
    Harness h;
    h.fg.connected(h.now);
    h.fg.tick(h.now);
    for (int i = 0; i < 200; ++i)
        h.step(50ms);
    EXPECT_EQ(h.logged("no generic output on UDP port 5402 yet; start fgfs with the options that "
                       "kivo_simbridge --fg-args prints"),
              1);

    // Another map's protocol, or this one's with a value too many: dropped, named once per 10 s.
    EXPECT_FALSE(h.fg.genericReceived(span("kivo-00000000\t1\t2\t3\t4\n"), h.now));
    EXPECT_FALSE(h.fg.genericReceived(span(h.fg.signature() + "\t1\t2\t3\t4\t5\n"), h.now));
    EXPECT_TRUE(h.values.empty());
    EXPECT_EQ(h.logged("not this map's (\"kivo-00000000\", this map's is " + h.fg.signature()), 1);
    EXPECT_FALSE(h.fg.receiving());

    ASSERT_TRUE(h.frame("118.3", "1", "false", "110.5"));
    EXPECT_EQ(h.logged("generic output arriving"), 1);
    for (int i = 0; i < 200; ++i)
        h.step(50ms);
    EXPECT_EQ(h.logged("no generic output for 3 s"), 1);
    EXPECT_FALSE(h.fg.receiving());
    ASSERT_TRUE(h.frame("118.3", "1", "false", "110.5"));
    EXPECT_EQ(h.logged("generic output arriving"), 2);
}

// Every way FlightGear's text reaches the log (a telnet line, a foreign generic line, a value
// that is no number) shows the peer's text escaped and cut, whatever bytes it holds.
TEST(FgGenericBackend, QuotesWhatFlightGearSentEscapedInEveryLogLine) {
    enum class Path { Telnet, ForeignLine, NotANumber };
    for (const Path path : {Path::Telnet, Path::ForeignLine, Path::NotANumber}) {
        for (const kivo::test::HostileText& c : kivo::test::hostileTexts()) {
            SCOPED_TRACE(std::to_string(static_cast<int>(path)) + ", " + c.name);
            Harness h;
            h.fg.connected(h.now);
            h.frame("118.3", "1", "false", "110.5");
            h.log.clear();
            if (path == Path::Telnet) {
                h.fg.telnetReceived(span("Error:" + c.text + "\r\n"), h.now);
            } else if (path == Path::ForeignLine) {
                h.fg.genericReceived(span(c.text + "\t1\t2\t3\t4\n"), h.now);
            } else {
                h.frame("x" + c.text, "1", "false", "110.5");
            }
            ASSERT_EQ(h.log.size(), 1u);
            EXPECT_TRUE(kivo::test::showsEscaped(h.log[0], c));
        }
    }
}

}  // namespace
}  // namespace kivo::simbridge

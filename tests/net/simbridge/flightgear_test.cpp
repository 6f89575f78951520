// FlightGear's telnet lines: framing with a length limit, what each line is, and the back
// end's conversation (data mode, subscriptions, polling of tied properties, reconnection).
#include <gtest/gtest.h>

#include "net/simbridge/fg_telnet_backend.h"
#include "net/simbridge/telnet_lines.h"
#include "tests/support/hostile_text.h"

namespace kivo::simbridge {
namespace {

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

TEST(TelnetLines, TellsTheLinesApart) {
    using K = TelnetReply::Kind;
    struct Case {
        const char* line;
        K kind;
        const char* path;
        const char* value;
    };
    const Case cases[] = {
        {"/instrumentation/comm/frequencies/selected-mhz=121.5", K::Update,
         "/instrumentation/comm/frequencies/selected-mhz", "121.5"},
        {"subscribe /position/altitude-ft", K::SubscribeEcho, "/position/altitude-ft", ""},
        {"Error:Tied properties cannot register listeners", K::TiedRefusal, "", ""},
        {"Error:Wrong argument count for:subscribe", K::Error, "", ""},
        {"-ERR \"node 'x' not found\"", K::Error, "", ""},
        {"118.3", K::Value, "", "118.3"},
        {"", K::Value, "", ""},
        {"/a/b = '4' (double)", K::Value, "/a/b", "4"},
        {"/> /a/b = 'true' (bool)", K::Value, "/a/b", "true"},
        {"/instrumentation> subscribe /a", K::SubscribeEcho, "/a", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        TelnetReply r = classifyTelnetLine(c.line);
        EXPECT_EQ(r.kind, c.kind);
        EXPECT_EQ(r.path, c.path);
        if (c.kind != K::Error && c.kind != K::TiedRefusal) {
            EXPECT_EQ(r.value, c.value);
        }
    }
    EXPECT_EQ(normalizePropertyPath("/instrumentation/comm[0]/frequencies/selected-mhz"),
              "/instrumentation/comm/frequencies/selected-mhz");
    EXPECT_EQ(normalizePropertyPath("/engines/engine[1]/rpm"), "/engines/engine[1]/rpm");
    double v = 0;
    EXPECT_TRUE(parsePropertyValue("true", v));
    EXPECT_EQ(v, 1);
    EXPECT_TRUE(parsePropertyValue("-3.25e2", v));
    EXPECT_EQ(v, -325);
    EXPECT_FALSE(parsePropertyValue("nan", v));
    EXPECT_FALSE(parsePropertyValue("12abc", v));
    EXPECT_EQ(FgTelnetBackend::formatValue(118.525), "118.525");
    EXPECT_EQ(FgTelnetBackend::formatValue(-0.0), "0");
    EXPECT_EQ(FgTelnetBackend::formatValue(7000), "7000");
}

TEST(FgTelnetBackend, SubscribesPollsTiedPropertiesAndStartsOverOnReconnect) {
    std::vector<std::string> sent;
    std::vector<std::pair<std::size_t, double>> values;
    std::vector<std::string> log;
    FgTelnetBackend fg({{"/instrumentation/comm[0]/frequencies/selected-mhz", true, false},
                        {"/position/altitude-ft", true, false},
                        {"/controls/gear/gear-down", false, false},
                        {"gear-down", false, true}},
                       [&](std::string_view l) { sent.emplace_back(l); },
                       {[&](std::size_t v, double x) { values.emplace_back(v, x); },
                        [&](const std::string& l) { log.push_back(l); }});
    const Clock::time_point now{};
    auto feed = [&](std::string_view s) { fg.received(span(s), now); };

    fg.write(2, 1);  // not connected: nothing goes out
    EXPECT_TRUE(sent.empty());
    fg.connected(now);
    EXPECT_EQ(sent, (std::vector<std::string>{
                        "data", "subscribe /instrumentation/comm[0]/frequencies/selected-mhz",
                        "get /instrumentation/comm[0]/frequencies/selected-mhz",
                        "subscribe /position/altitude-ft", "get /position/altitude-ft"}));
    sent.clear();
    feed("subscribe /instrumentation/comm[0]/frequencies/selected-mhz\r\n118.3\r\n");
    feed("subscribe /position/altitude-ft\r\nError:Tied properties cannot register listeners\r\n");
    feed("4500.5\r\n");
    EXPECT_EQ(values, (std::vector<std::pair<std::size_t, double>>{{0, 118.3}, {1, 4500.5}}));
    EXPECT_FALSE(fg.isPolled(0));
    EXPECT_TRUE(fg.isPolled(1));

    // Updates come with "[0]" left out; the tied property is polled, one round at a time.
    values.clear();
    feed("/instrumentation/comm/frequencies/selected-mhz=121.5\r\n");
    fg.tick(now);
    fg.tick(now);  // the first poll is not answered yet
    EXPECT_EQ(sent, (std::vector<std::string>{"get /position/altitude-ft"}));
    feed("/unrelated/property=1\r\n4600\r\n");
    fg.tick(now);
    EXPECT_EQ(sent.size(), 2u);
    EXPECT_EQ(values, (std::vector<std::pair<std::size_t, double>>{{0, 121.5}, {1, 4600}}));

    // A value that is no number is dropped with a log line; an empty answer means no property.
    sent.clear();
    values.clear();
    feed("not a number\r\n");
    EXPECT_TRUE(values.empty());
    fg.tick(now);
    feed("\r\n");
    EXPECT_NE(log.back().find("no property /position/altitude-ft"), std::string::npos);

    fg.write(2, 1);
    fg.fire(3);
    EXPECT_EQ(sent[sent.size() - 2], "set /controls/gear/gear-down 1");
    EXPECT_EQ(sent.back(), "run gear-down");

    // A new connection sends every subscription again and forgets unanswered requests.
    fg.disconnected();
    sent.clear();
    fg.connected(now);
    EXPECT_EQ(sent.size(), 5u);
    EXPECT_EQ(sent[0], "data");
}

// Every way a FlightGear line reaches the log (an error, a line nobody asked for, a value that
// is no number) shows the peer's text escaped and cut, whatever bytes it holds.
TEST(FgTelnetBackend, QuotesWhatFlightGearSentEscapedInEveryLogLine) {
    const struct {
        const char* path;
        std::vector<SimVariable> variables;
        std::string before;  // lines that put the back end where the hostile line lands
        std::string prefix;  // what the hostile line starts with
    } paths[] = {
        {"error line", {}, "", "Error:"},
        {"unexpected line", {}, "", ""},
        {"value without a number",
         {{"/position/altitude-ft", true, false}},
         "subscribe /position/altitude-ft\r\n",
         ""},
    };
    for (const auto& p : paths) {
        for (const kivo::test::HostileText& c : kivo::test::hostileTexts()) {
            SCOPED_TRACE(std::string(p.path) + ", " + c.name);
            std::vector<std::string> log;
            FgTelnetBackend fg(
                p.variables, [](std::string_view) {},
                {[](std::size_t, double) {}, [&](const std::string& l) { log.push_back(l); }});
            const Clock::time_point now{};
            fg.connected(now);
            fg.received(span(p.before + p.prefix + c.text + "\r\n"), now);
            ASSERT_EQ(log.size(), 1u);
            EXPECT_TRUE(kivo::test::showsEscaped(log[0], c));
        }
    }
}

}  // namespace
}  // namespace kivo::simbridge

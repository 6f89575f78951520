// Outside text in log lines (escapes and cuts) and the throttles that keep refusals from
// flooding the log.
#include "core/log_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kivo {
namespace {

TEST(LogText, EscapesControlCharactersAndCutsLongText) {
    struct Case {
        std::string in;
        std::string out;
    };
    // A carriage return, line feed or tab gets its short escape, the other control bytes here \x
    // and two hex digits. That includes 0x9B, a control code in the range 0x80 to 0x9F, while 0xE9
    // stays as it is. The text with a zero byte needs its length given, or it would end at "nul".
    const std::vector<Case> cases = {
        {"Arn.Resp:12=1:", "Arn.Resp:12=1:"},
        {"\x1b[2Jcleared", "\\x1B[2Jcleared"},
        {"fake\rKIVO stopped", "fake\\rKIVO stopped"},
        {"two\nlines\tand tab", "two\\nlines\\tand tab"},
        {std::string("nul\0byte", 8), "nul\\x00byte"},
        {"\x7f del \x9b csi \xe9t\xe9", "\\x7F del \\x9B csi \xe9t\xe9"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(logText(c.in), c.out) << c.in;

    const std::string longLine(16100, 'A');
    const std::string shown = logText(longLine);
    // 16100 letters less the 120 shown leave 15980.
    EXPECT_EQ(shown, std::string(kLogTextLimit, 'A') + "... (15980 more bytes)");
    // The limit counts bytes of the input, not of the escaped text: two of three bytes appear, as
    // eight characters.
    EXPECT_EQ(logText("\x1b\x1b\x1b", 2), "\\x1B\\x1B... (1 more bytes)");
}

TEST(LogThrottle, AdmitsAFewLinesPerWindowAndCountsTheRest) {
    LogThrottle throttle(2, std::chrono::seconds(10));
    // Time is passed in, so the test moves through windows without waiting.
    const auto t0 = LogThrottle::Clock::time_point{} + std::chrono::hours(1);
    EXPECT_TRUE(throttle.admit(t0));
    EXPECT_TRUE(throttle.admit(t0));
    EXPECT_FALSE(throttle.admit(t0));
    EXPECT_FALSE(throttle.admit(t0 + std::chrono::seconds(9)));
    EXPECT_EQ(throttle.takeLeftOut(t0 + std::chrono::seconds(9)), 0u) << "window not over";
    // The two lines refused at 0 and 9 seconds are handed out once the window of 10 seconds is
    // over, and taking them sets the count to 0.
    EXPECT_EQ(throttle.takeLeftOut(t0 + std::chrono::seconds(10)), 2u);
    EXPECT_EQ(throttle.takeLeftOut(t0 + std::chrono::seconds(11)), 0u);
    EXPECT_TRUE(throttle.admit(t0 + std::chrono::seconds(11)));
}

TEST(RefusalLog, OneLinePerHostAFewAMinuteThenASummary) {
    std::vector<std::string> lines;
    RefusalLog refusals([&](const std::string& l) { lines.push_back(l); }, "refusals", 3);
    const auto t0 = RefusalLog::Clock::time_point{} + std::chrono::hours(1);
    for (int i = 0; i < 4000; ++i) {
        const std::string host = "10.0." + std::to_string(i / 256) + "." + std::to_string(i % 256);
        refusals.refused(host, "refused " + host, t0 + std::chrono::milliseconds(i));
    }
    // This host already had its line, so it is dropped without being counted: the summary says
    // 4000 - 3 = 3997, not 3998.
    refusals.refused("10.0.0.0", "refused again", t0 + std::chrono::seconds(5));
    EXPECT_EQ(lines, (std::vector<std::string>{"refused 10.0.0.0", "refused 10.0.0.1",
                                               "refused 10.0.0.2"}));
    refusals.flush(t0 + std::chrono::seconds(30));
    EXPECT_EQ(lines.size(), 3u) << "the minute is not over";
    refusals.flush(t0 + std::chrono::seconds(61));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines.back(), "3997 more refusals in the last minute");
    EXPECT_EQ(refusals.unreported(), 0u);
    // A new minute: a new host gets its line again; a host with a line stays quiet.
    refusals.refused("10.1.1.1", "refused 10.1.1.1", t0 + std::chrono::seconds(62));
    refusals.refused("10.0.0.1", "refused 10.0.0.1", t0 + std::chrono::seconds(62));
    EXPECT_EQ(lines.back(), "refused 10.1.1.1");
    EXPECT_EQ(lines.size(), 5u);
}

}  // namespace
}  // namespace kivo

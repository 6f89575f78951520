/*
 * Tests the ZELP text codec on plain strings, with no socket involved. The first tests cover
 * numbers, colon-separated items, number=value pairs and the lines sent out. The later ones feed
 * byte streams to the two framers in pieces of several sizes and expect the same lines each time,
 * since TCP keeps no message boundaries. The framers differ: the server one ends a line at LF and
 * fails for good on an overlong line, while the client one ends it at CR LF, deletes spaces and
 * skips an overlong line.
 */
#include "net/zelp_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kivo::zelp {
namespace {

// The whole text must be an optional minus and digits, so a plus sign, a space or a trailing
// letter gives nullopt. Values one step outside the int32_t range, and a run of nines too long
// even for 64 bits, are refused instead of wrapping or clamping.
TEST(ZelpDecimal, StrictDecimalTable) {
    struct Case {
        const char* text;
        std::optional<int32_t> value;
    };
    const Case cases[] = {
        {"0", 0},
        {"-0", 0},
        {"42", 42},
        {"0042", 42},
        {"-17", -17},
        {"2147483647", INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"+5", std::nullopt},
        {" 5", std::nullopt},
        {"5 ", std::nullopt},
        {"5a", std::nullopt},
        {"$10", std::nullopt},
        {"1.5", std::nullopt},
        {"--1", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parseDecimal(c.text), c.value) << '"' << c.text << '"';
    }
}

// The limit applies to the value, not to the digit count: "000012" has six digits and gives 12,
// while "10000" is refused. "-0" fails here although parseDecimal accepts it as 0.
TEST(ZelpDecimal, VariableNumbersAreZeroTo9999WithoutSign) {
    EXPECT_EQ(parseVariableNumber("0"), 0);
    EXPECT_EQ(parseVariableNumber("9999"), 9999);
    EXPECT_EQ(parseVariableNumber("000012"), 12);
    EXPECT_EQ(parseVariableNumber("10000"), std::nullopt);
    EXPECT_EQ(parseVariableNumber("-1"), std::nullopt);
    EXPECT_EQ(parseVariableNumber("-0"), std::nullopt);
    EXPECT_EQ(parseVariableNumber(""), std::nullopt);
}

TEST(ZelpBody, ItemsAreCutAtEachColonAndTheRestIsTheLastItem) {
    const auto items = splitItems("12:40:41");
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0].text, "12");
    EXPECT_TRUE(items[0].terminated);
    EXPECT_EQ(items[2].text, "41");
    EXPECT_FALSE(items[2].terminated);
    EXPECT_TRUE(splitItems("").empty());
    // Both colons end an empty item, and nothing follows the last one, so there are two items and
    // not three.
    const auto empties = splitItems("::");
    ASSERT_EQ(empties.size(), 2u);
    EXPECT_EQ(empties[1].text, "");
}

TEST(ZelpBody, NumberListKeepsTheTextAsWritten) {
    // Bad items stay in the list with valid unset, so positions still match the request: "x" is
    // third and 10000, one above the highest number, is fourth.
    const auto items = parseNumberList("12:0040:x:10000:");
    ASSERT_EQ(items.size(), 4u);
    EXPECT_TRUE(items[0].valid);
    EXPECT_EQ(items[1].text, "0040");
    EXPECT_EQ(items[1].number, 40);
    EXPECT_FALSE(items[2].valid);
    EXPECT_FALSE(items[3].valid);
}

TEST(ZelpBody, PairListRules) {
    struct Case {
        const char* body;
        PairStatus status;
        int number;
        int32_t value;
    };
    const Case cases[] = {
        {"12=1:", PairStatus::Ok, 12, 1},
        {"5=:", PairStatus::Ok, 5, 0},  // an empty value means 0
        {"5:", PairStatus::NoEquals, 0, 0},
        {"7=-2147483648:", PairStatus::Ok, 7, INT32_MIN},
        {"7=2147483648:", PairStatus::BadValue, 0, 0},
        {"7=1=2:", PairStatus::BadValue, 0, 0},  // split at the first "="
        {"=3:", PairStatus::BadNumber, 0, 0},
        {"10000=3:", PairStatus::BadNumber, 0, 0},
        {"x=3:", PairStatus::BadNumber, 0, 0},
        {"3=x:", PairStatus::BadValue, 0, 0},
    };
    for (const Case& c : cases) {
        const auto pairs = parsePairList(c.body);
        ASSERT_EQ(pairs.size(), 1u) << c.body;
        EXPECT_EQ(pairs[0].status, c.status) << c.body;
        // Number and value are compared only for Ok; the zeros in the failing rows are fillers
        // that nothing checks.
        if (c.status == PairStatus::Ok) {
            EXPECT_EQ(pairs[0].number, c.number) << c.body;
            EXPECT_EQ(pairs[0].value, c.value) << c.body;
        }
    }
    const auto several = parsePairList("1=10:2=20:3=30");
    ASSERT_EQ(several.size(), 3u);
    EXPECT_TRUE(several[1].terminated);
    EXPECT_FALSE(several[2].terminated);  // a client does not apply this one
}

TEST(ZelpFormat, OutgoingLines) {
    EXPECT_EQ(respLine("40", 1360), "Arn.Resp:40=1360:\r\n");
    EXPECT_EQ(respLine("7", -5), "Arn.Resp:7=-5:\r\n");
    std::string body;
    // The number is passed as text, which is how "0012" keeps its leading zeros. Each call adds to
    // the end of the body.
    appendPair(body, "0012", 0);
    appendPair(body, "40", INT32_MIN);
    EXPECT_EQ(body, "0012=0:40=-2147483648:");
    const int numbers[] = {1, 20, 9999};
    EXPECT_EQ(inicioLine(numbers), "Arn.Inicio:1:20:9999:\r\n");
    EXPECT_EQ(inicioLine({}), "Arn.Inicio:\r\n");
    EXPECT_EQ(line(kVivo), "Arn.Vivo:\r\n");
}

// Feeds `stream` to a server framer in pieces of `step` bytes and collects the lines.
std::vector<std::string> serverLines(const std::string& stream, std::size_t step, bool* tooLong) {
    ServerFramer f;
    std::vector<std::string> out;
    *tooLong = false;
    for (std::size_t at = 0; at < stream.size() && !*tooLong; at += step) {
        f.feed(std::string_view(stream).substr(at, step));
        std::string l;
        // One piece can complete several lines, so the framer is drained before the next piece is
        // fed. Any result other than Line ends the draining, and only TooLong also ends the
        // feeding.
        for (;;) {
            const auto r = f.next(l);
            if (r == ServerFramer::Result::Line) {
                out.push_back(l);
            } else {
                *tooLong = r == ServerFramer::Result::TooLong;
                break;
            }
        }
    }
    return out;
}

TEST(ZelpServerFraming, SplitsAtLfDropsOneCrWhateverTheSegments) {
    // The third line is empty because its CR belongs to the line end. In "\r\r\n" only the CR next
    // to the LF is dropped, which leaves "\r". The space after "Arn.Fin:" is kept, unlike in the
    // client framer.
    const std::string stream = "Arn.Vivo:\r\nArn.Resp:1=2:\n\r\n\r\r\nArn.Fin: \r\n";
    const std::vector<std::string> expected = {"Arn.Vivo:", "Arn.Resp:1=2:", "", "\r", "Arn.Fin: "};
    for (std::size_t step : {1u, 2u, 3u, 7u, 1000u}) {
        bool tooLong = false;
        EXPECT_EQ(serverLines(stream, step, &tooLong), expected) << "step " << step;
        EXPECT_FALSE(tooLong);
    }
}

TEST(ZelpServerFraming, LineLimitIs16384CharactersWithoutTheLineEnd) {
    for (std::size_t step : {1u, 4096u, 100000u}) {
        bool tooLong = false;
        const std::string longest(kMaxServerLine, 'a');
        auto lines = serverLines(longest + "\r\n" + longest + "\n", step, &tooLong);
        EXPECT_FALSE(tooLong);
        EXPECT_EQ(lines.size(), 2u);

        // The short line in front must still come out, even when both lines arrive in one piece,
        // hence one line together with the failure.
        lines = serverLines("ok\n" + std::string(kMaxServerLine + 1, 'a') + "\r\n", step, &tooLong);
        EXPECT_TRUE(tooLong) << "step " << step;
        EXPECT_EQ(lines.size(), 1u);
    }
    // An endless line fails without waiting for its end.
    ServerFramer f;
    // A line of full length may still have its CR behind it, so one byte above the limit can be
    // legal; two bytes above are too many whatever follows.
    f.feed(std::string(kMaxServerLine + 2, 'x'));
    std::string l;
    EXPECT_EQ(f.next(l), ServerFramer::Result::TooLong);
    // The failure is permanent: a later LF does not bring the framer back.
    f.feed("\n");
    EXPECT_EQ(f.next(l), ServerFramer::Result::TooLong);
}

TEST(ZelpClientFraming, DeletesSpacesAndTakesLinesAtCrLf) {
    // Only CR directly followed by LF ends a line here, so the lone CR after "noend" and the lone
    // LF after "Arn.Fin:" stay inside one line. The final "Arn.Vi" has no end and is never
    // returned.
    const std::string stream = "Arn.Vivo:\r\nArn.Resp: 12 = 7 :\r\nnoend\rArn.Fin:\n\r\nArn.Vi";
    for (std::size_t step : {1u, 2u, 5u, 1000u}) {
        ClientFramer f;
        std::vector<std::string> lines;
        for (std::size_t at = 0; at < stream.size(); at += step) {
            f.feed(std::string_view(stream).substr(at, step));
            std::string l;
            while (f.next(l))
                lines.push_back(l);
        }
        const std::vector<std::string> expected = {
            "Arn.Vivo:", "Arn.Resp:12=7:", "noend\rArn.Fin:\n"};
        EXPECT_EQ(lines, expected) << "step " << step;
    }
}

TEST(ZelpClientFraming, AnOverlongLineIsDroppedAndTheNextOneStillArrives) {
    ClientFramer f;
    std::string l;
    const std::string chunk(64 * 1024, 'z');
    // The loop runs while sent is still at the limit, so the total fed ends up above
    // kMaxClientLine.
    for (std::size_t sent = 0; sent <= kMaxClientLine; sent += chunk.size()) {
        f.feed(chunk);
        EXPECT_FALSE(f.next(l));
    }
    // The CR and LF of the overlong line come in separate pieces; the framer has to recognise the
    // end across them to find where the next line starts.
    f.feed("zz\r");
    EXPECT_FALSE(f.next(l));
    f.feed("\nArn.Resp:1=1:\r\n");
    ASSERT_TRUE(f.next(l));
    EXPECT_EQ(l, "Arn.Resp:1=1:");
    EXPECT_EQ(f.droppedLines(), 1u);
}

}  // namespace
}  // namespace kivo::zelp

// The web server's reading of requests, on bytes: complete heads, every refusal with its status,
// the files a target may name and the ones it may not, and the Origin rule of the WebSocket
// handshake.
#include "net/web/http_request.h"

#include <gtest/gtest.h>

#include <string>

namespace kivo::web {
namespace {

// Shows the string's bytes to the parser without copying them, including NULs, because the length
// comes from size() and not from a terminator.
HeadParse parse(const std::string& s) {
    return parseRequestHead(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
}

TEST(RequestHead, ACompleteHeadGivesMethodTargetHeadersAndItsLength) {
    const std::string head =
        "GET /js/app.js?v=2 HTTP/1.1\r\nHost: 192.0.2.7:8093\r\nUpgrade:  WebSocket \r\n"
        "X-Empty:\r\n\r\n";
    // The argument is a temporary that is gone after this statement, so the checks below need
    // HeadParse to own its text instead of pointing into the input.
    const HeadParse p = parse(head + "body bytes after the head");
    ASSERT_EQ(p.status, HeadParse::Status::Complete) << p.reason;
    EXPECT_EQ(p.head.method, "GET");
    EXPECT_EQ(p.head.target, "/js/app.js?v=2");
    EXPECT_EQ(p.head.version, "HTTP/1.1");
    // The value holds a colon itself: a header line is split at its first colon only. Names are
    // found whatever their case.
    EXPECT_EQ(p.head.header("host"), "192.0.2.7:8093");
    // The blanks on both sides of the value are trimmed, while its own upper and lower case is
    // kept.
    EXPECT_EQ(p.head.header("upgrade"), "WebSocket");
    // A header with an empty value still counts as present, which is what sets it apart from the
    // absent Origin.
    EXPECT_TRUE(p.head.hasHeader("x-empty"));
    EXPECT_FALSE(p.head.hasHeader("origin"));
    EXPECT_TRUE(p.head.wantsWebSocket());
    // The length covers the head with its blank line and nothing of the body, so the caller knows
    // where the next bytes begin.
    EXPECT_EQ(p.head.length, head.size());
}

TEST(RequestHead, APartialHeadWithinTheBoundsWaitsForMore) {
    // Each text is a valid beginning, from no bytes at all to a head that lacks only its final
    // "\n". None may be refused early.
    for (const std::string s : {"", "GET", "GET / HTTP/1.1\r\n", "GET / HTTP/1.1\r\nHost: a\r\n",
                                "GET / HTTP/1.1\r\nHost: a\r\n\r"}) {
        EXPECT_EQ(parse(s).status, HeadParse::Status::NeedMore) << s;
    }
}

TEST(RequestHead, RefusedHeadsGetTheirStatus) {
    const std::string manyHeaders = [] {
        std::string s = "GET / HTTP/1.1\r\n";
        // The loop includes kMaxHeaders itself, so the head has exactly one header too many.
        for (std::size_t i = 0; i <= kMaxHeaders; ++i)
            s += "X-" + std::to_string(i) + ": 1\r\n";
        return s + "\r\n";
    }();
    struct Case {
        std::string request;
        int status;
    };
    // Both size limits are tried with and without the closing line ends, since a verdict that
    // waited for them might never come. The request line has its own status, 414, while an
    // overlong head and too many headers share 431. The NUL case passes an explicit length,
    // because a plain literal would end at that NUL.
    const Case cases[] = {
        {"GET /" + std::string(kMaxRequestLine, 'a') + " HTTP/1.1\r\n\r\n", 414},
        {"GET /" + std::string(kMaxRequestLine, 'a'), 414},  // no line end yet, already too long
        {"GET / HTTP/1.1\r\nX: " + std::string(kMaxRequestHead, 'a') + "\r\n\r\n", 431},
        {"GET / HTTP/1.1\r\nX: " + std::string(kMaxRequestHead, 'a'), 431},
        {manyHeaders, 431},
        {"GET / HTTP/2.0\r\n\r\n", 505},
        {"GET /\r\n\r\n", 400},
        {"GET  / HTTP/1.1\r\n\r\n", 400},
        {"GET http://a/ HTTP/1.1\r\n\r\n", 400},
        {"G(T / HTTP/1.1\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nNo colon here\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\nHost : a\r\n\r\n", 400},
        {"GET / HTTP/1.1\r\n folded: a\r\n\r\n", 400},
        {std::string("GET / HTTP/1.1\r\nX: a\0b\r\n\r\n", 27), 400},
        {"GET /\x01 HTTP/1.1\r\n\r\n", 400},
    };
    for (const Case& c : cases) {
        const HeadParse p = parse(c.request);
        // Only the first 60 characters are printed, as some of these requests are as long as the
        // limits.
        EXPECT_EQ(p.status, HeadParse::Status::Bad) << c.request.substr(0, 60);
        EXPECT_EQ(p.httpStatus, c.status) << c.request.substr(0, 60) << " " << p.reason;
        EXPECT_FALSE(p.reason.empty());
    }
}

TEST(WebFilePath, TargetsInsideTheFolderNameTheirFile) {
    // The result is relative to the web folder, with no leading slash. Query and fragment are cut
    // off, a target that ends in a slash gets index.html, and escapes are decoded, so "%2D"
    // becomes "-".
    const std::pair<std::string, std::string> cases[] = {
        {"/", "index.html"},
        {"/?x=1", "index.html"},
        {"/variables.js", "variables.js"},
        {"/panels/radio.panel#top", "panels/radio.panel"},
        {"/img/", "img/index.html"},
        {"/a%2Db_c.css", "a-b_c.css"},
    };
    for (const auto& [target, file] : cases)
        EXPECT_EQ(webFilePath(target), file) << target;
}

TEST(WebFilePath, TargetsThatCouldLeaveTheFolderOrNameHiddenFilesAreRefused) {
    // The rules must hold on the decoded text: "/%2e%2e/kivo.ini" contains no dots until "%2e" is
    // decoded. A backslash counts as a separator, and a target is refused, not tidied up, for an
    // empty or "." segment, a broken escape, a space or a byte outside ASCII.
    for (const std::string target :
         {"", "x", "/..", "/../kivo.ini", "/js/../../kivo.ini", "/%2e%2e/kivo.ini",
          "/%2E%2E%2Fkivo.ini", "/js%2f..%2fkivo.ini", "/js%5c..%5ckivo.ini", "/..\\kivo.ini",
          "/index.html%00.js", "/.hidden", "/./index.html", "/js//app.js", "/a%", "/a%zz", "/a b",
          "/caf\xc3\xa9.html", "/%c3%a9"}) {
        EXPECT_EQ(webFilePath(target), std::nullopt) << target;
    }
}

TEST(OriginCheck, OnlyAPageOfThisServerMayOpenTheSocket) {
    struct Case {
        std::string origin;
        std::string host;
        bool allowed;
    };
    // Scheme and host are compared without regard to case, and an origin with no port means port
    // 80. The whole host and port must agree: the last case begins with the right address and
    // still fails. An empty origin or an empty host never matches.
    const Case cases[] = {
        {"http://192.0.2.7:8093", "192.0.2.7:8093", true},
        {"HTTP://Cockpit.LAN:8093", "cockpit.lan:8093", true},
        {"http://cockpit.lan", "cockpit.lan:80", true},
        {"http://[::1]:8093", "[::1]:8093", true},
        {"http://192.0.2.7:8094", "192.0.2.7:8093", false},
        {"http://evil.example", "192.0.2.7:8093", false},
        {"https://192.0.2.7:8093", "192.0.2.7:8093", false},
        {"null", "192.0.2.7:8093", false},
        {"", "192.0.2.7:8093", false},
        {"http://192.0.2.7:8093", "", false},
        {"http://192.0.2.7:8093.evil.example", "192.0.2.7:8093", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(originMatchesHost(c.origin, c.host), c.allowed) << c.origin << " / " << c.host;
}

}  // namespace
}  // namespace kivo::web

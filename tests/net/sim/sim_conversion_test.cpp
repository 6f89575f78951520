// Conversions between script values and offset bytes, the version and simulator texts, and the
// address forms of SIMSERVER.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "net/sim/sim_codes.h"
#include "net/sim/sim_conversion.h"
#include "net/sim/sim_endpoint.h"
#include "net/sim/simulator_link.h"

using namespace kivo::sim;

namespace {

// Checks the conversion functions by calling them directly with fixed inputs, so no server or
// socket takes part. Rows in a table carry a name or their own text, which a failed check prints.
// Eight-byte inputs come from doubleBytes, which copies the double as this machine stores it, so
// those rows hold where that layout is the one fromSimulatorBytes reads. The endpoint test changes
// XDG_RUNTIME_DIR for the whole process, so its steps depend on their order.
std::array<std::uint8_t, 8> doubleBytes(double d) {
    std::array<std::uint8_t, 8> b{};
    std::memcpy(b.data(), &d, 8);
    return b;
}

TEST(SimConversion, ReadsByLengthSignAndDecimals) {
    struct Case {
        const char* what;
        // Bytes a row does not list are zero.
        std::array<std::uint8_t, 8> bytes;
        int length;
        bool isSigned;
        int decimals;
        std::int32_t expected;
    };
    // The expected value is an int32, so four 0xFF bytes give -1 even when the row says unsigned.
    // 0.125 and 0.375 are exact in binary, so scaling by 100 gives true ties: 12.5 goes to the
    // even 12 and 37.5 to the even 38. The wrapping rows keep the low 32 bits: 2^32 + 7 leaves 7,
    // and -2^32 - 1 leaves all ones, which is -1.
    const Case cases[] = {
        {"1 byte 0xFF unsigned", {0xFF}, 1, false, 0, 255},
        {"1 byte 0xFF signed", {0xFF}, 1, true, 0, -1},
        {"1 byte 0x80 signed", {0x80}, 1, true, 0, -128},
        {"1 byte ignores the bytes after it", {0x05, 0xFF, 0xFF}, 1, false, 0, 5},
        {"2 bytes 0xFFFF unsigned", {0xFF, 0xFF}, 2, false, 0, 65535},
        {"2 bytes 0xFFFF signed", {0xFF, 0xFF}, 2, true, 0, -1},
        {"2 bytes 0x8000 signed", {0x00, 0x80}, 2, true, 0, -32768},
        {"2 bytes little-endian", {0x34, 0x12}, 2, false, 0, 0x1234},
        {"4 bytes", {0xD2, 0x04, 0, 0}, 4, false, 0, 1234},
        {"4 bytes all ones", {0xFF, 0xFF, 0xFF, 0xFF}, 4, false, 0, -1},
        {"4 bytes ignore type", {0xFF, 0xFF, 0xFF, 0x7F}, 4, true, 0, 0x7FFFFFFF},
        {"8 bytes 0.125, 2 decimals, tie to even", doubleBytes(0.125), 8, false, 2, 12},
        {"8 bytes 0.375, 2 decimals, tie to even", doubleBytes(0.375), 8, false, 2, 38},
        {"8 bytes -2.5, tie to even", doubleBytes(-2.5), 8, false, 0, -2},
        {"8 bytes 12.34, 2 decimals", doubleBytes(12.34), 8, false, 2, 1234},
        {"8 bytes keeps the low 32 bits", doubleBytes(4294967296.0 + 7), 8, false, 0, 7},
        {"8 bytes negative wraps", doubleBytes(-4294967296.0 - 1), 8, false, 0, -1},
        {"8 bytes NaN", doubleBytes(std::numeric_limits<double>::quiet_NaN()), 8, false, 0, 0},
        {"8 bytes infinity", doubleBytes(std::numeric_limits<double>::infinity()), 8, false, 2, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fromSimulatorBytes(c.bytes.data(), c.length, c.isSigned, c.decimals), c.expected)
            << c.what;
    }
}

TEST(SimConversion, WritesByLengthAndDecimals) {
    auto asDouble = [](const std::array<std::uint8_t, 8>& b) {
        double d = 0;
        std::memcpy(&d, b.data(), 8);
        return d;
    };
    // Compared exactly: the result must be the very double the compiler makes of the literal
    // 12.34, not merely a near one.
    EXPECT_EQ(asDouble(toSimulatorBytes(1234, 8, 2)), 12.34);
    EXPECT_EQ(asDouble(toSimulatorBytes(-5, 8, 0)), -5.0);
    EXPECT_EQ(asDouble(toSimulatorBytes(7, 8, 3)), 0.007);

    auto b = toSimulatorBytes(-1, 1, 0);
    EXPECT_EQ(b[0], 0xFF);
    // A value too wide for the length loses its high bytes: 0x12345678 keeps 0x5678, stored low
    // byte first.
    b = toSimulatorBytes(0x12345678, 2, 0);
    EXPECT_EQ(b[0], 0x78);
    EXPECT_EQ(b[1], 0x56);
    b = toSimulatorBytes(-2, 4, 0);
    EXPECT_EQ(b[0], 0xFE);
    EXPECT_EQ(b[3], 0xFF);

    // Every length reads back what it wrote, within its range.
    for (int length : {1, 2, 4, 8}) {
        // 127 is the largest value one signed byte can return; 128 would come back as -128. The 2
        // decimals must affect the 8-byte form alone, where 1 is stored as 0.01, because a scaled
        // 1 would not survive in one byte.
        for (std::int32_t v : {0, 1, 100, 127}) {
            auto bytes = toSimulatorBytes(v, length, 2);
            EXPECT_EQ(fromSimulatorBytes(bytes.data(), length, true, 2), v) << length;
        }
    }
}

TEST(SimCodes, VersionAndSimulatorTexts) {
    // The upper four hex digits are read as decimal digits, 0x3999 giving 3.999. The low half adds
    // a letter, 1 for a and 5 for e, and zero adds none.
    EXPECT_EQ(moduleVersionText(0x39990000), "3.999");
    EXPECT_EQ(moduleVersionText(0x19980005), "1.998e");
    EXPECT_EQ(moduleVersionText(0x20000001), "2.000a");
    EXPECT_EQ(moduleVersionText(0x45000002), "4.500b");
    EXPECT_EQ(simulatorName(0), "Any");
    EXPECT_EQ(simulatorName(12), "P3D 64b");
    EXPECT_EQ(simulatorName(13), "Unknown (13)");
    EXPECT_EQ(resultText(SimResult::QueueFull),
              "Read or Write request cannot be added, memory for Process is full");
}

TEST(SimEndpoint, TextForms) {
    ::setenv("XDG_RUNTIME_DIR", "/run/user/77", 1);
    EXPECT_EQ(defaultSocketPath(), "/run/user/77/kivo_simserver.sock");
    EXPECT_EQ(parseSimEndpoint("")->path, "/run/user/77/kivo_simserver.sock");
    ::unsetenv("XDG_RUNTIME_DIR");
    // The variable is read at each call, so unsetting it takes effect at once. The fallback name
    // carries the user id, which keeps users who share /tmp apart.
    EXPECT_EQ(defaultSocketPath(), "/tmp/kivo_simserver-" + std::to_string(::getuid()) + ".sock");

    struct Case {
        const char* text;
        bool ok;
        const char* expected;
    };
    // text() writes the scheme even where the input had none, and the blanks around an address are
    // dropped. A TCP form needs a port, and both 0 and 99999 are refused.
    const Case cases[] = {
        {"/tmp/a.sock", true, "unix:/tmp/a.sock"},
        {"unix:/tmp/b.sock", true, "unix:/tmp/b.sock"},
        {"./rel.sock", true, "unix:./rel.sock"},
        {" 127.0.0.1:5500 ", true, "tcp:127.0.0.1:5500"},
        {"tcp:localhost:7", true, "tcp:localhost:7"},
        {"tcp:127.0.0.1:0", false, ""},
        {"127.0.0.1:99999", false, ""},
        {"tcp:nohost", false, ""},
        {"unix:", false, ""},
    };
    for (const Case& c : cases) {
        auto e = parseSimEndpoint(c.text);
        // The expected text is compared for accepted rows alone, so refused rows leave it blank.
        ASSERT_EQ(e.has_value(), c.ok) << c.text;
        if (e) {
            EXPECT_EQ(e->text(), c.expected) << c.text;
        }
    }
}

// 3008 and $0BC0 are the same offset in the two notations. $FFFF is the last one accepted, and hex
// needs the dollar sign, so a 0x prefix is refused.
TEST(SimOffsetText, DecimalOrDollarHex) {
    EXPECT_EQ(parseOffsetText("$0BC0"), 0x0BC0u);
    EXPECT_EQ(parseOffsetText("3008"), 3008u);
    EXPECT_EQ(parseOffsetText("$FFFF"), 0xFFFFu);
    EXPECT_FALSE(parseOffsetText("$10000"));
    EXPECT_FALSE(parseOffsetText("$"));
    EXPECT_FALSE(parseOffsetText("0x0BC0"));
    EXPECT_FALSE(parseOffsetText("-1"));
}

}  // namespace

// X-Plane's datagrams byte for byte, the beacon, and the back end's subscriptions,
// resubscription and goodbye on a stepped clock.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>

#include "net/simbridge/xplane_backend.h"
#include "net/simbridge/xplane_codec.h"

namespace kivo::simbridge {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// Copies the view's bytes one for one, so a NUL inside the text survives when the caller gives the
// length. A bare literal converts to a view that ends at its first NUL, which is why the tags
// below are passed as string_view("RREF\0", 5).
Bytes bytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

TEST(XPlaneCodec, RequestsAreByteExact) {
    auto rref = xplane::rrefRequest(20, 7, "sim/cockpit2/gauges/indicators/altitude_ft_pilot");
    ASSERT_TRUE(rref);
    // 5 bytes of tag, 4 of frequency, 4 of index and a 400-byte path field: 5 + 4 + 4 + 400 = 413.
    ASSERT_EQ(rref->size(), 413u);
    Bytes expected = bytes(std::string_view("RREF\0", 5));
    // Frequency 20 comes before index 7, each as a 32-bit integer with its lowest byte first.
    for (std::uint8_t b : {20, 0, 0, 0, 7, 0, 0, 0})
        expected.push_back(b);
    const Bytes path = bytes("sim/cockpit2/gauges/indicators/altitude_ft_pilot");
    expected.insert(expected.end(), path.begin(), path.end());
    // Fills the rest of the path field with zeros, so the comparison also catches stray bytes
    // after the path.
    expected.resize(413, 0);
    EXPECT_EQ(*rref, expected);

    auto dref = xplane::drefWrite(118500.0f, "sim/cockpit2/radios/actuators/com1_frequency_hz_833");
    ASSERT_TRUE(dref);
    // 5 bytes of tag, a 4-byte float and a 500-byte path field: 5 + 4 + 500 = 509.
    ASSERT_EQ(dref->size(), 509u);
    EXPECT_EQ(std::memcmp(dref->data(), "DREF\0", 5), 0);
    float value;
    // Copied out rather than read through a float pointer, because offset 5 is not aligned for a
    // float.
    std::memcpy(&value, dref->data() + 5, 4);
    EXPECT_EQ(value, 118500.0f);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(dref->data() + 9)),
              "sim/cockpit2/radios/actuators/com1_frequency_hz_833");
    // The path is 51 characters long and starts at offset 9, so byte 60 is its NUL and everything
    // up to byte 508 must be zero as well.
    for (std::size_t i = 9 + 51; i < 509; ++i)
        ASSERT_EQ((*dref)[i], 0) << i;

    auto cmnd = xplane::commandDatagram("sim/flight_controls/landing_gear_down");
    ASSERT_TRUE(cmnd);
    // Unlike the two requests above, a command has no fixed size: 5 bytes of tag plus 37 of path
    // make 42, with no NUL after the path.
    EXPECT_EQ(*cmnd, bytes(std::string_view("CMND\0sim/flight_controls/landing_gear_down", 42)));

    // Paths that do not fit their field (with its NUL) are refused, not cut.
    EXPECT_FALSE(xplane::rrefRequest(1, 1, std::string(400, 'a')));
    // 399 characters and the NUL fill the 400-byte field exactly. In the DREF case below, 500
    // characters and a NUL would need 501 bytes of 500.
    EXPECT_TRUE(xplane::rrefRequest(1, 1, std::string(399, 'a')));
    EXPECT_FALSE(xplane::drefWrite(1, std::string(500, 'a')));
}

TEST(XPlaneCodec, RepliesAreReadWhateverTheFifthByteAndOnlyWhenWhole) {
    // All three values are exact in a 32-bit float, so they can be compared for equality after the
    // round trip.
    const xplane::RrefValue in[] = {{0, 1.5f}, {41, -2.25f}, {7, 16777216.0f}};
    Bytes reply = xplane::rrefReply(in);
    EXPECT_EQ(reply.size(), 5u + 24);
    for (std::uint8_t fifth : {std::uint8_t{','}, std::uint8_t{'O'}, std::uint8_t{0}}) {
        // Only the first four bytes identify a reply. The fifth is overwritten in place, and the
        // records behind it must read the same each time.
        reply[4] = fifth;
        auto out = xplane::parseRrefReply(reply);
        ASSERT_TRUE(out);
        ASSERT_EQ(out->size(), 3u);
        EXPECT_EQ((*out)[1].index, 41);
        EXPECT_EQ((*out)[1].value, -2.25f);
    }
    EXPECT_TRUE(xplane::parseRrefReply(bytes("RREF,")));  // no values
    // 26 bytes remain, 21 of them after the header. That is two whole 8-byte records and a part of
    // a third, and the whole datagram is refused rather than its first two values kept.
    Bytes truncated(reply.begin(), reply.end() - 3);
    EXPECT_FALSE(xplane::parseRrefReply(truncated));
    EXPECT_FALSE(xplane::parseRrefReply(bytes("RREF")));
    // 5 + 24 bytes is a valid length for three records, so the tag alone is the reason for
    // refusal.
    EXPECT_FALSE(xplane::parseRrefReply(bytes("DATA*0123456789abcdef01234567")));
    // The size limit lies between 183 records (5 + 183 * 8 = 1469 bytes), which are still read,
    // and 184 (1477 bytes), which are not.
    Bytes oversized = xplane::rrefReply(std::vector<xplane::RrefValue>(184));
    EXPECT_FALSE(xplane::parseRrefReply(oversized));
    EXPECT_TRUE(xplane::parseRrefReply(xplane::rrefReply(std::vector<xplane::RrefValue>(183))));
}

TEST(XPlaneCodec, ReadsTheBeacon) {
    Bytes b = bytes(std::string_view("BECN\0", 5));
    for (std::uint8_t x : {1, 2,                    // beacon version 1.2
                           1, 0, 0, 0,              // X-Plane
                           0xD0, 0xD6, 0x01, 0x00,  // 120528
                           1, 0, 0, 0,              // master
                           0x68, 0xBF})             // port 49000
        b.push_back(x);
    // The length 6 takes in the NUL that ends the name; the port after it must not be read as part
    // of the name.
    const Bytes name = bytes(std::string_view("simpc\0", 6));
    b.insert(b.end(), name.begin(), name.end());
    b.push_back(0x10);  // version 1.2 adds a 16-bit port after the name
    b.push_back(0x27);
    auto beacon = xplane::parseBeacon(b);
    ASSERT_TRUE(beacon);
    EXPECT_EQ(beacon->major, 1);
    EXPECT_EQ(beacon->minor, 2);
    EXPECT_EQ(beacon->hostId, 1);
    EXPECT_EQ(beacon->version, 120528);
    EXPECT_EQ(beacon->role, 1u);
    EXPECT_EQ(beacon->port, 49000);
    EXPECT_EQ(beacon->computerName, "simpc");

    // The fixed fields take 21 bytes, so 24 bytes end after "sim" with no NUL in reach.
    Bytes noNul(b.begin(), b.begin() + 24);  // the name without its end
    EXPECT_FALSE(xplane::parseBeacon(noNul));
    // 15 bytes stop just before the role, inside the fixed fields.
    Bytes shortOne(b.begin(), b.begin() + 15);
    EXPECT_FALSE(xplane::parseBeacon(shortOne));
    Bytes otherTag = b;
    otherTag[0] = 'X';
    EXPECT_FALSE(xplane::parseBeacon(otherTag));
}

// The back end with captured datagrams and a clock the test steps.
struct XPlaneHarness {
    // Each datagram is copied into its own buffer, since a span does not own the bytes it shows.
    std::vector<Bytes> sent;
    std::vector<std::pair<std::size_t, double>> values;
    std::vector<std::string> log;
    Clock::time_point now{};
    // Declared last, so that the vectors its callbacks write to are built before it and destroyed
    // after it.
    XPlaneBackend backend;

    // The callbacks hold this harness's address, so a harness must stay where it was built and not
    // be copied or moved. The 20 is the rate that comes back as the frequency of every
    // subscription.
    explicit XPlaneHarness(std::vector<SimVariable> variables)
        : backend(
              std::move(variables), 20,
              [this](std::span<const std::uint8_t> d) { sent.emplace_back(d.begin(), d.end()); },
              BackendEvents{[this](std::size_t v, double x) { values.emplace_back(v, x); },
                            [this](const std::string& l) { log.push_back(l); }}) {}

    // Requests sent since the last call: frequency and index of each RREF.
    std::vector<std::pair<int, int>> takeRequests() {
        std::vector<std::pair<int, int>> out;
        for (const Bytes& d : sent) {
            // Writes and commands are skipped here, yet the clear below discards them too. A test
            // that wants them has to look at sent first.
            if (std::memcmp(d.data(), "RREF", 4) != 0) continue;
            std::int32_t f, i;
            std::memcpy(&f, d.data() + 5, 4);
            std::memcpy(&i, d.data() + 9, 4);
            out.emplace_back(f, i);
        }
        sent.clear();
        return out;
    }
    void step(std::chrono::milliseconds d) {
        // The clock moves before the tick, so step(0ms) gives the back end its first tick at the
        // starting time.
        now += d;
        backend.tick(now);
    }
};

// The n readable variables get indexes 0 to n - 1, the write-only one gets n and the command n +
// 1. With 250 these are 250 and 251, the indexes used by the write, the command and the dropped
// replies below.
std::vector<SimVariable> manyVariables(std::size_t n) {
    std::vector<SimVariable> v;
    for (std::size_t i = 0; i < n; ++i)
        v.push_back({"sim/test/value" + std::to_string(i), true, false});
    v.push_back({"sim/test/write_only", false, false});
    v.push_back({"sim/test/command", false, true});
    return v;
}

TEST(XPlaneBackend, SubscribesInBurstsAndAgainAfterSilence) {
    XPlaneHarness h(manyVariables(250));
    h.step(0ms);
    EXPECT_EQ(h.takeRequests().size(), 100u);  // one burst per 100 ms
    h.step(50ms);
    EXPECT_TRUE(h.takeRequests().empty());
    // Now 100 ms after the first burst, so the second one is due.
    h.step(50ms);
    EXPECT_EQ(h.takeRequests().size(), 100u);
    h.step(100ms);
    auto last = h.takeRequests();
    // 250 readable variables go out as 100 + 100 + 50. The write-only variable and the command are
    // not subscribed to, or this burst would hold 52.
    ASSERT_EQ(last.size(), 50u);
    EXPECT_EQ(last.back(), std::make_pair(20, 249));  // frequency = rate, index = variable

    // Replies are handed on by index; indexes the bridge never asked for are dropped.
    const xplane::RrefValue vals[] = {{3, 42.5f}, {250, 1.0f}, {-1, 1.0f}, {251, 1.0f}};
    // Only index 3 belongs to a readable variable; 250 and 251 exist but cannot be read, and -1
    // must not wrap round to a large index. The time passed here starts the silence measured
    // below.
    h.backend.received(xplane::rrefReply(vals), h.now);
    ASSERT_EQ(h.values.size(), 1u);
    EXPECT_EQ(h.values[0], std::make_pair(std::size_t{3}, 42.5));
    EXPECT_TRUE(h.backend.receiving());

    // Malformed datagrams are dropped with one log line per period.
    const std::size_t logged = h.log.size();
    // "RREF," followed by 3 bytes is no whole record. The clock stands still, so all 50 fall into
    // the same logging period.
    for (int i = 0; i < 50; ++i)
        h.backend.received(bytes("RREF,123"), h.now);
    EXPECT_EQ(h.log.size(), logged + 1);

    // X-Plane goes silent (restart, aircraft change): after 3 s everything is sent again.
    h.step(2900ms);
    EXPECT_TRUE(h.takeRequests().empty());
    // 2900 + 200 ms puts the silence at 3.1 s, past the limit, and the first burst leaves on this
    // same tick.
    h.step(200ms);
    EXPECT_EQ(h.takeRequests().size(), 100u);
    h.step(100ms);
    h.step(100ms);
    // The remaining 150 of the 250 requests, sent as 100 and then 50.
    EXPECT_EQ(h.takeRequests().size(), 150u);

    // Writes and commands.
    h.backend.write(250, 3.5, Clock::time_point{});
    // Both calls send at once: no tick comes between them and the count that follows.
    h.backend.fire(251, Clock::time_point{});
    ASSERT_EQ(h.sent.size(), 2u);
    EXPECT_EQ(h.sent[0].size(), xplane::kDrefSize);
    // A command carries no NUL, so the string is built with an explicit length.
    EXPECT_EQ(
        std::string(reinterpret_cast<const char*>(h.sent[1].data() + 5), h.sent[1].size() - 5),
        "sim/test/command");
    h.sent.clear();

    // Goodbye: frequency 0 for every index, in bursts with a pause between them.
    int pauses = 0;
    h.backend.stop([&] { ++pauses; });
    auto bye = h.takeRequests();
    ASSERT_EQ(bye.size(), 250u);
    for (std::size_t i = 0; i < bye.size(); ++i)
        EXPECT_EQ(bye[i], std::make_pair(0, int(i)));
    // 250 requests make three bursts with two gaps; no pause follows the last one.
    EXPECT_EQ(pauses, 2);
}

}  // namespace
}  // namespace kivo::simbridge

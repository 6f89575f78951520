// The device datagram codec: classification in the runtime's test order, the lists in both
// directions, and the texts that go out read back by the monitor's side.
#include <gtest/gtest.h>

#include "net/datagram_codec.h"

namespace kivo::datagram {
namespace {

// The rows set near misses beside hits: INFOC: is a reply but INFOD: is unknown, because the
// twelve reply digits run 1 to 9 and then A to C. Texts with a common beginning, such as INFO and
// INFO3:Connected, or DEVICES: and DEVICE:, must still come out as different kinds, so a change to
// the order or the matching in classify shows up here.
TEST(DatagramCodec, ClassifiesEveryKeyword) {
    struct Case {
        const char* text;
        Kind kind;
    };
    const Case cases[] = {
        {"EA:1:2,3;", Kind::Analogs},
        {"PONG12:", Kind::Pong},
        {"PING", Kind::Ping},
        {"VIRTUALKIVO", Kind::VirtualKivo},
        {"VIRTUALKIVOx", Kind::VirtualKivo},  // a prefix keyword
        {"SD:1:", Kind::Outputs},
        {"ED:1:", Kind::Inputs},
        {"DDP:1:", Kind::Digits},
        {"DDN:1:", Kind::Numbers},
        {"SR:1:", Kind::Relays},
        {"SST:1:", Kind::StepperTarget},
        {"SDC:1:", Kind::DcMotors},
        {"SSR:1:", Kind::Servos},
        {"CST:1:", Kind::StepperConfig},
        {"DEVICES:IDX = 1 - x - Device = 3", Kind::DeviceLine},
        {"DEVICE_INFO:3:4:", Kind::DeviceInfo},
        {"RELOAD", Kind::Reload},
        {"RELOADX", Kind::Unknown},  // whole keywords match the whole text only
        {"EMPTY", Kind::Empty},
        {"QUIT", Kind::Quit},
        {"INFO", Kind::Info},
        {"INFO3:Connected", Kind::InfoReply},
        {"INFOC:", Kind::InfoReply},
        {"INFOD:", Kind::Unknown},
        {"LISTDEVICES", Kind::ListDevices},
        {"LINKDEVICE 7", Kind::LinkDevice},
        {"STOPDEVICE 7:", Kind::StopDevice},
        {"SK:1:5;", Kind::Keys},
        {"CDEVICES:Ver 8.0 B2", Kind::DeviceCount},
        {"DEVICE:IDX = 0 - Master Card Emulator - Device = $000", Kind::EmulatorLine},
        {"KIVO - MAIN - Ver 8.0 B2 #4", Kind::Announcement},
        {"ea:1:2,3;", Kind::Unknown},  // keywords are case-sensitive
        {"", Kind::Unknown},
    };
    for (const Case& c : cases)
        EXPECT_EQ(classify(c.text), c.kind) << c.text;
}

TEST(DatagramCodec, ListsRoundTripAndMalformedListsAreRefusedWhole) {
    // The values reach both ends of the 32-bit range. The lowest is written as a subtraction
    // because the minus sign is applied after the literal is read, and 2147483648 alone does not
    // fit a 32-bit int.
    const std::vector<Pair> pairs{{1, 0}, {-5, 2147483647}, {0, -2147483647 - 1}};
    // Every pair ends with a semicolon, the last one included. The session -9 proves that a sign
    // survives; the server uses that number for a peer that sent VIRTUALKIVO.
    const std::string message = pairMessage("SD:", -9, pairs);
    EXPECT_EQ(message, "SD:-9:1,0;-5,2147483647;0,-2147483648;");
    const auto split = splitSession(message, "SD:");
    ASSERT_TRUE(split);
    EXPECT_EQ(split->session, -9);
    EXPECT_EQ(parsePairs(split->body), pairs);
    EXPECT_EQ(pairsBody(*parsePairs(split->body)), split->body);  // fixed point

    const std::vector<Quintuple> q{{1, 2, 3, 4, 5}, {3, -1, 0, 200, 7}};
    const std::string cst = quintupleMessage(4, q);
    EXPECT_EQ(cst, "CST:4:1,2,3,4,5;3,-1,0,200,7;");
    EXPECT_EQ(parseQuintuples(splitSession(cst, "CST:")->body), q);

    EXPECT_EQ(keyMessage(2, {17, 3}), "SK:2:17;3;");
    EXPECT_EQ(parseKeys("17;3;"), (std::vector<int32_t>{17, 3}));

    // An empty body is a valid list without entries, which differs from the empty optional that a
    // malformed body gives.
    EXPECT_EQ(parsePairs(""), std::vector<Pair>{});
    // In "1,2;3" the first pair is good, yet nothing of it is returned, so a caller never acts on
    // half a list. Numbers take neither a leading space nor a plus sign, and 2147483648 is one
    // above the largest 32-bit value.
    const char* bad[] = {"1,2",  "1;",    "1,2;3", "a,1;",   "1,b;",         "1,2;;",
                         "1,,;", " 1,2;", "+1,2;", "1,2,3;", "2147483648,1;"};
    for (const char* b : bad)
        EXPECT_FALSE(parsePairs(b)) << b;
    EXPECT_FALSE(parseQuintuples("1,2,3,4;"));
    // The session must be a number and must be closed by a colon, even when no list follows.
    EXPECT_FALSE(splitSession("SD:x:1,2;", "SD:"));
    EXPECT_FALSE(splitSession("SD:12", "SD:"));
}

TEST(DatagramCodec, SessionControlTexts) {
    EXPECT_EQ(ping(12), "PING12");
    // The reply carries over what follows PING and adds a colon, so a probe without a number gets
    // a reply without one.
    EXPECT_EQ(pongFor("PING12"), "PONG12:");
    EXPECT_EQ(pongFor("PING"), "PONG:");
    EXPECT_EQ(parsePong("PONG-9:"), -9);
    // The closing colon is required here, although the probe itself has none.
    EXPECT_FALSE(parsePong("PONG12"));
    EXPECT_EQ(parseLinkDevice(linkDevice(42)), 42);
    // The space before the number is optional when reading, as is the colon that ends STOPDEVICE,
    // but a number must be there.
    EXPECT_EQ(parseLinkDevice("LINKDEVICE42"), 42);
    EXPECT_FALSE(parseLinkDevice("LINKDEVICE x"));
    EXPECT_EQ(stopDevice(7), "STOPDEVICE 7:");
    EXPECT_EQ(parseStopDevice("STOPDEVICE 7:"), 7);
    EXPECT_EQ(parseStopDevice("STOPDEVICE 7"), 7);
    EXPECT_FALSE(parseStopDevice("STOPDEVICE :"));
}

TEST(DatagramCodec, AnnouncementAndStatusTexts) {
    struct NameCase {
        const char* setting;
        const char* announced;
    };
    // The last row fixes the order of the steps: the setting is cut to 14 characters first, which
    // keeps the #, and only then is the # removed, leaving 13. Removing it first would let the N
    // in.
    const NameCase names[] = {{"MAIN SYSTEM", "MAINSYSTEM"},
                              {"cockpit #2", "COCKPIT2"},
                              {"ABCDEFGHIJKLMNOPQ", "ABCDEFGHIJKLMN"},
                              {"ABCDEFGHIJKLM#NOP", "ABCDEFGHIJKLM"}};
    for (const NameCase& n : names)
        EXPECT_EQ(announcementName(n.setting), n.announced) << n.setting;

    const std::string a = announcement("MAINSYSTEM", "Ver 8.0 B2", 4711);
    EXPECT_EQ(a, "KIVO - MAINSYSTEM - Ver 8.0 B2 #4711");
    EXPECT_EQ(parseAnnouncement(a), (Announcement{"MAINSYSTEM", "Ver 8.0 B2", 4711}));
    // Without the version part the text is refused, not returned with an empty field.
    EXPECT_FALSE(parseAnnouncement("KIVO - X #1"));

    // Each text carries its own index, so a swapped or shifted reply cannot pass.
    std::array<std::string, kInfoReplyCount> texts;
    for (std::size_t i = 0; i < texts.size(); ++i)
        texts[i] = "t" + std::to_string(i);
    const auto replies = infoReplies(texts);
    // A wrong count must stop the test here, since fixed positions are read next.
    ASSERT_EQ(replies.size(), 12u);
    EXPECT_EQ(replies.front(), "INFO1:t0");
    EXPECT_EQ(replies[9], "INFOA:t9");
    EXPECT_EQ(replies.back(), "INFOC:t11");
    for (std::size_t i = 0; i < replies.size(); ++i) {
        const auto r = parseInfoReply(replies[i]);
        ASSERT_TRUE(r) << replies[i];
        // The parser gives back the zero-based position, not the digit sent: INFO1 gives 0, INFOA
        // gives 9 and INFOC gives 11.
        EXPECT_EQ(r->first, static_cast<int>(i));
        EXPECT_EQ(r->second, texts[i]);
    }
}

TEST(DatagramCodec, DeviceListAndDeviceInfo) {
    EXPECT_EQ(deviceCount("Ver 8.0 B2"), "CDEVICES:Ver 8.0 B2");
    EXPECT_EQ(deviceLine(3, "Expansion card", 12),
              "DEVICES:IDX = 3 - Expansion card - Device = 12");
    // An index of -1 is written as an asterisk.
    EXPECT_EQ(deviceLine(-1, "Relays card", 5), "DEVICES:IDX = * - Relays card - Device = 5");
    // The emulator's number goes out in hexadecimal, padded to three digits: 255 becomes $0FF.
    EXPECT_EQ(emulatorLine(0, 255), "DEVICE:IDX = 0 - Master Card Emulator - Device = $0FF");

    struct LineCase {
        const char* text;
        int32_t number;
    };
    // The number comes from the Device part, not from the first equals sign: the last row gives 0,
    // not the index 3. A line without a usable number also gives 0 and no error, and the server
    // then answers it with LINKDEVICE 0.
    const LineCase lines[] = {{"DEVICES:IDX = 3 - Expansion card - Device = 12", 12},
                              {"DEVICES:IDX = * - Relays card - Device = 5", 5},
                              {"DEVICES:no equals here", 0},
                              {"DEVICES:IDX = 3 - Device = twelve", 0}};
    for (const LineCase& l : lines)
        EXPECT_EQ(deviceLineNumber(l.text), l.number) << l.text;

    // The device number and the type come first, then eleven values whose order is their order in
    // the text.
    const DeviceInfo info{12, 4, {72, 45, 11, 4, 0, 0, 0, 64, 0, 0, 1}};
    const std::string text = deviceInfo(info);
    EXPECT_EQ(text, "DEVICE_INFO:12:4:72:45:11:4:0:0:0:64:0:0:1:");
    EXPECT_EQ(parseDeviceInfo(text), info);
    // The values after the type may be missing, but the type itself may not, and the device number
    // must be numeric.
    const auto shortInfo = parseDeviceInfo("DEVICE_INFO:3:93:");
    ASSERT_TRUE(shortInfo);
    EXPECT_EQ(shortInfo->type, 93);
    EXPECT_FALSE(parseDeviceInfo("DEVICE_INFO:3"));
    EXPECT_FALSE(parseDeviceInfo("DEVICE_INFO:x:4:"));
}

}  // namespace
}  // namespace kivo::datagram

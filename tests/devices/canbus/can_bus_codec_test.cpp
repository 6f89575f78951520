// The bus datagram codec, busdesk's renumbering plans and kivo_bussim's text forms.
#include <gtest/gtest.h>

#include "tests/devices/canbus/canbus_test_support.h"
#include "tools/busdesk/card_table.h"
#include "tools/bussim/sim_cards.h"

namespace kivo::devices {
namespace {

using canbus_test::bytes;
using canbus_test::hex;

// Pins the 36-byte bus datagram byte for byte, then checks the tools built on it. The codec tests
// compare encoded datagrams with hex text and decode them again. The busdesk tests feed announces
// into a card table and compare the set-address datagrams planned from its rows. The last test
// covers the text forms that bussim reads for cards and commands. The fixed data bytes here all
// differ, so a swapped or shifted byte shows.
const std::array<std::uint8_t, 8> kReport = {1, 2, 3, 4, 5, 6, 7, 8};

// In the expected text "20*17" stands for seventeen bytes of 0x20. Counting from 0, byte 24 is the
// message class, 25 and 26 the address with the high byte first, 27 the kind, and 28 to 35 the
// payload. Card 258 is thus 01 02, while signatures go low byte first: 0xBEEF is EF BE. The net is
// at byte 29 in most messages but at byte 30 in the refresh request.
TEST(CanBusCodec, EncodesEveryMessageByteExact) {
    struct Case {
        const char* name;
        BusDatagram datagram;
        const char* expected;
    };
    const Case cases[] = {
        {"data to card 258 kind 9", encodeBusData(258, 9, kReport),
         "00 24 00 80 20*17 08 20 20 82 01 02 09 01 02 03 04 05 06 07 08"},
        {"start request net 100", encodeBusStartRequest(100),
         "00 24 00 80 20*17 02 20 20 80 00 00 00 00 64 00*6"},
        {"refresh request net 100", encodeBusRefreshRequest(100),
         "00 24 00 80 20*17 08 20 20 80 00 00 00 02 00 64 00 00 20 20 20"},
        {"set card 7 kind 19 sig 0x1234 to 1 on net 100",
         encodeBusSetAddress(7, 19, 100, 1, 0x1234),
         "00 24 00 80 20*17 08 20 20 83 00 07 13 01 64 01 34 12 20 20 20"},
        {"announce 258 kind 9 net 100 sig 0xBEEF", encodeBusAnnounce(258, 9, 100, 0xBEEF),
         "00 24 00 80 20*17 08 20 20 81 01 02 09 00 64 EF BE 00 00 00 00"},
        {"alive 258 kind 9 net 100", encodeBusAlive(258, 9, 100),
         "00 24 00 80 20*17 08 20 20 81 01 02 09 01 64 00*6"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(bytes(c.datagram), hex(c.expected)) << c.name;
}

TEST(CanBusCodec, DecodesWhatItEncodesAndDropsMalformedDatagrams) {
    // The two address bytes differ, so reading them in the wrong order would give 0xCDAB.
    const auto data = decodeBusDatagram(encodeBusData(0xABCD, 27, kReport));
    ASSERT_TRUE(data);
    EXPECT_FALSE(data->management);
    EXPECT_EQ(data->address, 0xABCD);
    EXPECT_EQ(data->kind, 27);
    EXPECT_EQ(data->data, kReport);

    const auto announce = decodeBusDatagram(encodeBusAnnounce(258, 9, 100, 0xBEEF));
    ASSERT_TRUE(announce);
    EXPECT_TRUE(announce->management);
    // Sub-command 0 is an announce and 1 is an alive message; both share class 0x81.
    EXPECT_EQ(announce->subCommand(), 0);
    EXPECT_EQ(announce->net(), 100);
    EXPECT_EQ(announce->signature(), 0xBEEF);

    // Management is the two low bits 01 of the class, whatever the high bits.
    auto d = encodeBusAlive(1, 2, 3);
    // 0x05 ends in binary 01 and counts as management, while 0x83 ends in 11 and does not.
    d[24] = 0x05;
    EXPECT_TRUE(decodeBusDatagram(d)->management);
    d[24] = 0x83;
    EXPECT_FALSE(decodeBusDatagram(d)->management);

    auto unmarked = encodeBusAlive(1, 2, 3);
    // One changed bit in byte 3 is enough to have the datagram dropped.
    unmarked[3] = 0x81;
    std::vector<std::uint8_t> longer = bytes(encodeBusAlive(1, 2, 3));
    longer.push_back(0);
    // longer has 37 bytes by now, so leaving out two gives 35. One byte too many and one too few
    // are both refused.
    const std::vector<std::uint8_t> shorter(longer.begin(), longer.end() - 2);
    EXPECT_FALSE(decodeBusDatagram(unmarked));
    EXPECT_FALSE(decodeBusDatagram(longer));
    EXPECT_FALSE(decodeBusDatagram(shorter));
    EXPECT_FALSE(decodeBusDatagram({}));
}

}  // namespace
}  // namespace kivo::devices

namespace kivo::busdesk {
namespace {

using canbus_test::bytes;
using canbus_test::hex;

using Rows = std::vector<std::vector<std::uint8_t>>;

// Turns a plan into plain byte rows, so one comparison covers the content, the count and the
// order.
Rows all(const std::vector<devices::BusDatagram>& ds) {
    std::vector<std::vector<std::uint8_t>> out;
    for (const auto& d : ds)
        out.push_back(bytes(d));
    return out;
}

TEST(BusdeskCardTable, AcceptsOnlyAnnounces) {
    CardTable t;
    EXPECT_TRUE(t.accept(devices::encodeBusAnnounce(7, 19, 5, 0x1234)));
    EXPECT_FALSE(t.accept(devices::encodeBusAlive(7, 19, 5)));
    // Zero data is still a data message, which must not add a row.
    const std::array<std::uint8_t, 8> eight{};
    EXPECT_FALSE(t.accept(devices::encodeBusData(7, 19, eight)));
    auto unmarked = devices::encodeBusAnnounce(8, 19, 5, 1);
    unmarked[3] = 0;
    EXPECT_FALSE(t.accept(unmarked));
    ASSERT_EQ(t.rows().size(), 1u);
    // The refused messages name cards 7 and 8, so a single unchanged row shows that they neither
    // added nor altered anything.
    EXPECT_EQ(t.rows()[0], (CardRow{7, 19, 5, 0x1234}));
}

TEST(BusdeskCardTable, UpdateAllNumbersRowsInListOrder) {
    // The old addresses 7, 3 and 9 become 1, 2 and 3 by position alone, and the card on net 7
    // moves to net 100 too. Each datagram carries the old address, kind and signature to name the
    // card, then the new net and address.
    const std::vector<CardRow> rows = {{7, 9, 100, 0x0101}, {3, 5, 7, 0x0202}, {9, 2, 100, 0x0303}};
    EXPECT_EQ(all(renumberAll(rows, 100)),
              (Rows{hex("00 24 00 80 20*17 08 20 20 83 00 07 09 01 64 01 01 01 20 20 20"),
                    hex("00 24 00 80 20*17 08 20 20 83 00 03 05 01 64 02 02 02 20 20 20"),
                    hex("00 24 00 80 20*17 08 20 20 83 00 09 02 01 64 03 03 03 20 20 20")}));
}

TEST(BusdeskCardTable, UpdateNetFillsTheSmallestFreeAddresses) {
    // Cards 1 and 2 on net 100 stay; card 1 of net 5 becomes card 3 of net 100.
    const std::vector<CardRow> rows = {{1, 9, 100, 1}, {1, 9, 5, 0x0A0B}, {2, 9, 100, 2}};
    // The result is optional: empty means refused. A plan holds only the cards that move, so the
    // two already on net 100 get no datagram.
    const auto plan = moveToNet(rows, 100);
    ASSERT_TRUE(plan);
    EXPECT_EQ(all(*plan),
              (Rows{hex("00 24 00 80 20*17 08 20 20 83 00 01 09 01 64 03 0B 0A 20 20 20")}));

    // A gap is filled first; addresses above 64 on the net take nothing from the table.
    const std::vector<CardRow> gap = {{2, 9, 100, 1}, {200, 9, 100, 2}, {5, 9, 4, 3}, {6, 9, 4, 4}};
    const auto gapPlan = moveToNet(gap, 100);
    ASSERT_TRUE(gapPlan);
    ASSERT_EQ(gapPlan->size(), 2u);
    // Byte 30 holds the new address. With 2 taken on net 100, the first moved card gets 1 and the
    // second skips to 3.
    EXPECT_EQ((*gapPlan)[0][30], 1);
    EXPECT_EQ((*gapPlan)[1][30], 3);
}

TEST(BusdeskCardTable, UpdateNetRefusesWhenTheNetIsFull) {
    std::vector<CardRow> rows;
    // With 1 to 63 taken, address 64 is the last one left, so one card can move but two cannot.
    for (int a = 1; a <= 63; ++a)
        rows.push_back({static_cast<std::uint16_t>(a), 9, 100, 0});
    rows.push_back({1, 9, 5, 0});
    ASSERT_TRUE(moveToNet(rows, 100));  // the 64th address is still free
    rows.push_back({2, 9, 5, 0});
    EXPECT_FALSE(moveToNet(rows, 100));  // nothing at all is sent
}

}  // namespace
}  // namespace kivo::busdesk

namespace kivo::bussim {
namespace {

TEST(BusSimTexts, CardsAndCommands) {
    std::string error;
    // Net and signature are optional in the text; the two numbers passed here fill in for them.
    auto c = parseCard("258,9", 100, 0x1000, error);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->address, 258);
    EXPECT_EQ(c->kind, 9);
    EXPECT_EQ(c->net, 100);
    EXPECT_EQ(c->signature, 0x1000);
    // Spaces separate fields as well as commas do, and values given in the text win over the
    // defaults.
    c = parseCard("7 5 4 65535", 100, 0, error);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->net, 4);
    EXPECT_EQ(c->signature, 65535);
    // In order: no kind, a kind above one byte, an address above 16 bits, too many fields, a
    // non-number and a negative net.
    for (const char* bad : {"258", "258,256", "70000,1", "1,2,3,4,5", "x,1", "1,2,-3"})
        EXPECT_FALSE(parseCard(bad, 100, 0, error)) << bad;

    // The address is decimal but the data is hex. Single digits are accepted and missing bytes
    // become zero.
    auto cmd = parseCommand("input 258 01 fe 3", error);
    ASSERT_TRUE(cmd);
    EXPECT_EQ(cmd->verb, SimCommand::Verb::Input);
    EXPECT_EQ(cmd->address, 258);
    EXPECT_EQ(cmd->data, (std::array<std::uint8_t, 8>{1, 0xFE, 3, 0, 0, 0, 0, 0}));
    // The same bytes may also be written as one run of digit pairs.
    cmd = parseCommand("input 258 0102030405060708", error);
    ASSERT_TRUE(cmd);
    EXPECT_EQ(cmd->data[7], 8);
    // Refused are missing arguments, nine data bytes where eight fit, non-hex text, an unknown
    // verb and an extra word.
    for (const char* bad :
         {"input", "input 258 010203040506070809", "input 258 zz", "fly", "silent", "list now"})
        EXPECT_FALSE(parseCommand(bad, error)) << bad;
}

}  // namespace
}  // namespace kivo::bussim

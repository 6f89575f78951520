// The bus link's logic with a fake datagram sender and everySecond() as the clock, over a real
// device layer (no USB): announce, alive, data, sends for the drivers and the time-out.
#include <gtest/gtest.h>

#include <mutex>

#include "core/hooks.h"
#include "devices/canbus/can_bus_link.h"
#include "devices/cards/c_ad.h"
#include "tests/devices/canbus/canbus_test_support.h"

namespace kivo::devices {
namespace {

using canbus_test::bytes;
using canbus_test::hex;

// Drives the bus link by hand over a real device layer. Datagrams go in through receive(), an
// announce lists the card and adds a device to the layer, and everySecond() moves the clock that
// drops silent cards. What the link sends ends up in the fake sender. Each test starts with a
// started link on net 100 whose start request has already been recorded, so sent is never empty.
class FakeSender : public BusDatagramSender {
public:
    void sendDatagram(const BusDatagram& d) override {
        std::lock_guard lock(mutex);
        sent.push_back(d);
    }
    std::mutex mutex;
    std::vector<BusDatagram> sent;
};

class NullLog : public LogSink {
public:
    // The view is copied into a string because it need not stay valid after the call.
    void log(std::string_view line) override { lines.emplace_back(line); }
    std::vector<std::string> lines;
};

struct Row {
    int type;
    int number;
    int idx;
};

class CanBusLink : public ::testing::Test {
protected:
    void SetUp() override {
        // A relays card with device number 5007 gets IDX 3.
        layer.configure(DeviceLayerConfig{false, {{3, 93, 1, 5007, 1}}, 1});
        layer.startDevices();
        // The link listens on net 100, and 5 is the number of silent seconds a card may have
        // before it is dropped.
        ctl.start(CanBusConfig{100, 5}, sender);
    }
    // The sender is declared after ctl and so destroyed first; stopping here ends its use while it
    // still exists. StopRemovesEveryCard stops twice, so a second stop must do no harm.
    void TearDown() override { ctl.stop(); }

    void receive(const BusDatagram& d) { ctl.receive(d); }
    // Copies the fields out, so a test can compare devices after the link has removed them.
    std::vector<Row> rows() const {
        std::vector<Row> out;
        layer.forEachDevice([&](const c_device& d) {
            out.push_back({d.deviceType, d.deviceNumber, d.idx});
        });
        return out;
    }
    // Advances the link's clock without waiting, one call per second.
    void seconds(int n) {
        for (int i = 0; i < n; ++i)
            ctl.everySecond();
    }

    NullLog log;
    DeviceLayer layer{nullptr, &log, 1};
    tcbusctl ctl{layer, &log};
    FakeSender sender;
};

TEST_F(CanBusLink, StartSendsTheStartRequest) {
    ASSERT_EQ(sender.sent.size(), 1u);
    EXPECT_EQ(bytes(sender.sent[0]), hex("00 24 00 80 20*17 02 20 20 80 00 00 00 00 64 00*6"));
}

TEST_F(CanBusLink, AnnounceCreatesTheDeviceAndSilenceDropsItInTheSixthSecond) {
    receive(encodeBusAnnounce(258, 9, 100, 0));
    ASSERT_EQ(rows().size(), 1u);
    EXPECT_EQ(rows()[0].type, 5);
    // The device number is 5000 plus the bus address: 258 gives 5258. The type is the USB device
    // type 5, not the bus kind 9.
    EXPECT_EQ(rows()[0].number, 5258);
    // The star stands for no IDX, as the configuration has an entry only for device 5007.
    EXPECT_EQ(layer.listLines()[0], "IDX = * - Bus Autopilot panel A - Device = 5258");
    // The card was last seen at tick 0. At tick 5 the gap is 5 and still allowed; at tick 6 it is
    // dropped.
    seconds(5);
    EXPECT_EQ(rows().size(), 1u) << "still there after five silent seconds";
    seconds(1);
    EXPECT_TRUE(rows().empty());
    EXPECT_TRUE(ctl.cards().empty());
}

TEST_F(CanBusLink, MessagesToAndFromTheCardKeepItAlive) {
    receive(encodeBusAnnounce(258, 9, 100, 0));
    seconds(4);
    receive(encodeBusAlive(258, 9, 100));  // tick 4
    seconds(5);                            // tick 9: 5 silent seconds
    ASSERT_EQ(rows().size(), 1u);
    const std::array<std::uint8_t, 8> eight{};
    receive(encodeBusCardData(258, 9, eight));  // tick 9
    // Now tick 14, five after the data message. Without that message the card, last seen at tick
    // 4, would have gone at tick 10.
    seconds(5);
    ASSERT_EQ(rows().size(), 1u);
    // Sending to a card keeps it alive even while it says nothing.
    ctl.sendData(*ctl.cards()[0], std::array<std::uint8_t, 8>{1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_EQ(bytes(sender.sent.back()),
              hex("00 24 00 80 20*17 08 20 20 82 01 02 09 01 02 03 04 05 06 07 08"));
    // The send was at tick 14, so the card survives tick 19 and goes at tick 20.
    seconds(5);
    ASSERT_EQ(rows().size(), 1u);
    seconds(1);
    EXPECT_TRUE(rows().empty());
}

TEST_F(CanBusLink, IgnoresOtherNetsWrongKindsUnknownCardsAndMalformedDatagrams) {
    receive(encodeBusAnnounce(258, 9, 99, 0));  // another net
    EXPECT_TRUE(ctl.cards().empty());
    receive(encodeBusAnnounce(258, 9, 100, 0));
    ASSERT_EQ(ctl.cards().size(), 1u);
    // The clock has to leave 0 first: a message wrongly accepted below would then set lastSeen to
    // 3, and the check for 0 would catch it.
    seconds(3);
    receive(encodeBusAlive(258, 9, 99));    // another net
    receive(encodeBusAlive(258, 10, 100));  // another kind
    receive(encodeBusAlive(259, 9, 100));   // another address
    auto unmarked = encodeBusAlive(258, 9, 100);
    unmarked[3] = 0;
    receive(unmarked);
    auto subCommand = encodeBusAlive(258, 9, 100);
    // Byte 28 is the sub-command, where an alive message has 1; 2 is neither announce nor alive.
    subCommand[28] = 2;
    receive(subCommand);
    const std::vector<std::uint8_t> shortAlive(16, 0x80);
    ctl.receive(shortAlive);
    EXPECT_EQ(ctl.cards()[0]->lastSeen.load(), 0);
    // Tick 6 with the card last seen at 0, so none of the messages above prolonged its life.
    seconds(3);
    EXPECT_TRUE(ctl.cards().empty());
}

TEST_F(CanBusLink, SecondAnnounceRefreshesTheKnownEntry) {
    receive(encodeBusAnnounce(258, 9, 100, 0));
    seconds(3);
    receive(encodeBusAnnounce(258, 9, 100, 0));
    ASSERT_EQ(ctl.cards().size(), 1u);
    ASSERT_EQ(rows().size(), 1u);
    // The second announce came at tick 3 and only moved the time stamp; no second card or device
    // was made.
    EXPECT_EQ(ctl.cards()[0]->lastSeen.load(), 3);
    // The same address with another kind is another card.
    receive(encodeBusAnnounce(258, 5, 100, 0));
    EXPECT_EQ(ctl.cards().size(), 2u);
    EXPECT_EQ(rows().size(), 2u);
}

TEST_F(CanBusLink, AFloodOfAnnouncesStopsAtWhatTheBusHoldsWithOneLogLine) {
    // Addresses 1 to 256 fill the bus and the other 1744 announces are refused, yet the refusal is
    // logged once.
    for (std::uint16_t address = 1; address <= 2000; ++address)
        receive(encodeBusAnnounce(address, 9, 100, 0));
    EXPECT_EQ(ctl.cards().size(), kMaxBusCards);
    EXPECT_EQ(rows().size(), kMaxBusCards);
    int refusedLines = 0;
    for (const std::string& l : log.lines)
        refusedLines += l.find("refused: the bus already holds 256 cards") != std::string::npos;
    EXPECT_EQ(refusedLines, 1);
    // A listed card still announces (refreshes) and a freed place takes the next card.
    receive(encodeBusAnnounce(1, 9, 100, 0));
    EXPECT_EQ(ctl.cards().size(), kMaxBusCards);
    // Nothing has been heard since tick 0, so every card times out together and all places become
    // free.
    seconds(6);
    EXPECT_TRUE(ctl.cards().empty());
    receive(encodeBusAnnounce(2001, 9, 100, 0));
    EXPECT_EQ(ctl.cards().size(), 1u);
}

TEST_F(CanBusLink, UnknownKindIsListedByTheLinkButCreatesNoDevice) {
    // The link keeps the card although the layer has no device for its kind, so its list can be
    // longer than the layer's.
    receive(encodeBusAnnounce(300, 26, 100, 0));
    EXPECT_EQ(ctl.cards().size(), 1u);
    EXPECT_TRUE(rows().empty());
    // 65535 + 5000 = 70535 is over the 16-bit limit of 65535. Such a card is not even listed, so
    // the count stays at 1.
    receive(encodeBusAnnounce(0xFFFF, 9, 100, 0));  // device number would not fit 16 bits
    EXPECT_EQ(ctl.cards().size(), 1u);
}

TEST_F(CanBusLink, DataReachesTheCardsDriverLikeAUsbReport) {
    receive(encodeBusAnnounce(7, 5, 100, 0));  // relays card, device 5007
    ASSERT_EQ(rows().size(), 1u);
    // 5000 + 7 = 5007 matches the configured entry, which supplies IDX 3 for the lookup below.
    EXPECT_EQ(rows()[0].idx, 3);
    receive(encodeBusCardData(7, 5, std::array<std::uint8_t, 8>{10, 20, 30, 40, 50, 0, 0, 0}));
    EXPECT_EQ(ctl.cards()[0]->data[4], 50);
    auto* analog = static_cast<c_ad*>(layer.findCard(CardClass::Analog, 3));
    ASSERT_NE(analog, nullptr);
    // Analogue inputs count from 1, so input 1 is data byte 0 and input 5 is data byte 4.
    EXPECT_EQ(analog->value(1), 10);
    EXPECT_EQ(analog->value(5), 50);
}

TEST_F(CanBusLink, StopRemovesEveryCardAndSendsNothingMore) {
    receive(encodeBusAnnounce(7, 5, 100, 0));
    receive(encodeBusAnnounce(258, 9, 100, 0));
    ASSERT_EQ(rows().size(), 2u);
    ctl.stop();
    EXPECT_TRUE(rows().empty());
    EXPECT_TRUE(ctl.cards().empty());
    // Counted after the stop, so only what is sent later would fail the check.
    const std::size_t before = sender.sent.size();
    receive(encodeBusAnnounce(7, 5, 100, 0));
    EXPECT_TRUE(ctl.cards().empty());
    EXPECT_EQ(sender.sent.size(), before);
}

}  // namespace
}  // namespace kivo::devices

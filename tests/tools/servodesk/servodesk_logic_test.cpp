// servodesk's logic without a window: the seven commands byte-exact, the limit replies, the card
// list over the fake HID back end (discovery, selection, unplugging, bad reports, failed writes)
// and the simulated card.
#include <gtest/gtest.h>

#include "devices/cards/card_kinds.h"
#include "platform/hid/fake_hid_backend.h"
#include "tools/servodesk/servo_desk.h"
#include "tools/servodesk/simulated_servo_card.h"

namespace kivo::servodesk {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The vector form lets a Report be compared with the lists built by report(), so a difference in
// length fails just as a difference in a byte does.
Bytes bytes(const Report& r) {
    return Bytes(r.begin(), r.end());
}

// A report of 21 bytes with the given (offset, value) pairs set.
Bytes report(std::initializer_list<std::pair<std::size_t, std::uint8_t>> set) {
    // Bytes not named in the set stay 0, so an expectation also fails when an encoder writes a
    // byte it should leave alone.
    Bytes r(kReportSize, 0);
    for (const auto& [at, v] : set)
        r[at] = v;
    return r;
}

// Gives all servos the same value, which makes a value encoded for the wrong servo invisible; use
// it where only the value matters.
ServoValues filled(int32_t value) {
    ServoValues v;
    v.fill(value);
    return v;
}

// Pins the layout: byte 0 stays 0, byte 1 is the command, bytes 2 and 3 hold the ninth bit of w
// for servos 1-8 and 9-16, and bytes 4-19 hold its low eight bits. The reverse mask goes into
// bytes 2 and 3, low byte first, so 0x8013 becomes 0x13, 0x80.
TEST(ServoCommands, EveryCommandIsByteExact) {
    ServoValues positions{};
    positions[2] = 700;  // servo 3: w = 350 = 256 + 94
    ServoValues limits{};
    limits[0] = 1023;  // servo 1: w = 511: bit 0 of byte 2, byte 4 = 255
    limits[8] = 600;   // servo 9: w = 300: bit 0 of byte 3, byte 12 = 44
    limits[15] = 5;    // servo 16: w = 2, byte 19
    ServoValues outOfRange{};
    outOfRange[1] = 1024;  // counts as 0
    outOfRange[3] = -1;

    const struct {
        const char* what;
        Report got;
        Bytes expected;
    } cases[] = {
        {"positions", valuesReport(Command::Positions, positions), report({{2, 0x04}, {6, 94}})},
        {"minimums", valuesReport(Command::Minimums, limits),
         report({{1, 1}, {2, 0x01}, {3, 0x01}, {4, 255}, {12, 44}, {19, 2}})},
        {"maximums", valuesReport(Command::Maximums, limits),
         report({{1, 2}, {2, 0x01}, {3, 0x01}, {4, 255}, {12, 44}, {19, 2}})},
        {"1024 and negative count as 0", valuesReport(Command::Positions, outOfRange), report({})},
        {"read limits", plainReport(Command::ReadLimits), report({{1, 3}})},
        {"before read", plainReport(Command::BeforeRead), report({{1, 4}})},
        {"store limits", plainReport(Command::StoreLimits), report({{1, 5}})},
        {"reverse mask", reverseMaskReport(0x8013), report({{1, 6}, {2, 0x13}, {3, 0x80}})},
    };
    for (const auto& c : cases)
        EXPECT_EQ(bytes(c.got), c.expected) << c.what;
    // Decoding doubles w, so an odd value comes back one lower: 1023 becomes 511 and then 1022, 5
    // becomes 2 and then 4, while the even 600 survives.
    EXPECT_EQ(valuesOf(valuesReport(Command::Minimums, limits)),
              (ServoValues{1022, 0, 0, 0, 0, 0, 0, 0, 600, 0, 0, 0, 0, 0, 0, 4}));
    std::array<bool, kServos> reversed{};
    // Index i is servo i + 1 and bit i of the mask: 0x0010 for servo 5 plus 0x8000 for servo 16.
    reversed[4] = reversed[15] = true;
    EXPECT_EQ(reverseMaskOf(reversed), 0x8010);
}

TEST(ServoReplies, DecodeTheFourKindsAndRefuseTheRest) {
    // Reply 3 with d1 = 0x01 and d2 = 0x10: servo 1's maximum is (16 + 256) x 2 = 544.
    const Bytes three = {3, 0x01, 0x10, 0, 0, 0, 0, 0, 0, 0};
    DecodedReply d = decodeReply(three);
    ASSERT_EQ(d.status, DecodedReply::Status::Limits);
    EXPECT_TRUE(d.reply.maximums);
    EXPECT_EQ(d.reply.firstServo, 1);
    EXPECT_EQ(d.reply.values[0], 544);
    EXPECT_FALSE(d.reply.reverseMask);

    // 510 and 512 straddle the ninth bit: halved they are 255, which fills the low byte, and 256,
    // which leaves it 0 and sets only the high bit. The odd 7 and 1023 show the halving loss.
    const std::array<int32_t, 8> values = {0, 2, 510, 512, 1022, 100, 7, 1023};
    // Kinds 1 and 2 carry the minimums of servos 1-8 and 9-16, kinds 3 and 4 the maximums in the
    // same order. The mask is passed for each kind, but only reply 1 brings it back.
    for (int kind = 1; kind <= 4; ++kind) {
        const auto encoded = encodeReply(kind, values, 0xA55A);
        d = decodeReply(encoded);
        ASSERT_EQ(d.status, DecodedReply::Status::Limits) << kind;
        EXPECT_EQ(d.reply.firstServo, kind == 1 || kind == 3 ? 1 : 9);
        EXPECT_EQ(d.reply.maximums, kind >= 3);
        EXPECT_EQ(d.reply.values, (std::array<int32_t, 8>{0, 2, 510, 512, 1022, 100, 6, 1022}));
        EXPECT_EQ(d.reply.reverseMask,
                  kind == 1 ? std::optional<std::uint16_t>(0xA55A) : std::nullopt);
    }

    // Kind 3 is short at nine bytes, since it needs ten; kind 1 needs twelve because the mask
    // follows its values. The analogue and 0xFF rows are shorter still yet not called Short, so
    // the kind is judged before the length a limit reply needs.
    const struct {
        Bytes data;
        DecodedReply::Status status;
    } refused[] = {
        {{}, DecodedReply::Status::Short},
        {{3, 1, 2, 3, 4, 5, 6, 7, 8}, DecodedReply::Status::Short},
        {{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, DecodedReply::Status::Short},  // reply 1 lacks d11
        {Bytes(65, 1), DecodedReply::Status::Long},
        {{0, 1, 2, 3}, DecodedReply::Status::Analogue},
        {{5, 0, 0, 0, 0, 0, 0, 0, 0, 0}, DecodedReply::Status::Unknown},
        {{0xFF}, DecodedReply::Status::Unknown},
    };
    for (const auto& r : refused)
        EXPECT_EQ(decodeReply(r.data).status, r.status) << r.data.size();
}

// Counts the desk's callbacks and keeps their data, so a test can check both that the view was
// told and that it was not told twice.
class RecordingView : public ServoDeskView {
public:
    void cardsChanged() override { ++cardLists; }
    void selectionChanged() override { ++selections; }
    void limitsChanged() override { ++limitUpdates; }
    // The string_view only borrows its text, so the line is copied into a string that outlives the
    // call.
    void log(std::string_view line) override { lines.emplace_back(line); }
    void writeFailed(const ServoCard& card) override { failed.push_back(card.deviceNumber); }
    int cardLists = 0, selections = 0, limitUpdates = 0;
    std::vector<std::string> lines;
    std::vector<int> failed;
};

class ServoDeskTest : public ::testing::Test {
protected:
    hid::HidHandle plug(std::uint16_t number) {
        return fake.plugCard(devices::kSixteenServoKindCode, number, "Servos card", kReportSize);
    }
    // The command bytes (byte 1) written to a card since the last call.
    std::vector<int> commands(hid::HidHandle h) {
        std::vector<int> out;
        // Taking the reports also empties the fake's record, so each check sees only what was sent
        // after the previous one.
        for (const auto& r : fake.takeWritten(h))
            out.push_back(r.at(1));
        return out;
    }
    hid::FakeHidBackend fake;
    RecordingView view;
    // Declared last because it is built from fake and view: members are constructed in this order
    // and destroyed in reverse, so both outlive the desk.
    ServoDesk desk{fake, view};
};

TEST_F(ServoDeskTest, DiscoveryListsOnlySixteenServoCardsAndSelectsTheFirst) {
    const hid::HidHandle first = plug(17);
    fake.plugCard(3, 5);  // the six-servo card
    // Shares the product id of the wanted card but not the vendor, so matching on the product id
    // alone would list it.
    hid::HidDeviceInfo foreign;
    foreign.vendorId = 0x1234;
    foreign.productId = devices::kSixteenServoKindCode;
    fake.plug(foreign);
    // The first card is found by start(), the second arrives afterwards; it joins the list without
    // taking the selection or being asked for its limits.
    desk.start();
    const hid::HidHandle second = plug(18);

    ASSERT_EQ(desk.cards().size(), 2u);
    EXPECT_EQ(desk.cards()[0].deviceNumber, 17);
    EXPECT_EQ(desk.cards()[1].deviceNumber, 18);
    EXPECT_EQ(desk.selectedIndex(), 0);
    EXPECT_EQ(commands(first), (std::vector{4, 3}));
    EXPECT_TRUE(commands(second).empty());

    // Choosing the second reads its limits; a reply of a card not selected is kept but not shown.
    desk.select(1);
    EXPECT_EQ(commands(second), (std::vector{4, 3}));
    const int shown = view.limitUpdates;
    fake.feed(first, {3, 0x01, 0x10, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(view.limitUpdates, shown);
    EXPECT_EQ(desk.cards()[0].maximum[0], 544);
    // Low byte 10 with no high bit gives servo 1 a minimum of 20, and 0x10 in d10 is bit 4 of the
    // mask, servo 5.
    fake.feed(second, {1, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0x10, 0});
    EXPECT_EQ(view.limitUpdates, shown + 1);
    EXPECT_EQ(desk.selected()->minimum[0], 20);
    EXPECT_TRUE(desk.selected()->reversed[4]);

    // Unplugging the selected card clears the selection; the other stays listed.
    fake.unplug(second);
    // The remaining card is not selected in its place; a selection returns only by choice or when
    // another card is plugged in.
    EXPECT_EQ(desk.selected(), nullptr);
    ASSERT_EQ(desk.cards().size(), 1u);
    EXPECT_EQ(desk.cards()[0].deviceNumber, 17);
    // Without a selection the controls send nothing.
    desk.setPosition(1, 500);
    desk.copyToAll();
    desk.toggleReverse(2);
    EXPECT_FALSE(desk.readLimits());
    EXPECT_FALSE(desk.updateLimits());
    EXPECT_TRUE(commands(first).empty());
    // A new card is selected when none is.
    const hid::HidHandle third = plug(19);
    EXPECT_EQ(desk.selected()->deviceNumber, 19);
    EXPECT_EQ(commands(third), (std::vector{4, 3}));
}

TEST_F(ServoDeskTest, ControlsSendTheirCommandsWithTheCardsValues) {
    const hid::HidHandle card = plug(1);
    desk.start();
    // Discards the 4 and 3 sent on selection, so the indexes into written below start at the first
    // control.
    commands(card);
    desk.setPosition(3, 700);
    desk.setMinimumFromPosition(3);
    desk.setPosition(3, 900);
    desk.setMaximumFromPosition(3);
    desk.setPosition(1, 100);
    desk.setMinimumFromPosition(1);
    desk.setPosition(1, 1000);
    desk.setMaximumFromPosition(1);
    // Servo 1 is the source: its 100 and 1000 go to all servos, as one minimums report and one
    // maximums report.
    desk.copyToAll();
    desk.toggleReverse(5);
    desk.toggleReverse(16);
    // Each toggle sends the whole mask: 0x0010, then 0x8010, then 0x8000 once servo 5 is switched
    // back.
    desk.toggleReverse(5);
    EXPECT_TRUE(desk.readLimits());
    EXPECT_TRUE(desk.updateLimits());
    const auto written = fake.takeWritten(card);
    std::vector<int> sent;
    for (const auto& r : written)
        sent.push_back(r[1]);
    EXPECT_EQ(sent, (std::vector{0, 1, 0, 2, 0, 1, 0, 2, 1, 2, 6, 6, 6, 3, 5}));
    EXPECT_EQ(written[0], report({{2, 0x04}, {6, 94}}));
    EXPECT_EQ(valuesOf(written[1])[2], 700);
    EXPECT_EQ(valuesOf(written[8]), filled(100));
    EXPECT_EQ(valuesOf(written[9]), filled(1000));
    EXPECT_EQ(written[12], report({{1, 6}, {3, 0x80}}));
    EXPECT_EQ(desk.selected()->reverseMask, 0x8000);
}

TEST_F(ServoDeskTest, BadReportsAreLoggedOncePerCardAndAFailedWriteOnce) {
    const hid::HidHandle a = plug(1);
    const hid::HidHandle b = plug(2);
    desk.start();
    const std::size_t before = view.lines.size();
    // In order: empty, unknown kind, too long, and a known kind cut short. Both cards get all
    // four, yet the log grows by one line per card, not one per report or per sort of fault.
    for (const Bytes& bad : {Bytes{}, Bytes{9, 9, 9}, Bytes(200, 3), Bytes{2, 0, 0}}) {
        fake.feed(a, bad);
        fake.feed(b, bad);
    }
    fake.feed(a, {0, 1, 2, 3, 4});  // the card's analogue report: not servodesk's, no line
    EXPECT_EQ(view.lines.size(), before + 2);
    fake.feed(99, {3, 0x01, 0x10, 0, 0, 0, 0, 0, 0, 0});  // no such card: ignored

    fake.setWriteError(a, true);
    // Three writes fail but the view hears of it once, and the card stays listed until it is
    // really unplugged.
    desk.setPosition(1, 10);
    desk.setPosition(1, 20);
    desk.updateLimits();
    EXPECT_EQ(view.failed, std::vector<int>{1});
    EXPECT_EQ(desk.cards().size(), 2u);
    fake.unplug(a);
    EXPECT_EQ(desk.cards().size(), 1u);
}

TEST(SimulatedServoCard, KeepsWorkingLimitsStoresOnCommandFiveAndPowersUpWithTheStoredOnes) {
    SimulatedServoCard card;
    const ServoValues min = filled(100), max = filled(900);
    card.receive(valuesReport(Command::Minimums, min));
    card.receive(valuesReport(Command::Maximums, max));
    card.receive(reverseMaskReport(0x0010));
    card.receive(valuesReport(Command::Positions, min));
    EXPECT_EQ(card.positions(), min);
    auto replies = card.receive(plainReport(Command::ReadLimits));
    ASSERT_EQ(replies.size(), 4u);
    for (int kind = 1; kind <= 4; ++kind) {
        // Replies come in kind order, so kind k sits at index k - 1.
        const DecodedReply d = decodeReply(replies[static_cast<std::size_t>(kind - 1)]);
        ASSERT_EQ(d.status, DecodedReply::Status::Limits);
        EXPECT_EQ(d.reply.kind, kind);
        EXPECT_EQ(d.reply.values[7], kind <= 2 ? 100 : 900);
    }
    EXPECT_EQ(decodeReply(replies[0]).reply.reverseMask, 0x0010);

    // Not stored: a power cycle brings back the defaults; stored: it keeps them.
    card.powerUp();
    EXPECT_EQ(card.working(), StoredLimits{});
    card.receive(valuesReport(Command::Minimums, min));
    StoredLimits seen;
    card.setOnStore([&](const StoredLimits& s) { seen = s; });
    card.receive(plainReport(Command::StoreLimits));
    card.powerUp();
    EXPECT_EQ(card.working().minimum, min);
    EXPECT_EQ(seen.minimum, min);

    // The text servodesk --simulate keeps between runs.
    std::map<std::uint16_t, StoredLimits> cards = {{1, card.stored()}, {7, StoredLimits{}}};
    // A second card with default limits and a full mask checks that entries stay apart by card
    // number and that all 16 mask bits survive the text.
    cards[7].reverseMask = 0xFFFF;
    EXPECT_EQ(parseStoredLimits(storedLimitsText(cards)), cards);
    // Lines that do not parse yield no entry, so a damaged text gives an empty map.
    EXPECT_TRUE(parseStoredLimits("1 2 3\nnonsense\n").empty());
}

}  // namespace
}  // namespace kivo::servodesk

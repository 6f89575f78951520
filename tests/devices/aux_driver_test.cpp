// The auxiliary card drivers on their own: byte-exact output reports, the input decoders of every
// card, and the texts their sessions receive.
#include <gtest/gtest.h>

#include <array>

#include "devices/cards/c_dcm.h"
#include "devices/cards/c_key.h"
#include "devices/cards/c_rel.h"
#include "devices/cards/c_ser.h"
#include "devices/cards/c_stp.h"
#include "tests/devices/aux_test_support.h"

namespace kivo::devices {
namespace {

using testing::AuxCard;
using testing::Bytes;
using testing::CapturedSession;

// Tests pass one of these codes to AuxCard and then ask for the driver with as<>, so the two must
// agree: 1 goes with c_stp, 2 with c_key, 5 with c_rel, 6 with c_dcm, and both 3 and 27 with
// c_ser.
constexpr int kStepperCode = 1;
constexpr int kKeysCode = 2;
constexpr int kServosCode = 3;
constexpr int kRelaysCode = 5;
constexpr int kDcMotorCode = 6;
constexpr int kSixteenServosCode = 27;

// A report of `size` bytes: report id 0 and the given bytes from byte 1 on, the rest zero.
Bytes report(std::initializer_list<std::pair<int, int>> bytes, std::size_t size = 9) {
    // Indices count from the report id, so data byte d0 is index 1; the default 9 is the id plus
    // eight data bytes. Indices aren't checked against `size`, and a value is cut to its low byte.
    Bytes r(size, 0);
    for (const auto& [i, v] : bytes)
        r[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v);
    return r;
}

// --- servos ----------------------------------------------------------------------------------

struct ServoCase {
    const char* name;
    int kindCode;
    int servo;
    int position;
    // Compared as a whole, so the zero bytes also prove that no other servo's place was touched.
    Bytes expected;  // the 21-byte report the next tick sends
};

// Six servos send 1023 minus the position: 300 gives 723 = 0x2D3, so 0xD3 goes in byte 2 and the
// high bits, 2, in bits 5-4 of byte 7, which is 0x20. Sixteen servos send half the position, not
// inverted: 1023 gives 511 = 0x1FF, with the low byte at servo + 3 and bit 8 in byte 2 (servos 1
// to 8) or byte 3 (9 to 16). A servo number past the last still leads to a report on the tick.
TEST(ServosCard, PositionsPackIntoTheReport) {
    const ServoCase cases[] = {
        {"six servos, 0 sets byte 1 and both high bits", kServosCode, 1, 0,
         report({{1, 0xFF}, {7, 0xC0}}, 21)},
        {"six servos, 1023 clears them", kServosCode, 1, 1023, report({}, 21)},
        {"six servos, servo 2 at 300", kServosCode, 2, 300, report({{2, 0xD3}, {7, 0x20}}, 21)},
        {"six servos, servo 4 uses bits 1-0 of byte 7", kServosCode, 4, 0,
         report({{4, 0xFF}, {7, 0x03}}, 21)},
        {"six servos, servo 5 uses bits 7-6 of byte 8", kServosCode, 5, 0,
         report({{5, 0xFF}, {8, 0xC0}}, 21)},
        {"six servos, servo 6 uses bits 5-4 of byte 8", kServosCode, 6, 0,
         report({{6, 0xFF}, {8, 0x30}}, 21)},
        {"six servos, 1024 counts as 0", kServosCode, 3, 1024, report({{3, 0xFF}, {7, 0x0C}}, 21)},
        {"six servos, a negative position counts as 0", kServosCode, 3, -5,
         report({{3, 0xFF}, {7, 0x0C}}, 21)},
        {"six servos, servo 7 changes no byte", kServosCode, 7, 0, report({}, 21)},
        {"sixteen servos, servo 9 at 1023", kSixteenServosCode, 9, 1023,
         report({{12, 0xFF}, {3, 0x01}}, 21)},
        {"sixteen servos, servo 8 at 1023", kSixteenServosCode, 8, 1023,
         report({{11, 0xFF}, {2, 0x80}}, 21)},
        {"sixteen servos, servo 1 at 512 is bit 8 alone", kSixteenServosCode, 1, 512,
         report({{2, 0x01}}, 21)},
        {"sixteen servos, servo 16 at 3 is 1", kSixteenServosCode, 16, 3, report({{19, 1}}, 21)},
        {"sixteen servos, servo 17 changes no byte", kSixteenServosCode, 17, 1023, report({}, 21)},
    };
    for (const ServoCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new card for each case, because the bytes of servos set earlier stay in the report.
        AuxCard card(c.kindCode);
        card.as<c_ser>().setServo(c.servo, c.position);
        // The poll has to come before the tick: once the tick has sent the report, an empty poll
        // would prove nothing about which timer sends servos.
        card.poll();
        EXPECT_TRUE(card.take().empty()) << "servos go out on the tick, not on the poll timer";
        card.tick();
        EXPECT_EQ(card.take(), std::vector<Bytes>{c.expected});
        card.tick();
        EXPECT_TRUE(card.take().empty()) << "an unchanged card sends nothing";
    }
}

TEST(ServosCard, NeighboursKeepTheirBitsWhenOneServoMoves) {
    AuxCard six(kServosCode);
    six.as<c_ser>().setServo(1, 0);
    six.as<c_ser>().setServo(2, 0);
    // 1023 is sent as 0, so byte 1 and bits 7-6 of byte 7 are cleared again while servo 2 keeps
    // 0xFF and bits 5-4 (0x30). The three calls before the tick end up in a single report.
    six.as<c_ser>().setServo(1, 1023);
    six.tick();
    EXPECT_EQ(six.take(), std::vector<Bytes>{report({{2, 0xFF}, {7, 0x30}}, 21)});

    AuxCard sixteen(kSixteenServosCode);
    sixteen.as<c_ser>().setServo(9, 1023);
    sixteen.as<c_ser>().setServo(10, 1023);
    // Servos 9 and 10 share byte 3 as bits 0 and 1. Clearing servo 9 must leave 0x02 there, and
    // 0xFF in byte 13 for servo 10.
    sixteen.as<c_ser>().setServo(9, 0);
    sixteen.tick();
    EXPECT_EQ(sixteen.take(), std::vector<Bytes>{report({{13, 0xFF}, {3, 0x02}}, 21)});
}

TEST(ServosCard, VirtualCardOnlyReportsToItsSessions) {
    AuxCard card(kServosCode, true);
    // The number given to a CapturedSession comes back as the second field of its texts, here the
    // 4 in "SSR:4:".
    CapturedSession session(4);
    card.attach(session);
    card.as<c_ser>().setServo(2, 700);
    card.tick();
    EXPECT_TRUE(card.take().empty());
    // The text carries the position as it was set, 700, not the inverted value a real card's
    // report would hold.
    EXPECT_EQ(session.texts(), std::vector<std::string>{"SSR:4:2,700;"});

    AuxCard real(kServosCode);
    CapturedSession watcher(5);
    real.attach(watcher);
    real.as<c_ser>().setServo(2, 700);
    EXPECT_TRUE(watcher.texts().empty()) << "a real servos card reports no SSR";
}

// --- stepper ---------------------------------------------------------------------------------

TEST(StepperCard, StepsToTargetTakeTheShorterWayWithHalvesToEven) {
    // Targets are hundredths of a degree, positions are steps. 27000 of 36000 at 200 steps is step
    // 150; 150 forwards is more than half a turn, so the result is 150 - 200 = -50. With 3 steps
    // per revolution, 18000 and 30000 both round to step 2 yet give +2 and -1, so the direction
    // can't be chosen from the rounded step alone.
    struct Case {
        int32_t target, perRevolution, position;
        int64_t steps;
    } const cases[] = {
        {27000, 200, 0, -50},                          // 270 degrees from 0: backwards
        {9000, 200, 0, 50},     {18000, 200, 0, 100},  // exactly half a turn goes forwards
        {0, 200, 150, 50},  // from 270 degrees to 0: forwards through 360
        {27000, 200, 180, -30}, {27000, 200, 150, 0}, {6000, 3, 0, 0},  // 0.5 steps rounds to 0
        {18000, 3, 0, 2},                                               // 1.5 steps rounds to 2
        {30000, 3, 0, -1},    // 2.5 rounds to 2, the other way round
        {45000, 200, 0, 50},  // a target past a full turn
    };
    for (const Case& c : cases) {
        EXPECT_EQ(stepperStepsToTarget(c.target, c.perRevolution, c.position), c.steps)
            << c.target << " " << c.perRevolution << " " << c.position;
    }
}

TEST(StepperCard, TwoHundredStepsToTwoSeventyGoBackwardsAtTheLimit) {
    AuxCard card(kStepperCode);
    c_stp& stp = card.as<c_stp>();
    // The last three arguments are posL (10), the steps per revolution (200) and the most steps
    // sent in one tick (20).
    stp.bindStepper(1, 0, 10, 200, 20);
    card.feed({1, 0, 1, 0, 0, 0, 0, 0});  // motor 1 active
    stp.setStepperTarget(1, 27000);
    // Motor 1 uses bytes 1 and 2: posL, with 64 added for backwards, then the step count. Byte 7
    // is 3 in a report that carries commands and 128 in the idle image.
    const Bytes back20 = report({{1, 10 + 64}, {2, 20}, {7, 3}});
    const Bytes back10 = report({{1, 10 + 64}, {2, 10}, {7, 3}});
    // The 50 steps back are spread over ticks by the limit of 20: 20, 20, then the remaining 10.
    for (const Bytes& expected : {back20, back20, back10}) {
        card.tick();
        EXPECT_EQ(card.take(), std::vector<Bytes>{expected});
    }
    // Positions wrap within a revolution: 0 - 50 becomes 150 of 200.
    EXPECT_EQ(stp.motor(1).position, 150);
    card.tick();
    EXPECT_TRUE(card.take().empty());
    EXPECT_EQ(Bytes(stp.report().begin(), stp.report().end()), report({{7, 128}}))
        << "the image is cleared after each flush";

    // From step 150 the way to 0 is 50 forwards, so byte 1 is posL without the 64; this tick sends
    // only the first 20.
    stp.setStepperTarget(1, 0);  // back to 0 the shorter way: forwards
    card.tick();
    EXPECT_EQ(card.take(), std::vector<Bytes>{report({{1, 10}, {2, 20}, {7, 3}})});
}

TEST(StepperCard, InitialisationSendsModesThenQueuesZeroStepCommands) {
    AuxCard card(kStepperCode);
    c_stp& stp = card.as<c_stp>();
    // The second argument decides whether a motor takes part in the initialisation: motors 1 and 3
    // have 1 and appear in both reports, motor 2 has 0 and its bytes 3 and 4 stay zero.
    stp.bindStepper(1, 1, 130, 200, 5);
    stp.bindStepper(2, 0, 0, 200, 5);
    stp.bindStepper(3, 1, 0x1FF, 48, 5);  // posL is used as one byte: 255
    stp.bindStepper(4, 1, 99, 99, 99);    // no motor 4
    // The modes go out during this call, before any tick; the zero-step commands wait for the next
    // one. Those carry posL less 128: 130 gives 2 and 255 gives 127.
    stp.initialiseSteppers();
    EXPECT_EQ(card.take(), std::vector<Bytes>{report({{1, 192}, {5, 192}, {7, 3}})});
    card.tick();
    EXPECT_EQ(card.take(), std::vector<Bytes>{report({{1, 2}, {5, 127}, {7, 3}})});
}

TEST(StepperCard, LimitsAndMotorsThatNeverMove) {
    struct Case {
        const char* name;
        int perRevolution;
        int limit;
        bool activate;
        Bytes expected;  // the report of the first tick, empty for none
    } const cases[] = {
        {"a limit past one byte moves 255 steps", 2000, 1000, true,
         report({{1, 8}, {2, 255}, {7, 3}})},
        {"an inactive motor", 2000, 10, false, {}},
        {"a negative step count per revolution", -200, 10, true, {}},
        {"a limit of 0", 2000, 0, true, {}},
        {"a negative limit", 2000, -4, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AuxCard card(kStepperCode);
        c_stp& stp = card.as<c_stp>();
        stp.bindStepper(1, 0, 8, c.perRevolution, c.limit);
        if (c.activate) card.feed({0, 0, 1, 0, 0, 0, 0, 0});
        stp.setStepperTarget(1, 18000);
        card.tick();
        const auto sent = card.take();
        // An empty `expected` means that no report was sent at all, which is an empty list and not
        // a list holding one empty report.
        if (c.expected.empty()) {
            EXPECT_TRUE(sent.empty());
        } else {
            EXPECT_EQ(sent, std::vector<Bytes>{c.expected});
        }
    }
}

TEST(StepperCard, TargetsAndActivationFromTheCard) {
    AuxCard card(kStepperCode);
    c_stp& stp = card.as<c_stp>();
    stp.bindStepper(2, 0, 0, 0, 5);    // steps per revolution from the card
    stp.bindStepper(3, 0, 0, 400, 5);  // the link's value wins over the card's
    // Each motor has a 16-bit word, low byte first, starting at d2. Motor 1's is 0, so it stays
    // inactive; motor 2's is 0x0190 = 400, which it takes because its link gave 0; motor 3's is
    // 0x00C8 = 200, overruled by the link's 400.
    card.feed({0, 0, 0, 0, 0x90, 0x01, 0xC8, 0x00});
    EXPECT_FALSE(stp.motor(1).active);
    EXPECT_TRUE(stp.motor(2).active);
    EXPECT_EQ(stp.motor(2).perRevolution, 400);
    EXPECT_EQ(stp.motor(3).perRevolution, 400);

    stp.setStepperTarget(1, -100);
    EXPECT_EQ(stp.motor(1).target, 36100);
    // 0 and 4 lie just outside motors 1 to 3; the loop checks that neither call lands in the
    // target of a real motor.
    stp.setStepperTarget(0, 5);
    stp.setStepperTarget(4, 5);
    for (int m = 1; m <= 3; ++m)
        EXPECT_NE(stp.motor(m).target, 5);
}

// --- relays ----------------------------------------------------------------------------------

TEST(RelaysCard, MaskGoesOutInvertedOnThePollTimer) {
    AuxCard card(kRelaysCode);
    CapturedSession session(7);
    card.attach(session);
    card.tick();
    EXPECT_TRUE(card.take().empty());
    // The first poll sends a report though no relay has been set, so the card is told explicitly
    // that all are off.
    card.poll();
    EXPECT_EQ(card.take(), std::vector<Bytes>{report({{1, 0xFF}})}) << "all off at first";

    c_rel& rel = card.as<c_rel>();
    rel.setRelay(3, true);
    card.tick();
    EXPECT_TRUE(card.take().empty()) << "relays go out on the poll timer, not on the tick";
    card.poll();
    // Relay n is bit n - 1 of the mask, and a set relay goes out as a 0 bit: relay 3 is 0x04,
    // inverted 0xFB. Below, bit 7 alone is 0x80, inverted 0x7F.
    EXPECT_EQ(card.take(), std::vector<Bytes>{report({{1, 0xFB}})});

    rel.setRelay(8, true);  // no relay 8, but its bit exists
    rel.setRelay(9, true);  // changes nothing
    rel.setRelay(3, false);
    card.poll();
    EXPECT_EQ(card.take(), std::vector<Bytes>{report({{1, 0x7F}})});
    EXPECT_EQ(rel.relayValue(3), 0);
    // Sessions get one text for each call, in call order, even for relay 9, which has no bit in
    // the mask.
    EXPECT_EQ(session.texts(),
              (std::vector<std::string>{"SR:7:3,1;", "SR:7:8,1;", "SR:7:9,1;", "SR:7:3,0;"}));
}

TEST(RelaysCard, VirtualCardReportsAndDrivesNothing) {
    AuxCard card(kRelaysCode, true);
    CapturedSession session(2);
    card.attach(session);
    card.as<c_rel>().setRelay(1, true);
    card.poll();
    EXPECT_TRUE(card.take().empty());
    // A virtual card leaves its mask at 0, so the text must come from the call's arguments and not
    // from the stored state.
    EXPECT_EQ(card.as<c_rel>().mask(), 0);
    EXPECT_EQ(session.texts(), std::vector<std::string>{"SR:2:1,1;"});
}

// --- DC motors -------------------------------------------------------------------------------

TEST(DcMotorCard, ValuesAreSixteenBitAndGoOutOnTheTick) {
    AuxCard card(kDcMotorCode);
    CapturedSession session(5);
    card.attach(session);
    c_dcm& dcm = card.as<c_dcm>();
    // A motor's value is kept as a signed 16-bit number, but the report has only its low byte, at
    // the index of the motor: 40000 is 0x9C40, stored as 40000 - 65536 = -25536 and sent as 0x40.
    dcm.setDcMotor(2, -1);
    dcm.setDcMotor(1, 0x12345);  // 0x2345 = 9029
    dcm.setDcMotor(6, 40000);    // -25536, low byte 0x40
    dcm.setDcMotor(7, 9);        // no motor 7: nothing stored
    card.poll();
    EXPECT_TRUE(card.take().empty()) << "motors go out on the tick, not on the poll timer";
    card.tick();
    EXPECT_EQ(card.take(), std::vector<Bytes>{report({{1, 0x45}, {2, 0xFF}, {6, 0x40}})});
    card.tick();
    EXPECT_TRUE(card.take().empty());
    EXPECT_EQ(dcm.motorValue(6), -25536);
    EXPECT_EQ(session.texts(), (std::vector<std::string>{"SDC:5:2,-1;", "SDC:5:1,9029;",
                                                         "SDC:5:6,-25536;", "SDC:5:7,9;"}));

    dcm.setDcMotor(7, 9);
    card.tick();
    EXPECT_EQ(card.take().size(), 1u) << "any motor number marks the card changed";
}

// --- keys ------------------------------------------------------------------------------------

TEST(KeysCard, CreationSendsZerosAndEveryNonZeroByteIsAKey) {
    AuxCard card(kKeysCode);
    // The zero report is there before any tick or poll, so creating the card is what sends it.
    EXPECT_EQ(card.take(), std::vector<Bytes>{report({})});
    struct Case {
        Bytes data;
        std::vector<int> codes;
    } const cases[] = {
        {{0, 5, 0, 7, 0, 0, 0, 9}, {5, 7, 9}},
        {{88, 1, 2, 3, 4, 5, 6, 7}, {88, 1, 2, 3, 4, 5, 6, 7}},
        {{0, 0, 0, 0, 0, 0, 0, 0, 44}, {}},  // only d0 to d7 carry keys
        {{12}, {12}},
        {{}, {}},
    };
    for (const auto& c : cases) {
        AuxCard keys(kKeysCode);
        CapturedSession session(3);
        keys.attach(session);
        keys.feed(c.data);
        // Counted before the poll, since the poll empties the ring. All the codes waiting then go
        // out in one text, in the order d0 to d7.
        EXPECT_EQ(keys.as<c_key>().keysPending(), static_cast<int>(c.codes.size()));
        keys.poll();
        std::string body;
        for (int code : c.codes)
            body += std::to_string(code) + ";";
        const auto texts = session.texts();
        if (c.codes.empty()) {
            EXPECT_TRUE(texts.empty());
        } else {
            EXPECT_EQ(texts, std::vector<std::string>{"SK:3:" + body});
        }
        EXPECT_EQ(keys.as<c_key>().keysPending(), 0);
    }
}

TEST(KeysCard, EveryBoundVariableShowsTheCodeThenZero) {
    auto script = std::make_unique<Script>();
    testing::RecordingAnnouncer announcer;
    script->setAnnouncer(&announcer);
    AuxCard card(kKeysCode);
    c_key& keys = card.as<c_key>();
    keys.bindKeyVariable(testing::defineVariable(*script, 10, LinkKind::UsbKeys));
    keys.bindKeyVariable(testing::defineVariable(*script, 11, LinkKind::UsbKeys));
    // The two codes in one report are shown one after the other, each followed by its own 0, so
    // the variables rest at 0 afterwards.
    card.feed({0, 0, 0, 33, 0, 0, 0, 34});
    card.tick(script.get());
    EXPECT_TRUE(announcer.values(10).empty()) << "keys are drained by the poll timer";
    card.poll(script.get());
    EXPECT_EQ(announcer.values(10), (std::vector<int32_t>{33, 0, 34, 0}));
    EXPECT_EQ(announcer.values(11), (std::vector<int32_t>{33, 0, 34, 0}));
    EXPECT_EQ(script->variable(10)->value, 0);
}

TEST(KeysCard, FullRingKeepsTheNewestSixtyThreeCodes) {
    AuxCard card(kKeysCode);
    CapturedSession session(1);
    card.attach(session);
    c_key& keys = card.as<c_key>();
    // Of 70 codes the ring keeps the last 63, so 1 to 7 are lost and the text starts at 70 - 63 +
    // 1 = 8.
    for (int i = 1; i <= 70; ++i)
        keys.pushKey(static_cast<std::uint8_t>(i));
    EXPECT_EQ(keys.keysPending(), 63);
    card.poll();
    std::string body = ":";
    for (int i = 8; i <= 70; ++i)
        body += std::to_string(i) + ";";
    EXPECT_EQ(session.texts(), std::vector<std::string>{"SK:1" + body});
}

// --- analogue inputs -------------------------------------------------------------------------

TEST(AnalogInputs, DecodersOfEveryCard) {
    struct Case {
        const char* name;
        int kindCode;
        Bytes data;
        // Element 0 is unused, so that a channel's number is its index. An empty list stands for
        // all zeros.
        std::array<int32_t, 8> channels;  // 1 to 7 after the report
        // Set by the kind of card and not by the report: sixteen servos have 7 even when the
        // report is ignored or too short.
        int count;                        // channels that count
    } const cases[] = {
        {"six servos: d0 to d3, channel 5 is 0",
         kServosCode,
         {10, 20, 30, 40, 50, 60, 70, 80},
         {0, 10, 20, 30, 40, 0, 0, 0},
         4},
        {"sixteen servos: words after d0 = 0",
         kSixteenServosCode,
         {0, 0x34, 0x12, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 0xFF, 0xFF},
         {0, 0x1234, 2, 3, 4, 5, 6, 0xFFFF},
         7},
        {"sixteen servos: d0 other than 0 is no analogue report",
         kSixteenServosCode,
         {1, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9},
         {},
         7},
        {"sixteen servos: a short report keeps the words it lacks",
         kSixteenServosCode,
         {0, 7, 0, 8},
         {0, 7, 0, 0, 0, 0, 0, 0},
         7},
        {"relays: d0 to d4", kRelaysCode, {1, 2, 3, 4, 5, 6, 7, 8}, {0, 1, 2, 3, 4, 5, 0, 0}, 5},
        {"DC motors: d0 to d4",
         kDcMotorCode,
         {9, 8, 7, 6, 5, 4, 3, 2},
         {0, 9, 8, 7, 6, 5, 0, 0},
         5},
        {"stepper: d0 names the channel of d1",
         kStepperCode,
         {2, 77, 0, 0, 0, 0, 0, 0},
         {0, 0, 77, 0, 0, 0, 0, 0},
         3},
        {"stepper: channel 4 is reset after the report",
         kStepperCode,
         {4, 77, 0, 0, 0, 0, 0, 0},
         {},
         3},
        {"stepper: channel 5 is no channel of d0", kStepperCode, {5, 77, 0, 0, 0, 0, 0, 0}, {}, 3},
    };
    // Words of the sixteen servos card come low byte first: 0x34, 0x12 is 0x1234. In the short
    // report {0, 7, 0, 8} only the first word is complete; the lone 8 is half of the second, which
    // keeps its 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AuxCard card(c.kindCode);
        card.feed(c.data);
        c_ad& ad = card.analog();
        EXPECT_EQ(ad.channelCount(), c.count);
        // This holds even for the reports whose values are ignored.
        EXPECT_TRUE(ad.changed()) << "every input report marks the values changed";
        for (int ch = 1; ch <= 7; ++ch)
            EXPECT_EQ(ad.value(ch), c.channels[static_cast<std::size_t>(ch)]) << "channel " << ch;
    }
}

TEST(AnalogInputs, PollSetsVariablesAndReportsToSessionsThatDoNotFeedTheCard) {
    auto script = std::make_unique<Script>();
    AuxCard card(kRelaysCode);
    CapturedSession watcher(4);
    // The `true` marks this session as one that feeds the card, so it gets no EA text, while the
    // watcher does.
    CapturedSession feeder(6, true);
    card.attach(watcher);
    card.attach(feeder);
    c_ad& ad = card.analog();
    TVariable& v = testing::defineVariable(*script, 60, LinkKind::UsbAnalogic);
    ad.bindAnalog(2, 0, 0, 0, v);
    // Were this binding accepted, v would have two channels writing to it; the checks below expect
    // channel 2's values alone.
    ad.bindAnalog(8, 0, 0, 0, v);  // no channel 8

    card.feed({11, 22, 33, 44, 55});
    card.tick(script.get());
    EXPECT_EQ(v.value, 0) << "analogue values reach variables on the poll timer";
    card.poll(script.get());
    EXPECT_EQ(v.value, 22);
    EXPECT_EQ(watcher.texts(), std::vector<std::string>{"EA:4:1,11;2,22;3,33;4,44;5,55;"});
    EXPECT_TRUE(feeder.texts().empty());

    card.poll(script.get());
    EXPECT_EQ(watcher.texts().size(), 1u) << "nothing new, nothing sent";

    // A value set this way marks the card changed just as a report does. The next text lists all
    // five channels, not only the one that moved.
    ad.setAnalogValue(2, 200);  // from a peer
    card.poll(script.get());
    EXPECT_EQ(v.value, 200);
    EXPECT_EQ(watcher.texts().back(), "EA:4:1,11;2,200;3,33;4,44;5,55;");
}

}  // namespace
}  // namespace kivo::devices

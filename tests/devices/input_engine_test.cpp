// The card input engine: switches, push-toggles, encoders with acceleration, analogue inputs with
// calibration, keyboard keys, the binding bounds and the input reports to datagram sessions.
#include <gtest/gtest.h>

#include "device_test_support.h"

namespace kivo::devices {
namespace {

using testing::Bytes;
using testing::defineVariable;
using testing::ExpCard;
using testing::masterGroupReport;

// Feeds raw input reports to a test card, runs its tick and checks the values that reach the
// script variables. A test binds inputs to variables; a feed then only supplies the reading, and
// the following tick (or keyDrain for keys) turns it into variable writes, which the announcer
// records in order. Sessions listed in the card's record get text messages as well. Encoder
// acceleration and the analogue divisor depend on the tick count, so skipped ticks are part of the
// input.
class InputEngine : public ::testing::Test {
protected:
    InputEngine() { script.setAnnouncer(&announced); }

    // Sets the inputs of group 0 of the master card and runs one tick.
    void group0(int value) {
        card.feed(masterGroupReport(0, value));
        card.tick(&script);
    }
    std::vector<int32_t> values(int number) { return announced.values(number); }

    Script script;
    testing::RecordingAnnouncer announced;
    ExpCard card{4};
};

TEST_F(InputEngine, SwitchFollowsItsInputAndTwoSwitchesShareOne) {
    card.exp->bindSwitch(3, 0, *script.variable(100));
    card.exp->bindSwitch(3, 0, *script.variable(101));
    group0(1 << 3);
    group0(0);
    group0(1 << 3);
    EXPECT_EQ(values(100), (std::vector<int32_t>{1, 0, 1}));
    EXPECT_EQ(values(101), (std::vector<int32_t>{1, 0, 1}));
}

TEST_F(InputEngine, PushToggleActsOnPressesOnly) {
    card.exp->bindSwitch(5, 1, *script.variable(100));
    for (int i = 0; i < 2; ++i) {
        group0(1 << 5);
        group0(0);
    }
    // Two presses give 1 and then 0; the releases write nothing, or there would be four entries.
    EXPECT_EQ(values(100), (std::vector<int32_t>{1, 0}));
}

TEST_F(InputEngine, QuadratureEncoderFullCycleBothWays) {
    card.exp->bindEncoder(0, "2", 0, *script.variable(200));
    group0(0b10);  // first sight of the encoder: position stored, no step
    EXPECT_TRUE(values(200).empty());
    // Forward: (a,b) = (1,1), (1,0), (0,0), (0,1).
    for (int v : {0b11, 0b01, 0b00, 0b10})
        group0(v);
    // Each step is written as its signed size and then 0, so four equal steps in a row appear as
    // four separate pulses.
    EXPECT_EQ(values(200), (std::vector<int32_t>{1, 0, 1, 0, 1, 0, 1, 0}));
    announced.clear();
    for (int v : {0b00, 0b01, 0b11, 0b10})
        group0(v);
    EXPECT_EQ(values(200), (std::vector<int32_t>{-1, 0, -1, 0, -1, 0, -1, 0}));
}

TEST_F(InputEngine, EncoderAccelerationDependsOnTicksBetweenSteps) {
    card.exp->bindEncoder(0, "2", 4, *script.variable(200));
    group0(0b00);  // nothing changed yet: no scan
    group0(0b10);  // first sight
    card.skipTicks(1);
    group0(0b11);  // 2 ticks later: t = 2, step 5
    // The gap runs from the previous step: 99 skipped ticks plus the one inside group0 make 100,
    // slow enough for a step of 1.
    card.skipTicks(99);
    group0(0b01);  // 100 ticks later: t = 0, step 1
    EXPECT_EQ(values(200), (std::vector<int32_t>{5, 0, 1, 0}));
}

TEST_F(InputEngine, ThreeInputEncoderStepsOnTheInputTurningOn) {
    card.exp->bindEncoder(9, "", 0, *script.variable(200));  // type 0: inputs 9, 10, 11
    auto group1 = [&](int v) {
        // Group 1 begins at input 9, so bits 0, 1 and 2 of v are the encoder's three inputs.
        card.feed(masterGroupReport(1, v));
        card.tick(&script);
    };
    group1(0b001);  // position 0, first sight
    group1(0b010);  // position 1: forward
    group1(0b100);  // position 2: forward
    group1(0b001);  // position 0: forward
    // Positions wrap round, so 2 to 0 counts as one step forward and 0 to 2 as one step back, not
    // as a jump of two.
    group1(0b100);  // position 2 from 0: backward
    EXPECT_EQ(values(200), (std::vector<int32_t>{1, 0, 1, 0, 1, 0, -1, 0}));
}

TEST_F(InputEngine, PulseAndDirectionEncoder) {
    card.exp->bindEncoder(0, "1", 0, *script.variable(200));
    group0(0b00);
    group0(0b01);  // first sight
    group0(0b10);  // pulse off with direction on: forward
    group0(0b11);  // pulse on, direction on: forward
    group0(0b00);  // pulse off, direction off: backward
    EXPECT_EQ(values(200), (std::vector<int32_t>{1, 0, 1, 0, -1, 0}));
}

TEST_F(InputEngine, AnalogueCalibration) {
    card.exp->bindAnalog(2, 10, 128, 250, *script.variable(300));
    card.exp->bindAnalog(9, 0, 128, 255, *script.variable(301));  // no channel 9: channel 1
    struct Case {
        int reading, scaled;
    };
    // Readings 10, 128 and 250 are the calibration points; 5 lies below the lowest and is held at
    // 0. 69 is halfway from 10 to 128 and gives 64; 189 is halfway from 128 to 250, where 191.5
    // comes out as 192.
    for (const Case c :
         {Case{10, 0}, Case{128, 128}, Case{250, 255}, Case{5, 0}, Case{69, 64}, Case{189, 192}}) {
        card.feed({0x20, static_cast<std::uint8_t>(c.reading), 0, 0, 0, 0, 0, 0});
        card.tick(&script);
        EXPECT_EQ(script.variable(300)->value, c.scaled) << c.reading;
    }
    card.feed({0x10, 128, 0, 0, 0, 0, 0, 0});
    card.tick(&script);
    EXPECT_EQ(script.variable(301)->value, 128);
}

TEST_F(InputEngine, AnalogueScanRunsEveryDivisorTicks) {
    card.exp->bindAnalog(1, 0, 128, 255, *script.variable(300));
    card.feed({0x10, 200, 0, 0, 0, 0, 0, 0});
    card.tick(&script, 10);  // tick 1: not a tenth tick
    EXPECT_EQ(script.variable(300)->value, 0);
    // One tick has run, so 8 more make 9 and the next is the tenth; the reading fed before tick 1
    // must still be there then.
    card.skipTicks(8);
    card.tick(&script, 10);  // tick 10
    EXPECT_NE(script.variable(300)->value, 0);
}

TEST_F(InputEngine, KeyboardKeysSetTheirVariablesThenZero) {
    ExpCard keyboard(13);
    testing::CapturedSession session(4);
    keyboard.record.sessions.push_back(&session);
    keyboard.exp->bindKeyVariable(*script.variable(400));
    // Zero bytes carry no key: only 33 and 34 come out, in report order.
    keyboard.feed({0, 33, 0, 34, 0, 0, 0, 0});
    keyboard.exp->keyDrain(DriverStep{&script, 0, 1});
    EXPECT_EQ(values(400), (std::vector<int32_t>{33, 0, 34, 0}));
    EXPECT_EQ(session.texts(), (std::vector<std::string>{"SK:4:33;34;"}));
    keyboard.exp->keyDrain(DriverStep{&script, 0, 1});
    EXPECT_EQ(session.texts().size(), 1u) << "an empty ring sends nothing";
}

TEST_F(InputEngine, InputChangesAreReportedToSessionsThatDoNotFeedTheCard) {
    testing::CapturedSession watcher(3);
    testing::CapturedSession feeder(5, true);
    card.record.sessions = {&watcher, &feeder};
    group0(0b101);
    card.feed({0x40, 17, 0, 0, 0, 0, 0, 0});
    card.tick(&script);
    // 0b101 turns on inputs 0 and 2, and 0x40 names channel 4 in its upper four bits. Nothing is
    // bound here, so these messages do not depend on a link.
    EXPECT_EQ(watcher.texts(), (std::vector<std::string>{"ED:3:0,1;2,1;", "EA:3:4,17;"}));
    EXPECT_TRUE(feeder.texts().empty());
}

TEST_F(InputEngine, BindingBoundsAreKeptWithALogLine) {
    for (int i = 0; i < 8; ++i)
        card.exp->bindSwitch(7, 0, *script.variable(i));
    card.exp->bindSwitch(7, 0, *script.variable(8));
    card.exp->bindEncoder(6, "2", 0, *script.variable(9));  // needs room on input 7 too
    EXPECT_EQ(card.exp->switchCount(), 8u);
    EXPECT_EQ(card.exp->encoderCount(), 0u);
    ASSERT_EQ(card.services.logs.size(), 2u);
    EXPECT_EQ(card.services.logs[0],
              "Card IDX 0: switch link (more than 8 links on input 7) of variable 8 refused");

    for (int i = 0; i < 600; ++i)
        card.exp->bindSwitch(i % 280, 0, *script.variable(1000 + i));
    // Input 7 is already full, so i = 7 and i = 287 are refused and the 492 places left are used
    // up at i = 493.
    EXPECT_EQ(card.exp->switchCount(), 500u);
    for (int i = 0; i < 501; ++i)
        card.exp->bindAnalog(1, 0, 128, 255, *script.variable(2000 + i));
    EXPECT_EQ(card.exp->analogLinkCount(), 500u);
    card.exp->bindSwitch(288, 0, *script.variable(3000));
    // Type 0 takes three inputs, here 286 to 288, and the last one is past the end.
    card.exp->bindEncoder(286, "0", 0, *script.variable(3001));
    card.exp->bindEncoder(0, "7", 0, *script.variable(3002));
    EXPECT_EQ(card.exp->encoderCount(), 0u);
    EXPECT_GE(card.services.logs.size(), 2u + 100u + 1u + 3u);
}

TEST_F(InputEngine, IdleTickTouchesNoVariable) {
    card.exp->bindSwitch(0, 0, *script.variable(100));
    card.tick(&script);
    card.tick(&script);
    EXPECT_TRUE(values(100).empty());
}

}  // namespace
}  // namespace kivo::devices

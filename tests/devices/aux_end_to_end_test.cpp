// The auxiliary cards end to end: cards plugged into the fake HID back end, found by the device
// layer through the device lines, a compiled script loaded and bound to them, and the device
// layer's 10 ms tick and poll timer run by hand.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "core/record_codec.h"
#include "core/script_loader.h"
#include "devices/device_layer.h"
#include "platform/hid/fake_hid_backend.h"
#include "tests/devices/device_test_support.h"

namespace kivo::devices {
namespace {

using testing::Bytes;

// Runs six fake cards through the whole path from plug-in to written report. The fixture
// configures the layer, plugs the cards and loads a script whose links name a card by the index
// values below, which start at 1. Input fed to a card reaches its variable on the poll timer. A
// changed variable goes out as a report, on the poll timer for relays and on the tick for servos,
// stepper and DC motor. No timer runs by itself: tests call tick() and poll(), and settle() first
// clears the reports left over from start-up.
enum Idx { kKeysIdx = 1, kRelaysIdx, kServosIdx, kStepperIdx, kDcMotorIdx, kSixteenIdx };

// Builds one variable record as the script file would hold it. The same number serves as node id
// and variable number and gives the name, so 20 becomes "V20", and tests look variables up by that
// number.
FileRecord link(int number, LinkKind kind, int device, int io = 0, std::string type = {},
                int posL = 0, int posC = 0, int posR = 0) {
    FileRecord r;
    r.nodeId = number;
    r.kind = 0;
    r.variable.nodeId = number;
    r.variable.number = number;
    r.variable.name = "V" + std::to_string(number);
    r.variable.linkKind = static_cast<int32_t>(kind);
    r.variable.device = device;
    r.variable.ioNumber = io;
    r.variable.typeText = std::move(type);
    r.variable.posL = posL;
    r.variable.posC = posC;
    r.variable.posR = posR;
    return r;
}

// Builds an expected report from index and value pairs, leaving the other bytes zero. Values are
// cut to eight bits, and an index must be below size because nothing checks it.
Bytes report(std::initializer_list<std::pair<int, int>> bytes, std::size_t size = 9) {
    Bytes r(size, 0);
    for (const auto& [i, v] : bytes)
        r[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v);
    return r;
}

class AuxCardsEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        script->setAnnouncer(&announcer);
        // Each row starts with the IDX the links use; the fourth value is the device number. Both
        // servo cards have code 92, and only the number 1600 tells the sixteen-servo card from the
        // other one. Rows with number 0 still take the cards plugged as 11 to 15.
        layer.configure(DeviceLayerConfig{false,
                                          {
                                              {kKeysIdx, 91, 1, 0, 1},
                                              {kRelaysIdx, 93, 1, 0, 2},
                                              {kSixteenIdx, 92, 1, 1600, 3},
                                              {kServosIdx, 92, 1, 0, 4},
                                              {kStepperIdx, 90, 1, 0, 5},
                                              {kDcMotorIdx, 94, 1, 0, 6},
                                          },
                                          1});
        // The layer starts before the cards are plugged, so they arrive as new devices in a
        // running layer.
        layer.startDevices();
        keys = hid.plugCard(2, 11, "Keys");
        relays = hid.plugCard(5, 12, "Relays");
        servos = hid.plugCard(3, 13, "Servos", 21);
        stepper = hid.plugCard(1, 14, "Stepper");
        dcMotor = hid.plugCard(6, 15, "DC motors");
        sixteen = hid.plugCard(27, 1600, "Servos 16", 21);
        ASSERT_EQ(layer.deviceCount(), 6u);

        // Number, link kind, card and input or output. Variable 30 carries type "I" for an
        // inverted servo, and 40 carries the three position values, of which 10 comes back as the
        // command base in the stepper reports.
        const std::vector<FileRecord> records = {
            link(10, LinkKind::UsbKeys, kKeysIdx),
            link(20, LinkKind::UsbRelays, kRelaysIdx, 3),
            link(30, LinkKind::UsbServos, kServosIdx, 1, "I"),
            link(31, LinkKind::UsbServos, kSixteenIdx, 9),
            link(40, LinkKind::UsbStepper, kStepperIdx, 1, "", 10, 200, 20),
            link(50, LinkKind::UsbDcmotor, kDcMotorIdx, 2),
            link(60, LinkKind::UsbAnalogic, kRelaysIdx, 1),
            link(61, LinkKind::UsbAnalogic, kSixteenIdx, 3),
        };
        layer.attachScript(script.get());
        const auto bytes = encodeCompiledFile(records, FileVariant::Plain);
        // The layer is passed to the loader as well, so the variables already have their devices
        // when the load returns.
        const LoadResult loaded = loadScriptBytes(*script, bytes, "aux.ssi", nullptr, &layer);
        // A fatal assertion here makes gtest skip the test body, so no test runs on a half-loaded
        // script.
        ASSERT_TRUE(loaded.ok()) << loaded.error;
    }

    void tick() { layer.tick(script.get()); }
    void poll() { layer.poll(script.get()); }
    // Runs both timers and forgets what the cards were sent so far.
    void settle() {
        // Both timers have to run, since relays write on the poll and the stepper on the tick.
        // Without this the start-up reports would turn up in the first expectation of a test.
        tick();
        poll();
        for (hid::HidHandle h : {keys, relays, servos, stepper, dcMotor, sixteen})
            hid.takeWritten(h);
    }
    // The lookup result is dereferenced unchecked, so the number must be one of those loaded in
    // SetUp.
    void set(int number, int32_t value) { script->setVariable(*script->variable(number), value); }
    int32_t value(int number) { return script->variable(number)->value; }

    // Declared before the layer, which keeps a pointer to it, so it is destroyed after the layer.
    hid::FakeHidBackend hid;
    std::unique_ptr<Script> script = std::make_unique<Script>();
    testing::RecordingAnnouncer announcer;
    DeviceLayer layer{&hid, nullptr, 1};  // goes first, so it detaches from a live script
    hid::HidHandle keys = 0, relays = 0, servos = 0, stepper = 0, dcMotor = 0, sixteen = 0;
};

TEST_F(AuxCardsEndToEnd, CardsGetTheirDriversAndCreationReports) {
    // One all-zero report of nine bytes is written when the card is created, before either timer
    // has run.
    EXPECT_EQ(hid.written(keys), std::vector<Bytes>{report({})});
    for (int n : {10, 20, 30, 31, 40, 50, 60, 61})
        EXPECT_NE(script->variable(n)->device, nullptr) << "variable " << n << " is bound";
    poll();
    EXPECT_EQ(hid.written(relays), std::vector<Bytes>{report({{1, 0xFF}})})
        << "a new relays card switches every relay off first";
}

TEST_F(AuxCardsEndToEnd, StepperIsInitialisedAfterLoadAndFlushedOnTheTick) {
    // Written by the load alone, as no timer has run yet.
    EXPECT_EQ(hid.takeWritten(stepper), std::vector<Bytes>{report({{7, 3}})});
    poll();
    EXPECT_TRUE(hid.takeWritten(stepper).empty());
    tick();
    // 10 - 128 is -118; adding 256 gives 138, the same value as an unsigned byte.
    EXPECT_EQ(hid.takeWritten(stepper), std::vector<Bytes>{report({{1, 10 - 128 + 256}, {7, 3}})})
        << "a zero-step command with the command base less 128";
}

TEST_F(AuxCardsEndToEnd, KeyCodeReachesItsVariableThenZero) {
    settle();
    hid.feed(keys, {0, 42, 0, 0, 0, 0, 0, 0});
    tick();
    EXPECT_TRUE(announcer.values(10).empty());
    poll();
    // One poll announces the code and then the zero, so the variable itself already reads 0
    // afterwards. The code can only be seen through the announcer.
    EXPECT_EQ(announcer.values(10), (std::vector<int32_t>{42, 0}));
    EXPECT_EQ(value(10), 0);
}

TEST_F(AuxCardsEndToEnd, AnalogueChangeReachesItsVariableOnThePoll) {
    settle();
    hid.feed(relays, {77, 1, 2, 3, 4, 5, 6, 7});
    // Inputs of this card are two bytes each, low byte first, starting at byte 1. Input 3 is
    // therefore at bytes 5 and 6, and 0x34, 0x12 reads as 0x1234. The relays card above uses one
    // byte per input from byte 0.
    hid.feed(sixteen, {0, 1, 0, 2, 0, 0x34, 0x12, 0, 0, 0, 0, 0, 0, 0, 0});
    tick();
    EXPECT_EQ(value(60), 0);
    EXPECT_EQ(value(61), 0);
    poll();
    EXPECT_EQ(value(60), 77);
    EXPECT_EQ(value(61), 0x1234);
}

TEST_F(AuxCardsEndToEnd, OutputsGoOutOnTheirTimer) {
    // Relay outputs are active low: 0xFF is all off, and relay 3 on clears bit 2, giving 0xFB. The
    // stepper value counts hundredths of a degree, so 27000 is 270 degrees. The DC motor report
    // carries only the low byte: 300 - 256 = 44.
    struct Case {
        const char* name;
        int variable;
        int32_t value;
        hid::HidHandle card;
        bool onTick;  // else on the poll timer
        Bytes expected;
    } const cases[] = {
        {"relay 3 on", 20, 1, relays, false, report({{1, 0xFB}})},
        {"inverted servo at 1023 is position 0", 30, 1023, servos, true,
         report({{1, 0xFF}, {7, 0xC0}}, 21)},
        {"sixteen-servo 9 at 1023", 31, 1023, sixteen, true, report({{12, 0xFF}, {3, 0x01}}, 21)},
        {"stepper to 270 degrees", 40, 27000, stepper, true,
         report({{1, 10 + 64}, {2, 20}, {7, 3}})},
        {"DC motor 2 at 300", 50, 300, dcMotor, true, report({{2, 44}})},
    };
    settle();
    hid.feed(stepper, {0, 0, 1, 0, 0, 0, 0, 0});  // motor 1 present
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const hid::HidHandle card = c.card;
        set(c.variable, c.value);
        // The wrong timer runs first and must write nothing; then the right one must write exactly
        // one report. Only the card of the current case is drained, so a stray report caused by an
        // earlier case would fail the later case that uses that card.
        if (c.onTick) {
            poll();
        } else {
            tick();
        }
        EXPECT_TRUE(hid.takeWritten(card).empty()) << "nothing on the other timer";
        if (c.onTick) {
            tick();
        } else {
            poll();
        }
        EXPECT_EQ(hid.takeWritten(card), std::vector<Bytes>{c.expected});
    }
}

// The tick thread and the main thread share the drivers: reports, outputs and both timers at
// once must neither deadlock nor lose the last state.
TEST_F(AuxCardsEndToEnd, TickThreadAndMainThreadShareTheCards) {
    settle();
    hid.feed(stepper, {0, 0, 1, 0, 0, 0, 0, 0});
    std::atomic<bool> stop{false};
    // Only the tick runs on the second thread; feeding, setting variables and polling stay on the
    // main thread.
    std::thread ticker([&] {
        while (!stop.load())
            tick();
    });
    for (int i = 0; i < 2000; ++i) {
        // Codes run from 1 to 88 and are never 0, the value the variable returns to after a key.
        hid.feed(keys, {static_cast<std::uint8_t>(1 + i % 88), 0, 0, 0, 0, 0, 0, 0});
        hid.feed(relays, {static_cast<std::uint8_t>(i & 0xFF), 0, 0, 0, 0});
        set(20, i & 1);
        set(30, i % 1024);
        set(40, (i * 97) % 36000);
        set(50, i);
        poll();
    }
    stop = true;
    ticker.join();
    // After the join, one more run of each timer on this thread flushes whatever the last round
    // left pending, so the checks below don't depend on how the threads interleaved.
    tick();
    poll();
    // The last round has i = 1999, and 1999 - 7 * 256 = 207 is the byte that was fed.
    EXPECT_EQ(value(60), 1999 & 0xFF);
    EXPECT_EQ(value(10), 0);
    // 1999 is odd, so relay 3 ends switched on. Only the last report counts, because the number of
    // reports before it varies with thread timing.
    EXPECT_EQ(hid.takeWritten(relays).back(), report({{1, 0xFB}}));
    EXPECT_EQ(hid.takeWritten(dcMotor).back(), report({{2, 1999 & 0xFF}}));
}

}  // namespace
}  // namespace kivo::devices

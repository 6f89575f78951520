// The device layer: the IDX rule, the device list, USB arrival and removal through the fake HID
// back end, virtual devices, ZELCARD_DISABLE, and a script bound to an expansion card end to end.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/script_loader.h"
#include "device_test_support.h"
#include "devices/device_layer.h"
#include "platform/hid/fake_hid_backend.h"
#include "runtime/settings.h"

namespace kivo::devices {
namespace {

using testing::Bytes;
using testing::CapturedSession;

// Parses device lines the way kivo.ini is read, behind a fixed prefix of port settings. The prefix
// ends in a newline, so the argument may be empty or start straight with a device line. A refused
// text fails the calling test with the parser's message, but the lines parsed so far are still
// returned.
std::vector<DeviceLine> linesOf(const std::string& ini) {
    Settings previous;
    Settings out;
    const SettingsReadResult r = parseSettings(
        "ZELP_PORT=9000\nZELPCLIENT0_PORT=9001\nZELPCLIENT1_PORT=9002\nCANBUS_RPORT=50000\nCANBUS_"
        "DISABLE=YES\n" +
            ini,
        "kivo.ini", previous, out);
    EXPECT_TRUE(r.ok) << r.error;
    return out.deviceLines;
}

// Each case starts a fresh rule and assigns its cards in arrival order, because an earlier card
// can use up the default line that a later one would match. The first matching line decides, even
// when it is already used: with the default line first, card 5 takes IDX 0, and card 17 then gets
// -1 although its own line follows.
TEST(IdxRule, DeviceLineCases) {
    struct Card {
        int type, number;
        // An idx of -1 means the card gets no IDX. The module count can still come from a line:
        // card 6 is refused by the used default line yet reports that line's 2 modules, while a
        // card that matches no line reports 1.
        int idx, modules;
    };
    struct Case {
        const char* name;
        std::string ini;
        std::vector<Card> cards;  // in arrival order, with the expected result
    };
    // The fields of a MASTER line are IDX, card type, modules and card number, and number 0 makes
    // it a default line. MASTER=1,4,1,17 gives card 17 IDX 1 with one module; MASTER=0,4,2,0 gives
    // one other card of type 4 IDX 0 with two. The two strings differ in line order alone.
    const std::string numberedFirst = "MASTER=1,4,1,17\nMASTER=0,4,2,0\n";
    const std::string defaultFirst = "MASTER=0,4,2,0\nMASTER=1,4,1,17\n";
    const Case cases[] = {
        {"own line and default, card 17 first",
         numberedFirst,
         {{4, 17, 1, 1}, {4, 5, 0, 2}, {4, 6, -1, 2}}},
        {"own line and default, other card first",
         numberedFirst,
         {{4, 5, 0, 2}, {4, 17, 1, 1}, {4, 6, -1, 2}}},
        {"default first takes card 17", defaultFirst, {{4, 17, 0, 2}, {4, 5, -1, 2}}},
        {"default first takes the other card", defaultFirst, {{4, 5, 0, 2}, {4, 17, -1, 2}}},
        {"no lines", "", {{4, 17, -1, 1}, {91, 3, -1, 1}}},
        {"modules 0 matches nothing", "MASTER=3,4,0,17\n", {{4, 17, -1, 1}}},
        {"default of another type", "USBKEYS=7,0\n", {{4, 17, -1, 1}, {91, 12, 7, 1}}},
        {"16-channel servos share the servos default",
         "USBSERVOS=9,0\n",
         {{192, 40, 9, 1}, {92, 41, -1, 1}}},
        {"analogue lines match no card", "USBANALOGIC=5,0\n", {{92, 1, -1, 1}}},
        {"number 0 only matches default lines",
         "MASTER=2,4,1,17\nMASTER=3,4,3,0\n",
         {{4, 0, 3, 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceIndexRule rule(linesOf(c.ini));
        for (const Card& card : c.cards) {
            const IdxAssignment a = rule.assign(card.type, card.number);
            EXPECT_EQ(a.idx, card.idx) << "card " << card.number;
            EXPECT_EQ(a.modules, card.modules) << "card " << card.number;
        }
        // Clearing the marks must give the first card the IDX it got at the start. Cases whose
        // first card got none are skipped, since they would show nothing.
        rule.clearMarks();
        if (!c.cards.empty() && c.cards.front().idx >= 0) {
            EXPECT_EQ(rule.assign(c.cards.front().type, c.cards.front().number).idx,
                      c.cards.front().idx)
                << "cleared marks free the default line again";
        }
    }
}

// The mutex lets several threads log at once. Tests read the lines without it, so they may do so
// only while no other thread runs the layer.
class CapturingLog : public LogSink {
public:
    void log(std::string_view line) override {
        std::lock_guard lock(mutex);
        lines.emplace_back(line);
    }
    std::mutex mutex;
    std::vector<std::string> lines;
};

// Keeps the session numbers in the order of release, so a test can check both that a session was
// given back and when.
class ReleasingOwner : public PeerSessionOwner {
public:
    void releaseSession(PeerSession& s) override { released.push_back(s.sessionNumber()); }
    std::vector<int32_t> released;
};

class Layer : public ::testing::Test {
protected:
    // The seed 1234 is the starting value of the layer's generation, which a test reads back with
    // the number of added records on top.
    Layer() : layer(&hid, &log, 1234) {
        layer.setSessionOwner(&owner);
        layer.setListChanged([this] { ++listChanges; });
    }
    // Cards plugged before this call are found by startDevices, and those plugged later arrive
    // through the running layer. The configuration goes first because the device lines decide
    // which IDX a card gets when it is found.
    void start(const std::string& ini, bool disabled = false) {
        layer.configure(DeviceLayerConfig{disabled, linesOf(ini), 1});
        layer.startDevices();
    }

    // The back end, the log and the owner are declared before the layer that holds pointers to
    // them, so they are destroyed after it.
    hid::FakeHidBackend hid;
    CapturingLog log;
    ReleasingOwner owner;
    DeviceLayer layer;
    int listChanges = 0;
};

// Four devices are plugged but only two are listed: kind code 4 and the foreign vendor id are
// passed over. The emulator row comes from the second MASTER line without any plugged card, and
// the virtual device shows its number 7 as 1007, that is 1000 + 7.
TEST_F(Layer, ListShowsEveryKindOfRecord) {
    hid.plugCard(0, 17, "ZC Expansion");
    hid.plugCard(9, 3, "ZC Autopilot");
    hid.plugCard(4, 5, "unused kind");  // kind code 4 is not used: left alone
    hid::HidDeviceInfo other;
    other.vendorId = 0x1234;
    other.productId = 0;
    hid.plug(other);
    start("MASTER=1,4,1,17\nMASTER=0,0,1,0\n");
    layer.createVirtualDevice(15, 7);
    EXPECT_EQ(layer.listLines(), (std::vector<std::string>{
                                     "IDX = 0 - Master Card Emulator - Device = $000",
                                     "IDX = 1 - ZC Expansion - Device = 17",
                                     "IDX = * - ZC Autopilot - Device = 3",
                                     "IDX = * - Autopilot panel B - Device = 1007",
                                 }));
    EXPECT_GT(listChanges, 0);
    // The generation has gone up by 4 from the fixture's seed, as many steps as there are records
    // in the list.
    EXPECT_EQ(layer.generation(), 1234 + 4);
    EXPECT_TRUE(layer.ready());
    EXPECT_NE(layer.findCard(CardClass::Expansion, 1), nullptr);
    EXPECT_EQ(layer.findCard(CardClass::Expansion, 2), nullptr);
    EXPECT_EQ(layer.findCard(CardClass::Expansion, -1), nullptr) << "IDX * is never found";
    EXPECT_EQ(layer.findCard(CardClass::Keys, 1), nullptr);
}

// The card is plugged in and has a matching line, yet a disabled layer makes no record for it, so
// the report has no driver to go to. The index rule stays without lines as well.
TEST_F(Layer, DisabledLayerCreatesNothingAndDropsReports) {
    const hid::HidHandle h = hid.plugCard(0, 17, "ZC Expansion");
    start("MASTER=1,4,1,17\n", true);
    hid.feed(h, {0x01, 0x02, 0x05, 0x01});
    EXPECT_EQ(layer.deviceCount(), 0u);
    EXPECT_TRUE(layer.indexRule().lines().empty());
}

// USBKEYS=4,1 names card 1 alone, so the second keys card stays at IDX *. The servos line has
// number 0 and so serves as the default that the 16-channel card takes.
TEST_F(Layer, AuxiliaryCardsGetTheirDriversAndAreFoundByIdx) {
    hid.plugCard(2, 1, "ZC Keys");
    hid.plugCard(2, 2, "ZC Keys");
    hid.plugCard(27, 5, "ZC Servos 16");
    start("USBKEYS=4,1\nUSBSERVOS=6,0\n");
    EXPECT_EQ(layer.listLines(), (std::vector<std::string>{
                                     "IDX = 4 - ZC Keys - Device = 1",
                                     "IDX = * - ZC Keys - Device = 2",
                                     "IDX = 6 - ZC Servos 16 - Device = 5",
                                 }));
    EXPECT_NE(layer.findCard(CardClass::Keys, 4), nullptr);
    EXPECT_EQ(layer.findCard(CardClass::Expansion, 4), nullptr);
    EXPECT_NE(layer.findCard(CardClass::Servos, 6), nullptr);
    // A servos card answers to two classes under one IDX: the same record is found as Servos and
    // as Analog.
    EXPECT_NE(layer.findCard(CardClass::Analog, 6), nullptr);
    EXPECT_FALSE(layer.ready()) << "only an expansion driver makes the layer ready";
}

// One card refuses its writes and another never finishes them. Both must leave the tick running,
// and the five rounds show that the failure is not logged again on each one.
TEST_F(Layer, FailedAndStalledWritesDoNotStopTheTick) {
    const hid::HidHandle a = hid.plugCard(9, 1, "A");
    const hid::HidHandle b = hid.plugCard(9, 2, "B");
    start("");
    layer.setExpServicing(true);
    hid.setWriteError(a, true);
    hid.setWriteStalled(b, true);
    for (int i = 0; i < 5; ++i)
        layer.tick(nullptr);
    EXPECT_EQ(std::count_if(log.lines.begin(), log.lines.end(),
                            [](const std::string& l) { return l.find("failed") != l.npos; }),
              1)
        << "a failing card is reported once";
    EXPECT_TRUE(hid.written(b).empty());
    // No tick runs after the stall ends, so the three writes seen next were already waiting. Five
    // ticks on a stalled card must not have queued the initialisation more than once.
    hid.setWriteStalled(b, false);
    EXPECT_EQ(hid.written(b).size(), 3u) << "the three banks of the initialisation";
}

// One USB record and one virtual record each get a session, so that stopping shows both forms of
// the message and the release of both sessions.
TEST_F(Layer, StopSendsStopDeviceAndReleasesSessions) {
    const hid::HidHandle h = hid.plugCard(0, 17, "ZC Expansion");
    start("MASTER=1,4,1,17\n");
    CapturedSession usbSession(11);
    CapturedSession virtualSession(12);
    c_device* usb = nullptr;
    // The virtual device does not exist yet, so the USB card is the only record visited. The
    // pointer is kept and used after the walk, not inside it.
    layer.forEachDevice([&](const c_device& d) { usb = const_cast<c_device*>(&d); });
    layer.attachSession(*usb, usbSession);
    c_device* v = layer.createVirtualDevice(4, 3);
    layer.attachSession(*v, virtualSession);
    layer.stopDevices();
    EXPECT_EQ(usbSession.texts(), (std::vector<std::string>{"STOPDEVICE 11:"}));
    // The number in the message depends on the kind of record: the USB card's session gets its own
    // session number 11, while the virtual device's session 12 gets the device number 3.
    EXPECT_EQ(virtualSession.texts(), (std::vector<std::string>{"STOPDEVICE 3:"}));
    EXPECT_EQ(owner.released, (std::vector<int32_t>{11, 12}));
    EXPECT_EQ(layer.deviceCount(), 0u);
    EXPECT_FALSE(layer.ready());
    // Started again, the card is found again with the same IDX.
    layer.startDevices();
    EXPECT_NE(layer.findCard(CardClass::Expansion, 1), nullptr);
    (void)h;
}

// --- a script bound to an expansion card, end to end ----------------------------------------

FileRecord variable(int nodeId, int number, LinkKind kind, int io) {
    FileRecord r;
    r.nodeId = nodeId;
    r.kind = 0;
    r.variable.nodeId = nodeId;
    r.variable.number = number;
    r.variable.name = "V" + std::to_string(number);
    r.variable.linkKind = static_cast<int32_t>(kind);
    // Device 1 is the IDX that the fixture's MASTER line gives card 17, so loading the script
    // binds every variable made here to that card.
    r.variable.device = 1;
    r.variable.ioNumber = io;
    return r;
}

// Plugs in a card, starts the layer and loads a script compiled in memory whose variables cover a
// switch, an encoder, an analogue channel, an output and a display. The card must be there before
// the load, because the load is what links variables to records.
class EndToEnd : public Layer {
protected:
    EndToEnd() {
        script.setAnnouncer(&announced);
        card = hid.plugCard(0, 17, "ZC Expansion");
        start("MASTER=1,4,1,17\n");

        std::vector<FileRecord> recs;
        recs.push_back(variable(1, 10, LinkKind::ZelcardSw, 9));
        FileRecord encoder = variable(2, 11, LinkKind::ZelcardEncoder, 18);
        encoder.variable.typeText = "2";
        recs.push_back(encoder);
        FileRecord analog = variable(3, 12, LinkKind::ZelcardAnalogic, 2);
        analog.variable.posL = 0;
        // The centre 100 maps to 128 and the right end 200 to 255, so the upper half stretches 100
        // raw steps over 127 values: 200 gives 128 + 127 = 255.
        analog.variable.posC = 100;
        analog.variable.posR = 200;
        recs.push_back(analog);
        recs.push_back(variable(4, 13, LinkKind::ZelcardOut, 11));
        FileRecord display = variable(5, 14, LinkKind::ZelcardDisplay, 0);
        display.variable.firstDigit = 0;
        display.variable.digitCount = 3;
        recs.push_back(display);
        const auto bytes = encodeCompiledFile(recs, FileVariant::Plain);
        // The layer itself is the directory in which the loader looks up the card for a variable's
        // device number.
        CardDirectory* cards = &layer;
        layer.attachScript(&script);
        const LoadResult loaded = loadScriptBytes(script, bytes, "cards.ssi", nullptr, cards);
        EXPECT_TRUE(loaded.ok()) << loaded.error;
        script.cardInputProcessing = true;
        layer.setExpServicing(true);
        // Lets the start traffic go out over enough ticks, after which it is thrown away, so that
        // each test sees only the writes it causes itself.
        for (int i = 0; i < 30; ++i)
            layer.tick(&script);  // initial commands and blank digits
        hid.takeWritten(card);
    }
    std::vector<int32_t> values(int n) { return announced.values(n); }

    Script script;
    testing::RecordingAnnouncer announced;
    hid::HidHandle card = 0;
};

TEST_F(EndToEnd, InputReportsChangeVariablesAndVariablesDriveOutputs) {
    ASSERT_TRUE(script.devicesReady);
    for (int n : {10, 11, 12, 13, 14})
        EXPECT_NE(script.variable(n)->device, nullptr) << n;

    hid.feed(card, {0x01, 0x02, 0x01, 0x00, 0, 0, 0, 0});  // input 9 on
    layer.tick(&script);
    EXPECT_EQ(script.variable(10)->value, 1);

    // The first encoder report only sets the starting position. It must not count as a step, since
    // the check below expects a single 1.
    hid.feed(card, {0x01, 0x04, 0x02, 0x00, 0, 0, 0, 0});  // encoder seen at (off, on)
    layer.tick(&script);
    hid.feed(card, {0x01, 0x04, 0x03, 0x00, 0, 0, 0, 0});  // (on, on): forward
    layer.tick(&script);
    // A step is announced as 1 and then as 0, so the test looks at the announcements: the last
    // value alone would not show that the encoder moved.
    EXPECT_EQ(values(11), (std::vector<int32_t>{1, 0}));

    hid.feed(card, {0x20, 150, 0, 0, 0, 0, 0, 0});  // analogue channel 2
    layer.tick(&script);
    EXPECT_EQ(script.variable(12)->value, 192);  // 128 + round(50 * 127 / 100)

    script.setVariable(*script.variable(13), 1);
    script.setVariable(*script.variable(14), -999998);
    layer.tick(&script);
    // Both changes made before the tick must share one report. After the leading 0 come pairs: 11
    // with 1 for the output, then one pair each for display digits 2, 1 and 0, which fills the
    // eight bytes.
    const auto written = hid.takeWritten(card);
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0], (Bytes{0, 11, 0x01, 248, 2, 248, 1, 248, 0}));
}

TEST_F(EndToEnd, UnpluggedCardUnlinksItsVariablesUntilReload) {
    CapturedSession session(21);
    // Sessions are attached outside forEachDevice: attaching takes the variable lock, which is
    // never taken while the device lock is held.
    c_device* record = nullptr;
    layer.forEachDevice([&](const c_device& d) { record = const_cast<c_device*>(&d); });
    ASSERT_NE(record, nullptr);
    layer.attachSession(*record, session);
    // Starting the layer has already raised the counter, so the unplugging is measured against
    // this value and not against zero.
    const int before = listChanges;
    // Everything checked up to the next plug must have happened inside this call, as no tick runs
    // in between.
    hid.unplug(card);
    EXPECT_GT(listChanges, before);
    EXPECT_TRUE(layer.listLines().empty());
    EXPECT_EQ(session.texts(), (std::vector<std::string>{"STOPDEVICE 21:"}));
    for (int n : {10, 11, 12, 13, 14})
        EXPECT_EQ(script.variable(n)->device, nullptr) << n;

    const hid::HidHandle again = hid.plugCard(0, 17, "ZC Expansion");
    EXPECT_EQ(layer.listLines(),
              (std::vector<std::string>{"IDX = 1 - ZC Expansion - Device = 17"}));
    // The card comes back with the same IDX 1, but its variables stay unlinked: only loading the
    // script binds them.
    for (int n : {10, 11, 12, 13, 14})
        EXPECT_EQ(script.variable(n)->device, nullptr) << n;
    // Drains the new record's own start traffic, so that the empty output checked below can only
    // mean that variable 13 no longer reaches the card.
    for (int i = 0; i < 30; ++i)
        layer.tick(&script);
    hid.takeWritten(again);
    script.setVariable(*script.variable(13), 1);
    hid.feed(again, {0x01, 0x02, 0x01, 0x00, 0, 0, 0, 0});
    layer.tick(&script);
    EXPECT_TRUE(hid.written(again).empty());
    EXPECT_EQ(script.variable(10)->value, 0) << "the new card's switch record is not bound";
}

// The tick thread, the main thread's reports and arrivals, and set-variable from a third thread
// all reach the same drivers; run under the thread sanitizer this shows any unguarded access.
TEST_F(EndToEnd, TickReportsAndOutputsOnThreeThreads) {
    // Shared by both worker threads and the main thread, hence atomic: the loops poll it without a
    // lock.
    std::atomic<bool> done{false};
    std::thread tick([&] {
        while (!done)
            layer.tick(&script);
    });
    // Toggles the output without a pause. Once the card has been unplugged the variable is
    // unlinked, so output changes meet a bound card only up to the first unplugging at i = 49.
    std::thread writer([&] {
        for (int i = 0; !done; ++i)
            script.setVariable(*script.variable(13), i & 1);
    });
    hid::HidHandle h = card;
    for (int i = 0; i < 300; ++i) {
        hid.feed(h, {0x01, 0x02, static_cast<std::uint8_t>(i & 1), 0x00, 0, 0, 0, 0});
        hid.feed(h, {0x30, static_cast<std::uint8_t>(i), 0, 0, 0, 0, 0, 0});
        // Replugs six times, at i = 49, 99 and so on up to 299. The handle is replaced each time,
        // because reports must go to the new card, and the last round ends with a card plugged in,
        // which gives the count of 1 at the end.
        if (i % 50 == 49) {
            hid.unplug(h);
            h = hid.plugCard(0, 17, "ZC Expansion");
        }
    }
    // Must be set before the joins, as neither worker loop ends without it.
    done = true;
    tick.join();
    writer.join();
    EXPECT_EQ(layer.deviceCount(), 1u);
}

}  // namespace
}  // namespace kivo::devices

// kivomonitor's logic without sockets or windows: the receive rules in their order, runtimes and
// their generations, ageing, the information window's texts and buttons, linking and unlinking,
// and the card window models (colours, what a click sends, the entry checks).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/hostile_text.h"
#include "tools/monitor/monitor.h"

namespace kivo::monitor {
namespace {

// Feeds datagram texts straight into Monitor::receive with a host and port, then compares what
// came out at two recording ends: RecordingSender holds the outgoing datagrams, RecordingView the
// log lines and window callbacks. The MonitorTest fixture joins the three, and its helpers
// announce a runtime or carry a link through to an open card. Time passes by calls to age(), so
// nothing here waits. The sent record grows until a test clears it, which is why many steps start
// with a clear. The later plain tests build card models from a DeviceInfo and check their colours
// and the datagram strings they return.
const std::string kHost = "127.0.0.1";

// The defaulted equality compares text, address and port together, so comparing two vectors of
// these checks content, destination and order at once.
struct Sent {
    std::string text;
    std::string address;
    int32_t port = 0;
    bool operator==(const Sent&) const = default;
};

class RecordingSender : public MonitorSender {
public:
    void send(std::string_view text, const std::string& address, int32_t port) override {
        // The text is copied because a string_view owns nothing and its buffer may be gone by the
        // time a test looks.
        sent.push_back({std::string(text), address, port});
    }
    // Hands out the texts recorded so far and empties the record, so a second call sees just what
    // came after the first. Addresses are dropped; tests that care about the destination compare
    // sent itself.
    std::vector<std::string> texts() {
        std::vector<std::string> out;
        for (const Sent& s : sent)
            out.push_back(s.text);
        sent.clear();
        return out;
    }
    std::vector<Sent> sent;
};

class RecordingView : public MonitorView {
public:
    void logLine(const std::string& line) override { log.push_back(line); }
    void infoClosed() override { ++infoCloses; }
    void cardLinked() override { ++links; }
    void cardChanged() override { ++cardChanges; }
    void cardUnlinked() override { ++unlinks; }
    std::vector<std::string> log;
    int infoCloses = 0, links = 0, cardChanges = 0, unlinks = 0;
};

class MonitorTest : public ::testing::Test {
protected:
    MonitorTest() { monitor.setView(&view); }

    // The number after # is the runtime's generation. From a known port, the same number is a sign
    // of life and another number replaces the runtime.
    void announce(int port, int generation, const std::string& name = "PANEL") {
        monitor.receive("KIVO - " + name + " - Ver 8.0 B2 #" + std::to_string(generation), kHost,
                        port);
    }
    // The reference points into the monitor's own list, which announcements and ageing change, so
    // a value needed later is copied out first, as the generation test does with the id.
    const RuntimeRecord& at(std::size_t i) { return monitor.runtimes().at(i); }
    // Links device 17 of the runtime on `port` with the given DEVICE_INFO text.
    void linkCard(int port, const std::string& deviceInfo, int number = 17) {
        announce(port, 1);
        monitor.receive("CDEVICES:Ver 8.0 B2", kHost, port);
        monitor.receive("DEVICES:IDX = 3 - Card - Device = " + std::to_string(number), kHost, port);
        // back() is the runtime just announced, provided its port was not listed before.
        const RuntimeRecord& r = monitor.runtimes().back();
        monitor.linkDevice(r.id, 0);
        monitor.receive(deviceInfo, kHost, port);
        // Drops the LISTDEVICES and LINKDEVICE requests, so a test sees only what follows the
        // link.
        sender.sent.clear();
    }

    // sender stands before monitor because monitor is built on a reference to it; members are
    // built in this order and destroyed in reverse.
    RecordingSender sender;
    RecordingView view;
    Monitor monitor{sender};
};

TEST_F(MonitorTest, AnnouncementsGiveOneLinePerRuntimeWithItsDevices) {
    announce(5001, 12, "MAIN");
    announce(5002, 40, "SLAVE");
    ASSERT_EQ(monitor.runtimes().size(), 2u);
    EXPECT_EQ(at(0).text, "KIVO - MAIN - Ver 8.0 B2 #12 - IP=127.0.0.1:5001");
    EXPECT_EQ(at(1).text, "KIVO - SLAVE - Ver 8.0 B2 #40 - IP=127.0.0.1:5002");
    EXPECT_EQ(sender.sent,
              (std::vector<Sent>{{"LISTDEVICES", kHost, 5001}, {"LISTDEVICES", kHost, 5002}}));
    sender.sent.clear();

    // The same generation again changes nothing; the device lines follow CDEVICES.
    announce(5001, 12, "MAIN");
    EXPECT_TRUE(sender.sent.empty());
    monitor.receive("CDEVICES:Ver 8.0 B2", kHost, 5001);
    monitor.receive("DEVICES:IDX = 3 - Relays card - Device = 17", kHost, 5001);
    monitor.receive("DEVICES:IDX = * - Bus Expansion card - Device = 5003", kHost, 5001);
    // The prefix lacks the S of DEVICES:, so this line does not enter the list.
    monitor.receive("DEVICE:IDX = 0 - Master Card Emulator - Device = $000", kHost, 5001);
    monitor.receive("DEVICES:IDX = 1 - Keys card - Device = 4", kHost, 5009);  // unknown sender
    // The text after the prefix is kept as it came, the * index included. Of the four lines sent
    // since CDEVICES, two belong here.
    EXPECT_EQ(at(0).devices, (std::vector<std::string>{"IDX = 3 - Relays card - Device = 17",
                                                       "IDX = * - Bus Expansion card - Device = "
                                                       "5003"}));
    EXPECT_TRUE(at(1).devices.empty());
    // CDEVICES starts a list anew by emptying the old one, so lines of an earlier answer do not
    // mix with the next.
    monitor.receive("CDEVICES:Ver 8.0 B2", kHost, 5001);
    EXPECT_TRUE(at(0).devices.empty());
}

TEST_F(MonitorTest, ANewGenerationShowsTheRuntimeAfreshAndClosesItsWindows) {
    // The runtime starts at generation 1 with device 17 linked, and its information window is
    // opened too, so both windows are there to be closed.
    linkCard(5001, "DEVICE_INFO:17:93:0:0:0:5:0:0:0:0:0:7:1:");
    monitor.openInfo(at(0).id);
    ASSERT_TRUE(monitor.linked());
    sender.sent.clear();
    const int oldId = at(0).id;

    announce(5001, 2);
    EXPECT_FALSE(monitor.linked());
    EXPECT_FALSE(monitor.infoOpen());
    EXPECT_EQ(view.unlinks, 1);
    EXPECT_EQ(view.infoCloses, 1);
    ASSERT_EQ(monitor.runtimes().size(), 1u);
    // With a fresh id, an id held from before the change no longer names the listed runtime.
    EXPECT_NE(at(0).id, oldId);
    EXPECT_TRUE(at(0).devices.empty());
    EXPECT_EQ(at(0).generation, 2);
    // The old card is let go before the new list is asked for: STOPDEVICE goes out ahead of
    // LISTDEVICES, each once.
    EXPECT_EQ(sender.sent,
              (std::vector<Sent>{{"STOPDEVICE 17:", kHost, 5001}, {"LISTDEVICES", kHost, 5001}}));
}

TEST_F(MonitorTest, ARuntimeSilentForMoreThanTwoAgeingTicksIsRemoved) {
    announce(5001, 1);
    announce(5002, 1);
    monitor.age();
    monitor.age();
    // A known generation sends nothing but does reset the age: 5002 goes from two ticks back to
    // zero, while 5001 stays at two, which is still allowed.
    announce(5002, 1);  // still announcing
    EXPECT_EQ(monitor.runtimes().size(), 2u);
    monitor.age();  // 5001 is now three ticks old
    ASSERT_EQ(monitor.runtimes().size(), 1u);
    EXPECT_EQ(at(0).port, 5002);
    monitor.age();
    EXPECT_EQ(monitor.runtimes().size(), 1u);
    // 5002 reached one tick when 5001 was removed and two at the next call; this third one passes
    // the limit.
    monitor.age();
    EXPECT_TRUE(monitor.runtimes().empty());
}

TEST_F(MonitorTest, ConsoleLogsEveryDatagramCutAndCleaned) {
    monitor.receive("PING3", kHost, 5001);
    EXPECT_TRUE(view.log.empty());
    monitor.setConsole(true);
    monitor.receive("PING3", kHost, 5001);
    // The length 5 is given because a string built from the literal alone would stop at the NUL
    // and lose the C.
    monitor.receive(std::string("A\nB\0C", 5), kHost, 5001);
    monitor.receive(std::string(9000, 'x'), kHost, 5001);
    ASSERT_EQ(view.log.size(), 3u);
    EXPECT_EQ(view.log[0], "Received \"PING3\" from 127.0.0.1 on port 5001");
    EXPECT_EQ(view.log[1], "Received \"A\\nB\\x00C\" from 127.0.0.1 on port 5001");
    // The remainder is counted from kMaxDatagram, not from the 9000 bytes handed in: the text is
    // first cut to the largest datagram, then to kMaxLoggedText for the line.
    EXPECT_EQ(view.log[2], "Received \"" + std::string(kMaxLoggedText, 'x') + "... (" +
                               std::to_string(datagram::kMaxDatagram - kMaxLoggedText) +
                               " more bytes)\" from 127.0.0.1 on port 5001");
}

// Whatever a datagram holds, its console line shows it escaped: a terminal escape is not obeyed
// by whoever reads the log, and nothing after a NUL is lost. The runtime's list shows such text
// with "." for every control byte.
TEST_F(MonitorTest, ConsoleShowsHostileDatagramsEscapedAndTheListShowsNoControlByte) {
    monitor.setConsole(true);
    for (const kivo::test::HostileText& c : kivo::test::hostileTexts()) {
        SCOPED_TRACE(c.name);
        view.log.clear();
        monitor.receive(c.text, kHost, 5001);
        ASSERT_EQ(view.log.size(), 1u);
        EXPECT_TRUE(kivo::test::showsEscaped(view.log[0], c));
    }
    // shownText is called directly, so each text is checked whatever prefix it has.
    for (const kivo::test::HostileText& c : kivo::test::hostileTexts()) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(kivo::test::cleanLog(shownText(c.text, kMaxShownText)));
    }
}

TEST_F(MonitorTest, MalformedAndHostileDatagramsChangeNothingAndNeverGrowWithoutBound) {
    // Among these are an announcement without #, one with a letter where the generation belongs,
    // prefixes without a colon, a card report while no card is linked, and an empty datagram.
    for (const char* text : {"KIVO", "KIVO - A - B", "KIVO - A - B #x", "KIVOX", "DEVICES",
                             "INFOD:x", "INFO", "SD:17:1,1;", "", "\xff\xfe"})
        monitor.receive(text, kHost, 5001);
    // The announcement is well formed; the sender's address rules it out: broadcast, all zeros,
    // multicast, three or five parts, a part above 255, IPv6 and a host name.
    for (const char* host : {"255.255.255.255", "0.0.0.0", "224.0.0.1", "239.1.2.3", "1.2.3",
                             "1.2.3.4.5", "300.1.1.1", "::1", "localhost"})
        monitor.receive("KIVO - A - B #1", host, 5001);
    monitor.receive("KIVO - A - B #1", kHost, 0);
    EXPECT_TRUE(monitor.runtimes().empty());
    EXPECT_TRUE(sender.sent.empty());

    for (int port = 1; port <= 2000; ++port)
        announce(port, 1);
    // Past the cap new runtimes are turned away and the listed ones stay: port 1, the first to
    // announce, is still at(0) and takes the device lines below.
    EXPECT_EQ(monitor.runtimes().size(), kMaxRuntimes);
    for (int i = 0; i < 1000; ++i)
        monitor.receive("DEVICES:" + std::string(5000, 'd'), kHost, 1);
    EXPECT_EQ(at(0).devices.size(), kMaxDeviceLines);
    // A line of 5000 characters is cut to kMaxShownText, and three characters are added to the cut
    // text.
    EXPECT_EQ(at(0).devices[0].size(), kMaxShownText + 3);
}

TEST_F(MonitorTest, InformationWindowShowsRepliesAndItsButtonsActOnTheSelectedRuntime) {
    announce(5001, 1);
    announce(5002, 1);
    // Drops the two LISTDEVICES, so the expected sequence below starts with the INFO that openInfo
    // sends.
    sender.sent.clear();
    monitor.openInfo(at(1).id);
    EXPECT_TRUE(monitor.infoOpen());
    EXPECT_EQ(monitor.infoTexts().server, "127.0.0.1:5002");
    monitor.receive("INFO1:Ver 8.0 B2", kHost, 5002);
    monitor.receive("INFO6:3", kHost, 5002);
    monitor.receive("INFOC:Connected", "127.0.0.9", 7000);  // shown whoever sent it
    // The character after INFO works like a hexadecimal digit counted from 1: 1 goes to index 0, 6
    // to index 5, and C, which is 12, to index 11.
    EXPECT_EQ(monitor.infoTexts().replies[0], "Ver 8.0 B2");
    EXPECT_EQ(monitor.infoTexts().replies[5], "3");
    EXPECT_EQ(monitor.infoTexts().replies[11], "Connected");

    monitor.reloadRuntime();
    monitor.emptyScript();
    monitor.stopRuntime();
    monitor.refreshInfo();
    // The first entry comes from openInfo, the others from the four calls in order. They go to
    // 5002, the runtime the window was opened for, though 5001 is first in the list.
    EXPECT_EQ(sender.sent, (std::vector<Sent>{{"INFO", kHost, 5002},
                                              {"RELOAD", kHost, 5002},
                                              {"EMPTY", kHost, 5002},
                                              {"QUIT", kHost, 5002},
                                              {"INFO", kHost, 5002}}));
    sender.sent.clear();
    monitor.closeInfo();
    // With the window closed there is no selected runtime, so the call sends nothing.
    monitor.reloadRuntime();
    EXPECT_TRUE(sender.sent.empty());

    // The same runtime again keeps its texts until it answers; another one starts afresh.
    monitor.openInfo(at(1).id);
    EXPECT_EQ(monitor.infoTexts().replies[0], "Ver 8.0 B2");
    // Changing the runtime empties the replies at once, so 5001 is not shown with the version that
    // 5002 reported.
    monitor.openInfo(at(0).id);
    EXPECT_EQ(monitor.infoTexts().server, "127.0.0.1:5001");
    EXPECT_EQ(monitor.infoTexts().replies[0], "");
}

TEST_F(MonitorTest, OnlyTheAnswerToOurLinkRequestLinksAndOnlyItsRuntimeIsListenedTo) {
    announce(5001, 1);
    announce(5002, 1);
    monitor.receive("DEVICES:IDX = 3 - Relays card - Device = 17", kHost, 5001);
    monitor.receive("DEVICES:IDX = 3 - Relays card - Device = x", kHost, 5001);
    sender.sent.clear();
    // An unasked answer opens nothing.
    monitor.receive("DEVICE_INFO:17:93:0:0:0:5:0:0:0:0:0:7:1:", kHost, 5001);
    EXPECT_FALSE(monitor.linked());
    monitor.linkDevice(at(0).id, 1);  // no number after the last blank: nothing sent
    EXPECT_TRUE(sender.sent.empty());
    monitor.linkDevice(at(0).id, 0);
    EXPECT_EQ(sender.texts(), std::vector<std::string>{"LINKDEVICE 17"});
    // The request stays open through answers that do not fit it: another runtime, device 18
    // instead of 17, a number that cannot be read. The right answer is still accepted afterwards.
    monitor.receive("DEVICE_INFO:17:93:0:0:0:5:0:0:0:0:0:7:1:", kHost, 5002);  // other runtime
    monitor.receive("DEVICE_INFO:18:93:0:0:0:5:0:0:0:0:0:7:1:", kHost, 5001);  // other device
    monitor.receive("DEVICE_INFO:x:93:", kHost, 5001);
    EXPECT_FALSE(monitor.linked());
    // A new generation between the request and its answer (a card came or went) keeps it.
    announce(5001, 2);
    // The new generation asks for the list again but sends no STOPDEVICE, since a request without
    // its answer is not yet a link.
    ASSERT_EQ(sender.texts(), std::vector<std::string>{"LISTDEVICES"});
    monitor.receive("DEVICE_INFO:17:93:0:0:0:5:0:0:0:0:0:7:1:", kHost, 5001);
    ASSERT_TRUE(monitor.linked());
    EXPECT_EQ(monitor.linkedCard()->title, "Relays card Dev=17");
    ASSERT_TRUE(monitor.auxiliary());
    monitor.receive("CDEVICES:Ver 8.0 B2", kHost, 5001);
    monitor.receive("DEVICES:IDX = 3 - Relays card - Device = 17", kHost, 5001);
    EXPECT_EQ(view.links, 1);
    monitor.receive("DEVICE_INFO:17:4:72:45:11:4:0:0:0:64:0:0:1:", kHost, 5001);
    EXPECT_EQ(view.links, 1) << "ignored while linked";
    monitor.linkDevice(monitor.runtimes().back().id, 0);
    EXPECT_TRUE(sender.sent.empty()) << "no second link while a card window is open";

    // Probes and card reports count only from the linked runtime, for the linked session.
    monitor.receive("PING17", kHost, 5001);
    monitor.receive("PING", kHost, 5001);
    monitor.receive("PING17", kHost, 5002);
    monitor.receive("SR:17:2,1;", kHost, 5002);
    monitor.receive("SR:18:3,1;", kHost, 5001);
    monitor.receive("SR:17:4,1;5,x;", kHost, 5001);  // malformed: dropped whole
    // A probe with a number gets that number back, a bare one gets a bare PONG. The third probe
    // came from 5002 and stays unanswered.
    EXPECT_EQ(sender.texts(), (std::vector<std::string>{"PONG17:", "PONG:"}));
    EXPECT_EQ(view.cardChanges, 0);
    monitor.receive("SR:17:2,1;", kHost, 5001);
    EXPECT_EQ(view.cardChanges, 1);
    EXPECT_EQ(monitor.auxiliary()->relay(2), Lamp::Red);
    EXPECT_EQ(monitor.auxiliary()->relay(3), Lamp::White);

    monitor.closeCard();
    EXPECT_EQ(sender.sent, (std::vector<Sent>{{"STOPDEVICE 17:", kHost, 5001}}));
    sender.sent.clear();
    monitor.receive("PING17", kHost, 5001);
    EXPECT_TRUE(sender.sent.empty()) << "no card window, no answer";
    // The runtime going away no longer touches the closed card.
    monitor.age();
    monitor.age();
    monitor.age();
    // Three ticks take the runtimes off the list, yet no second STOPDEVICE goes out because
    // closeCard has already sent it.
    EXPECT_TRUE(sender.sent.empty());
}

TEST_F(MonitorTest, AnalogueLabelsFollowEaUnlessNotShow) {
    linkCard(5001, "DEVICE_INFO:17:4:72:45:11:4:0:0:0:64:0:0:1:");
    // Type 4 gives the expansion card model, and the fourth count, 4, gives it analogue labels 1
    // to 4.
    auto card = monitor.expansion();
    ASSERT_TRUE(card);
    monitor.receive("EA:17:1,200;4,17;9,5;", kHost, 5001);
    EXPECT_EQ(card->analog().text(1), "200");
    EXPECT_EQ(card->analog().text(4), "17");
    // This card has no label 9, so that pair is ignored while the pairs before it still count. A
    // pair that cannot be read is different: it drops the whole report, as the SR case above
    // shows.
    EXPECT_EQ(card->analog().text(9), "");
    card->analog().notShow = true;
    monitor.receive("EA:17:1,100;", kHost, 5001);
    // notShow freezes the labels: 100 arrives, yet 200, the last text shown before, stays.
    EXPECT_EQ(card->analog().text(1), "200");
}

// --- the expansion card window --------------------------------------------------------------

datagram::DeviceInfo info(int32_t type, std::array<int32_t, 11> counts, int32_t number = 13) {
    // The eleven counts stand in the order of the DEVICE_INFO fields after number and type. As the
    // cards below use them, they begin with inputs, outputs, first output number and analogue
    // inputs; index 7 holds the digits and index 10 the modules.
    return datagram::DeviceInfo{number, type, counts};
}

std::string lamps(const ExpansionCardModel& m, bool outputs, int from, int to) {
    std::string s;
    for (int n = from; n <= to; ++n) {
        const Lamp l = outputs ? m.output(n) : m.input(n);
        // The letter is picked by the enumerator's value, so this string has to follow the order
        // of Lamp: grey, white, lime, maroon, red. Reordering the enum would give wrong letters
        // without a compile error.
        s += "GWLMR"[static_cast<int>(l)];
    }
    return s;
}

TEST(ExpansionCardModel, PreparationByDeviceType) {
    // The expansion card with two modules: outputs 11 to 55 of each module, 0 to 10 and 56 to
    // 63 reserved, the third and fourth modules absent.
    const ExpansionCardModel exp(info(4, {72, 45, 11, 4, 0, 0, 0, 128, 0, 0, 2}));
    // Two modules of 72 inputs make 144, numbered 0 to 143, so 144 is the first grey one.
    EXPECT_EQ(lamps(exp, false, 142, 145), "WWGG");
    EXPECT_EQ(lamps(exp, true, 9, 12), "MMWW");
    EXPECT_EQ(lamps(exp, true, 54, 57), "WWMM");
    // Each module takes 64 output numbers. The second begins at 64, so its first usable output is
    // 64 + 11 = 75, and the twelve from 63 to 74 are maroon.
    EXPECT_EQ(lamps(exp, true, 63, 75), "MMMMMMMMMMMMW");
    EXPECT_EQ(lamps(exp, true, 127, 128), "MG");
    EXPECT_TRUE(exp.analog().active(4));
    EXPECT_FALSE(exp.analog().active(5));
    // The digit count is already the total for the card: 128 is not multiplied by the two modules.
    EXPECT_EQ(exp.displayText(), "128 (0-127)");

    // A panel: one run from its first output; no reserved outputs.
    const ExpansionCardModel panel(info(5, {34, 16, 20, 0, 0, 0, 0, 22, 0, 0, 1}));
    EXPECT_EQ(lamps(panel, false, 33, 34), "WG");
    // 16 outputs from number 20 are 20 to 35; the numbers on both sides are grey here, not maroon.
    EXPECT_EQ(lamps(panel, true, 0, 0) + lamps(panel, true, 19, 20) + lamps(panel, true, 35, 36),
              "GGWWG");
    EXPECT_FALSE(panel.analog().active(1));
    EXPECT_EQ(panel.displayText(), "22 (0-21)");

    // The outputs card has analogue labels #1 to #5; a card without digits shows no range.
    const ExpansionCardModel outputs(info(6, {0, 64, 1, 5, 0, 0, 0, 0, 0, 0, 1}));
    EXPECT_TRUE(outputs.analog().active(5));
    EXPECT_FALSE(outputs.analog().active(6));
    EXPECT_EQ(outputs.displayText(), "");
    EXPECT_EQ(lamps(outputs, true, 0, 1) + lamps(outputs, true, 64, 65), "GWWG");

    // The pedestal is laid out like the expansion card.
    const ExpansionCardModel pedestal(info(20, {72, 45, 11, 4, 0, 0, 0, 128, 0, 0, 2}));
    EXPECT_EQ(lamps(pedestal, true, 74, 75), "MW");

    // Counts from the wire that make no sense are kept within the window.
    const ExpansionCardModel wild(info(4, {-5, 1000000, -3, 99, 0, 0, 0, 100000, 0, 0, 9}));
    EXPECT_EQ(lamps(wild, false, 0, 0), "G");
    EXPECT_EQ(wild.digitCount(), ExpansionCardModel::kMaxDigits);
    // Even when the counts had to be cut to their limits, each ALL ON text must fit in one
    // datagram.
    for (const std::string& m : wild.allOn())
        EXPECT_LE(m.size(), datagram::kMaxDatagram);
}

TEST(ExpansionCardModel, ReportsColourIndicatorsButNeverGreyOrMaroonOutputs) {
    ExpansionCardModel m(info(4, {72, 45, 11, 4, 0, 0, 0, 64, 0, 0, 1}));
    // True says that a colour changed. A number such as -1 names no indicator and must not keep
    // the rest of the report from being applied.
    EXPECT_TRUE(m.inputs({{0, 1}, {71, 1}, {100, 1}, {400, 1}, {-1, 1}}));
    // Input 100 is past the card's 72 and yet turns lime: inputs follow the report. Outputs are
    // stricter, as the next report shows, where grey 100 and maroon 5 keep their colour.
    EXPECT_EQ(lamps(m, false, 0, 1) + lamps(m, false, 71, 72) + lamps(m, false, 100, 100), "LWLGL");
    EXPECT_FALSE(m.inputs({{0, 1}}));
    EXPECT_TRUE(m.outputs({{11, 1}, {5, 1}, {100, 1}, {56, 0}}));
    EXPECT_EQ(lamps(m, true, 5, 5) + lamps(m, true, 11, 12) + lamps(m, true, 56, 56) +
                  lamps(m, true, 100, 100),
              "MLWMG");
    EXPECT_TRUE(m.outputs({{11, 0}}));
    EXPECT_EQ(m.output(11), Lamp::White);
}

TEST(ExpansionCardModel, ClicksAndAllOnOffSendExactlyTheirDatagrams) {
    ExpansionCardModel m(info(8, {7, 2, 20, 0, 0, 0, 0, 3, 0, 0, 1}));  // COM radio panel
    // Counts 2 and 20 make outputs 20 and 21. A click asks for the opposite of the colour shown:
    // white 20 gives 1, and 21, once reported lit, gives 0.
    EXPECT_EQ(m.clickOutput(20), "SD:13:20,1;");
    EXPECT_EQ(m.clickOutput(19), std::nullopt);
    m.outputs({{21, 1}});
    EXPECT_EQ(m.clickOutput(21), "SD:13:21,0;");
    // Both outputs are listed whether lit or not, then the three digits; code 8 goes with ALL ON
    // and code 10 with ALL OFF.
    EXPECT_EQ(m.allOn(), (std::vector<std::string>{"SD:13:20,1;21,1;", "DDP:13:0,8;1,8;2,8;"}));
    EXPECT_EQ(m.allOff(), (std::vector<std::string>{"SD:13:20,0;21,0;", "DDP:13:0,10;1,10;2,10;"}));

    // There are no usable outputs, but the first number is 11, so output 3 is reserved. With no
    // digits either, the result is an empty list rather than a datagram without pairs.
    ExpansionCardModel maroonOnly(info(4, {72, 0, 11, 4, 0, 0, 0, 0, 0, 0, 1}));
    EXPECT_EQ(maroonOnly.clickOutput(3), std::nullopt);
    EXPECT_TRUE(maroonOnly.allOn().empty());
    ExpansionCardModel noDigits(info(19, {24, 16, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
    ASSERT_EQ(noDigits.allOff().size(), 1u);
    // rfind with start 0 can match only at the front, which makes this a prefix check.
    EXPECT_EQ(noDigits.allOff()[0].rfind("SD:13:0,0;1,0;", 0), 0u);
}

TEST(ExpansionCardModel, DisplaySendsCheckTheirEntries) {
    ExpansionCardModel m(info(16, {8, 3, 20, 0, 0, 1, 0, 4, 0, 0, 1}));  // four digits
    // The two After texts in each case are what the entry fields must hold afterwards, since the
    // calls correct their arguments in place.
    struct Case {
        std::string position, value;
        std::optional<std::string> sent;
        std::string positionAfter, valueAfter;
    };
    // Positions run from 0 to 3 and values from 0 to 15. A field that fails is set to 0 and
    // nothing is sent, while a good field keeps its text: 4 and 5 become 0 and 5. Blanks around a
    // number are accepted and left in place; a leading plus is not.
    const Case digitCases[] = {
        {"3", "15", "DDP:13:3,15;", "3", "15"}, {" 0 ", "0", "DDP:13:0,0;", " 0 ", "0"},
        {"4", "5", std::nullopt, "0", "5"},  // position 4 of 4 digits
        {"-1", "5", std::nullopt, "0", "5"},    {"2", "16", std::nullopt, "2", "0"},
        {"x", "y", std::nullopt, "0", "0"},     {"", "+3", std::nullopt, "0", "0"},
    };
    for (const Case& c : digitCases) {
        std::string p = c.position, v = c.value;
        EXPECT_EQ(m.digitSend(p, v), c.sent) << c.position << " " << c.value;
        EXPECT_EQ(p, c.positionAfter) << c.position;
        EXPECT_EQ(v, c.valueAfter) << c.value;
    }
    // Position plus length must stay within four digits: 3 + 1 fits, 1 + 4 = 5 does not, and then
    // the position is reset, not the number. 1000000 and -5 are refused as values and become 0.
    const Case numberCases[] = {
        {"0", "1234", "DDN:13:0,1234;", "0", "1234"}, {"3", "7", "DDN:13:3,7;", "3", "7"},
        {"1", "1234", std::nullopt, "0", "1234"},  // does not fit: "Initial Pos." reset
        {"4", "1", std::nullopt, "0", "1"},           {"0", "1000000", std::nullopt, "0", "0"},
        {"0", "-5", std::nullopt, "0", "0"},
    };
    for (const Case& c : numberCases) {
        std::string p = c.position, v = c.value;
        EXPECT_EQ(m.numberSend(p, v), c.sent) << c.position << " " << c.value;
        EXPECT_EQ(p, c.positionAfter) << c.position << " " << c.value;
        EXPECT_EQ(v, c.valueAfter) << c.value;
    }
}

// --- the auxiliary card window --------------------------------------------------------------

TEST(AuxCardModel, StepperTargetsAndInitializeCheckTheirFields) {
    const AuxCardModel m(info(90, {0, 0, 0, 3, 0, 0, 3, 0, 0, 0, 1}, 21));
    EXPECT_TRUE(m.enabled(90));
    EXPECT_FALSE(m.enabled(92));
    EXPECT_TRUE(m.analog().active(3));
    EXPECT_FALSE(m.analog().active(4));
    std::string target = "-100";
    EXPECT_EQ(m.stepperTarget(2, target), "SST:21:2,-100;");
    target = "1.5";
    // Targets may be negative but must be whole numbers; 1.5 sends nothing and puts the field back
    // to 0.
    EXPECT_EQ(m.stepperTarget(2, target), std::nullopt);
    EXPECT_EQ(target, "0");

    struct Case {
        int motor;
        std::array<std::string, 4> fields;  // H/F, Spd, Max, Steps/turn
        std::optional<std::string> sent;
        std::array<std::string, 4> after;
    };
    // H is sent as 1 and F as 0. One bad field is enough to send nothing, but only the fields that
    // fail go back to H, 6, 4 and 0: HF with 1, 2, 3 becomes H with 1, 2, 3. The limits show in
    // 255 against 256 and 65535 against 70000.
    const Case cases[] = {
        {2, {"H", "6", "4", "0"}, "CST:21:2,1,6,4,0;", {"H", "6", "4", "0"}},
        {3, {"F", "255", "0", "65535"}, "CST:21:3,0,255,0,65535;", {"F", "255", "0", "65535"}},
        {1, {"H", "6", "256", "0"}, std::nullopt, {"H", "6", "4", "0"}},  // "Max" reset to 4
        {1, {"X", "6", "4", "0"}, std::nullopt, {"H", "6", "4", "0"}},
        {1, {"H", "abc", "x", "70000"}, std::nullopt, {"H", "6", "4", "0"}},
        {1, {"HF", "1", "2", "3"}, std::nullopt, {"H", "1", "2", "3"}},
    };
    for (const Case& c : cases) {
        auto f = c.fields;
        EXPECT_EQ(m.stepperInitialize(c.motor, f[0], f[1], f[2], f[3]), c.sent) << c.motor;
        EXPECT_EQ(f, c.after) << c.motor;
    }
}

TEST(AuxCardModel, ServoBanksKeepSixteenChannels) {
    AuxCardModel m(info(92, {0, 0, 0, 7, 16, 0, 0, 0, 0, 0, 1}, 3));
    EXPECT_TRUE(m.analog().active(8)) << "five or more analogue inputs: #5 to #8 too";
    // Before a move the slider stands at the middle, 512, while the value of its channel is still
    // 0.
    EXPECT_EQ(m.slider(1), 512);
    EXPECT_EQ(m.channel(1), 0);
    EXPECT_EQ(m.servoMoved(1, 700), "SSR:3:1,700;");
    m.selectBank(true);
    EXPECT_EQ(m.slider(1), 0);
    // In the second bank slider n drives channel n + 8: slider 1 is channel 9 and slider 6 is
    // channel 14. The 2000 below is sent as 1023.
    EXPECT_EQ(m.servoMoved(1, 300), "SSR:3:9,300;");
    EXPECT_EQ(m.servoMoved(6, 2000), "SSR:3:14,1023;");
    m.selectBank(false);
    EXPECT_EQ(m.slider(1), 700);
    EXPECT_EQ(m.channel(9), 300);
    EXPECT_FALSE(AuxCardModel(info(92, {0, 0, 0, 4, 6, 0, 0, 0, 0, 0, 1})).analog().active(5));
}

TEST(AuxCardModel, RelaysKeysAndDcMotors) {
    AuxCardModel relays(info(93, {0, 0, 0, 5, 0, 0, 0, 0, 0, 7, 1}, 7));
    EXPECT_EQ(relays.clickRelay(1), "SR:7:1,1;");
    relays.relays({{1, 1}, {8, 1}});
    EXPECT_EQ(relays.relay(1), Lamp::Red);
    EXPECT_EQ(relays.clickRelay(1), "SR:7:1,0;");
    // The card has 7 relays, so a click on number 8 sends nothing, even after a report that named
    // it.
    EXPECT_EQ(relays.clickRelay(8), std::nullopt);

    AuxCardModel keys(info(91, {0, 0, 0, 0, 0, 0, 0, 0, 88, 0, 1}, 4));
    keys.keys({65, 13});
    EXPECT_EQ(keys.keyList(), (std::deque<std::string>{" Key [65]", " Key [13]"}));
    for (int i = 0; i < 3000; ++i)
        keys.keys({i});
    // Old entries leave at the front once kMaxKeys is reached, so the newest, 2999, is still last.
    // keysAdded also counts the ones that left: 2 + 3000 = 3002.
    EXPECT_EQ(keys.keyList().size(), AuxCardModel::kMaxKeys);
    EXPECT_EQ(keys.keyList().back(), " Key [2999]");
    EXPECT_EQ(keys.keysAdded(), 3002u);

    const AuxCardModel motors(info(94, {0, 0, 0, 5, 0, 6, 0, 0, 0, 0, 1}, 9));
    EXPECT_EQ(motors.dcMotorMoved(3, 200), "SDC:9:3,200;");
    EXPECT_EQ(motors.dcMotorMoved(6, 129), "SDC:9:6,129;");
}

TEST(CardTitle, ListNamesOrUnknow) {
    EXPECT_EQ(cardTitle(4, 17), "Expansion card Dev=17");
    EXPECT_EQ(cardTitle(0, 0), "Card emulator Dev=0");
    EXPECT_EQ(cardTitle(93, 5007), "Relays card Dev=5007");
    // Types without a name get the word UNKNOW, spelled this way in the title. Unnamed types also
    // lie between named ones, such as 1 and 3.
    for (int type : {1, 3, 22, 89, 95, 192, -1})
        EXPECT_EQ(cardTitle(type, 5), "UNKNOW Dev=5") << type;
}

}  // namespace
}  // namespace kivo::monitor

// An instructor PC and a cockpit PC whose ZELP_ALLOW names only the instructor, on the test
// network, with the cockpit's announcements sent to the instructor's address. The instructor's
// real kivomonitor (bound to its address) hears the cockpit and asks for its devices, its real
// zelpconsole is let in; the instructor is answered over ZELP and every datagram that asks, and
// may reload and stop the runtime. A fourth PC outside the list is refused everywhere (its
// console, ZELP, every kind of datagram the runtime answers or acts on), with a line in the
// cockpit's log, and nothing changes: no reply, no reload, no session, the runtime goes on.
#include <cstdlib>
#include <sstream>

#include "tests/lan/lan_support.h"

namespace kivo::lan {
namespace {

constexpr int kMonitorPort = 8199;  // kivomonitor's default port, the runtime's MONITOR_PORT

// The Udp counters of a PC's network stack (InDatagrams, NoPorts, OutDatagrams, ...), read from
// /proc/net/snmp inside its namespace.
std::map<std::string, long> udpCounters(LanNetwork& net, const Pc& pc) {
    std::string text;
    std::map<std::string, long> counters;
    if (net.run(pc, {"/bin/cat", "/proc/net/snmp"}, &text) != 0) return counters;
    std::istringstream lines(text);
    std::string names;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("Udp: ", 0) != 0) continue;
        if (names.empty()) {
            names = line;
            continue;
        }
        std::istringstream n(names.substr(5));
        std::istringstream v(line.substr(5));
        std::string name;
        long value = 0;
        while (n >> name && v >> value)
            counters[name] = value;
        break;
    }
    return counters;
}

// The number after "INFO6:" (ZELP clients connected) in the cockpit's answer to "INFO".
std::optional<int> zelpClientsSeenFrom(const Pc& from, const std::string& cockpit) {
    DatagramIn udp;
    if (!udp.open(from) || !udp.sendTo(cockpit, kZelpPort, "INFO")) return std::nullopt;
    for (std::string reply; udp.receive(reply, 3s);) {
        if (reply.rfind("INFO6:", 0) == 0) return std::stoi(reply.substr(6));
    }
    return std::nullopt;
}

class LanInstructor : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* p : {"kivo", "kivo_compiler"}) {
            if (!std::filesystem::exists(program(p))) GTEST_SKIP() << p << " is not built";
        }
        if (!net_.unavailable().empty()) GTEST_SKIP() << net_.unavailable();
        cockpitPc_ = net_.addPc("cockpit");
        instructorPc_ = net_.addPc("instructor");
        strangerPc_ = net_.addPc("stranger");
        ASSERT_TRUE(cockpitPc_ && instructorPc_ && strangerPc_);
        // Announcements go to the instructor's monitor, by its address.
        cockpit_ = std::make_unique<RuntimeOnPc>(
            net_, *cockpitPc_, "Var 0005, name X, value 1\n",
            "MONITOR_DISABLE=NO\nMONITOR_TIME=1\nMONITOR_HOST=" + instructorPc_->address +
                "\nZELCARD_DISABLE=NO\nZELP_ALLOW=" + instructorPc_->address + "\n");
        ASSERT_TRUE(cockpit_->start()) << cockpit_->output();
    }

    // A window program of the instructor's tools on a PC, without a display.
    std::unique_ptr<test::ChildProcess> startTool(const Pc& pc, std::vector<std::string> argv) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        return net_.start(pc, argv);
    }

    LanNetwork net_;
    const Pc* cockpitPc_ = nullptr;
    const Pc* instructorPc_ = nullptr;
    const Pc* strangerPc_ = nullptr;
    std::unique_ptr<RuntimeOnPc> cockpit_;
};

TEST_F(LanInstructor, TheInstructorsMonitorAndConsoleSeeTheCockpitAndAStrangersDoNot) {
    for (const char* p : {"kivomonitor", "zelpconsole"}) {
        if (!std::filesystem::exists(program(p))) GTEST_SKIP() << p << " is not built";
    }
    // The monitor on each of the two PCs, bound to that PC's address.
    const auto started = Clock::now();
    auto monitor =
        startTool(*instructorPc_, {program("kivomonitor"), "--bind", instructorPc_->address});
    auto strangersMonitor =
        startTool(*strangerPc_, {program("kivomonitor"), "--bind", strangerPc_->address});
    // The instructor's monitor hears the cockpit's announcement and answers it with a request
    // for the device list, whose answers it hears too.
    const auto heard = timeUntil(
        [&] {
            auto udp = udpCounters(net_, *instructorPc_);
            return udp["OutDatagrams"] >= 1 && udp["InDatagrams"] >= 2;
        },
        30s);
    ASSERT_TRUE(heard) << monitor->output() << cockpit_->output();
    reportRecovery("monitor_heard_the_cockpit_after_start",
                   std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started));
    // From then on every announcement finds the monitor's port open.
    auto before = udpCounters(net_, *instructorPc_);
    std::this_thread::sleep_for(2500ms);
    auto after = udpCounters(net_, *instructorPc_);
    EXPECT_GE(after["InDatagrams"] - before["InDatagrams"], 2);
    EXPECT_EQ(after["NoPorts"], before["NoPorts"]);
    EXPECT_TRUE(monitor->running()) << monitor->output();
    // Nothing of the cockpit reaches the stranger's PC: the announcements are unicast.
    auto strangers = udpCounters(net_, *strangerPc_);
    EXPECT_EQ(strangers["InDatagrams"], 0);
    EXPECT_EQ(strangers["NoPorts"], 0);

    // The console on each PC connects to the cockpit: the instructor's is let in and counted,
    // the stranger's refused.
    const std::string cockpit = cockpitPc_->address;
    const std::string port = std::to_string(kZelpPort);
    auto console = startTool(*instructorPc_, {program("zelpconsole"), cockpit, port});
    auto strangersConsole = startTool(*strangerPc_, {program("zelpconsole"), cockpit, port});
    EXPECT_TRUE(
        cockpit_->process().waitFor("ZELP client connected: " + instructorPc_->address + ":", 30s))
        << console->output() << cockpit_->output();
    EXPECT_TRUE(cockpit_->process().waitFor(
        "ZELP client " + strangerPc_->address + " refused: not in ZELP_ALLOW", 30s))
        << strangersConsole->output() << cockpit_->output();
    EXPECT_TRUE(timeUntil([&] { return zelpClientsSeenFrom(*instructorPc_, cockpit) == 1; }, 10s))
        << cockpit_->output();
    EXPECT_TRUE(console->running() && strangersConsole->running());

    // What the console does, from the instructor's PC: it watches a variable and sets it.
    LineClientIn zelp;
    ASSERT_TRUE(zelp.connect(*instructorPc_, cockpit, kZelpPort));
    ASSERT_TRUE(zelp.send("Arn.Inicio:5:\r\nArn.Resp:5=9:\r\n"));
    EXPECT_TRUE(timeUntil([&] { return zelpValueFrom(*instructorPc_, cockpit, 5) == 9; }, 10s));
}

TEST_F(LanInstructor, AStrangerIsRefusedEveryDatagramTheInstructorMayStopTheRuntime) {
    const std::string cockpit = cockpitPc_->address;
    const std::size_t mark = cockpit_->output().size();

    // The stranger: ZELP refused, its write changes nothing.
    {
        LineClientIn zelp;
        ASSERT_TRUE(zelp.connect(*strangerPc_, cockpit, kZelpPort));
        ASSERT_TRUE(zelp.send("Arn.Inicio:5:\r\nArn.Resp:5=9:\r\n"));
        std::string line;
        EXPECT_FALSE(zelp.line(line, 3s)) << line;
    }
    // Every kind of datagram the runtime answers or acts on, from the stranger: no answer.
    const char* kDatagrams[] = {
        "PING4",
        "INFO",
        "LISTDEVICES",
        "LINKDEVICE 0",
        "STOPDEVICE 0:",
        "VIRTUALKIVO",
        "DEVICES:IDX = 0 - Relays card - Device = 0",
        "DEVICE_INFO:7:93:0:0:0:5:0:0:0:0:0:7:1:",
        "SD:0:11,1;",
        "ED:1007:0,1;",
        "DDP:0:0,1;",
        "SR:0:1,1;",
        "RELOAD",
        "EMPTY",
        "QUIT",
    };
    DatagramIn stranger;
    ASSERT_TRUE(stranger.open(*strangerPc_));
    for (const char* d : kDatagrams) {
        SCOPED_TRACE(d);
        ASSERT_TRUE(stranger.sendTo(cockpit, kZelpPort, d));
        std::string reply;
        EXPECT_FALSE(stranger.receive(reply, 300ms)) << reply;
    }
    std::string reply;
    EXPECT_FALSE(stranger.receive(reply, 2s)) << reply;
    // Each refusal has its line (one per host: the rest are counted in the minute's summary),
    // and nothing was done: no reload, no empty script, no exit, no session, no virtual card.
    EXPECT_TRUE(cockpit_->process().waitFor(
        "ZELP client " + strangerPc_->address + " refused: not in ZELP_ALLOW", 10s, mark))
        << cockpit_->output();
    EXPECT_TRUE(cockpit_->process().waitFor(
        "Datagrams: host " + strangerPc_->address + " is not in ZELP_ALLOW", 10s, mark))
        << cockpit_->output();
    const std::string after = cockpit_->output().substr(mark);
    for (const char* never : {"requested by", "Script started", "Empty Script", "linked to",
                              "offers its cards", "virtual device"}) {
        EXPECT_EQ(after.find(never), std::string::npos) << never << "\n" << after;
    }
    EXPECT_TRUE(cockpit_->process().running()) << cockpit_->output();
    EXPECT_EQ(zelpValueFrom(*instructorPc_, cockpit, 5), 1);

    // The instructor: ZELP and every question answered.
    LineClientIn zelp;
    ASSERT_TRUE(zelp.connect(*instructorPc_, cockpit, kZelpPort));
    ASSERT_TRUE(zelp.send("Arn.Inicio:5:\r\n"));
    std::string line;
    EXPECT_TRUE(zelp.line(line, 5s));
    EXPECT_EQ(line, "Arn.Vivo:");
    struct Question {
        const char* ask;
        const char* answer;  // the first reply begins so
    };
    DatagramIn instructor;
    ASSERT_TRUE(instructor.open(*instructorPc_));
    for (const Question& q : {Question{"PING4", "PONG4:"}, Question{"INFO", "INFO1:"},
                              Question{"LISTDEVICES", "CDEVICES:"}}) {
        SCOPED_TRACE(q.ask);
        ASSERT_TRUE(instructor.sendTo(cockpit, kZelpPort, q.ask));
        std::string first;
        EXPECT_TRUE(instructor.receive(first, 3s));
        EXPECT_EQ(first.rfind(q.answer, 0), 0u) << first;
        for (std::string rest; instructor.receive(rest, 300ms);) {
        }
    }
    // It may reload the script and stop the runtime, each logged with its address.
    const std::size_t reloadMark = cockpit_->output().size();
    ASSERT_TRUE(instructor.sendTo(cockpit, kZelpPort, "RELOAD"));
    EXPECT_TRUE(cockpit_->process().waitFor(
        "Datagrams: reload requested by " + instructorPc_->address, 10s, reloadMark))
        << cockpit_->output();
    EXPECT_TRUE(cockpit_->process().waitFor("Script started", 60s, reloadMark))
        << cockpit_->output();
    ASSERT_TRUE(instructor.sendTo(cockpit, kZelpPort, "QUIT"));
    EXPECT_EQ(cockpit_->process().waitExit(20s), 0) << cockpit_->output();
    EXPECT_NE(cockpit_->output().find("Datagrams: shutdown requested by " + instructorPc_->address),
              std::string::npos);
}

}  // namespace
}  // namespace kivo::lan

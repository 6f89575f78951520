// A cockpit PC and a panel PC whose runtime is linked to the cockpit by a ZELP client link over a
// bad line: a router PC between them loses 5 % of the packets each way, holds the others 50 ms
// plus up to 20 ms and so reorders some (lan_lossy_router.h). For a minute, variables change a
// thousand times a second: 800 on the cockpit (mirrored on the panel), 200 on the panel (sent to
// the cockpit). Every value a runtime acknowledged is the final value on both PCs, and the test
// reports the figures: reconnections, the delay of the changes across the line (median, p99),
// the changes per second and the router's packet counts.
#include <algorithm>
#include <atomic>
#include <map>
#include <thread>
#include <vector>

#include "tests/lan/lan_lossy_router.h"
#include "tests/lan/lan_support.h"

namespace kivo::lan {
namespace {

constexpr auto kDuration = 60s;
constexpr auto kTick = 10ms;
constexpr int kCockpitWritesPerTick = 8;  // 800 changes a second on the cockpit
constexpr int kPanelWritesPerTick = 2;    // 200 on the panel
constexpr int kCockpitVars = 20;          // cockpit 200..219, mirrored by panel 100..119
constexpr int kPanelVars = 10;            // panel 120..129, sent to cockpit 220..229

std::string cockpitScript() {
    std::string s;
    for (int i = 0; i < kCockpitVars + kPanelVars; ++i)
        s += "Var " + std::to_string(200 + i) + "\n";
    return s;
}

std::string panelScript() {
    std::string s;
    for (int i = 0; i < kCockpitVars + kPanelVars; ++i) {
        s += "Var " + std::to_string(100 + i) + ", Link ZELP, Offset " + std::to_string(200 + i) +
             ", Device 0\n";
    }
    return s;
}

// The number=value pairs of an "Arn.Resp:" line.
std::vector<std::pair<int, long>> pairsOf(const std::string& line) {
    std::vector<std::pair<int, long>> pairs;
    if (line.rfind("Arn.Resp:", 0) != 0) return pairs;
    std::size_t at = 9;
    while (at < line.size()) {
        const std::size_t eq = line.find('=', at);
        const std::size_t end = line.find(':', at);
        if (eq == std::string::npos || end == std::string::npos || eq > end) break;
        pairs.emplace_back(std::stoi(line.substr(at, eq - at)),
                           std::stol(line.substr(eq + 1, end - eq - 1)));
        at = end + 1;
    }
    return pairs;
}

std::string subscription(int first, int count) {
    std::string body = "Arn.Inicio:";
    for (int n = first; n < first + count; ++n)
        body += std::to_string(n) + ":";
    return body + "\r\n";
}

// A test client subscribed to variables of the runtime on its PC, on a thread of its own: the
// moment each value arrived.
class TimedWatcher {
public:
    ~TimedWatcher() { stop(); }
    bool start(const Pc& pc, int first, int count) {
        if (!client_.connect(pc, "127.0.0.1", kZelpPort) ||
            !client_.send(subscription(first, count)))
            return false;
        thread_ = std::thread([this] { run(); });
        return true;
    }
    void stop() {
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
    }
    // After stop(): each value seen and when.
    const std::vector<std::pair<long, Clock::time_point>>& seen() const { return seen_; }

private:
    void run() {
        for (std::string line; !stopping_;) {
            if (!client_.line(line, 100ms)) {
                if (!client_.connected()) return;
                continue;
            }
            const auto now = Clock::now();
            if (line == "Arn.Vivo:") {
                client_.send("Arn.Vivo:\r\n");
                continue;
            }
            for (const auto& [number, value] : pairsOf(line))
                seen_.emplace_back(value, now);
        }
    }

    LineClientIn client_;
    std::atomic<bool> stopping_{false};
    std::vector<std::pair<long, Clock::time_point>> seen_;
    std::thread thread_;
};

// The values of variables first..first+count-1 of the runtime on `pc`, asked on that PC; those
// never set are missing.
std::map<int, long> valuesOn(const Pc& pc, int first, int count) {
    std::map<int, long> values;
    LineClientIn c;
    if (!c.connect(pc, "127.0.0.1", kZelpPort) || !c.send(subscription(first, count)))
        return values;
    for (std::string line; static_cast<int>(values.size()) < count && c.line(line, 2s);) {
        for (const auto& [number, value] : pairsOf(line))
            values[number] = value;
    }
    return values;
}

// The values of variables first..first+count-1 as the runtime answers on a writer's own
// connection: it answers after it has taken every write sent before on that connection, however
// far behind a busy machine has left it.
std::map<int, long> valuesAfterWrites(LineClientIn& writer, int first, int count) {
    std::map<int, long> values;
    if (!writer.send(subscription(first, count))) return values;
    for (std::string line; static_cast<int>(values.size()) < count && writer.line(line, 60s);) {
        for (const auto& [number, value] : pairsOf(line))
            values[number] = value;
    }
    return values;
}

struct Delays {
    long count = 0;
    double medianMs = 0;
    double p99Ms = 0;
    double maxMs = 0;
};

// The delay of each change seen by a watcher after the writer sent it.
Delays delaysOf(const std::vector<std::pair<long, Clock::time_point>>& seen,
                const std::vector<Clock::time_point>& sentAt) {
    std::vector<double> ms;
    for (const auto& [value, at] : seen) {
        if (value <= 0 || value >= static_cast<long>(sentAt.size())) continue;
        ms.push_back(std::chrono::duration<double, std::milli>(at - sentAt[value]).count());
    }
    Delays d;
    if (ms.empty()) return d;
    std::sort(ms.begin(), ms.end());
    d.count = static_cast<long>(ms.size());
    d.medianMs = ms[ms.size() / 2];
    d.p99Ms = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    d.maxMs = ms.back();
    return d;
}

void report(const std::string& what, const std::string& text) {
    std::printf("[ figures  ] %s: %s\n", what.c_str(), text.c_str());
    ::testing::Test::RecordProperty(what, text);
}

std::string fixed(double v, int decimals = 1) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, v);
    return text;
}

TEST(LanLossyLink, EveryAcknowledgedValueArrivesOverALossySlowLine) {
    for (const char* p : {"kivo", "kivo_compiler"}) {
        if (!std::filesystem::exists(program(p))) GTEST_SKIP() << p << " is not built";
    }
    LanNetwork net;
    if (!net.unavailable().empty()) GTEST_SKIP() << net.unavailable();
    const Pc* cockpitPc = net.addPc("cockpit");
    const Pc* routerPc = net.addPc("router");
    const Pc* panelPc = net.addPc("panel");
    ASSERT_TRUE(cockpitPc && routerPc && panelPc);
    const LossyLinkShape shape;
    LossyRouter router(*routerPc, *cockpitPc, *panelPc, shape);
    std::string error;
    if (!router.start(&error)) GTEST_SKIP() << error;

    RuntimeOnPc cockpit(net, *cockpitPc, cockpitScript(), "");
    RuntimeOnPc panel(net, *panelPc, panelScript(),
                      "ZELPCLIENT0_DISABLE=NO\nZELPCLIENT0_HOST=" + cockpitPc->address +
                          "\nZELPCLIENT0_PORT=" + std::to_string(kZelpPort) + "\n");
    ASSERT_TRUE(cockpit.start()) << cockpit.output();
    ASSERT_TRUE(panel.start()) << panel.output();
    ASSERT_TRUE(panel.process().waitFor("ZELP client #0 Connected", 60s)) << panel.output();

    TimedWatcher onPanel;    // the cockpit's changes as the panel gets them
    TimedWatcher onCockpit;  // the panel's changes as the cockpit gets them
    ASSERT_TRUE(onPanel.start(*panelPc, 100, kCockpitVars));
    ASSERT_TRUE(onCockpit.start(*cockpitPc, 200 + kCockpitVars, kPanelVars));
    LineClientIn cockpitWriter;
    LineClientIn panelWriter;
    ASSERT_TRUE(cockpitWriter.connect(*cockpitPc, "127.0.0.1", kZelpPort));
    ASSERT_TRUE(panelWriter.connect(*panelPc, "127.0.0.1", kZelpPort));

    // Every value written is a new number: its index in sentAt.
    std::vector<Clock::time_point> sentAt{Clock::now()};
    std::map<int, long> lastWritten;
    // Each writer takes its variables in turn.
    auto writeSome = [&](LineClientIn& writer, long& turn, int firstVar, int vars, int count) {
        std::string lines;
        for (int i = 0; i < count; ++i) {
            const long value = static_cast<long>(sentAt.size());
            const int number = firstVar + static_cast<int>(turn++ % vars);
            sentAt.push_back(Clock::now());
            lastWritten[number] = value;
            lines += "Arn.Resp:" + std::to_string(number) + "=" + std::to_string(value) + ":\r\n";
        }
        return writer.send(lines);
    };
    long cockpitTurn = 0;
    long panelTurn = 0;
    const auto start = Clock::now();
    for (long tick = 0; Clock::now() - start < kDuration; ++tick) {
        std::this_thread::sleep_until(start + tick * kTick);
        ASSERT_TRUE(
            writeSome(cockpitWriter, cockpitTurn, 200, kCockpitVars, kCockpitWritesPerTick));
        ASSERT_TRUE(writeSome(panelWriter, panelTurn, 120, kPanelVars, kPanelWritesPerTick));
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const long written = static_cast<long>(sentAt.size()) - 1;

    // Acknowledged: each runtime holds the last value written to each of its variables.
    std::map<int, long> cockpitExpected;
    std::map<int, long> panelExpected;
    for (int i = 0; i < kCockpitVars; ++i)
        cockpitExpected[200 + i] = lastWritten[200 + i];
    for (int i = 0; i < kPanelVars; ++i)
        panelExpected[120 + i] = lastWritten[120 + i];
    // Every write taken: the answer on a writer's own connection comes after all of them.
    ASSERT_EQ(valuesAfterWrites(cockpitWriter, 200, kCockpitVars).size(),
              static_cast<std::size_t>(kCockpitVars));
    ASSERT_EQ(valuesAfterWrites(panelWriter, 120, kPanelVars).size(),
              static_cast<std::size_t>(kPanelVars));
    // Then each runtime ends on the last value written to each of its variables. The panel may
    // show an older one for a moment: the cockpit's server notifies every subscriber of a change,
    // the panel's link that sent it included, and over the slow line those echoes of earlier
    // writes arrive after later ones; the echo of the last write comes last.
    const auto acknowledged = timeUntil(
        [&] {
            return valuesOn(*cockpitPc, 200, kCockpitVars) == cockpitExpected &&
                   valuesOn(*panelPc, 120, kPanelVars) == panelExpected;
        },
        60s);
    ASSERT_TRUE(acknowledged) << "a runtime does not hold the last value written to it";

    // Both PCs end on every acknowledged value.
    std::map<int, long> cockpitMirror;
    std::map<int, long> panelMirror;
    for (int i = 0; i < kCockpitVars; ++i)
        panelMirror[100 + i] = cockpitExpected[200 + i];
    for (int i = 0; i < kPanelVars; ++i)
        cockpitMirror[220 + i] = panelExpected[120 + i];
    const auto settled = timeUntil(
        [&] {
            return valuesOn(*panelPc, 100, kCockpitVars) == panelMirror &&
                   valuesOn(*cockpitPc, 200 + kCockpitVars, kPanelVars) == cockpitMirror;
        },
        60s);
    onPanel.stop();
    onCockpit.stop();
    ASSERT_TRUE(settled) << "the PCs do not agree a minute after the last change\n--- panel:\n"
                         << panel.output() << "\n--- cockpit:\n"
                         << cockpit.output();

    std::size_t connections = 0;
    const std::string panelLog = panel.output();
    for (std::size_t at = 0;
         (at = panelLog.find("ZELP client #0 Connected", at)) != std::string::npos; ++at)
        ++connections;
    const Delays down = delaysOf(onPanel.seen(), sentAt);
    const Delays up = delaysOf(onCockpit.seen(), sentAt);
    const LossyLinkCounts packets = router.counts();
    report("line_shape", fixed(shape.loss * 100, 0) + " % loss, " +
                             std::to_string(shape.delay.count()) + " ms + up to " +
                             std::to_string(shape.jitter.count()) + " ms, " + fixed(seconds) +
                             " s");
    report("changes_written", std::to_string(written) + " (" + fixed(written / seconds, 0) + "/s)");
    report("reconnections", std::to_string(connections - 1));
    report("cockpit_to_panel", std::to_string(down.count) + " changes seen (" +
                                   fixed(down.count / seconds, 0) + "/s), delay median " +
                                   fixed(down.medianMs) + " ms, p99 " + fixed(down.p99Ms) +
                                   " ms, max " + fixed(down.maxMs) + " ms");
    report("panel_to_cockpit", std::to_string(up.count) + " changes seen (" +
                                   fixed(up.count / seconds, 0) + "/s), delay median " +
                                   fixed(up.medianMs) + " ms, p99 " + fixed(up.p99Ms) +
                                   " ms, max " + fixed(up.maxMs) + " ms");
    report("packets", std::to_string(packets.passed) + " passed, " +
                          std::to_string(packets.dropped) + " dropped, " +
                          std::to_string(packets.reordered) + " reordered");
    reportRecovery("lossy_link_settled_after_last_write", *settled);
    // The line really was bad: packets were lost and reordered on it.
    EXPECT_GT(packets.dropped, 0u);
    EXPECT_GT(packets.reordered, 0u);
}

}  // namespace
}  // namespace kivo::lan

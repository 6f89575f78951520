// kivomonitor's receive path under a cockpit's load: 100 runtimes announcing every second and a
// linked expansion card (four modules) reporting all 288 inputs every 10 ms, sent on loopback by a
// thread of plain sockets to the real endpoint (socket, Monitor, card model). Reports the main
// thread's CPU time as a share of one core over the run, and the datagrams handled per second;
// with window:1 the real windows (offscreen) are open too, the card window repainting what
// changes. The two micro benchmarks give the cost of one announcement and of one 288-input report.
//
// KIVO_MONITOR_SECONDS sets the measured time of the load run (default 5).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "tools/monitor/monitor_window.h"

namespace {

using namespace kivo::monitor;
using Clock = std::chrono::steady_clock;

constexpr int kRuntimes = 100;
constexpr int kCardNumber = 17;
const std::string kDeviceInfo = "DEVICE_INFO:17:4:72:45:11:4:0:0:0:256:0:0:4:";

int seconds() {
    const char* s = std::getenv("KIVO_MONITOR_SECONDS");
    return s ? std::max(1, std::atoi(s)) : 5;
}

double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// "ED:" with all 288 inputs of a four-module card, every other one on (`phase` flips them).
std::string allInputs(int phase) {
    std::vector<kivo::datagram::Pair> pairs;
    for (int i = 0; i < ExpansionCardModel::kInputs; ++i)
        pairs.push_back({i, (i + phase) % 2});
    return kivo::datagram::pairMessage("ED:", kCardNumber, pairs);
}

std::string announcementOf(int runtime) {
    return "KIVO - RUNTIME" + std::to_string(runtime) + " - Ver 8.0 B2 #7";
}

class NullSender : public MonitorSender {
public:
    void send(std::string_view, const std::string&, int32_t) override {}
};

void BM_ReceiveAnnouncementOfKnownRuntime(benchmark::State& state) {
    NullSender sender;
    Monitor monitor(sender);
    for (int r = 0; r < kRuntimes; ++r)
        monitor.receive(announcementOf(r), "127.0.0.1", 5000 + r);
    int r = 0;
    for (auto _ : state) {
        monitor.receive(announcementOf(r), "127.0.0.1", 5000 + r);
        r = (r + 1) % kRuntimes;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReceiveAnnouncementOfKnownRuntime);

void BM_ReceiveAllInputsOfLinkedCard(benchmark::State& state) {
    NullSender sender;
    Monitor monitor(sender);
    monitor.receive("KIVO - CARD - Ver 8.0 B2 #1", "127.0.0.1", 5000);
    monitor.receive("DEVICES:IDX = 0 - Expansion card - Device = 17", "127.0.0.1", 5000);
    monitor.linkDevice(monitor.runtimes().front().id, 0);
    monitor.receive(kDeviceInfo, "127.0.0.1", 5000);
    const std::string reports[2] = {allInputs(0), allInputs(1)};
    int phase = 0;
    for (auto _ : state) {
        monitor.receive(reports[phase], "127.0.0.1", 5000);
        phase ^= 1;
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(reports[0].size()));
}
BENCHMARK(BM_ReceiveAllInputsOfLinkedCard);

// A plain UDP socket on 127.0.0.1 (the sending thread owns no Qt object).
struct PlainSocket {
    PlainSocket() {
        fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    ~PlainSocket() { ::close(fd); }
    void send(const std::string& text, int port) const {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(static_cast<std::uint16_t>(port));
        ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    int fd = -1;
};

// Runs the event loop for ms, sleeping while nothing arrives (as the program does).
void pump(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

void BM_ReceivePathUnderCockpitLoad(benchmark::State& state) {
    const bool withWindow = state.range(0) != 0;
    for (auto _ : state) {
        MonitorEndpoint endpoint;
        QString error;
        if (!endpoint.open(QHostAddress::LocalHost, 0, error)) {
            state.SkipWithError(error.toStdString().c_str());
            return;
        }
        std::unique_ptr<MonitorWindow> window;
        if (withWindow) {
            window = std::make_unique<MonitorWindow>(endpoint);
            window->show();
        }
        Monitor& monitor = endpoint.monitor();
        const int port = endpoint.localPort();

        // The card's runtime is listed and its card linked before the load starts.
        PlainSocket card;
        card.send("KIVO - CARD - Ver 8.0 B2 #1", port);
        pump(100);
        card.send("DEVICES:IDX = 0 - Expansion card - Device = 17", port);
        pump(100);
        if (monitor.runtimes().empty()) {
            state.SkipWithError("the card's runtime was not listed");
            return;
        }
        monitor.linkDevice(monitor.runtimes().front().id, 0);
        card.send(kDeviceInfo, port);
        pump(200);
        if (!monitor.linked()) {
            state.SkipWithError("the card was not linked");
            return;
        }

        std::atomic<bool> stop{false};
        std::atomic<std::uint64_t> sent{0};
        std::thread load([&] {
            std::vector<PlainSocket> runtimes(kRuntimes);
            const std::string reports[2] = {allInputs(0), allInputs(1)};
            auto next = Clock::now();
            for (int tick = 0; !stop.load(); ++tick) {
                card.send(reports[tick % 2], port);
                // One runtime announces every 10 ms: each of the 100 once a second; the card's
                // runtime too, so that it is not aged out.
                runtimes[static_cast<std::size_t>(tick % kRuntimes)].send(
                    announcementOf(tick % kRuntimes), port);
                if (tick % kRuntimes == 0) card.send("KIVO - CARD - Ver 8.0 B2 #1", port);
                sent += tick % kRuntimes == 0 ? 3 : 2;
                next += std::chrono::milliseconds(10);
                std::this_thread::sleep_until(next);
            }
        });

        pump(1500);  // every runtime has announced once and been listed
        const std::uint64_t receivedBefore = endpoint.received();
        const std::uint64_t sentBefore = sent.load();
        const double cpuBefore = threadCpuSeconds();
        const auto wallBefore = Clock::now();
        pump(seconds() * 1000);
        const double cpu = threadCpuSeconds() - cpuBefore;
        const double wall = std::chrono::duration<double>(Clock::now() - wallBefore).count();
        const std::uint64_t received = endpoint.received() - receivedBefore;
        const std::uint64_t sentDuring = sent.load() - sentBefore;
        stop = true;
        load.join();

        state.SetIterationTime(wall);
        state.counters["cpu_share_of_one_core_pct"] = 100.0 * cpu / wall;
        state.counters["datagrams_per_s"] = static_cast<double>(received) / wall;
        state.counters["sent_per_s"] = static_cast<double>(sentDuring) / wall;
        state.counters["runtimes_listed"] = static_cast<double>(monitor.runtimes().size());
        state.counters["still_linked"] = monitor.linked() ? 1 : 0;
        monitor.closeCard();
    }
}
BENCHMARK(BM_ReceivePathUnderCockpitLoad)
    ->ArgName("window")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

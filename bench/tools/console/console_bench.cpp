// bench_tools_console: how many variable changes per second the console takes in.
//
//   BM_ConsoleReceive       the receive path alone (framing, pairs, table, log lines) on bytes
//                           held in memory: changes per second, log off and on.
//   BM_ConsoleWindowFlood   the real window (offscreen) connected over 127.0.0.1 to a server
//                           thread that writes changes of all 10000 variables at a fixed rate
//                           (100000 per second by default): changes handled per second, the
//                           main thread's CPU share, grid refreshes per second and the shortest
//                           time between two of them.
//
// KIVO_CONSOLE_FLOOD_RATE and KIVO_CONSOLE_FLOOD_SECONDS change the flood's rate and length.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/files/file_locations.h"
#include "tools/console/console_window.h"

namespace {

using kivo::console::ConsoleReceiver;
using kivo::console::ConsoleTable;
using kivo::console::kVariables;

// `count` changes in turn over all variables, one "Arn.Resp:" line each, values changing.
std::string changes(std::size_t count, std::size_t from = 0) {
    std::string out;
    out.reserve(count * 24);
    for (std::size_t i = from; i < from + count; ++i) {
        out += "Arn.Resp:";
        out += std::to_string(i % kVariables);
        out += '=';
        out += std::to_string(static_cast<int>(i * 7919 % 2000000) - 1000000);
        out += ":\r\n";
    }
    return out;
}

void BM_ConsoleReceive(benchmark::State& state) {
    const std::string bytes = changes(100000);
    ConsoleTable table;
    ConsoleReceiver receiver(table);
    receiver.start();
    receiver.setLogging(state.range(0) != 0);
    constexpr std::size_t kSegment = 64 * 1024;  // what one socket read brings
    for (auto _ : state) {
        for (std::size_t at = 0; at < bytes.size(); at += kSegment)
            benchmark::DoNotOptimize(
                receiver.receive(std::string_view(bytes).substr(at, kSegment)));
        benchmark::DoNotOptimize(receiver.takeLog());
        table.takeDirty();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 100000);
    state.SetLabel(state.range(0) ? "log on, all selected" : "log off");
}
BENCHMARK(BM_ConsoleReceive)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

double threadCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

int envNumber(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v != nullptr && std::atoi(v) > 0 ? std::atoi(v) : fallback;
}

// A ZELP server on 127.0.0.1 in its own thread: accepts one client, then writes `rate` changes
// per second in 10 ms batches until stopped.
class FloodServer {
public:
    explicit FloodServer(int rate) : rate_(rate) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listener_, 1);
        socklen_t len = sizeof a;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~FloodServer() {
        stop_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    int port() const { return port_; }
    std::size_t sent() const { return sent_; }

private:
    void run() {
        const int client = ::accept(listener_, nullptr, nullptr);
        if (client < 0) return;
        const std::size_t batch = static_cast<std::size_t>(rate_) / 100;
        auto next = std::chrono::steady_clock::now();
        std::size_t from = 0;
        while (!stop_) {
            const std::string bytes = changes(batch, from);
            from += batch;
            if (::send(client, bytes.data(), bytes.size(), MSG_NOSIGNAL) < 0) break;
            sent_ += batch;
            next += std::chrono::milliseconds(10);
            std::this_thread::sleep_until(next);
        }
        ::close(client);
    }

    int rate_;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> sent_{0};
};

void BM_ConsoleWindowFlood(benchmark::State& state) {
    const int rate = envNumber("KIVO_CONSOLE_FLOOD_RATE", 100000);
    const int seconds = envNumber("KIVO_CONSOLE_FLOOD_SECONDS", 5);
    for (auto _ : state) {
        FloodServer server(rate);
        const auto folder = std::filesystem::temp_directory_path();
        kivo::console::ConsoleWindow window({"127.0.0.1", QString::number(server.port())},
                                            kivo::files::FileLocations(folder));
        window.show();
        // The grid's change announcements, timed as they are made, give the shortest gap between
        // two refreshes.
        QElapsedTimer clock;
        clock.start();
        double lastRepaint = -1, shortestGap = -1;
        QObject::connect(window.grid()->model(), &QAbstractItemModel::dataChanged, &window, [&] {
            const double now = static_cast<double>(clock.nsecsElapsed()) / 1e6;
            if (lastRepaint >= 0 && (shortestGap < 0 || now - lastRepaint < shortestGap))
                shortestGap = now - lastRepaint;
            lastRepaint = now;
        });
        const double cpu0 = threadCpuSeconds();
        QEventLoop loop;
        QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
        loop.exec();
        const std::size_t repaints = window.repaints();
        const double cpu = threadCpuSeconds() - cpu0;
        const double wall = static_cast<double>(clock.elapsed()) / 1000.0;
        const auto applied = window.client().receiver().pairsApplied();
        state.counters["changes_per_s"] = static_cast<double>(applied) / wall;
        state.counters["sent_per_s"] = static_cast<double>(server.sent()) / wall;
        state.counters["cpu_percent"] = 100.0 * cpu / wall;
        state.counters["refreshes_per_s"] = static_cast<double>(repaints) / wall;
        state.counters["shortest_refresh_gap_ms"] = shortestGap;
        window.client().close();
    }
}
BENCHMARK(BM_ConsoleWindowFlood)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// bench_simbridge: the real kivo_simbridge between a real kivo_simserver and a simulator played
// by this process on 127.0.0.1.
//   BM_Bridge500ItemsAt30Hz: a fake X-Plane (UDP). The map has 500 items at 30 Hz; every frame
//     X-Plane sends all 500 values (three replies of at most 183 values), of which `changing`
//     differ from the frame before.
//   BM_BridgeFlightGearShippedMapAt20Hz: FlightGear's generic output (UDP) with the shipped
//     flightgear.map and its protocol, one datagram of all 80 properties per frame at 20 Hz, in
//     which COM1 standby changes every frame; FlightGear's telnet port is a TCP listener that
//     takes the bridge's connection and reads what comes.
// Reported:
//   cpu_pct  the bridge's CPU time over the run, in percent of one core
//   p50_us, p99_us  from sending the datagram that carries a new value to the moment that value
//                   is readable in kivo_simserver (polled by this process in a tight loop)
// KIVO_BENCH_SECONDS sets the length of each run (default 10).
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>

#include "net/sim/offset_client.h"
#include "net/simbridge/bridge_map.h"
#include "net/simbridge/fg_generic_protocol.h"
#include "net/simbridge/item_format.h"
#include "net/simbridge/offset_mirror.h"
#include "net/simbridge/xplane_codec.h"
#include "tests/net/sim/sim_server_process.h"
#include "tests/runtime/child_process.h"

namespace {

using namespace kivo;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kItems = 500;
constexpr std::uint32_t kFirstOffset = 0x4000;
constexpr int kRate = 30;

double cpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // Fields after the command name in parentheses; utime and stime are the 14th and 15th.
    std::istringstream rest(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i)
        if (i >= 14) ticks += std::stod(field);
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// A socket of `type` bound to 127.0.0.1 on a port the system picks; its address in `address`.
int loopbackSocket(int type, sockaddr_in& address) {
    const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t len = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &len);
    return fd;
}

// Polls the offset until it shows `expected` (at most 100 ms after `sent`); the delay goes into
// latencies when it does.
void awaitOffset(sim::OffsetClient& reader, std::uint32_t offset, std::uint32_t length,
                 std::uint64_t expected, Clock::time_point sent, std::vector<double>& latencies) {
    while (Clock::now() - sent < 100ms) {
        std::uint64_t seen = 0;
        reader.read(offset, length, &seen);
        if (reader.process() != sim::SimResult::Ok) return;
        if (seen == expected) {
            latencies.push_back(
                std::chrono::duration<double, std::micro>(Clock::now() - sent).count());
            return;
        }
    }
}

// The bridge's CPU share and the delays' percentiles as the benchmark's counters.
void reportRun(benchmark::State& state, std::vector<double>& latencies, double cpu, double wall) {
    std::sort(latencies.begin(), latencies.end());
    auto pct = [&](double q) {
        return latencies.empty() ? -1.0
                                 : latencies[static_cast<std::size_t>(q * (latencies.size() - 1))];
    };
    state.counters["cpu_pct"] = 100 * cpu / wall;
    state.counters["p50_us"] = pct(0.50);
    state.counters["p99_us"] = pct(0.99);
    state.counters["frames_seen"] = static_cast<double>(latencies.size());
}

void BM_Bridge500ItemsAt30Hz(benchmark::State& state) {
    const int changing = static_cast<int>(state.range(0));
    const char* secondsText = std::getenv("KIVO_BENCH_SECONDS");
    const int seconds = secondsText ? std::max(1, std::atoi(secondsText)) : 10;

    sim::test::TempFolder folder;
    sim::test::SimServerProcess server(folder.path() + "/sim.sock");
    if (!server.start()) {
        state.SkipWithError("kivo_simserver did not start");
        return;
    }
    // The fake X-Plane's socket.
    sockaddr_in self{};
    const int fd = loopbackSocket(SOCK_DGRAM, self);

    std::string map = "sim xplane-udp 127.0.0.1:" + std::to_string(ntohs(self.sin_port)) +
                      "\nrate " + std::to_string(kRate) + "\n";
    for (int i = 0; i < kItems; ++i) {
        char line[96];
        std::snprintf(line, sizeof line, "0x%04X:4 s32 in - - none sim/bench/value%d\n",
                      kFirstOffset + 4 * i, i);
        map += line;
    }
    std::ofstream(folder.path() + "/bench.map") << map;
    test::ChildProcess bridge({std::string(KIVO_BIN_DIR) + "/kivo_simbridge", "--map",
                               folder.path() + "/bench.map", "--server", server.socketPath()});

    // Wait for all 500 subscriptions; they tell where the bridge listens and its indexes.
    std::map<int, int> indexOfItem;
    sockaddr_in peer{};
    std::uint8_t buffer[2048];
    const auto subscribeDeadline = Clock::now() + 30s;
    while (static_cast<int>(indexOfItem.size()) < kItems && Clock::now() < subscribeDeadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        socklen_t plen = sizeof peer;
        const ssize_t n =
            ::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&peer), &plen);
        if (n != static_cast<ssize_t>(simbridge::xplane::kRrefRequestSize)) continue;
        std::int32_t index;
        std::memcpy(&index, buffer + 9, 4);
        const int item = std::atoi(reinterpret_cast<const char*>(buffer + 13) + 15);
        indexOfItem[item] = index;
    }
    if (static_cast<int>(indexOfItem.size()) < kItems) {
        state.SkipWithError("the bridge did not subscribe to every item");
        return;
    }
    sim::OffsetClientOptions options;
    options.endpoint.path = server.socketPath();
    sim::OffsetClient reader(options);
    reader.open();

    std::vector<simbridge::xplane::RrefValue> values(kItems);
    for (int i = 0; i < kItems; ++i)
        values[i] = {indexOfItem[i], 0.0f};
    auto sendFrame = [&](int probeItem, Clock::time_point& probeSent) {
        for (int at = 0; at < kItems;
             at += static_cast<int>(simbridge::xplane::kMaxValuesPerReply)) {
            const int n = std::min<int>(simbridge::xplane::kMaxValuesPerReply, kItems - at);
            auto d =
                simbridge::xplane::rrefReply({values.data() + at, static_cast<std::size_t>(n)});
            if (probeItem >= at && probeItem < at + n) probeSent = Clock::now();
            ::sendto(fd, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&peer), sizeof peer);
        }
    };

    std::vector<double> latencies;
    double cpu = 0, wall = 0;
    for (auto _ : state) {
        const double cpuStart = cpuSeconds(bridge.pid());
        const auto start = Clock::now();
        auto next = start;
        int frame = 0;
        while (Clock::now() - start < std::chrono::seconds(seconds)) {
            ++frame;
            for (int c = 0; c < changing; ++c)
                values[(frame + c) % kItems].value = static_cast<float>(frame * 1000 + c);
            const int probe = frame % kItems;
            Clock::time_point sent;
            sendFrame(probe, sent);
            awaitOffset(reader, kFirstOffset + 4 * probe, 4,
                        static_cast<std::uint64_t>(frame * 1000), sent, latencies);
            next += std::chrono::microseconds(1000000 / kRate);
            std::this_thread::sleep_until(next);
        }
        wall = std::chrono::duration<double>(Clock::now() - start).count();
        cpu = cpuSeconds(bridge.pid()) - cpuStart;
        state.SetIterationTime(wall);
    }
    reportRun(state, latencies, cpu, wall);
    bridge.stop(SIGTERM);
    ::close(fd);
}
BENCHMARK(BM_Bridge500ItemsAt30Hz)
    ->Arg(1)
    ->Arg(500)
    ->ArgName("changing")
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

int freeLoopbackPort(int type) {
    sockaddr_in a{};
    ::close(loopbackSocket(type, a));
    return ntohs(a.sin_port);
}

void BM_BridgeFlightGearShippedMapAt20Hz(benchmark::State& state) {
    const char* secondsText = std::getenv("KIVO_BENCH_SECONDS");
    const int seconds = secondsText ? std::max(1, std::atoi(secondsText)) : 10;
    constexpr int kFgRate = 20;

    std::ifstream shipped(std::string(KIVO_BIN_DIR) + "/simbridge/flightgear.map");
    std::string mapText((std::istreambuf_iterator<char>(shipped)), {});
    std::vector<std::string> errors;
    auto map = simbridge::parseBridgeMap(mapText, "flightgear.map", errors);
    if (!map) {
        state.SkipWithError("the shipped flightgear.map does not load");
        return;
    }
    const simbridge::OffsetMirror mirror(*map);
    const auto properties = simbridge::fg::protocolProperties(mirror.variables());
    const std::string signature = simbridge::fg::protocolSignature(properties);
    const simbridge::MapItem* probe = nullptr;
    for (const simbridge::MapItem& item : map->items)
        if (item.variable == "/instrumentation/comm[0]/frequencies/standby-mhz") probe = &item;
    std::size_t probeField = 0;
    while (properties[probeField] != probe->variable)
        ++probeField;

    sim::test::TempFolder folder;
    sim::test::SimServerProcess server(folder.path() + "/sim.sock");
    if (!server.start()) {
        state.SkipWithError("kivo_simserver did not start");
        return;
    }
    // FlightGear's telnet port: takes the bridge's connection and reads what comes.
    sockaddr_in telnetAddress{};
    const int telnet = loopbackSocket(SOCK_STREAM, telnetAddress);
    ::listen(telnet, 1);
    const int genericPort = freeLoopbackPort(SOCK_DGRAM);
    mapText.replace(mapText.find("sim fg-generic 127.0.0.1:5401"), 29,
                    "sim fg-generic 127.0.0.1:" + std::to_string(ntohs(telnetAddress.sin_port)));
    mapText.replace(mapText.find("generic 5402"), 12, "generic " + std::to_string(genericPort));
    std::ofstream(folder.path() + "/fg.map") << mapText;
    test::ChildProcess bridge({std::string(KIVO_BIN_DIR) + "/kivo_simbridge", "--map",
                               folder.path() + "/fg.map", "--server", server.socketPath()});
    pollfd accepting{telnet, POLLIN, 0};
    if (::poll(&accepting, 1, 30000) <= 0) {
        state.SkipWithError("the bridge did not connect to the telnet port");
        return;
    }
    const int session = ::accept4(telnet, nullptr, nullptr, SOCK_CLOEXEC);

    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<std::uint16_t>(genericPort));
    std::vector<std::string> fields(properties.size(), "12.34151716");
    auto sendFrame = [&] {
        std::string line = signature;
        for (const std::string& f : fields)
            line += "\t" + f;
        line += "\n";
        ::sendto(fd, line.data(), line.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        char discard[4096];
        while (::recv(session, discard, sizeof discard, MSG_DONTWAIT) > 0) {
        }
    };
    sim::OffsetClientOptions options;
    options.endpoint.path = server.socketPath();
    sim::OffsetClient reader(options);
    reader.open();

    std::vector<double> latencies;
    double cpu = 0, wall = 0;
    for (auto _ : state) {
        const double cpuStart = cpuSeconds(bridge.pid());
        const auto start = Clock::now();
        auto next = start;
        int frame = 0;
        while (Clock::now() - start < std::chrono::seconds(seconds)) {
            ++frame;
            const double mhz = 118.0 + 0.025 * (frame % 80);
            fields[probeField] = std::to_string(mhz);
            const std::uint64_t expected = *simbridge::toOffsetBits(probe->format, mhz);
            sendFrame();
            awaitOffset(reader, probe->offset, probe->length, expected, Clock::now(), latencies);
            next += std::chrono::microseconds(1000000 / kFgRate);
            std::this_thread::sleep_until(next);
        }
        wall = std::chrono::duration<double>(Clock::now() - start).count();
        cpu = cpuSeconds(bridge.pid()) - cpuStart;
        state.SetIterationTime(wall);
    }
    reportRun(state, latencies, cpu, wall);
    bridge.stop(SIGTERM);
    ::close(fd);
    ::close(session);
    ::close(telnet);
}
BENCHMARK(BM_BridgeFlightGearShippedMapAt20Hz)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();

// bench_sim_process: one Process exchange of 500 four-byte reads (a large cockpit's read list)
// against a real kivo_simserver on loopback, over the Unix socket and over TCP 127.0.0.1.
// Reports the exchanges per second and the p50/p99 round trip in microseconds.
//
// BM_Process500ReadsToRawRoundTrip_Unix alternates rounds of that exchange with a raw round trip
// of the same bytes over a Unix socket (the request frame one way, a reply of the same size
// back, from a process that only reads and writes): the floor that any protocol over a local
// socket meets. Counter sim_per_raw.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>

#include "bench/common/alternating_rounds.h"
#include "net/sim/offset_client.h"
#include "net/sim/sim_protocol.h"

extern char** environ;

namespace {

using namespace kivo::sim;
using kivo::bench::AlternatingRounds;

constexpr int kReads = 500;

// One kivo_simserver for the whole run, started from the folder of this program.
struct Server {
    pid_t pid = 0;
    std::string folder;
    std::string socketPath;
    int tcpPort = 0;

    Server() {
        std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
        std::string program = (self.parent_path() / "kivo_simserver").string();
        char pattern[] = "/tmp/kivo_bench_sim_XXXXXX";
        folder = ::mkdtemp(pattern);
        socketPath = folder + "/s.sock";
        std::string out = folder + "/out";
        std::vector<std::string> args = {program, "--socket", socketPath, "--tcp", "0"};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
            std::fprintf(stderr, "bench_sim_process: cannot start %s\n", program.c_str());
            std::exit(1);
        }
        posix_spawn_file_actions_destroy(&actions);
        for (int i = 0; i < 500 && tcpPort == 0; ++i) {
            std::ifstream in(out);
            std::string text((std::istreambuf_iterator<char>(in)), {});
            auto at = text.find("tcp:127.0.0.1:");
            if (at != std::string::npos && text.find("module version") != std::string::npos) {
                tcpPort = std::stoi(text.substr(at + 14));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~Server() {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
        std::filesystem::remove_all(folder);
    }
};

Server& server() {
    static Server s;
    return s;
}

void processReads(benchmark::State& state, bool overTcp) {
    OffsetClientOptions o;
    if (overTcp) {
        o.endpoint.kind = SimEndpoint::Kind::Tcp;
        o.endpoint.host = "127.0.0.1";
        o.endpoint.port = static_cast<std::uint16_t>(server().tcpPort);
    } else {
        o.endpoint.path = server().socketPath;
    }
    OffsetClient client(o);
    if (client.open() != SimResult::Ok) {
        state.SkipWithError("cannot open the link to kivo_simserver");
        return;
    }
    std::vector<std::uint32_t> values(kReads);
    std::vector<double> micros;
    micros.reserve(1 << 16);
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kReads; ++i) {
            client.read(0x0100 + 4 * static_cast<std::uint32_t>(i), 4,
                        &values[static_cast<std::size_t>(i)]);
        }
        SimResult r = client.process();
        auto end = std::chrono::steady_clock::now();
        if (r != SimResult::Ok) {
            state.SkipWithError("Process failed");
            break;
        }
        micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    if (micros.empty()) return;
    std::sort(micros.begin(), micros.end());
    auto pct = [&](double p) {
        return micros[std::min(micros.size() - 1,
                               static_cast<std::size_t>(p * static_cast<double>(micros.size())))];
    };
    state.counters["p50_us"] = pct(0.50);
    state.counters["p99_us"] = pct(0.99);
    state.counters["reads"] = benchmark::Counter(static_cast<double>(state.iterations()) * kReads,
                                                 benchmark::Counter::kIsRate);
    state.SetItemsProcessed(state.iterations());
}

void BM_Process500Reads_Unix(benchmark::State& state) {
    processReads(state, false);
}
void BM_Process500Reads_Tcp(benchmark::State& state) {
    processReads(state, true);
}

// Reads or writes (transfer is ::read or ::write) exactly size bytes; false when the peer closed.
template <class Transfer, class Byte>
bool exactly(Transfer transfer, int fd, Byte* p, std::size_t size) {
    while (size > 0) {
        const ssize_t n = transfer(fd, p, size);
        if (n <= 0) return false;
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// The raw peer: a Unix socket whose other end, a process of its own as kivo_simserver is,
// answers every request of requestSize bytes with replySize bytes.
class RawRoundTrip {
public:
    RawRoundTrip(std::size_t requestSize, std::size_t replySize)
        : request_(requestSize, 1), reply_(replySize) {
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) std::exit(1);
        peer_ = ::fork();
        if (peer_ == 0) {
            ::close(fds[0]);
            std::vector<std::uint8_t> in(requestSize), out(replySize, 2);
            while (exactly(::read, fds[1], in.data(), in.size()) &&
                   exactly(::write, fds[1], out.data(), out.size())) {
            }
            ::_exit(0);
        }
        ::close(fds[1]);
        client_ = fds[0];
    }
    ~RawRoundTrip() {
        ::close(client_);
        ::waitpid(peer_, nullptr, 0);
    }
    RawRoundTrip(const RawRoundTrip&) = delete;
    RawRoundTrip& operator=(const RawRoundTrip&) = delete;
    bool exchange() {
        return exactly(::write, client_, request_.data(), request_.size()) &&
               exactly(::read, client_, reply_.data(), reply_.size());
    }

private:
    std::vector<std::uint8_t> request_, reply_;
    int client_ = -1;
    pid_t peer_ = -1;
};

void BM_Process500ReadsToRawRoundTrip_Unix(benchmark::State& state) {
    OffsetClientOptions o;
    o.endpoint.path = server().socketPath;
    OffsetClient client(o);
    if (client.open() != SimResult::Ok) {
        state.SkipWithError("cannot open the link to kivo_simserver");
        return;
    }
    // The bytes of one exchange: the request frame of 500 reads, and the reply of their data.
    RequestBuilder request;
    for (int i = 0; i < kReads; ++i)
        request.addRead(0x0100 + 4 * static_cast<std::uint32_t>(i), 4);
    RawRoundTrip raw(request.frame(1).size(), kHeaderSize + 4 * kReads);
    std::vector<std::uint32_t> values(kReads);
    bool ok = true;
    enum Side { Sim, Raw };
    AlternatingRounds<2> rounds(200, {
                                         [&](int n) {
                                             for (int k = 0; k < n; ++k) {
                                                 for (int i = 0; i < kReads; ++i) {
                                                     client.read(
                                                         0x0100 + 4 * static_cast<std::uint32_t>(i),
                                                         4, &values[static_cast<std::size_t>(i)]);
                                                 }
                                                 ok = client.process() == SimResult::Ok && ok;
                                             }
                                         },
                                         [&](int n) {
                                             for (int k = 0; k < n; ++k)
                                                 ok = raw.exchange() && ok;
                                         },
                                     });
    for (auto _ : state)
        rounds.round();
    if (!ok) state.SkipWithError("an exchange failed");
    state.counters["sim_us"] = rounds.nanosPer(Sim) / 1000;
    state.counters["raw_us"] = rounds.nanosPer(Raw) / 1000;
    state.counters["sim_per_raw"] = rounds.nanosPer(Sim) / rounds.nanosPer(Raw);
}

BENCHMARK(BM_Process500Reads_Unix)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Process500ReadsToRawRoundTrip_Unix)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Process500Reads_Tcp)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();

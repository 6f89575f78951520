// bench_net_zelp_load: a load tool for the ZELP server, and for a Redis server's PUBLISH fan-out
// and an MQTT broker's (mosquitto) QoS 0 publications as references measured the same way.
//
// It opens N subscriber connections, subscribes them to one variable (one channel, one topic),
// and writes changes from one writer connection: "Arn.Resp:1=<7 digits>:" to ZELP, "PUBLISH" of
// the same 21-byte text to Redis, an MQTT PUBLISH (QoS 0, topic "ch") of it to the broker. The
// MQTT client is this tool's own few lines (CONNECT, SUBSCRIBE, PUBLISH of MQTT 3.1.1), so that
// all three are driven by the same loop. For the throughput the writer runs on a thread of its
// own and the subscribers are read by several threads (--threads, default 2), each with its own
// epoll set, counting whole messages by their bytes, so that the tool is not what limits a fast
// server; the writer keeps at most a window of messages ahead of the first subscriber. It reports
// deliveries per second (messages received by all subscribers together), with the server's
// process named by --pid also the deliveries per second of the server's processor time (its
// user and system time from /proc) and the tool's own processor time per second, the
// write-to-notification latency percentiles at a fixed rate, and the memory of idle connections.
//
//   bench_net_zelp_load                      ZELP server in this process, the full set
//   bench_net_zelp_load --zelp PORT [--pid P] a running ZELP server (kivo --headless) on 127.0.0.1
//   bench_net_zelp_load --redis PORT --pid P a Redis server on 127.0.0.1
//   bench_net_zelp_load --mqtt PORT --pid P  an MQTT broker on 127.0.0.1
//   options: --subscribers 1,10,100  --seconds 2  --threads 2  --latency-rate R (-1: none)  --idle
//   1000
//            --cycles 50 (ZELP: clients that subscribe every variable twice and close, one
//            after another, beside 10 that stay subscribed; 0: none)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/script.h"
#include "net/zelp_server.h"

namespace {

using Clock = std::chrono::steady_clock;

enum class Protocol { Zelp, Redis, Mqtt };

constexpr int kValueBase = 1000000;       // values 1000000..9999999 keep every message 21 bytes
constexpr std::size_t kPayloadSize = 21;  // "Arn.Resp:1=1234567:\r\n"
// A Redis subscriber receives "*3\r\n$7\r\nmessage\r\n$2\r\nch\r\n$21\r\n<payload>\r\n".
constexpr std::size_t kRedisMessageSize = 4 + 4 + 9 + 4 + 4 + 5 + kPayloadSize + 2;
// An MQTT subscriber receives the PUBLISH packet: type, remaining length, topic "ch", payload.
constexpr std::size_t kMqttMessageSize = 2 + 2 + 2 + kPayloadSize;

// The MQTT 3.1.1 packets the tool sends (all shorter than 128 bytes: one length byte).
std::string mqttConnect(int clientNumber) {
    const std::string id = "kivo-bench-" + std::to_string(clientNumber);
    std::string body = std::string("\0\4MQTT\4\2\0\x3c", 10);  // level 4, clean session, 60 s
    body += static_cast<char>(id.size() >> 8);
    body += static_cast<char>(id.size() & 0xFF);
    body += id;
    return std::string(1, '\x10') + static_cast<char>(body.size()) + body;
}
const std::string kMqttSubscribe("\x82\x07\0\1\0\2ch\0", 9);  // packet 1, topic "ch", QoS 0
std::string mqttPublish(const std::string& payload) {
    return std::string("\x30", 1) + static_cast<char>(4 + payload.size()) +
           std::string("\0\2ch", 4) + payload;
}

std::string payload(int seq) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "Arn.Resp:1=%07d:\r\n", kValueBase + seq % 9000000);
    return buf;
}

int seqOf(const char* p) {  // p points at the payload
    return std::atoi(p + 11) - kValueBase;
}

int connectTo(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

void writeAll(int fd, const std::string& s) {
    std::size_t done = 0;
    while (done < s.size()) {
        const ssize_t n = ::send(fd, s.data() + done, s.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

// Reads exactly n bytes (an MQTT acknowledgement); false on a closed socket.
bool readBytes(int fd, std::size_t n) {
    char buf[64];
    while (n > 0) {
        const ssize_t got = ::recv(fd, buf, std::min(n, sizeof buf), 0);
        if (got <= 0) return false;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

// Reads until a line that starts with `text` has arrived whole (subscription replies); false on
// a closed socket.
bool readLine(int fd, const std::string& text) {
    std::string got;
    char buf[4096];
    for (;;) {
        const auto at = got.find(text);
        if (at != std::string::npos && got.find("\r\n", at) != std::string::npos) return true;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return false;
        got.append(buf, static_cast<std::size_t>(n));
    }
}

// Reads until `text` has arrived `count` times; false on a closed socket.
bool readCount(int fd, const std::string& text, int count) {
    std::string got;
    char buf[65536];
    std::size_t from = 0;
    while (count > 0) {
        const auto at = got.find(text, from);
        if (at != std::string::npos) {
            --count;
            from = at + text.size();
            continue;
        }
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return false;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

long rssKb(long pid) {
    std::ifstream f(pid > 0 ? "/proc/" + std::to_string(pid) + "/status" : "/proc/self/status");
    std::string line;
    while (std::getline(f, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return -1;
}

struct Subscriber {
    int fd = -1;
    std::string pending;  // partial message
    long received = 0;
};

struct Target {
    Protocol protocol;
    int port;
};

// Opens and subscribes n subscribers and one writer.
bool openAll(const Target& t, int n, std::vector<Subscriber>& subs, int& writer) {
    subs.assign(static_cast<std::size_t>(n), {});
    static int clients = 0;
    for (auto& s : subs) {
        s.fd = connectTo(t.port);
        if (s.fd < 0) return false;
        if (t.protocol == Protocol::Zelp) {
            writeAll(s.fd, "Arn.Inicio:1:\r\n");
            if (!readLine(s.fd, "Arn.Resp:")) return false;
        } else if (t.protocol == Protocol::Redis) {
            writeAll(s.fd, "SUBSCRIBE ch\r\n");
            if (!readLine(s.fd, ":1")) return false;
        } else {
            writeAll(s.fd, mqttConnect(++clients) + kMqttSubscribe);
            if (!readBytes(s.fd, 4 + 5)) return false;  // CONNACK, SUBACK
        }
    }
    writer = connectTo(t.port);
    if (writer >= 0 && t.protocol == Protocol::Mqtt) {
        writeAll(writer, mqttConnect(++clients));
        if (!readBytes(writer, 4)) return false;
    }
    return writer >= 0;
}

void closeAll(std::vector<Subscriber>& subs, int writer) {
    for (auto& s : subs)
        ::close(s.fd);
    ::close(writer);
}

std::string message(const Target& t, int seq) {
    const std::string p = payload(seq);
    if (t.protocol == Protocol::Zelp) return p;
    if (t.protocol == Protocol::Mqtt) return mqttPublish(p);
    return "*3\r\n$7\r\nPUBLISH\r\n$2\r\nch\r\n$21\r\n" + p + "\r\n";
}

// Reads what a subscriber has; with latencies, records one sample per complete message.
void drain(const Target& t, Subscriber& s, const std::vector<Clock::time_point>* sentAt,
           std::vector<double>* latenciesUs) {
    char buf[65536];
    for (;;) {
        const ssize_t n = ::recv(s.fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n <= 0) return;
        const auto now = Clock::now();
        s.pending.append(buf, static_cast<std::size_t>(n));
        const std::size_t size = t.protocol == Protocol::Zelp    ? kPayloadSize
                                 : t.protocol == Protocol::Redis ? kRedisMessageSize
                                                                 : kMqttMessageSize;
        const std::size_t offset = t.protocol == Protocol::Zelp    ? 0
                                   : t.protocol == Protocol::Redis ? size - 2 - kPayloadSize
                                                                   : size - kPayloadSize;
        std::size_t at = 0;
        for (; at + size <= s.pending.size(); at += size) {
            ++s.received;
            if (sentAt != nullptr) {
                const int seq = seqOf(s.pending.data() + at + offset);
                if (seq >= 0 && static_cast<std::size_t>(seq) < sentAt->size()) {
                    latenciesUs->push_back(
                        std::chrono::duration<double, std::micro>(now - (*sentAt)[seq]).count());
                }
            }
        }
        s.pending.erase(0, at);
    }
}

void drainWriter(int writer) {
    char buf[65536];
    while (::recv(writer, buf, sizeof buf, MSG_DONTWAIT) > 0) {
    }
}

struct Throughput {
    double deliveriesPerSecond = 0;
    double messagesPerSecond = 0;
    double serverCpuSeconds = -1;  // -1: no server process to read
    double toolCpuSeconds = 0;
    double seconds = 0;
};

// The user and system time of a process so far, in seconds, from /proc/PID/stat; -1 without one.
double processCpuSeconds(long pid) {
    if (pid <= 0) return -1;
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(f, text);
    // The name in parentheses may hold spaces: the fields are counted after its closing one.
    const auto close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    double utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::atof(field.c_str());
        if (i == 15) stime = std::atof(field.c_str());
    }
    return (utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

double ownCpuSeconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    const auto s = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return s(u.ru_utime) + s(u.ru_stime);
}

std::size_t messageSize(Protocol p) {
    return p == Protocol::Zelp    ? kPayloadSize
           : p == Protocol::Redis ? kRedisMessageSize
                                  : kMqttMessageSize;
}

// As fast as the server takes it, with at most `window` messages ahead of subscriber 0. The
// writer on this thread; `threads` threads read the subscribers (every one takes its share,
// subscriber 0 with the first), each with an epoll set of its own.
Throughput measureThroughput(const Target& t, int n, double seconds, int threads, long pid) {
    std::vector<Subscriber> subs;
    int writer = -1;
    if (!openAll(t, n, subs, writer)) {
        std::fprintf(stderr, "cannot connect %d subscribers to port %d\n", n, t.port);
        std::exit(1);
    }
    const long window = 2000;
    const std::size_t size = messageSize(t.protocol);
    threads = std::max(1, std::min(threads, n));
    std::vector<std::atomic<long>> bytes(subs.size());
    for (auto& b : bytes)
        b.store(0);
    std::atomic<bool> stopReading{false};
    std::vector<std::thread> readers;
    for (int k = 0; k < threads; ++k) {
        readers.emplace_back([&, k] {
            const int ep = ::epoll_create1(EPOLL_CLOEXEC);
            for (std::size_t i = static_cast<std::size_t>(k); i < subs.size();
                 i += static_cast<std::size_t>(threads)) {
                epoll_event e{};
                e.events = EPOLLIN;
                e.data.u64 = i;
                ::epoll_ctl(ep, EPOLL_CTL_ADD, subs[i].fd, &e);
            }
            std::vector<epoll_event> ready(256);
            std::vector<char> buf(1 << 18);
            while (!stopReading.load(std::memory_order_relaxed)) {
                const int got = ::epoll_wait(ep, ready.data(), static_cast<int>(ready.size()), 10);
                for (int r = 0; r < got; ++r) {
                    const std::size_t i = ready[static_cast<std::size_t>(r)].data.u64;
                    for (;;) {
                        const ssize_t m = ::recv(subs[i].fd, buf.data(), buf.size(), MSG_DONTWAIT);
                        if (m <= 0) break;
                        bytes[i].fetch_add(m, std::memory_order_relaxed);
                        if (static_cast<std::size_t>(m) < buf.size()) break;
                    }
                }
            }
            ::close(ep);
        });
    }
    const auto received = [&](std::size_t i) {
        return bytes[i].load(std::memory_order_relaxed) / static_cast<long>(size);
    };
    long sent = 0;
    const double cpuBefore = processCpuSeconds(pid);
    const double toolBefore = ownCpuSeconds();
    const auto start = Clock::now();
    const auto stopSending = start + std::chrono::duration<double>(seconds);
    std::string batch;
    for (;;) {
        const auto now = Clock::now();
        const bool sending = now < stopSending;
        if (sending && sent - received(0) < window) {
            batch.clear();
            const long room = std::min<long>(window - (sent - received(0)), 64);
            for (long i = 0; i < room; ++i)
                batch += message(t, static_cast<int>(++sent));
            writeAll(writer, batch);
        } else if (sending) {
            // The window is full: the processor goes to the server and the readers meanwhile.
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        drainWriter(writer);
        if (!sending) {
            bool done = true;
            for (std::size_t i = 0; i < subs.size() && done; ++i)
                done = received(i) >= sent;
            if (done || now - stopSending > std::chrono::seconds(5)) break;
        }
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpuAfter = processCpuSeconds(pid);
    stopReading.store(true);
    for (auto& r : readers)
        r.join();
    Throughput result;
    long total = 0;
    for (std::size_t i = 0; i < subs.size(); ++i)
        total += received(i);
    result.deliveriesPerSecond = total / elapsed;
    result.messagesPerSecond = received(0) / elapsed;
    if (cpuBefore >= 0 && cpuAfter >= 0) result.serverCpuSeconds = cpuAfter - cpuBefore;
    result.toolCpuSeconds = ownCpuSeconds() - toolBefore;
    result.seconds = elapsed;
    closeAll(subs, writer);
    return result;
}

struct Latency {
    double p50 = 0, p99 = 0, max = 0;
    long samples = 0;
};

// At a fixed rate of messages per second, paced from one clock.
Latency measureLatency(const Target& t, int n, double rate, double seconds) {
    std::vector<Subscriber> subs;
    int writer = -1;
    if (!openAll(t, n, subs, writer)) std::exit(1);
    const long total = static_cast<long>(rate * seconds);
    std::vector<Clock::time_point> sentAt(static_cast<std::size_t>(total) + 1);
    std::vector<double> lat;
    lat.reserve(static_cast<std::size_t>(total) * static_cast<std::size_t>(n));
    std::vector<pollfd> fds;
    for (auto& s : subs)
        fds.push_back({s.fd, POLLIN, 0});
    long sent = 0;
    const auto start = Clock::now();
    const auto interval = std::chrono::duration<double>(1.0 / rate);
    auto due = [&](long index) {
        return start + std::chrono::duration_cast<Clock::duration>(interval * index);
    };
    for (;;) {
        auto now = Clock::now();
        // Every message that is due goes out in one write, as in the throughput run; each
        // message's latency counts from that write.
        std::string batch;
        const long first = sent + 1;
        while (sent < total && now >= due(sent + 1))
            batch += message(t, static_cast<int>(++sent));
        if (!batch.empty()) {
            const auto at = Clock::now();
            for (long i = first; i <= sent; ++i)
                sentAt[static_cast<std::size_t>(i)] = at;
            writeAll(writer, batch);
        }
        drainWriter(writer);
        // Sleep in poll until a subscriber has data or the next message is due, so that the
        // tool does not take the processor from the server it measures.
        now = Clock::now();
        const auto untilNext = sent < total ? due(sent + 1) - now : std::chrono::milliseconds(10);
        const int waitMs = static_cast<int>(std::max<long>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(untilNext).count()));
        ::poll(fds.data(), fds.size(), waitMs);
        bool done = sent == total;
        for (auto& s : subs) {
            drain(t, s, &sentAt, &lat);
            done = done && s.received >= total;
        }
        if (done || now - start > std::chrono::duration<double>(seconds + 5)) break;
    }
    closeAll(subs, writer);
    std::sort(lat.begin(), lat.end());
    Latency r;
    r.samples = static_cast<long>(lat.size());
    if (!lat.empty()) {
        r.p50 = lat[lat.size() / 2];
        r.p99 = lat[std::min(lat.size() - 1, lat.size() * 99 / 100)];
        r.max = lat.back();
    }
    return r;
}

// Memory that `count` idle, subscribed connections add to the server process.
long measureIdle(const Target& t, int count, long pid) {
    const long before = rssKb(pid);
    std::vector<Subscriber> subs;
    int writer = -1;
    if (!openAll(t, count, subs, writer)) {
        std::fprintf(stderr, "cannot open %d idle connections\n", count);
        return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const long after = rssKb(pid);
    closeAll(subs, writer);
    return after - before;
}

// "Arn.Inicio:" lines that subscribe every variable, `repeat` times over.
std::string subscribeAllLines(int repeat) {
    std::string lines;
    for (int r = 0; r < repeat; ++r)
        for (int from = 0; from < kivo::kVariableCount; from += 1000) {
            lines += "Arn.Inicio:";
            for (int n = from; n < from + 1000; ++n)
                lines += std::to_string(n) + ":";
            lines += "\r\n";
        }
    return lines;
}

// Reads until the peer closes (or 10 s pass); false on a time-out.
bool readToClose(int fd) {
    char buf[65536];
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        if (::recv(fd, buf, sizeof buf, 0) <= 0) return true;
    }
    return false;
}

struct Cycles {
    double cyclesPerSecond = 0;
    double worstLockWaitUs = 0;  // in-process only: the longest wait of a writer for the lock
    long rssGrowthKb = 0;
};

// Clients that each connect, subscribe every variable twice over, and close with "Arn.Fin:",
// one after another, while `background` clients stay subscribed to everything (so that each
// close must find its entries among theirs). With the server in this process, a thread sets a
// variable every 200 us meanwhile and records the longest wait for the variable lock: what a
// tick or another client would wait while a closing client unsubscribes.
Cycles measureSubscribeCycles(const Target& t, int cycles, int background, kivo::Script* script,
                              long pid) {
    const std::string all = subscribeAllLines(1);
    const std::string twice = subscribeAllLines(2);
    std::vector<int> stay;
    for (int i = 0; i < background; ++i) {
        const int fd = connectTo(t.port);
        if (fd < 0) std::exit(1);
        // Each subscription line is answered by "Arn.Vivo:" and its reply; the unknown line
        // after them by one more "Arn.Vivo:", once the subscriptions are in place.
        writeAll(fd, all + "Arn.Vivo?\r\n");
        if (!readCount(fd, "Arn.Vivo:\r\n", kivo::kVariableCount / 1000 + 1)) std::exit(1);
        stay.push_back(fd);
    }
    std::atomic<bool> stop{false};
    std::atomic<long> worstNs{0};
    std::thread writer;
    if (script != nullptr) {
        writer = std::thread([&] {
            int32_t value = 0;
            while (!stop.load()) {
                const auto before = Clock::now();
                script->setVariable(*script->variable(kivo::kVariableCount - 1), ++value);
                const long ns =
                    std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - before)
                        .count();
                if (ns > worstNs.load()) worstNs.store(ns);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    }
    const long before = rssKb(pid);
    const auto start = Clock::now();
    for (int c = 0; c < cycles; ++c) {
        const int fd = connectTo(t.port);
        if (fd < 0) std::exit(1);
        writeAll(fd, twice + "Arn.Fin:\r\n");
        if (!readToClose(fd)) {
            std::fprintf(stderr, "the server did not close cycle %d within 10 s\n", c);
            std::exit(1);
        }
        ::close(fd);
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    const long after = rssKb(pid);
    stop.store(true);
    if (writer.joinable()) writer.join();
    for (int fd : stay)
        ::close(fd);
    return {cycles / elapsed, static_cast<double>(worstNs.load()) / 1000.0, after - before};
}

std::vector<int> parseList(const char* s) {
    std::vector<int> out;
    std::stringstream ss(s);
    std::string item;
    while (std::getline(ss, item, ','))
        out.push_back(std::atoi(item.c_str()));
    return out;
}

class Quiet : public kivo::ZelpServerObserver {
public:
    void log(std::string_view) override {}
    void reloadRequested() override {}
    void exitRequested() override {}
    void clientCountChanged(int) override {}
};

}  // namespace

int main(int argc, char** argv) {
    Protocol protocol = Protocol::Zelp;
    int port = 0;
    long pid = 0;
    std::vector<int> counts = {1, 10, 100};
    double seconds = 2;
    double latencyRate = 0;  // 0: half the measured rate with 10 subscribers, at most
                             // 100000; below 0: none
    int idle = 1000;
    int cycles = 50;
    int threads = 2;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char* next = i + 1 < argc ? argv[i + 1] : "";
        if (a == "--zelp") {
            port = std::atoi(next), ++i;
        } else if (a == "--redis") {
            protocol = Protocol::Redis, port = std::atoi(next), ++i;
        } else if (a == "--mqtt") {
            protocol = Protocol::Mqtt, port = std::atoi(next), ++i;
        } else if (a == "--pid") {
            pid = std::atol(next), ++i;
        } else if (a == "--subscribers") {
            counts = parseList(next), ++i;
        } else if (a == "--seconds") {
            seconds = std::atof(next), ++i;
        } else if (a == "--threads") {
            threads = std::atoi(next), ++i;
        } else if (a == "--latency-rate") {
            latencyRate = std::atof(next), ++i;
        } else if (a == "--idle") {
            idle = std::atoi(next), ++i;
        } else if (a == "--cycles") {
            cycles = std::atoi(next), ++i;
        } else if (a.rfind("--benchmark", 0) == 0) {
            // scripts/bench.sh passes Google Benchmark options to every benchmark.
        } else {
            std::fprintf(stderr, "unknown option %s\n", a.c_str());
            return 2;
        }
    }
    // 1000 idle connections need 2000 descriptors when the server runs in this process.
    rlimit lim{};
    if (::getrlimit(RLIMIT_NOFILE, &lim) == 0) {
        lim.rlim_cur = lim.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &lim);
    }

    // Without a port, the ZELP server runs here on its own network thread, with a Script.
    std::unique_ptr<QCoreApplication> app;
    std::unique_ptr<kivo::Script> script;
    std::unique_ptr<Quiet> quiet;
    std::unique_ptr<kivo::ZelpServer> server;
    const char* where = "external";
    if (port == 0) {
        static int qargc = 1;
        static char name[] = "bench_net_zelp_load";
        static char* qargv[] = {name, nullptr};
        app = std::make_unique<QCoreApplication>(qargc, qargv);
        script = std::make_unique<kivo::Script>();
        quiet = std::make_unique<Quiet>();
        server = std::make_unique<kivo::ZelpServer>(*quiet);
        script->setAnnouncer(server.get());
        server->start(kivo::ZelpServerConfig{0, 0, {}});
        server->attachScript(*script);
        port = server->listeningPort();
        where = "in-process";
    }
    const Target t{protocol, port};
    const char* name = protocol == Protocol::Zelp    ? "zelp"
                       : protocol == Protocol::Redis ? "redis"
                                                     : "mqtt";
    std::printf("# %s server (%s) on 127.0.0.1:%d, %zu-byte messages\n", name, where, port,
                kPayloadSize);

    double rateWith10 = 0;
    for (int n : counts) {
        const Throughput r = measureThroughput(t, n, seconds, threads, pid);
        if (n == 10) rateWith10 = r.messagesPerSecond;
        std::printf("%s subscribers=%d deliveries_per_second=%.0f messages_per_second=%.0f", name,
                    n, r.deliveriesPerSecond, r.messagesPerSecond);
        // Deliveries per second of the server's processor time: what the server could deliver
        // with a processor of its own, whatever else ran beside it.
        if (r.serverCpuSeconds > 0) {
            std::printf(" deliveries_per_server_cpu_second=%.0f server_cpu_share=%.2f",
                        r.deliveriesPerSecond * r.seconds / r.serverCpuSeconds,
                        r.serverCpuSeconds / r.seconds);
        }
        std::printf(" tool_cpu_share=%.2f reader_threads=%d\n", r.toolCpuSeconds / r.seconds,
                    std::max(1, std::min(threads, n)));
        std::fflush(stdout);
    }
    // The latency run reads every message on one thread and parses it: far beyond 100000
    // messages a second to 10 subscribers it would measure its own queue, not the server.
    if (latencyRate == 0) latencyRate = std::min(rateWith10 / 2, 100000.0);
    if (latencyRate > 0) {
        const Latency l = measureLatency(t, 10, latencyRate, seconds);
        std::printf(
            "%s latency subscribers=10 rate=%.0f/s samples=%ld p50_us=%.1f p99_us=%.1f "
            "max_us=%.1f\n",
            name, latencyRate, l.samples, l.p50, l.p99, l.max);
    }
    if (idle > 0) {
        const long kb = measureIdle(t, idle, pid);
        std::printf("%s idle_connections=%d server_rss_growth_kib=%ld (%.1f KiB each)\n", name,
                    idle, kb, idle > 0 ? static_cast<double>(kb) / idle : 0.0);
    }
    if (cycles > 0 && protocol == Protocol::Zelp) {
        const Cycles c = measureSubscribeCycles(t, cycles, 10, script.get(), pid);
        std::printf(
            "zelp subscribe_all_cycles=%d background_clients=10 cycles_per_second=%.1f "
            "worst_lock_wait_us=%.0f server_rss_growth_kib=%ld\n",
            cycles, c.cyclesPerSecond, c.worstLockWaitUs, c.rssGrowthKb);
    }
    if (server) {
        server->disconnectAll();
        script->setAnnouncer(nullptr);
    }
    return 0;
}

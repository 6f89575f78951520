/*
 * Carries TCP connections from a listening socket to a target and delays what passes. acceptLoop
 * opens a connection to the target for each client it accepts and gives the pair to a thread of
 * its own, which runs forward. There each chunk gets a due time when it is read and is sent on
 * once that time has passed. The loops look at stopping_ between short polls, so the destructor
 * can join the threads without having to wake them.
 */
#include "tests/lan/lan_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <random>

namespace kivo::lan {

namespace {

using Clock = std::chrono::steady_clock;

struct Chunk {
    Clock::time_point due;
    std::string bytes;
};

// One direction of a connection: bytes read from `from` wait in `pending` until due.
struct Direction {
    int from;
    int to;
    std::deque<Chunk> pending;
    // Set when reading is over; chunks in `pending` may still be waiting to go.
    bool ended = false;
};

}  // namespace

// `at` is kept as a reference, so the Pc must outlive the proxy. On failure listenFd_ ends as -1
// and no thread is started.
DelayProxy::DelayProxy(const Pc& at, int port, const std::string& targetHost, int targetPort,
                       std::chrono::milliseconds delay, std::chrono::milliseconds jitter)
    : at_(at), targetHost_(targetHost), targetPort_(targetPort), delay_(delay), jitter_(jitter) {
    listenFd_ = LanNetwork::socketIn(at, AF_INET, SOCK_STREAM);
    if (listenFd_ < 0) return;
    const int on = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, at.address.c_str(), &a.sin_addr);
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listenFd_, 8) != 0) {
        ::close(listenFd_);
        listenFd_ = -1;
        return;
    }
    acceptThread_ = std::thread([this] { acceptLoop(); });
}

DelayProxy::~DelayProxy() {
    stopping_ = true;
    // The accept thread goes first, as the only one that adds to threads_; after that the list is
    // complete. forward never takes threadsMutex_, so joining while holding it cannot deadlock.
    if (acceptThread_.joinable()) acceptThread_.join();
    std::lock_guard lock(threadsMutex_);
    for (std::thread& t : threads_)
        t.join();
    if (listenFd_ >= 0) ::close(listenFd_);
}

void DelayProxy::acceptLoop() {
    while (!stopping_) {
        pollfd p{listenFd_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        const int client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        const int server = LanNetwork::socketIn(at_, AF_INET, SOCK_STREAM);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(targetPort_));
        ::inet_pton(AF_INET, targetHost_.c_str(), &a.sin_addr);
        if (server < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            if (server >= 0) ::close(server);
            ::close(client);
            continue;
        }
        // Counts a client only after the target side has connected too.
        ++connections_;
        std::lock_guard lock(threadsMutex_);
        threads_.emplace_back([this, client, server] { forward(client, server); });
    }
}

void DelayProxy::forward(int client, int server) {
    std::mt19937 random(static_cast<unsigned>(client * 7919 + server));
    std::uniform_int_distribution<long> jitter(0, jitter_.count());
    // The due time of each chunk is never before the one of the chunk ahead of it: the stream
    // keeps its order.
    Direction ways[2] = {{client, server, {}, false}, {server, client, {}, false}};
    while (!stopping_ && !(ways[0].ended && ways[1].ended)) {
        // poll skips a descriptor of -1; an ended one would report its end at once in each round
        // and keep the loop spinning.
        pollfd p[2] = {{ways[0].ended ? -1 : client, POLLIN, 0},
                       {ways[1].ended ? -1 : server, POLLIN, 0}};
        ::poll(p, 2, 5);
        const auto now = Clock::now();
        for (int i = 0; i < 2; ++i) {
            Direction& d = ways[i];
            if (!d.ended && (p[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                char buffer[16384];
                const ssize_t n = ::recv(d.from, buffer, sizeof buffer, MSG_DONTWAIT);
                if (n > 0) {
                    // With a delay of 100 ms, a chunk read at 0 with jitter 40 is due at 140; the
                    // next, read at 10 with jitter 5, would be due at 115 and is raised to 140.
                    auto due = now + delay_ + std::chrono::milliseconds(jitter(random));
                    if (!d.pending.empty() && due < d.pending.back().due)
                        due = d.pending.back().due;
                    d.pending.push_back({due, std::string(buffer, static_cast<std::size_t>(n))});
                } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                    d.ended = true;
                }
            }
            while (!d.pending.empty() && d.pending.front().due <= now) {
                const std::string& bytes = d.pending.front().bytes;
                // A failed send ends this direction: nothing more is read for it.
                if (::send(d.to, bytes.data(), bytes.size(), MSG_NOSIGNAL) < 0) d.ended = true;
                d.pending.pop_front();
            }
            // An ended side is passed on once what it sent before has gone through.
            if (d.ended && d.pending.empty()) ::shutdown(d.to, SHUT_WR);
        }
    }
    ::close(client);
    ::close(server);
}

}  // namespace kivo::lan

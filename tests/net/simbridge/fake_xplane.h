// A fake X-Plane for the bridge's tests: a UDP socket on 127.0.0.1 (or on an address inside a
// PC's namespace of the test network) with a free port and a thread that answers like X-Plane's
// UDP interface. It checks every request byte for byte (413-byte RREF, 509-byte DREF, NUL-padded
// paths; a violation is recorded in errors()), keeps subscriptions by index, streams their
// values 20 times a second to the subscriber in replies of at most 183 values, applies DREF
// writes to its values and records CMND commands. restart()
// forgets every subscription and stays silent until a new one arrives, as X-Plane does when it
// restarts or loads another aircraft.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "net/simbridge/xplane_codec.h"

namespace kivo::simbridge::test {

class FakeXPlane {
public:
    struct Subscription {
        std::string path;
        int frequency = 0;
    };

    FakeXPlane() : FakeXPlane(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0), "127.0.0.1") {}
    // On a UDP socket made elsewhere (in another PC's network namespace), bound to a free port of
    // `address` there; the fake owns the socket.
    FakeXPlane(int fd, const std::string& address) : fd_(fd) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~FakeXPlane() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    int port() const { return port_; }

    void setValue(const std::string& path, float value) {
        std::lock_guard lock(mutex_);
        values_[path] = value;
    }
    float value(const std::string& path) {
        std::lock_guard lock(mutex_);
        return values_[path];
    }
    std::map<int, Subscription> subscriptions() {
        std::lock_guard lock(mutex_);
        return subscriptions_;
    }
    // Indexes that were unsubscribed (frequency 0) since the start.
    std::set<int> unsubscribed() {
        std::lock_guard lock(mutex_);
        return unsubscribed_;
    }
    std::vector<std::pair<std::string, float>> drefs() {
        std::lock_guard lock(mutex_);
        return drefs_;
    }
    std::vector<std::string> commands() {
        std::lock_guard lock(mutex_);
        return commands_;
    }
    std::vector<std::string> errors() {
        std::lock_guard lock(mutex_);
        return errors_;
    }
    int subscribeRequests() {
        std::lock_guard lock(mutex_);
        return subscribeRequests_;
    }
    // The port the subscriber (the bridge) sends from, 0 before its first request.
    int peerPort() {
        std::lock_guard lock(mutex_);
        return hasPeer_ ? ntohs(peer_.sin_port) : 0;
    }
    void restart() {
        std::lock_guard lock(mutex_);
        subscriptions_.clear();
    }
    // Sends raw bytes to the subscriber (truncated, oversized or alien datagrams).
    void sendRaw(const std::vector<std::uint8_t>& bytes) {
        std::lock_guard lock(mutex_);
        if (hasPeer_)
            ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&peer_),
                     sizeof peer_);
    }

private:
    // A NUL-padded path field: text, one NUL, then only NULs.
    static bool paddedPath(const std::uint8_t* at, std::size_t size, std::string& path) {
        const auto* text = reinterpret_cast<const char*>(at);
        const std::size_t n = ::strnlen(text, size);
        if (n == 0 || n == size) return false;
        for (std::size_t i = n; i < size; ++i)
            if (at[i] != 0) return false;
        path.assign(text, n);
        return true;
    }
    static std::int32_t i32(const std::uint8_t* at) {
        std::int32_t v;
        std::memcpy(&v, at, 4);
        return v;
    }

    void handle(const std::uint8_t* d, std::size_t n) {
        std::lock_guard lock(mutex_);
        const std::string tag(reinterpret_cast<const char*>(d), std::min<std::size_t>(n, 5));
        std::string path;
        if (tag == std::string("RREF\0", 5)) {
            if (n != xplane::kRrefRequestSize || !paddedPath(d + 13, 400, path)) {
                errors_.push_back("bad RREF request of " + std::to_string(n) + " bytes");
                return;
            }
            const int frequency = i32(d + 5), index = i32(d + 9);
            ++subscribeRequests_;
            if (frequency == 0) {
                subscriptions_.erase(index);
                unsubscribed_.insert(index);
            } else {
                subscriptions_[index] = {path, frequency};
            }
        } else if (tag == std::string("DREF\0", 5)) {
            if (n != xplane::kDrefSize || !paddedPath(d + 9, 500, path)) {
                errors_.push_back("bad DREF of " + std::to_string(n) + " bytes");
                return;
            }
            float v;
            std::memcpy(&v, d + 5, 4);
            values_[path] = v;
            drefs_.emplace_back(path, v);
        } else if (tag == std::string("CMND\0", 5) && n > 5) {
            commands_.emplace_back(reinterpret_cast<const char*>(d + 5), n - 5);
        } else {
            errors_.push_back("unknown datagram of " + std::to_string(n) + " bytes");
        }
    }

    void stream() {
        std::lock_guard lock(mutex_);
        if (!hasPeer_ || subscriptions_.empty()) return;
        std::vector<xplane::RrefValue> values;
        for (const auto& [index, s] : subscriptions_)
            values.push_back({index, values_[s.path]});
        for (std::size_t at = 0; at < values.size(); at += xplane::kMaxValuesPerReply) {
            const std::size_t n = std::min(xplane::kMaxValuesPerReply, values.size() - at);
            auto d = xplane::rrefReply({values.data() + at, n});
            ::sendto(fd_, d.data(), d.size(), 0, reinterpret_cast<sockaddr*>(&peer_), sizeof peer_);
        }
    }

    void run() {
        auto next = std::chrono::steady_clock::now();
        std::uint8_t buffer[2048];
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 10) > 0) {
                sockaddr_in from{};
                socklen_t len = sizeof from;
                const ssize_t n = ::recvfrom(fd_, buffer, sizeof buffer, 0,
                                             reinterpret_cast<sockaddr*>(&from), &len);
                if (n > 0) {
                    {
                        std::lock_guard lock(mutex_);
                        peer_ = from;
                        hasPeer_ = true;
                    }
                    handle(buffer, static_cast<std::size_t>(n));
                }
            }
            if (std::chrono::steady_clock::now() >= next) {
                next += std::chrono::milliseconds(50);
                stream();
            }
        }
    }

    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex mutex_;
    sockaddr_in peer_{};
    bool hasPeer_ = false;
    std::map<std::string, float> values_;
    std::map<int, Subscription> subscriptions_;
    std::set<int> unsubscribed_;
    std::vector<std::pair<std::string, float>> drefs_;
    std::vector<std::string> commands_;
    std::vector<std::string> errors_;
    int subscribeRequests_ = 0;
};

}  // namespace kivo::simbridge::test

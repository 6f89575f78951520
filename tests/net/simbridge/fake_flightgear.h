// A fake FlightGear telnet (props) server for the bridge's tests: TCP on 127.0.0.1 with a free
// port, one client at a time, lines ending in CR LF. It starts in prompt mode ("/> " prompts,
// "p = 'v' (double)" answers) and switches with "data"; "subscribe p" is echoed and, for the
// paths given as tied, refused with FlightGear's error text; "get p" answers the value (an empty
// line for a property it does not have); "set p v" stores; subscribed properties that were set
// are reported as "p=v" (with "[0]" left out) 20 times a second. dropConnection() closes the
// client's connection, as a FlightGear restart does.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "net/simbridge/telnet_lines.h"

namespace kivo::simbridge::test {

class FakeFlightGear {
public:
    explicit FakeFlightGear(std::set<std::string> tied) : tied_(std::move(tied)) {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listen_, 4);
        socklen_t len = sizeof a;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~FakeFlightGear() {
        stop_ = true;
        thread_.join();
        if (client_ >= 0) ::close(client_);
        ::close(listen_);
    }
    int port() const { return port_; }

    // The simulator changes a property (subscribers hear of it at the next tick).
    void setProperty(const std::string& path, const std::string& value) {
        std::lock_guard lock(mutex_);
        const std::string p = normalizePropertyPath(path);
        properties_[p] = value;
        dirty_.insert(p);
    }
    std::string property(const std::string& path) {
        std::lock_guard lock(mutex_);
        return properties_[normalizePropertyPath(path)];
    }
    std::vector<std::string> received() {
        std::lock_guard lock(mutex_);
        return received_;
    }
    std::set<std::string> subscribed() {
        std::lock_guard lock(mutex_);
        return subscribed_;
    }
    int getsOf(const std::string& path) {
        std::lock_guard lock(mutex_);
        return gets_[normalizePropertyPath(path)];
    }
    int connections() {
        std::lock_guard lock(mutex_);
        return connections_;
    }
    void dropConnection() { drop_ = true; }
    // Raw bytes to the client (an endless line, garbage).
    void sendRaw(const std::string& bytes) {
        std::lock_guard lock(mutex_);
        send(bytes);
    }

private:
    void send(const std::string& text) {
        if (client_ >= 0) (void)!::send(client_, text.data(), text.size(), MSG_NOSIGNAL);
    }

    void command(std::string_view line) {
        std::lock_guard lock(mutex_);
        received_.emplace_back(line);
        const auto space = line.find(' ');
        const std::string word(line.substr(0, space));
        std::string rest =
            space == std::string_view::npos ? "" : std::string(line.substr(space + 1));
        const std::string path = rest.substr(0, rest.find(' '));
        const std::string p = normalizePropertyPath(path);
        if (word == "data") {
            data_ = true;
        } else if (word == "prompt") {
            data_ = false;
        } else if (word == "subscribe") {
            send("subscribe " + path + "\r\n");
            if (tied_.count(p) > 0)
                send("Error:Tied properties cannot register listeners\r\n");
            else
                subscribed_.insert(p);
        } else if (word == "get") {
            ++gets_[p];
            const auto it = properties_.find(p);
            const std::string value = it == properties_.end() ? "" : it->second;
            send(data_ ? value + "\r\n" : path + " = '" + value + "' (double)\r\n");
        } else if (word == "set") {
            const auto blank = rest.find(' ');
            properties_[p] = blank == std::string::npos ? "" : rest.substr(blank + 1);
            dirty_.insert(p);  // FlightGear's listeners fire on every write
            if (!data_) send(path + " = '" + properties_[p] + "' (double)\r\n");
        }
        if (!data_) send("/> ");
    }

    void tick() {
        std::lock_guard lock(mutex_);
        std::string out;
        for (const std::string& p : dirty_)
            if (subscribed_.count(p) > 0) out += p + "=" + properties_[p] + "\r\n";
        dirty_.clear();
        send(out);
    }

    void run() {
        auto next = std::chrono::steady_clock::now();
        TelnetLines lines;
        std::uint8_t buffer[4096];
        while (!stop_) {
            if (drop_.exchange(false) && client_ >= 0) {
                ::close(client_);
                client_ = -1;
            }
            pollfd p[2] = {{listen_, POLLIN, 0}, {client_, POLLIN, 0}};
            if (::poll(p, client_ >= 0 ? 2 : 1, 10) > 0) {
                if ((p[0].revents & POLLIN) != 0) {
                    const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
                    std::lock_guard lock(mutex_);
                    if (client_ >= 0) ::close(client_);
                    client_ = fd;
                    data_ = false;
                    subscribed_.clear();
                    ++connections_;
                    lines.clear();
                } else if (client_ >= 0 && (p[1].revents & (POLLIN | POLLHUP)) != 0) {
                    const ssize_t n = ::recv(client_, buffer, sizeof buffer, 0);
                    if (n <= 0) {
                        std::lock_guard lock(mutex_);
                        ::close(client_);
                        client_ = -1;
                    } else {
                        lines.feed({buffer, static_cast<std::size_t>(n)},
                                   [this](std::string_view l) { command(l); }, {});
                    }
                }
            }
            if (std::chrono::steady_clock::now() >= next) {
                next += std::chrono::milliseconds(50);
                tick();
            }
        }
    }

    std::set<std::string> tied_;
    int listen_ = -1;
    int client_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> drop_{false};
    std::thread thread_;
    std::mutex mutex_;
    bool data_ = false;
    std::map<std::string, std::string> properties_;
    std::set<std::string> dirty_;
    std::set<std::string> subscribed_;
    std::map<std::string, int> gets_;
    std::vector<std::string> received_;
    int connections_ = 0;
};

}  // namespace kivo::simbridge::test

// A fake FlightGear for the bridge's tests, made to behave as FlightGear 2020.3 was measured to:
//
// - Telnet (props) server: TCP on 127.0.0.1 with a free port, one client at a time, CR LF lines.
//   Prompt mode ("/> " prompts, "p = 'v' (type)" answers) until "data"; get, set, subscribe
//   (echoed; tied paths refused with FlightGear's error), unsubscribe, run (recorded).
// - Its output leaves as FlightGear's NetChat sends it: every answer and update is a message put
//   into a 16 KB output buffer and dropped whole when it does not fit (a get answer is two
//   messages, the value and then its CR LF, so lines may run together), and at most 512 bytes
//   leave per frame. Answers and changes go missing once the buffer is full.
// - A listener fires on every write of a subscribed property, same value or not; the paths given
//   to flood() are written every frame, as FlightGear's instrument outputs are.
// - Generic output: with a protocol file loaded and a port given, one UDP datagram per frame to
//   127.0.0.1:port, the protocol's fields as FlightGear prints strings: the const, then each
//   node's value, empty when the property has none; tabs between, a newline at the end.
// - A property set to true or false is a bool: set with a number, it reads true or false.
//
// Frames run `rate` times a second on the fake's own thread. In a frame: the flooded writes, then
// the simulator's changes (setProperty), then the telnet poll (commands read and answered, then
// up to 512 bytes sent), then the generic output. So once the flood keeps the output buffer
// full, every change and answer of the telnet client is lost, as FlightGear lost them.
// dropConnection() closes the telnet client's connection, as a FlightGear restart does.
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

// A property path as FlightGear keeps it: every "[0]" left out.
inline std::string normalizePropertyPath(std::string_view path) {
    std::string out;
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path.substr(i, 3) == "[0]") {
            i += 2;
            continue;
        }
        out += path[i];
    }
    return out;
}

class FakeFlightGear {
public:
    static constexpr std::size_t kOutputBuffer = 16384;
    static constexpr std::size_t kSendPerFrame = 512;

    explicit FakeFlightGear(std::set<std::string> tied, double rate = 20) : rate_(rate) {
        for (const std::string& p : tied)
            tied_.insert(normalizePropertyPath(p));
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(listen_, 4);
        socklen_t len = sizeof a;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        udp_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in self{};
        self.sin_family = AF_INET;
        self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(udp_, reinterpret_cast<sockaddr*>(&self), sizeof self);
        thread_ = std::thread([this] { run(); });
    }
    ~FakeFlightGear() {
        stop_ = true;
        thread_.join();
        if (client_ >= 0) ::close(client_);
        ::close(listen_);
        ::close(udp_);
    }
    int port() const { return port_; }

    // The output section of a protocol file: each <chunk> sends its <const> or its <node>.
    void loadGenericProtocol(const std::string& xml) {
        std::lock_guard lock(mutex_);
        chunks_.clear();
        auto element = [](const std::string& text, const std::string& name) -> std::string {
            const auto open = text.find("<" + name + ">");
            if (open == std::string::npos) return {};
            const auto from = open + name.size() + 2;
            return text.substr(from, text.find("</" + name + ">", from) - from);
        };
        for (auto at = xml.find("<chunk>"); at != std::string::npos;
             at = xml.find("<chunk>", at + 1)) {
            const std::string chunk = xml.substr(at, xml.find("</chunk>", at) - at);
            if (chunk.find("<const>") != std::string::npos)
                chunks_.push_back({true, element(chunk, "const")});
            else
                chunks_.push_back({false, normalizePropertyPath(element(chunk, "node"))});
        }
    }
    // Sends the generic output to 127.0.0.1:port from now on (0 stops it).
    void sendGenericTo(int port) { genericPort_ = port; }
    // The local port the generic output leaves from.
    int genericSourcePort() const {
        sockaddr_in a{};
        socklen_t len = sizeof a;
        ::getsockname(udp_, reinterpret_cast<sockaddr*>(&a), &len);
        return ntohs(a.sin_port);
    }

    // The simulator changes a property; it happens in the next frame.
    void setProperty(const std::string& path, const std::string& value) {
        std::lock_guard lock(mutex_);
        changes_.emplace_back(normalizePropertyPath(path), value);
    }
    // These properties are written every frame with their value.
    void flood(const std::set<std::string>& paths) {
        std::lock_guard lock(mutex_);
        for (const std::string& p : paths)
            flooded_.insert(normalizePropertyPath(p));
    }
    std::string property(const std::string& path) {
        std::lock_guard lock(mutex_);
        const auto it = properties_.find(normalizePropertyPath(path));
        return it == properties_.end() ? std::string() : it->second;
    }
    std::vector<std::string> received() {
        std::lock_guard lock(mutex_);
        return received_;
    }
    std::vector<std::string> commands() {
        std::lock_guard lock(mutex_);
        return commands_;
    }
    std::set<std::string> subscribed() {
        std::lock_guard lock(mutex_);
        return subscribed_;
    }
    int connections() {
        std::lock_guard lock(mutex_);
        return connections_;
    }
    int frames() {
        std::lock_guard lock(mutex_);
        return frames_;
    }
    // Messages the full output buffer dropped.
    int droppedMessages() {
        std::lock_guard lock(mutex_);
        return dropped_;
    }
    void dropConnection() { drop_ = true; }
    // Raw bytes to the telnet client (an endless line, garbage), past the output buffer.
    void sendRaw(const std::string& bytes) {
        std::lock_guard lock(mutex_);
        if (client_ >= 0) (void)!::send(client_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }

private:
    struct Chunk {
        bool constant = false;
        std::string text;  // the const, or the node's path
    };

    // NetChat::push: the whole message or nothing.
    void push(const std::string& message) {
        if (client_ < 0) return;
        if (output_.size() + message.size() > kOutputBuffer) {
            ++dropped_;
            return;
        }
        output_ += message;
    }

    void write(const std::string& p, const std::string& value) {
        std::string& stored = properties_[p];
        if (stored == "true" || stored == "false") {
            double number = 0;
            const bool yes = value == "true" || (parsePropertyValue(value, number) && number != 0);
            stored = yes ? "true" : "false";
        } else {
            stored = value;
        }
        if (subscribed_.count(p) > 0) push(p + "=" + stored + "\r\n");
    }

    void command(std::string_view line) {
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
            push("subscribe " + path + "\r\n");
            if (tied_.count(p) > 0)
                push("Error:Tied properties cannot register listeners\r\n");
            else
                subscribed_.insert(p);
        } else if (word == "unsubscribe") {
            subscribed_.erase(p);
        } else if (word == "get") {
            const auto it = properties_.find(p);
            const std::string value = it == properties_.end() ? "" : it->second;
            push(data_ ? value : path + " = '" + value + "' (double)");
            push("\r\n");
        } else if (word == "set") {
            const auto blank = rest.find(' ');
            write(p, blank == std::string::npos ? "" : rest.substr(blank + 1));
            if (!data_) {
                push(path + " = '" + properties_[p] + "' (double)");
                push("\r\n");
            }
        } else if (word == "run") {
            commands_.push_back(path);
        }
        if (!data_) push("/> ");
    }

    void frame(TelnetLines& lines) {
        std::lock_guard lock(mutex_);
        ++frames_;
        for (const std::string& p : flooded_)
            write(p, properties_[p]);
        for (const auto& [p, value] : changes_)
            write(p, value);
        changes_.clear();

        if (drop_.exchange(false) && client_ >= 0) {
            ::close(client_);
            client_ = -1;
        }
        pollfd p[2] = {{listen_, POLLIN, 0}, {client_, POLLIN, 0}};
        if (::poll(p, client_ >= 0 ? 2 : 1, 0) > 0) {
            if ((p[0].revents & POLLIN) != 0) {
                const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
                if (client_ >= 0) ::close(client_);
                client_ = fd;
                data_ = false;
                subscribed_.clear();
                output_.clear();
                ++connections_;
                lines.clear();
            } else if (client_ >= 0 && (p[1].revents & (POLLIN | POLLHUP)) != 0) {
                std::uint8_t buffer[4096];
                const ssize_t n = ::recv(client_, buffer, sizeof buffer, MSG_DONTWAIT);
                if (n == 0) {
                    ::close(client_);
                    client_ = -1;
                } else if (n > 0) {
                    lines.feed({buffer, static_cast<std::size_t>(n)},
                               [this](std::string_view l) { command(l); }, {});
                }
            }
        }
        if (client_ >= 0 && !output_.empty()) {
            const std::size_t length = std::min(output_.size(), kSendPerFrame);
            const ssize_t sent =
                ::send(client_, output_.data(), length, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent > 0) output_.erase(0, static_cast<std::size_t>(sent));
        }

        if (genericPort_ > 0 && !chunks_.empty()) {
            std::string line;
            for (std::size_t i = 0; i < chunks_.size(); ++i) {
                if (i > 0) line += '\t';
                if (chunks_[i].constant) {
                    line += chunks_[i].text;
                } else if (auto it = properties_.find(chunks_[i].text); it != properties_.end()) {
                    line += it->second;
                }
            }
            line += '\n';
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            to.sin_port = htons(static_cast<std::uint16_t>(genericPort_.load()));
            ::sendto(udp_, line.data(), line.size(), 0, reinterpret_cast<sockaddr*>(&to),
                     sizeof to);
        }
    }

    void run() {
        const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(1.0 / rate_));
        auto next = std::chrono::steady_clock::now();
        TelnetLines lines;
        while (!stop_) {
            frame(lines);
            next += period;
            std::this_thread::sleep_until(next);
        }
    }

    double rate_;
    std::set<std::string> tied_;
    int listen_ = -1;
    int client_ = -1;
    int port_ = 0;
    int udp_ = -1;
    std::atomic<int> genericPort_{0};
    std::atomic<bool> stop_{false};
    std::atomic<bool> drop_{false};
    std::thread thread_;
    std::mutex mutex_;
    bool data_ = false;
    std::string output_;
    std::vector<Chunk> chunks_;
    std::vector<std::pair<std::string, std::string>> changes_;
    std::set<std::string> flooded_;
    std::map<std::string, std::string> properties_;
    std::set<std::string> subscribed_;
    std::vector<std::string> received_;
    std::vector<std::string> commands_;
    int connections_ = 0;
    int frames_ = 0;
    int dropped_ = 0;
};

}  // namespace kivo::simbridge::test

// A forwarding proxy of the tests on a PC of the test network: it listens on a TCP port of that
// PC and forwards each connection to a target, both ways, holding every chunk of bytes back for
// a fixed delay plus a random jitter (in order: a TCP stream is never reordered), as a slow link
// would. The kernel of the test machines has no traffic shaping of its own.
//
// Owned by one test; its threads (one accepting, one per connection) run from construction to
// destruction, and the destructor stops them and closes every socket.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/lan/lan_network.h"

namespace kivo::lan {

class DelayProxy {
public:
    DelayProxy(const Pc& at, int port, const std::string& targetHost, int targetPort,
               std::chrono::milliseconds delay, std::chrono::milliseconds jitter);
    ~DelayProxy();
    DelayProxy(const DelayProxy&) = delete;
    DelayProxy& operator=(const DelayProxy&) = delete;

    bool listening() const { return listenFd_ >= 0; }
    // Connections accepted so far.
    int connections() const { return connections_.load(); }

private:
    void acceptLoop();
    void forward(int client, int server);

    const Pc& at_;
    std::string targetHost_;
    int targetPort_;
    std::chrono::milliseconds delay_;
    std::chrono::milliseconds jitter_;
    int listenFd_ = -1;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    std::mutex threadsMutex_;
    std::vector<std::thread> threads_;
    std::thread acceptThread_;
};

}  // namespace kivo::lan

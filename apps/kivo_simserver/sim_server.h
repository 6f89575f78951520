// kivo_simserver's event loop: one thread, poll() over the listening sockets and every client
// connection. Each connection has its own SimSession; all share one OffsetSpace, so a write by
// one client is seen by the next read of any other. A client that sends garbage or disconnects
// in the middle of a request loses only its own connection.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "net/sim/offset_space.h"
#include "net/sim/sim_session.h"

namespace kivo::sim {

struct ServerOptions {
    std::string socketPath;                // empty: no Unix socket
    std::optional<int> tcpPort;            // listen on tcpAddress (0 picks a free port)
    std::string tcpAddress = "127.0.0.1";  // an IPv4 address; 0.0.0.0 serves every interface
    std::uint32_t moduleVersion = kDefaultModuleVersion;
    std::uint32_t simulatorWord = std::uint32_t{kHandshakeMark} << 16;
    bool verbose = false;
};

class SimServer {
public:
    explicit SimServer(ServerOptions options);
    ~SimServer();
    SimServer(const SimServer&) = delete;
    SimServer& operator=(const SimServer&) = delete;

    // Binds the sockets; false with a reason in `error`.
    bool listen(std::string& error);
    std::uint16_t tcpPort() const { return tcpPort_; }
    // Serves until stop() (async-signal-safe) is called.
    void run();
    void stop();

private:
    struct Connection {
        explicit Connection(OffsetSpace& space) : session(space) {}
        SimSession session;
        std::vector<std::uint8_t> out;
        std::size_t sent = 0;
        bool closeAfterSend = false;
        std::string peer;
    };
    bool listenUnix(std::string& error);
    bool listenTcp(std::string& error);
    void accept(int listenFd, bool tcp);
    void onReadable(int fd, Connection& c);
    bool flush(int fd, Connection& c);  // false: drop the connection
    void drop(int fd, const char* why);

    ServerOptions options_;
    OffsetSpace space_;
    int unixFd_ = -1;
    int tcpFd_ = -1;
    std::uint16_t tcpPort_ = 0;
    int wakeFds_[2] = {-1, -1};
    bool unlinkOnExit_ = false;
    std::map<int, Connection> connections_;
    std::vector<std::uint8_t> buffer_;
};

}  // namespace kivo::sim

// A small test network of Linux network namespaces: one namespace per "PC", each joined by a veth
// pair to a bridge in a namespace of its own, with an address in 10.213.0.0/24, a subnet that
// exists only inside these namespaces. The real programs run in a PC's namespace through
// `ip netns exec`, started with an argument list; the test's own sockets are made inside a PC's
// namespace (socketIn). Traffic is unicast between the PCs; nothing reaches the host's network.
//
// Owned by one test on its main thread. The namespaces carry the test process's id in their
// names, so parallel test runs never meet; the destructor removes them and every process left in
// them, and the constructor first removes namespaces of this fixture whose test process is gone
// (a run that was killed). A pulled cable is the bridge's end of the PC's veth pair set down: the
// PC's own interface stays up without a carrier, so its packets are lost as on a real cable.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "tests/runtime/child_process.h"

namespace kivo::lan {

// The names of this fixture's namespaces begin with this prefix, then the test process's id.
inline constexpr const char* kNamespacePrefix = "kivolan";

struct Pc {
    std::string name;        // the test's name for the PC ("cockpit", "sim")
    std::string ns;          // its network namespace
    std::string address;     // its IPv4 address in the test subnet
    std::string bridgePort;  // the bridge's end of its cable
    std::string mac;         // its network card's address, kept when it restarts
};

class LanNetwork {
public:
    LanNetwork();
    ~LanNetwork();
    LanNetwork(const LanNetwork&) = delete;
    LanNetwork& operator=(const LanNetwork&) = delete;

    // Empty when the network was made; else why not (no root, no `ip`, no namespaces), for a
    // GTEST_SKIP message.
    const std::string& unavailable() const { return unavailable_; }

    // A new PC on the bridge, with the next address of the subnet; nullptr on failure.
    const Pc* addPc(const std::string& name);

    // The PC loses its power and starts again: every process on it ends at once and its network
    // stack goes with them (no goodbye of any connection reaches the other PCs, nor any later
    // resend), then it comes back with the same address and its cable in, running nothing.
    bool powerCycle(const Pc& pc);

    // Pulls (false) or plugs in again (true) the PC's cable.
    bool cable(const Pc& pc, bool connected);

    // Starts a program in the PC's namespace; argv[0] is the program's path.
    std::unique_ptr<test::ChildProcess> start(const Pc& pc, const std::vector<std::string>& argv,
                                              const std::string& workDir = {});
    // Runs a program in the PC's namespace to its end; its exit code, its output into `output`.
    int run(const Pc& pc, const std::vector<std::string>& argv, std::string* output = nullptr);

    // A socket made inside the PC's namespace (the calling thread enters it for the socket call
    // only); -1 on failure.
    static int socketIn(const Pc& pc, int domain, int type, int protocol = 0);

    // Runs `ip` with the arguments, to its end; true on success. `error` gets its output.
    static bool ip(const std::vector<std::string>& args, std::string* error = nullptr);

private:
    static void removeStale();
    bool plugIn(const Pc& pc);
    void removeAll();

    std::string unavailable_;
    std::string prefix_;    // kNamespacePrefix + pid
    std::string bridgeNs_;  // the namespace of the bridge
    std::vector<std::unique_ptr<Pc>> pcs_;
};

// A blocking line client (CR LF lines) on a TCP socket made in a PC's namespace: the test's
// ZELP client on that PC.
class LineClientIn {
public:
    LineClientIn() = default;
    ~LineClientIn();
    LineClientIn(const LineClientIn&) = delete;
    LineClientIn& operator=(const LineClientIn&) = delete;
    bool connect(const Pc& from, const std::string& host, int port,
                 std::chrono::milliseconds timeout = std::chrono::seconds(5));
    bool send(const std::string& bytes);
    // The next line without its CR LF, or "" (and false) when none came in time or the
    // connection ended.
    bool line(std::string& out, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    void close();
    bool connected() const { return fd_ >= 0; }

private:
    int fd_ = -1;
    std::string buffer_;
};

// A udp socket bound in a PC's namespace to an ephemeral port: the test's datagram peer.
class DatagramIn {
public:
    DatagramIn() = default;
    ~DatagramIn();
    DatagramIn(const DatagramIn&) = delete;
    DatagramIn& operator=(const DatagramIn&) = delete;
    bool open(const Pc& from);
    bool sendTo(const std::string& host, int port, const std::string& text);
    // The next datagram's text, or false when none came in time.
    bool receive(std::string& out, std::chrono::milliseconds timeout);

private:
    int fd_ = -1;
};

}  // namespace kivo::lan

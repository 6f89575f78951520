// A lossy, slow link between two PCs of the test network, made at the packet level: a router PC
// between them passes every IP packet of the two through a TUN device of its own, and the test's
// thread on the other side of that device drops a share of them, holds the others back for a
// delay plus a random jitter, and lets them go in the order their times fall due, so packets
// that were sent closer together than the jitter are reordered. TCP sees what it would see on a
// bad line: lost segments it must resend, late and reordered ones, never a changed byte stream.
// (The kernel of the test machines has no traffic shaping of its own, and a forwarder of the
// byte stream could delay but never lose or reorder anything TCP would notice.)
//
// The two PCs get host routes to each other through the router PC; the router sends what comes
// in on its network card to the TUN device (a routing rule), and what the test writes back into
// the device goes out through the card to its destination. Traffic of other PCs is not touched.
//
// Owned by one test on its main thread; the forwarding thread runs from a successful start() to
// destruction. The device goes with the router PC's namespace.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "tests/lan/lan_network.h"

namespace kivo::lan {

struct LossyLinkShape {
    double loss = 0.05;                    // share of packets dropped, each way
    std::chrono::milliseconds delay{50};   // every packet kept is held this long ...
    std::chrono::milliseconds jitter{20};  // ... plus up to this, at random
};

struct LossyLinkCounts {
    std::uint64_t passed = 0;     // packets written back after their delay
    std::uint64_t dropped = 0;    // packets lost on purpose
    std::uint64_t reordered = 0;  // packets that went out before one that came in earlier
};

class LossyRouter {
public:
    LossyRouter(const Pc& router, const Pc& a, const Pc& b, LossyLinkShape shape);
    ~LossyRouter();
    LossyRouter(const LossyRouter&) = delete;
    LossyRouter& operator=(const LossyRouter&) = delete;

    // Sets up the device, the routes and the forwarding thread; false with `error` on failure.
    bool start(std::string* error);
    LossyLinkCounts counts() const;

private:
    void forward();

    const Pc& router_;
    const Pc& a_;
    const Pc& b_;
    LossyLinkShape shape_;
    int tun_ = -1;
    std::atomic<bool> stopping_{false};
    std::atomic<std::uint64_t> passed_{0};
    std::atomic<std::uint64_t> dropped_{0};
    std::atomic<std::uint64_t> reordered_{0};
    std::thread thread_;
};

}  // namespace kivo::lan

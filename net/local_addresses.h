// This PC's own addresses: the hosts the network services answer while ZELP_ALLOW is not set.
// They are the loopback networks (127.0.0.0/8 and ::1) and every address of the local
// interfaces. An IPv4 peer that reaches a dual-stack socket in the mapped form (::ffff:a.b.c.d)
// counts as the IPv4 address it carries; IPv6 scope ids (fe80::1%eth0) are not compared.
//
// The interface addresses are read on first use and read again when a peer is not among them
// (an interface came up or got a new address), at most once a second, so that a flood of
// datagrams from a stranger is not also a flood of interface enumerations.
//
// Owned by one PeerFilter, used on its server's thread only (the cache changes on a miss).
#pragma once

#include <QHostAddress>
#include <chrono>
#include <functional>
#include <vector>

namespace kivo {

class LocalAddresses {
public:
    using Clock = std::chrono::steady_clock;
    struct Network {
        QHostAddress address;
        int prefix = 0;  // 32 or 128 for a single address
    };
    // Where the networks come from; tests pass a fixed list in place of the system's.
    using Source = std::function<std::vector<Network>()>;
    static constexpr Clock::duration kRereadInterval = std::chrono::seconds(1);

    // The loopback networks and every address of every local interface.
    static std::vector<Network> systemNetworks();

    // An empty source means the system's.
    explicit LocalAddresses(Source source = {});

    // Whether peer is this PC; may read the source again (see above).
    bool contains(const QHostAddress& peer, Clock::time_point now);

private:
    bool matches(const QHostAddress& peer) const;
    void read(Clock::time_point now);

    Source source_;
    std::vector<Network> networks_;
    int reads_ = 0;
    Clock::time_point lastRead_{};
};

}  // namespace kivo

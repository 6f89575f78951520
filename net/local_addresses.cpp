/*
 * Decides whether a peer address belongs to this PC by matching it against a cached list of
 * networks. Both sides are normalised before they are compared, and a miss may refresh the list
 * from its source and try once more.
 */
#include "net/local_addresses.h"

#include <QAbstractSocket>
#include <QNetworkInterface>

#include "net/address_allow_list.h"

namespace kivo {

namespace {

// The address as compared: IPv4 for the mapped form, without an IPv6 scope id.
QHostAddress comparable(const QHostAddress& a) {
    QHostAddress p = AddressAllowList::plain(a);
    p.setScopeId(QString());
    return p;
}

}  // namespace

std::vector<LocalAddresses::Network> LocalAddresses::systemNetworks() {
    std::vector<Network> networks{{QHostAddress(QStringLiteral("127.0.0.0")), 8},
                                  {QHostAddress(QHostAddress::LocalHostIPv6), 128}};
    for (const QHostAddress& a : QNetworkInterface::allAddresses()) {
        const QHostAddress p = comparable(a);
        networks.push_back({p, p.protocol() == QAbstractSocket::IPv4Protocol ? 32 : 128});
    }
    return networks;
}

LocalAddresses::LocalAddresses(Source source)
    : source_(source ? std::move(source) : Source(&LocalAddresses::systemNetworks)) {}

bool LocalAddresses::matches(const QHostAddress& peer) const {
    for (const Network& n : networks_) {
        const QHostAddress a = comparable(n.address);
        // An IPv4 peer is held only against IPv4 networks, an IPv6 peer only against IPv6 ones.
        if (peer.protocol() == a.protocol() && peer.isInSubnet(a, n.prefix)) return true;
    }
    return false;
}

void LocalAddresses::read(Clock::time_point now) {
    networks_ = source_();
    ++reads_;
    lastRead_ = now;
}

bool LocalAddresses::contains(const QHostAddress& peer, Clock::time_point now) {
    const QHostAddress p = comparable(peer);
    if (reads_ == 0) read(now);
    if (matches(p)) return true;
    // A miss soon after a read is final: with a read at 0 s, an unknown peer at 0.4 s gets false
    // at once, while one at 1.2 s causes a new read and a second match.
    if (now - lastRead_ < kRereadInterval) return false;
    read(now);
    return matches(p);
}

}  // namespace kivo

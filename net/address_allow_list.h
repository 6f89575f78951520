// The hosts allowed to use a network service: a comma-separated list of addresses and networks
// ("127.0.0.1,192.168.1.0/24,::1"), as written in the ZELP_ALLOW setting. An empty list allows
// every host. Used by the ZELP server at accept and by the datagram server for its control
// messages. A plain value object; safe to read from any thread once built.
#pragma once

#include <QHostAddress>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kivo {

class AddressAllowList {
public:
    // Parses the list; entries that are neither an address nor a network are reported in
    // `errors` (one text each) and left out. A list that names entries but none of them valid
    // allows no host, so a mistyped restriction never opens the service to everyone.
    static AddressAllowList parse(std::string_view text,
                                  std::vector<std::string>* errors = nullptr);

    bool allowsEveryHost() const { return !restricted_; }
    // IPv4 peers seen through a dual-stack socket ("::ffff:a.b.c.d") match IPv4 entries.
    bool allows(const QHostAddress& peer) const;

private:
    bool restricted_ = false;
    std::vector<std::pair<QHostAddress, int>> networks_;  // address and prefix length
};

}  // namespace kivo

// The hosts allowed to use a network service: a comma-separated list of addresses and networks
// ("127.0.0.1,192.168.1.0/24,::1"), as written in the ZELP_ALLOW setting. An empty list by itself
// restricts nothing; the servers never use it alone: PeerFilter answers only this PC while the
// setting names no host. A plain value object; safe to read from any thread once built.
//
// Entries are taken in three forms only: an IPv4 address as four decimal numbers 0 to 255
// ("192.168.1.5"; shorthand such as "127.1" or "2130706434" is refused), an IPv6 address, and
// either of them followed by "/" and a prefix length (CIDR). IPv4 clients reaching the server's
// dual-stack socket appear as IPv4-mapped addresses (::ffff:a.b.c.d) and are matched as the IPv4
// address a.b.c.d against the IPv4 entries; IPv6 entries match IPv6 clients only, so "::/0"
// admits every IPv6 client and no IPv4 one. An entry written in the mapped form
// ("::ffff:10.0.0.0/104") is read as the IPv4 network it names ("10.0.0.0/8").
#pragma once

#include <QHostAddress>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kivo {

class AddressAllowList {
public:
    // Parses the list; entries in none of the three forms are reported in `errors` (one text
    // each) and left out. A list that names entries but none of them valid allows no host, so a
    // mistyped restriction never opens the service to everyone.
    static AddressAllowList parse(std::string_view text,
                                  std::vector<std::string>* errors = nullptr);

    bool allowsEveryHost() const { return !restricted_; }
    bool allows(const QHostAddress& peer) const;

    // An IPv4-mapped address as the IPv4 address it carries; any other address unchanged.
    static QHostAddress plain(const QHostAddress& address);

private:
    bool restricted_ = false;
    std::vector<std::pair<QHostAddress, int>> networks_;  // address and prefix length
};

}  // namespace kivo

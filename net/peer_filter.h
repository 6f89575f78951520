// Which peers a network service of the runtime answers, from the ZELP_ALLOW setting: the hosts
// and networks it lists, or, while it is absent or empty, this PC only (its loopback and
// interface addresses; see LocalAddresses). A cockpit spread over several PCs sets ZELP_ALLOW on
// each of them; everyone is let in only when it says so ("ZELP_ALLOW=0.0.0.0/0,::/0").
//
// A refused peer gets a line that names it and the setting that lets it in; the server hands
// the line to its RefusalLog, which writes it once per host and a few a minute.
//
// Owned by one server (the ZELP server's network thread, the datagram server under its lock)
// and used on that thread only.
#pragma once

#include <QHostAddress>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/address_allow_list.h"
#include "net/local_addresses.h"

namespace kivo {

class PeerFilter {
public:
    using Clock = LocalAddresses::Clock;
    // Web: the web panel server, whose list is WEB_ALLOW (same syntax, same default).
    enum class Service { Zelp, Datagrams, Web };

    // allowSetting: ZELP_ALLOW as read; its bad entries are reported in `errors`. settingsFile
    // names the file in the refusal lines. thisPc: where this PC's addresses come from (empty:
    // the system's).
    PeerFilter(std::string_view allowSetting, std::string settingsFile,
               std::vector<std::string>* errors = nullptr, LocalAddresses::Source thisPc = {});

    // True while ZELP_ALLOW names nothing: only this PC is answered.
    bool thisPcOnly() const { return thisPcOnly_; }

    // Nothing for a peer the service answers; else the line to log about it.
    std::optional<std::string> refusal(const QHostAddress& peer, Service service,
                                       Clock::time_point now);
    std::optional<std::string> refusal(const QHostAddress& peer, Service service) {
        return refusal(peer, service, Clock::now());
    }

    // The setting that lets peer in next to this PC: the loopback addresses and, for an IPv4
    // peer, its /24 network ("ZELP_ALLOW=127.0.0.1,::1,192.168.1.0/24"), for an IPv6 peer its
    // /64 network.
    static std::string suggestedSetting(const QHostAddress& peer,
                                        std::string_view key = "ZELP_ALLOW");

private:
    AddressAllowList list_;
    LocalAddresses thisPc_;
    std::string settingsFile_;
    bool thisPcOnly_ = true;
};

}  // namespace kivo

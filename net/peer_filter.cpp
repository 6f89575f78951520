/*
 * Decides whether a service answers a peer and, if not, words the log line that says why. The
 * constructor parses the setting once and fixes which of two tests applies, the parsed list or
 * this PC's own addresses. A refusal in this-PC-only mode also carries a ready-made setting that
 * would admit the peer's network.
 */
#include "net/peer_filter.h"

#include <QAbstractSocket>

#include "core/log_text.h"

namespace kivo {

PeerFilter::PeerFilter(std::string_view allowSetting, std::string settingsFile,
                       std::vector<std::string>* errors, LocalAddresses::Source thisPc)
    : list_(AddressAllowList::parse(allowSetting, errors)),
      thisPc_(std::move(thisPc)),
      settingsFile_(settingsFile.empty() ? "kivo.ini" : logText(settingsFile, 300)),
      thisPcOnly_(list_.allowsEveryHost()) {}

std::string PeerFilter::suggestedSetting(const QHostAddress& peer, std::string_view key) {
    const QHostAddress p = AddressAllowList::plain(peer);
    std::string network;
    if (p.protocol() == QAbstractSocket::IPv4Protocol) {
        network = QHostAddress(p.toIPv4Address() & 0xFFFFFF00u).toString().toStdString() + "/24";
    } else {
        Q_IPV6ADDR bytes = p.toIPv6Address();
        // Bytes 0 to 7 are the 64 bits kept, so 2001:db8:1:2:3:4:5:6 becomes 2001:db8:1:2::/64.
        for (int i = 8; i < 16; ++i)
            bytes[i] = 0;
        network = QHostAddress(bytes).toString().toStdString() + "/64";
    }
    // The loopback addresses stay in the list: a non-empty ZELP_ALLOW is all that is answered,
    // and the monitor or console on this PC usually comes in over loopback.
    return std::string(key) + "=127.0.0.1,::1," + network;
}

std::optional<std::string> PeerFilter::refusal(const QHostAddress& peer, Service service,
                                               Clock::time_point now) {
    // Just one test is asked: once a list is set, this PC's own addresses are admitted only if the
    // list covers them.
    if (thisPcOnly_ ? thisPc_.contains(peer, now) : list_.allows(peer)) return std::nullopt;
    const std::string host = AddressAllowList::plain(peer).toString().toStdString();
    if (service == Service::Web) {
        if (!thisPcOnly_) return "Web client " + host + " refused: not in WEB_ALLOW";
        return "Web client " + host +
               " refused: WEB_ALLOW is not set, so only this PC is answered; to let it in, set " +
               suggestedSetting(peer, "WEB_ALLOW") + " in " + settingsFile_;
    }
    // Web has returned above, so a service that is not Zelp is Datagrams from here on.
    const bool zelp = service == Service::Zelp;
    if (!thisPcOnly_) {
        return zelp ? "ZELP client " + host + " refused: not in ZELP_ALLOW"
                    : "Datagrams: host " + host +
                          " is not in ZELP_ALLOW; its datagrams are dropped unanswered";
    }
    const std::string hint =
        "ZELP_ALLOW is not set, so only this PC is answered; to let it in, set " +
        suggestedSetting(peer) + " in " + settingsFile_;
    return zelp ? "ZELP client " + host + " refused: " + hint
                : "Datagrams: host " + host + " dropped unanswered: " + hint;
}

}  // namespace kivo

#include "net/address_allow_list.h"

#include <QAbstractSocket>
#include <QString>

namespace kivo {

namespace {
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

QHostAddress plain(const QHostAddress& a) {
    bool isV4 = false;
    const quint32 v4 = a.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4) : a;
}
}  // namespace

AddressAllowList AddressAllowList::parse(std::string_view text, std::vector<std::string>* errors) {
    AddressAllowList list;
    while (!text.empty()) {
        const std::size_t comma = text.find(',');
        const std::string_view entry = trimmed(text.substr(0, comma));
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
        if (entry.empty()) continue;
        list.restricted_ = true;
        const QString q = QString::fromLatin1(entry.data(), static_cast<qsizetype>(entry.size()));
        std::pair<QHostAddress, int> net;
        if (q.contains(QLatin1Char('/'))) {
            net = QHostAddress::parseSubnet(q);
        } else {
            QHostAddress a;
            if (a.setAddress(q)) {
                net = {a, a.protocol() == QAbstractSocket::IPv4Protocol ? 32 : 128};
            }
        }
        if (net.first.isNull() || net.second < 0) {
            if (errors)
                errors->push_back("not an address or network: \"" + std::string(entry) + "\"");
            continue;
        }
        list.networks_.push_back({plain(net.first), net.second});
    }
    return list;
}

bool AddressAllowList::allows(const QHostAddress& peer) const {
    if (!restricted_) return true;
    const QHostAddress p = plain(peer);
    for (const auto& [address, prefix] : networks_) {
        if (p.isInSubnet(address, prefix)) return true;
    }
    return false;
}

}  // namespace kivo

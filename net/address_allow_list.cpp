/*
 * Reads a comma-separated host list into networks and tests peer addresses against them. Each
 * entry is trimmed, checked by strict text rules and only then handed to QHostAddress, so what is
 * accepted does not hang on Qt's own leniency. IPv4-mapped addresses are brought to plain IPv4 on
 * both sides, entries while parsing and peers while checking, so the two compare directly. A flag
 * kept apart from the networks tells a list without entries from one whose entries were all
 * refused.
 */
#include "net/address_allow_list.h"

#include <QAbstractSocket>
#include <QString>
#include <charconv>
#include <optional>

#include "core/log_text.h"

namespace kivo {

namespace {

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

// A decimal number without sign or leading zeros, up to `max`.
std::optional<int> strictNumber(std::string_view s, int max) {
    // Three characters are enough for 255 and for a prefix of 128, and keep the value far from
    // overflow. A lone "0" passes, "01" does not.
    if (s.empty() || s.size() > 3 || (s.size() > 1 && s.front() == '0')) return std::nullopt;
    int value = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // from_chars stops quietly at the first character it cannot use, so the end is compared too:
    // "1a" is refused.
    if (ec != std::errc() || end != s.data() + s.size() || value > max) return std::nullopt;
    return value;
}

// Four decimal numbers 0 to 255 separated by dots, nothing else.
bool isDottedQuad(std::string_view s) {
    for (int part = 0; part < 4; ++part) {
        const std::size_t dot = s.find('.');
        // A dot must follow each of the first three parts and none may follow the fourth: "1.2.3"
        // fails at the third part, "1.2.3.4.5" at the fourth.
        if ((part < 3) != (dot != std::string_view::npos)) return false;
        if (!strictNumber(s.substr(0, dot), 255)) return false;
        s = part < 3 ? s.substr(dot + 1) : std::string_view{};
    }
    return true;
}

std::optional<QHostAddress> strictAddress(std::string_view s) {
    QHostAddress a;
    if (s.find(':') == std::string_view::npos) {
        if (!isDottedQuad(s)) return std::nullopt;
    } else {
        // An IPv6 text may end in a dotted IPv4 part; that part follows the same rule.
        const std::string_view tail = s.substr(s.rfind(':') + 1);
        if (tail.find('.') != std::string_view::npos && !isDottedQuad(tail)) return std::nullopt;
    }
    if (!a.setAddress(QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size())))) {
        return std::nullopt;
    }
    return a;
}

bool isMapped(const QHostAddress& a) {
    if (a.protocol() != QAbstractSocket::IPv6Protocol) return false;
    const Q_IPV6ADDR b = a.toIPv6Address();
    // The mapped range is ::ffff:0:0/96: ten zero bytes, two bytes 0xFF, then the four IPv4 bytes.
    for (int i = 0; i < 10; ++i) {
        if (b[i] != 0) return false;
    }
    return b[10] == 0xFF && b[11] == 0xFF;
}

}  // namespace

QHostAddress AddressAllowList::plain(const QHostAddress& address) {
    if (!isMapped(address)) return address;
    return QHostAddress(address.toIPv4Address());
}

AddressAllowList AddressAllowList::parse(std::string_view text, std::vector<std::string>* errors) {
    AddressAllowList list;
    while (!text.empty()) {
        const std::size_t comma = text.find(',');
        const std::string_view entry = trimmed(text.substr(0, comma));
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
        if (entry.empty()) continue;
        // Set after blank entries are skipped but before the entry is checked: "," leaves the list
        // unrestricted, while "abc" restricts it with no network to match.
        list.restricted_ = true;
        const std::size_t slash = entry.find('/');
        std::optional<QHostAddress> address = strictAddress(entry.substr(0, slash));
        int prefix = -1;
        if (address) {
            const bool v4 = address->protocol() == QAbstractSocket::IPv4Protocol;
            if (slash == std::string_view::npos) {
                prefix = v4 ? 32 : 128;
            } else if (auto p = strictNumber(entry.substr(slash + 1), v4 ? 32 : 128)) {
                prefix = *p;
            }
        }
        if (!address || prefix < 0) {
            if (errors) {
                errors->push_back("not an IPv4 address, IPv6 address or network: \"" +
                                  logText(entry) + "\"");
            }
            continue;
        }
        // The first 96 bits are the mapped marker, so they come off the prefix: a mapped address
        // without a slash has 128 and becomes an IPv4 /32. A prefix below 96 reaches outside the
        // mapped range and stays an IPv6 network.
        if (isMapped(*address) && prefix >= 96) {
            list.networks_.push_back({plain(*address), prefix - 96});
        } else {
            list.networks_.push_back({*address, prefix});
        }
    }
    return list;
}

bool AddressAllowList::allows(const QHostAddress& peer) const {
    if (!restricted_) return true;
    const QHostAddress p = plain(peer);
    for (const auto& [address, prefix] : networks_) {
        if (p.protocol() == address.protocol() && p.isInSubnet(address, prefix)) return true;
    }
    return false;
}

}  // namespace kivo

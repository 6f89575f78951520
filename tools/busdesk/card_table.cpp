/*
 * Keeps the announced cards in the order of their arrival and works out the set-address datagrams
 * that renumber them. The two builder functions only read the rows and return datagrams; sending
 * them is left to the caller. Each datagram names a card by its present address, kind and
 * signature next to the new net and address.
 */
#include "tools/busdesk/card_table.h"

#include <array>

namespace kivo::busdesk {

using namespace kivo::devices;

bool CardTable::accept(std::span<const std::uint8_t> datagram) {
    const auto m = decodeBusDatagram(datagram);
    if (!m || !m->management ||
        m->subCommand() != static_cast<std::uint8_t>(BusSubCommand::Announce))
        return false;
    rows_.push_back(CardRow{m->address, m->kind, m->net(), m->signature()});
    return true;
}

std::vector<BusDatagram> renumberAll(const std::vector<CardRow>& rows, std::uint8_t net) {
    std::vector<BusDatagram> out;
    for (std::size_t n = 0; n < rows.size(); ++n) {
        const CardRow& r = rows[n];
        // The new address is a single byte and wraps: the 255th row gets 255, the 256th gets 0.
        out.push_back(encodeBusSetAddress(r.address, r.kind, net,
                                          static_cast<std::uint8_t>((n + 1) & 0xFF), r.signature));
    }
    return out;
}

std::optional<std::vector<BusDatagram>> moveToNet(const std::vector<CardRow>& rows,
                                                  std::uint8_t net) {
    std::array<bool, kNetAddresses + 1> taken{};  // index 0 unused
    for (const CardRow& r : rows) {
        if (r.net == net && r.address >= 1 && r.address <= kNetAddresses) taken[r.address] = true;
    }
    std::vector<BusDatagram> out;
    int next = 1;
    for (const CardRow& r : rows) {
        if (r.net == net) continue;
        // next never has to go back, as the addresses below it are taken: with 1 and 3 in use,
        // three moved rows get 2, 4 and 5.
        while (next <= kNetAddresses && taken[static_cast<std::size_t>(next)])
            ++next;
        if (next > kNetAddresses) return std::nullopt;
        taken[static_cast<std::size_t>(next)] = true;
        out.push_back(encodeBusSetAddress(r.address, r.kind, net, static_cast<std::uint8_t>(next),
                                          r.signature));
    }
    return out;
}

}  // namespace kivo::busdesk

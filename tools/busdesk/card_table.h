// busdesk's card list and the datagrams its buttons send, apart from the window so that tests
// check them directly. Plain C++.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "devices/canbus/can_bus_codec.h"

namespace kivo::busdesk {

struct CardRow {
    std::uint16_t address = 0;
    std::uint8_t kind = 0;
    std::uint8_t net = 0;
    std::uint16_t signature = 0;
    bool operator==(const CardRow&) const = default;
};

// Addresses 1 to 64 of a net: the table "Update<>Net" fills.
inline constexpr int kNetAddresses = 64;

class CardTable {
public:
    // Adds a row for an announce (marker, management class, sub-command 0); true when added.
    // Everything else is ignored.
    bool accept(std::span<const std::uint8_t> datagram);
    void clear() { rows_.clear(); }
    const std::vector<CardRow>& rows() const { return rows_; }
    void add(const CardRow& row) { rows_.push_back(row); }

private:
    std::vector<CardRow> rows_;
};

// "Update ALL": the n-th row (from 1) becomes address n on `net`, in list order.
std::vector<devices::BusDatagram> renumberAll(const std::vector<CardRow>& rows, std::uint8_t net);

// "Update<>Net": rows on `net` keep their addresses (those from 1 to 64 are taken); every other
// row, in list order, gets the smallest free address from 1 upwards on `net`. nullopt when the
// free addresses do not suffice: then nothing is to be sent.
std::optional<std::vector<devices::BusDatagram>> moveToNet(const std::vector<CardRow>& rows,
                                                           std::uint8_t net);

}  // namespace kivo::busdesk

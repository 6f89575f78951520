// The 36-byte UDP datagram spoken with the CAN bus controller, in both directions: what the
// runtime sends (data for a card, the start request), what the set-up utility sends (refresh
// request, set address and net), and what the controller sends (announce, alive, card data).
// Plain C++; shared by the runtime's bus link, busdesk and kivo_bussim.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace kivo::devices {

inline constexpr std::size_t kBusDatagramSize = 36;
using BusDatagram = std::array<std::uint8_t, kBusDatagramSize>;

// Offsets of the datagram's fields.
namespace busfield {
inline constexpr std::size_t kMarker = 3;    // 0x80 in every valid datagram
inline constexpr std::size_t kLength = 21;   // meaningful data bytes
inline constexpr std::size_t kClass = 24;    // message class
inline constexpr std::size_t kAddress = 25;  // two bytes, most significant first
inline constexpr std::size_t kKind = 27;     // card kind code
inline constexpr std::size_t kData = 28;     // eight data bytes
}  // namespace busfield

inline constexpr std::uint8_t kBusMarker = 0x80;
inline constexpr std::uint8_t kClassStart = 0x80;       // start and refresh requests
inline constexpr std::uint8_t kClassManagement = 0x81;  // announce and alive (low bits 01)
inline constexpr std::uint8_t kClassData = 0x82;        // report bytes for or from a card
inline constexpr std::uint8_t kClassSetAddress = 0x83;  // new address and net for a card

enum class BusSubCommand : std::uint8_t { Announce = 0, Alive = 1 };

// A datagram as the receiving side reads it.
struct BusMessage {
    std::uint8_t messageClass = 0;
    bool management = false;  // low two bits of the class are 01
    std::uint16_t address = 0;
    std::uint8_t kind = 0;
    std::array<std::uint8_t, 8> data{};

    // Management fields.
    std::uint8_t subCommand() const { return data[0]; }
    std::uint8_t net() const { return data[1]; }
    std::uint16_t signature() const { return static_cast<std::uint16_t>(data[2] | (data[3] << 8)); }
};

// The message of a received datagram; nullopt for anything that is not exactly 36 bytes with the
// 0x80 marker at byte 3 (such datagrams are dropped silently).
std::optional<BusMessage> decodeBusDatagram(std::span<const std::uint8_t> bytes);

// --- the runtime -----------------------------------------------------------------------------
// Eight report bytes for the card at `address` of `kind`.
BusDatagram encodeBusData(std::uint16_t address, std::uint8_t kind,
                          std::span<const std::uint8_t, 8> report);
// The start request sent once when the link starts: class 0x80, two data bytes, byte 29 = net.
BusDatagram encodeBusStartRequest(std::uint8_t net);

// --- the set-up utility ----------------------------------------------------------------------
// Asks every card to announce itself; byte 30 carries the net.
BusDatagram encodeBusRefreshRequest(std::uint8_t net);
// Gives the card at `address` of `kind` with `signature` a new address and net.
BusDatagram encodeBusSetAddress(std::uint16_t address, std::uint8_t kind, std::uint8_t newNet,
                                std::uint8_t newAddress, std::uint16_t signature);

// --- the controller (kivo_bussim, tests) -----------------------------------------------------
BusDatagram encodeBusAnnounce(std::uint16_t address, std::uint8_t kind, std::uint8_t net,
                              std::uint16_t signature);
BusDatagram encodeBusAlive(std::uint16_t address, std::uint8_t kind, std::uint8_t net);
// The card's input bytes (same layout as the runtime's data message).
inline BusDatagram encodeBusCardData(std::uint16_t address, std::uint8_t kind,
                                     std::span<const std::uint8_t, 8> data) {
    return encodeBusData(address, kind, data);
}

}  // namespace kivo::devices

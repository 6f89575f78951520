/*
 * Builds and reads the fixed-size datagrams of the bus and keeps no state. An encoder takes a
 * frame from blank(), lets putCard() fill in class, address and kind, then writes its data bytes,
 * so a byte that nothing sets stays 0x20. The decoder accepts by size and marker alone and leaves
 * the meaning of class and data to its caller. Addresses travel high byte first, signatures low
 * byte first.
 */
#include "devices/canbus/can_bus_codec.h"

#include <algorithm>

namespace kivo::devices {

namespace {

// Header 00 24 00 80, blanks (0x20) everywhere else, the data length at byte 21.
BusDatagram blank(std::uint8_t length) {
    BusDatagram d;
    d.fill(0x20);
    d[0] = 0x00;
    d[1] = static_cast<std::uint8_t>(kBusDatagramSize);
    d[2] = 0x00;
    d[busfield::kMarker] = kBusMarker;
    d[busfield::kLength] = length;
    return d;
}

void putCard(BusDatagram& d, std::uint8_t messageClass, std::uint16_t address, std::uint8_t kind) {
    d[busfield::kClass] = messageClass;
    d[busfield::kAddress] = static_cast<std::uint8_t>(address >> 8);
    d[busfield::kAddress + 1] = static_cast<std::uint8_t>(address & 0xFF);
    d[busfield::kKind] = kind;
}

}  // namespace

std::optional<BusMessage> decodeBusDatagram(std::span<const std::uint8_t> bytes) {
    // The size is tested first, so the marker is never read from a shorter span.
    if (bytes.size() != kBusDatagramSize || bytes[busfield::kMarker] != kBusMarker) {
        return std::nullopt;
    }
    BusMessage m;
    m.messageClass = bytes[busfield::kClass];
    // Only the low two bits count: 0x81 gives 1 and is management, while 0x82 gives 2 and 0x80
    // gives 0 and are not.
    m.management = (m.messageClass & 0x03) == 0x01;
    m.address =
        static_cast<std::uint16_t>(bytes[busfield::kAddress] << 8 | bytes[busfield::kAddress + 1]);
    m.kind = bytes[busfield::kKind];
    std::copy_n(bytes.begin() + busfield::kData, m.data.size(), m.data.begin());
    return m;
}

BusDatagram encodeBusData(std::uint16_t address, std::uint8_t kind,
                          std::span<const std::uint8_t, 8> report) {
    BusDatagram d = blank(8);
    putCard(d, kClassData, address, kind);
    std::copy(report.begin(), report.end(), d.begin() + busfield::kData);
    return d;
}

BusDatagram encodeBusStartRequest(std::uint8_t net) {
    BusDatagram d = blank(2);
    putCard(d, kClassStart, 0, 0);
    // Clears all eight data bytes, not just the two that the length field announces.
    std::fill(d.begin() + busfield::kData, d.end(), 0);
    d[busfield::kData + 1] = net;
    return d;
}

BusDatagram encodeBusRefreshRequest(std::uint8_t net) {
    BusDatagram d = blank(8);
    putCard(d, kClassStart, 0, 0);
    // Only bytes 28 to 32 are set; 33 to 35 keep the 0x20 of blank() although the length is 8.
    d[28] = 2;
    d[29] = 0;
    d[30] = net;
    d[31] = 0;
    d[32] = 0;
    return d;
}

BusDatagram encodeBusSetAddress(std::uint16_t address, std::uint8_t kind, std::uint8_t newNet,
                                std::uint8_t newAddress, std::uint16_t signature) {
    BusDatagram d = blank(8);
    putCard(d, kClassSetAddress, address, kind);
    d[28] = 1;
    d[29] = newNet;
    d[30] = newAddress;
    // A signature of 0x1234 goes out as 0x34, 0x12.
    d[31] = static_cast<std::uint8_t>(signature & 0xFF);
    d[32] = static_cast<std::uint8_t>(signature >> 8);
    return d;
}

BusDatagram encodeBusAnnounce(std::uint16_t address, std::uint8_t kind, std::uint8_t net,
                              std::uint16_t signature) {
    BusDatagram d = blank(8);
    putCard(d, kClassManagement, address, kind);
    std::fill(d.begin() + busfield::kData, d.end(), 0);
    d[28] = static_cast<std::uint8_t>(BusSubCommand::Announce);
    d[29] = net;
    // The signature starts one byte earlier than in encodeBusSetAddress(), where
    // BusMessage::signature() reads it.
    d[30] = static_cast<std::uint8_t>(signature & 0xFF);
    d[31] = static_cast<std::uint8_t>(signature >> 8);
    return d;
}

BusDatagram encodeBusAlive(std::uint16_t address, std::uint8_t kind, std::uint8_t net) {
    BusDatagram d = blank(8);
    putCard(d, kClassManagement, address, kind);
    std::fill(d.begin() + busfield::kData, d.end(), 0);
    d[28] = static_cast<std::uint8_t>(BusSubCommand::Alive);
    d[29] = net;
    return d;
}

}  // namespace kivo::devices

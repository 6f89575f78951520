/*
 * Keeps the list of announced cards in step with the bus and carries reports both ways. A datagram
 * is decoded, then either creates or refreshes a card or, for a card already listed, goes on to
 * the device layer as input. Reports from the drivers come back through sendData(). Both
 * directions stamp the card with the current tick, and everySecond() removes cards whose stamp is
 * too old. A null sender means stopped: nothing is received or sent.
 */
#include "devices/canbus/can_bus_link.h"

#include "core/hooks.h"

namespace kivo::devices {

tcbusctl::tcbusctl(DeviceLayer& layer, LogSink* log) : layer_(layer), log_(log) {
    layer_.setBusSink(this);
}

tcbusctl::~tcbusctl() {
    // The cards go while this object is still the layer's sink; clearing the sink last leaves the
    // layer no pointer to a destroyed link.
    stop();
    layer_.setBusSink(nullptr);
}

void tcbusctl::log(const std::string& line) {
    if (log_ != nullptr) log_->log(line);
}

void tcbusctl::start(const CanBusConfig& config, BusDatagramSender& sender) {
    config_ = config;
    sender_ = &sender;
    // The net is cut to its low byte, as in the comparison in receive(): 257 is sent and matched
    // as 1.
    sender.sendDatagram(encodeBusStartRequest(static_cast<std::uint8_t>(config_.net & 0xFF)));
}

void tcbusctl::stop() {
    // Cleared before the cards go, so a report sent while a card is being removed is dropped in
    // sendData().
    sender_ = nullptr;
    while (!cards_.empty())
        removeCard(cards_.size() - 1, nullptr);
}

tcbusDevice* tcbusctl::findCard(std::uint16_t address, std::uint8_t kind) {
    // Kept as int so that it cannot wrap: address 65000 gives 70000, which matches no 16-bit
    // device number.
    const int number = address + kBusDeviceNumberBase;
    for (auto& c : cards_) {
        if (c->deviceNumber == number && c->kindCode == kind) return c.get();
    }
    return nullptr;
}

void tcbusctl::receive(std::span<const std::uint8_t> datagram) {
    if (!running()) return;
    const std::optional<BusMessage> m = decodeBusDatagram(datagram);
    if (!m) return;
    if (m->management) {
        if (m->net() != (config_.net & 0xFF)) return;
        if (m->subCommand() == static_cast<std::uint8_t>(BusSubCommand::Announce)) {
            announce(*m);
        } else if (m->subCommand() == static_cast<std::uint8_t>(BusSubCommand::Alive)) {
            if (tcbusDevice* c = findCard(m->address, m->kind)) c->lastSeen = ticks_.load();
        }
        return;
    }
    // Data carries no net to check; a card that has not announced itself on our net is simply not
    // found.
    tcbusDevice* c = findCard(m->address, m->kind);
    if (c == nullptr) return;
    c->lastSeen = ticks_.load();
    c->data = m->data;
    layer_.busInputReport(*c, c->data);
}

void tcbusctl::announce(const BusMessage& m) {
    // A card that announces again (it restarted, or the controller was asked to list its cards)
    // keeps its entry and its device records: the entry is refreshed, nothing is duplicated.
    if (tcbusDevice* known = findCard(m.address, m.kind)) {
        known->lastSeen = ticks_.load();
        known->net = m.net();
        return;
    }
    // Addresses above 60535 would overflow the 16-bit device number; no card can be created.
    if (m.address > 0xFFFF - kBusDeviceNumberBase) return;
    // Known cards have returned above, so a full bus still refreshes them.
    if (cards_.size() >= kMaxBusCards) {
        if (refusals_.admit(LogThrottle::Clock::now())) {
            log("CANBus: card " + std::to_string(m.address) + " kind " + std::to_string(m.kind) +
                " refused: the bus already holds " + std::to_string(kMaxBusCards) + " cards");
        }
        return;
    }
    auto card = std::make_unique<tcbusDevice>();
    card->deviceNumber = static_cast<std::uint16_t>(m.address + kBusDeviceNumberBase);
    card->kindCode = m.kind;
    card->net = m.net();
    card->owner = this;
    card->lastSeen = ticks_.load();
    // Refers to the heap object, so it stays valid when the pointer moves into the list and when
    // the list grows.
    tcbusDevice& c = *card;
    cards_.push_back(std::move(card));
    // A null record leaves the card listed: it counts towards the limit and times out like the
    // others.
    c_device* record = layer_.createBusDevice(c, m.kind, c.deviceNumber);
    log("CANBus: card " + std::to_string(m.address) + " kind " + std::to_string(m.kind) +
        " announced on net " + std::to_string(m.net()) + ", device " +
        std::to_string(c.deviceNumber) +
        (record != nullptr
             ? ", IDX " + (record->idx < 0 ? std::string("*") : std::to_string(record->idx))
             : std::string(", unknown kind: not driven")));
}

void tcbusctl::removeCard(std::size_t index, const char* why) {
    tcbusDevice& c = *cards_[index];
    layer_.removeBusDevice(c);  // no driver refers to the card after this
    if (why != nullptr) {
        log("CANBus: card " + std::to_string(c.address()) + " kind " + std::to_string(c.kindCode) +
            " " + why + ", device " + std::to_string(c.deviceNumber) + " removed");
    }
    cards_.erase(cards_.begin() + static_cast<std::ptrdiff_t>(index));
}

void tcbusctl::everySecond() {
    if (const std::size_t n = refusals_.takeLeftOut(LogThrottle::Clock::now())) {
        log("CANBus: " + std::to_string(n) + " more announces refused in the last minute: the " +
            "bus already holds " + std::to_string(kMaxBusCards) + " cards");
    }
    const int32_t now = ++ticks_;
    const std::string why = "silent for " + std::to_string(config_.timeout) + " s";
    // Runs backwards because removeCard() shifts the later entries down.
    for (std::size_t i = cards_.size(); i-- > 0;) {
        // With a timeout of 5 and a last message at tick 10, the card stays at tick 15 and goes at
        // tick 16.
        if (now - cards_[i]->lastSeen.load() > config_.timeout) removeCard(i, why.c_str());
    }
}

void tcbusctl::sendData(tcbusDevice& device, std::span<const std::uint8_t> eightBytes) {
    // Read once, because stop() on the main thread may clear sender_ between the test and the
    // call.
    BusDatagramSender* sender = sender_.load();
    if (sender == nullptr) return;
    // A shorter report is padded with zeros; bytes past the eighth are ignored.
    std::array<std::uint8_t, 8> report{};
    for (std::size_t i = 0; i < report.size() && i < eightBytes.size(); ++i)
        report[i] = eightBytes[i];
    sender->sendDatagram(encodeBusData(device.address(), device.kindCode, report));
    device.lastSeen = ticks_.load();
}

}  // namespace kivo::devices

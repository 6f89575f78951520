/*
 * Plays the card's side of the protocol. The back end stands between the fake one and the real
 * listener: write gives a report to the fake, then to the card plugged under that handle, and the
 * card's replies are posted so that they travel back later through fake_.feed and hidInputReport.
 * receive changes the working limits, and a store command copies them to the stored ones.
 * storedLimitsText and parseStoredLimits turn stored limits into text and back.
 */
#include "tools/servodesk/simulated_servo_card.h"

#include <sstream>

#include "devices/cards/card_kinds.h"

namespace kivo::servodesk {

std::vector<std::vector<std::uint8_t>> SimulatedServoCard::receive(
    std::span<const std::uint8_t> report) {
    std::vector<std::vector<std::uint8_t>> replies;
    if (report.size() < 4) return replies;
    switch (static_cast<Command>(report[1])) {
        case Command::Positions:
            positions_ = valuesOf(report);
            break;
        case Command::Minimums:
            working_.minimum = valuesOf(report);
            break;
        case Command::Maximums:
            working_.maximum = valuesOf(report);
            break;
        case Command::ReadLimits:
            // The replies show the working limits, stored or not. Kind 4, for example, takes the
            // maximums from index 8, servos 9 to 16. The mask is passed for each kind, but
            // encodeReply writes it for kind 1 alone.
            for (int kind = 1; kind <= 4; ++kind) {
                const ServoValues& values = kind <= 2 ? working_.minimum : working_.maximum;
                const std::size_t first = (kind == 1 || kind == 3) ? 0 : 8;
                const auto reply =
                    encodeReply(kind, std::span<const int32_t, 8>(values.data() + first, 8),
                                working_.reverseMask);
                replies.emplace_back(reply.begin(), reply.end());
            }
            break;
        case Command::StoreLimits:
            stored_ = working_;
            if (onStore_) onStore_(stored_);
            break;
        case Command::ReverseMask:
            working_.reverseMask = static_cast<std::uint16_t>(report[2] | (report[3] << 8));
            break;
        case Command::BeforeRead:
            break;
    }
    return replies;
}

void SimulatedServoBackend::start(hid::HidListener& listener) {
    // Set before fake_.start, so that devices announced during the start are passed on; stop goes
    // the other way round for the same reason.
    listener_ = &listener;
    fake_.start(*this);
}

void SimulatedServoBackend::stop() {
    fake_.stop();
    listener_ = nullptr;
}

std::string storedLimitsText(const std::map<std::uint16_t, StoredLimits>& cards) {
    std::string out;
    for (const auto& [number, limits] : cards) {
        out += std::to_string(number);
        for (const ServoValues* values : {&limits.minimum, &limits.maximum}) {
            for (int32_t v : *values)
                out += " " + std::to_string(v);
        }
        out += " " + std::to_string(limits.reverseMask) + "\n";
    }
    return out;
}

std::map<std::uint16_t, StoredLimits> parseStoredLimits(std::string_view text) {
    std::map<std::uint16_t, StoredLimits> cards;
    std::istringstream in{std::string(text)};
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        long number = 0, mask = 0;
        StoredLimits limits;
        // Once a field fails, ok stays false and the rest is not read, so a line counts whole or
        // not at all. It needs 1 + 32 + 1 = 34 numbers.
        bool ok = static_cast<bool>(fields >> number) && number >= 0 && number <= 0xFFFF;
        for (ServoValues* values : {&limits.minimum, &limits.maximum}) {
            for (int32_t& v : *values)
                ok = ok && static_cast<bool>(fields >> v) && v >= 0 && v <= 1023;
        }
        ok = ok && static_cast<bool>(fields >> mask) && mask >= 0 && mask <= 0xFFFF;
        if (!ok) continue;
        limits.reverseMask = static_cast<std::uint16_t>(mask);
        // A device number that occurs twice keeps the later line.
        cards[static_cast<std::uint16_t>(number)] = limits;
    }
    return cards;
}

bool SimulatedServoBackend::write(hid::HidHandle handle, std::span<const std::uint8_t> report) {
    // A write the fake refuses never reaches the card. A handle without a simulated card still
    // counts as written.
    if (!fake_.write(handle, report)) return false;
    auto it = cards_.find(handle);
    if (it == cards_.end()) return true;
    for (auto& reply : it->second->receive(report)) {
        // The job may run after this object is gone, so it tests alive before it touches fake_.
        post_([this, alive = std::weak_ptr<int>(alive_), handle, reply = std::move(reply)] {
            if (!alive.expired()) fake_.feed(handle, reply);
        });
    }
    return true;
}

hid::HidHandle SimulatedServoBackend::plug(SimulatedServoCard& card, std::uint16_t deviceNumber) {
    card.powerUp();
    hid::HidDeviceInfo info;
    info.vendorId = hid::kCardVendorId;
    info.productId = devices::kSixteenServoKindCode;
    info.deviceNumber = deviceNumber;
    info.product = "Servos card";
    info.outputReportLength = kReportSize;
    info.path = "simulated card " + std::to_string(deviceNumber);
    // fake_.plug can call hidArrived before it returns the handle; plugging_ tells that call which
    // card to enter in cards_.
    plugging_ = &card;
    const hid::HidHandle handle = fake_.plug(info);
    plugging_ = nullptr;
    cards_[handle] = &card;
    return handle;
}

void SimulatedServoBackend::unplug(hid::HidHandle handle) {
    // Removed first, so a report the listener writes while it hears of the removal no longer
    // reaches the card.
    cards_.erase(handle);
    fake_.unplug(handle);
}

void SimulatedServoBackend::hidArrived(const hid::HidDeviceInfo& device) {
    if (plugging_ != nullptr) cards_[device.handle] = plugging_;
    if (listener_ != nullptr) listener_->hidArrived(device);
}

void SimulatedServoBackend::hidRemoved(hid::HidHandle handle) {
    if (listener_ != nullptr) listener_->hidRemoved(handle);
}

void SimulatedServoBackend::hidInputReport(hid::HidHandle handle,
                                           std::span<const std::uint8_t> data) {
    if (listener_ != nullptr) listener_->hidInputReport(handle, data);
}

}  // namespace kivo::servodesk

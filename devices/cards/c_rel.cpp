/*
 * Keeps the wanted relay states as a bit mask and sends them to the card in one report. Setting a
 * relay changes only the mask and raises dirty_; the next poll sends the report and clears the
 * flag, so several changes between two polls travel together. Input reports fill the analogue
 * channels of ad_, which is polled after the relays.
 */
#include "devices/cards/c_rel.h"

#include <algorithm>

#include "devices/c_device.h"

namespace kivo::devices {

void decodeFiveChannels(c_ad& ad, std::span<const std::uint8_t> data) {
    const std::size_t n = std::min<std::size_t>(data.size(), 5);
    for (std::size_t i = 0; i < n; ++i)
        ad.setChannel(static_cast<int>(i + 1), data[i]);
    ad.markChanged();
}

c_rel::c_rel(c_device& owner, DriverServices& services)
    : AuxDriver(owner, services), ad_(std::make_unique<c_ad>(owner, owner.caps.analogInputs)) {}

int32_t c_rel::relayValue(int relay) const {
    return (relay >= 1 && relay <= kRelays) ? values_[static_cast<std::size_t>(relay)] : 0;
}

void c_rel::setRelayValue(int relay, int32_t value) {
    owner().sendToSessions([&](int32_t s) { return peer_report::setRelay(s, relay, value); });
    if (isVirtual()) return;
    if (relay >= 1 && relay <= kRelays) values_[static_cast<std::size_t>(relay)] = value;
    dirty_ = true;
    if (relay < 1 || relay > 8) return;
    const auto bit = static_cast<std::uint8_t>(1u << (relay - 1));
    mask_ = static_cast<std::uint8_t>(value != 0 ? (mask_ | bit) : (mask_ & ~bit));
}

void c_rel::inputReport(std::span<const std::uint8_t> data) {
    decodeFiveChannels(*ad_, data);
}

void c_rel::poll(const DriverStep& step) {
    if (dirty_) {
        std::array<std::uint8_t, 9> report{};
        // With only relay 3 on, the mask is 0x04 and the card gets 0xFB.
        report[1] = static_cast<std::uint8_t>(mask_ ^ 0xFF);
        send(report);
        dirty_ = false;
    }
    ad_->poll(step);
}

}  // namespace kivo::devices

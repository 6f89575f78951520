// c_rel: the relays card (kind code 5) with seven relays and five analogue inputs. Set relay
// reports "SR:" to the card's sessions and sets the relay's bit; the poll timer sends the card a
// changed mask, inverted because the card switches a relay on with a 0 bit. A new card is dirty
// so that its first poll switches every relay off.
//
// Owned by its c_device; threads and locks as described in aux_driver.h.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "devices/cards/aux_driver.h"
#include "devices/cards/c_ad.h"

namespace kivo::devices {

class c_rel : public AuxDriver {
public:
    static constexpr int kRelays = 7;

    c_rel(c_device& owner, DriverServices& services);

    CardClass cardClass() const override { return CardClass::Relays; }
    CardDriver* analogDriver() override { return ad_.get(); }
    c_ad& analog() { return *ad_; }

    void setRelay(int relay, bool on) override { setRelayValue(relay, on ? 1 : 0); }
    // Set relay: "SR:" to every session; unless virtual, relay r (1 to 7) remembers v and bit
    // r - 1 of the mask follows it (bits of numbers 1 to 8 only).
    void setRelayValue(int relay, int32_t value);

    // Channels 1 to 5 = d0 to d4.
    void inputReport(std::span<const std::uint8_t> data) override;
    void tick(const DriverStep&) override {}
    // Sends a changed mask, then the analogue values.
    void poll(const DriverStep& step) override;

    int32_t relayValue(int relay) const;
    std::uint8_t mask() const { return mask_; }
    bool dirty() const { return dirty_; }

private:
    std::array<int32_t, kRelays + 1> values_{};  // index 0 unused
    std::uint8_t mask_ = 0;
    bool dirty_ = true;
    std::unique_ptr<c_ad> ad_;
};

// Channels 1 to 5 of the relays and DC motor cards: d0 to d4 (a short report keeps the rest).
void decodeFiveChannels(c_ad& ad, std::span<const std::uint8_t> data);

}  // namespace kivo::devices

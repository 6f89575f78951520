// c_key: the keys card (kind code 2), a matrix of up to 88 keys that reports key codes. Input
// reports fill a ring of key codes; the poll timer hands each code to the variables bound with
// USB_KEYS (the code, then 0) and reports the codes to the card's sessions as "SK:".
//
// Owned by its c_device; threads and locks as described in aux_driver.h (the ring is input-side
// state, drained by the poll timer under both locks).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "devices/cards/aux_driver.h"

namespace kivo::devices {

class c_key : public AuxDriver {
public:
    // 64 slots: at most 63 unread codes; a further code replaces the oldest unread one.
    static constexpr int kRingSize = 64;

    // Sends the card one report of zeros.
    c_key(c_device& owner, DriverServices& services);

    CardClass cardClass() const override { return CardClass::Keys; }

    void bindKeyVariable(TVariable& v) override;

    // Every non-zero byte of d0 to d7, in order, is a key code.
    void inputReport(std::span<const std::uint8_t> data) override;
    void tick(const DriverStep&) override {}
    // Drains the ring into the bound variables and sends "SK:".
    void poll(const DriverStep& step) override;

    // A key code, as the input decoder stores it.
    void pushKey(std::uint8_t code);
    int keysPending() const { return (write_ - read_ + kRingSize) % kRingSize; }
    std::size_t boundVariableCount() const { return variables_.size(); }

private:
    std::array<std::uint8_t, kRingSize> ring_{};
    int read_ = 0;
    int write_ = 0;
    std::vector<TVariable*> variables_;
};

}  // namespace kivo::devices

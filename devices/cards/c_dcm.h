// c_dcm: the DC motor card (kind code 6) with six motors and five analogue inputs. Set DC motor
// reports "SDC:" to the card's sessions and stores the motor's byte; the 10 ms tick sends the
// card's report when it changed.
//
// Owned by its c_device; threads and locks as described in aux_driver.h.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "devices/cards/aux_driver.h"
#include "devices/cards/c_ad.h"

namespace kivo::devices {

class c_dcm : public AuxDriver {
public:
    static constexpr int kMotors = 6;

    c_dcm(c_device& owner, DriverServices& services);

    CardClass cardClass() const override { return CardClass::DcMotor; }
    CardDriver* analogDriver() override { return ad_.get(); }
    c_ad& analog() { return *ad_; }

    // Set DC motor: the value is taken as a signed 16-bit number; "SDC:" to every session;
    // unless virtual, motor 1 to 6 gets the low byte.
    void setDcMotor(int motor, int32_t value) override;

    // Channels 1 to 5 = d0 to d4.
    void inputReport(std::span<const std::uint8_t> data) override;
    // Sends the report of a changed card.
    void tick(const DriverStep& step) override;
    void poll(const DriverStep& step) override { ad_->poll(step); }

    int32_t motorValue(int motor) const;
    std::uint8_t motorByte(int motor) const;
    bool dirty() const { return dirty_; }

private:
    std::array<int32_t, kMotors + 1> values_{};  // index 0 unused
    std::array<std::uint8_t, kMotors + 1> bytes_{};
    bool dirty_ = false;
    std::unique_ptr<c_ad> ad_;
};

}  // namespace kivo::devices

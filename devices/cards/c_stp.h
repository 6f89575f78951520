// c_stp: the stepper card (kind code 1) with three stepper motors and three analogue inputs.
// The script sets a target angle per motor (hundredths of a degree); every 10 ms tick moves each
// active motor towards it the shorter way round, at most its steps-per-tick limit, by queueing a
// step command into the card's 8-byte report, which the same tick then sends.
//
// A motor becomes active, and learns its steps per revolution when its link gives none, from the
// card's input reports. Positions are kept only here, in steps from 0 at creation.
//
// Owned by its c_device; threads and locks as described in aux_driver.h.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "devices/cards/aux_driver.h"
#include "devices/cards/c_ad.h"

namespace kivo::devices {

class c_stp : public AuxDriver {
public:
    static constexpr int kMotors = 3;
    static constexpr int kReportSize = 9;  // report id and bytes 1 to 8
    // The step count travels in one byte: a tick never moves a motor further.
    static constexpr int kMaxStepsPerTick = 255;

    struct Motor {
        int32_t mode = 0;           // 1 for a link of type "H"
        std::uint8_t base = 0;      // command base (the link's posL)
        int32_t limit = 0;          // steps per tick limit (posR)
        int32_t perRevolution = 0;  // steps per revolution (posC, or from the card)
        int32_t target = 0;         // hundredths of a degree
        std::uint8_t active = 0;
        int32_t position = 0;  // steps, 0 to perRevolution - 1
    };

    c_stp(c_device& owner, DriverServices& services);

    CardClass cardClass() const override { return CardClass::Stepper; }
    CardDriver* analogDriver() override { return ad_.get(); }
    c_ad& analog() { return *ad_; }

    // USB_STEPPER binding of motor io (1 to 3): mode, command base, steps per revolution (kept
    // from the card when posC is 0) and steps per tick limit.
    void bindStepper(int ioNumber, int mode, int posL, int posC, int posR) override;
    // Set stepper target: motor 1 to 3 (others are ignored); a negative v is stored as 36000 - v.
    void setStepperTarget(int motor, int32_t target) override;
    // After the script's bindings: the mode report, then a zero-step command per motor with a
    // command base.
    void initialiseSteppers() override;

    // d0 = analogue channel (1 to 4), d1 its value; words (d2,d3) to (d6,d7) for motors 1 to 3.
    void inputReport(std::span<const std::uint8_t> data) override;
    // Motion of every active motor, then the report when it changed.
    void tick(const DriverStep& step) override;
    void poll(const DriverStep& step) override { ad_->poll(step); }

    // Step command for motor m (1 to 3): command byte c and count n into the report image.
    void queueStep(int motor, std::uint8_t command, std::uint8_t count);
    void motion();
    void flush();

    const Motor& motor(int m) const { return motors_[static_cast<std::size_t>(m)]; }
    const std::array<std::uint8_t, kReportSize>& report() const { return report_; }
    bool dirty() const { return dirty_; }

private:
    static bool validMotor(int m) { return m >= 1 && m <= kMotors; }
    Motor& motorRef(int m) { return motors_[static_cast<std::size_t>(m)]; }
    void clearImage();

    std::array<Motor, kMotors + 1> motors_{};  // index 0 unused
    std::array<std::uint8_t, kReportSize> report_{};
    bool dirty_ = false;
    std::unique_ptr<c_ad> ad_;
};

// The signed number of steps from position (0 to perRevolution - 1, perRevolution > 0) to the
// target angle, the shorter way round; before the steps-per-tick limit.
int64_t stepperStepsToTarget(int32_t target, int32_t perRevolution, int32_t position);

}  // namespace kivo::devices

// c_ser: the servos card, in two layouts: layout 1, six servos (kind code 3), and layout 2,
// sixteen servos (kind code 27). Set servo packs a position of 0 to 1023 into the card's 20-byte
// position report, which the 10 ms tick sends when it changed. The card's analogue inputs (4 in
// layout 1, 7 in layout 2) are decoded into its c_ad.
//
// Owned by its c_device; threads and locks as described in aux_driver.h.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "devices/cards/aux_driver.h"
#include "devices/cards/c_ad.h"

namespace kivo::devices {

class c_ser : public AuxDriver {
public:
    static constexpr int kMaxServos = 16;
    static constexpr int kReportSize = 21;  // report id and bytes 1 to 20

    // layout 1 (six servos) or 2 (sixteen servos).
    c_ser(c_device& owner, DriverServices& services, int layout);

    CardClass cardClass() const override { return CardClass::Servos; }
    CardDriver* analogDriver() override { return ad_.get(); }
    c_ad& analog() { return *ad_; }

    // USB_SERVOS: the position already carries the "I" inversion of the link.
    void setUsbServo(int servo, int position, std::string_view) override {
        setServo(servo, position);
    }
    // Set servo: a virtual card only reports "SSR:" to its sessions; a real card packs the
    // position (0 to 1023; anything else is taken as 0) into its report image.
    void setServo(int servo, int position) override;

    void inputReport(std::span<const std::uint8_t> data) override;
    // Sends the report of a changed card.
    void tick(const DriverStep& step) override;
    void poll(const DriverStep& step) override { ad_->poll(step); }

    int layout() const { return layout_; }
    int32_t servoValue(int servo) const;
    const std::array<std::uint8_t, kReportSize>& report() const { return report_; }
    bool dirty() const { return dirty_; }

private:
    void packLayout1(int servo, int32_t v);
    void packLayout2(int servo, int32_t v);

    int layout_;
    std::array<int32_t, kMaxServos + 1> values_{};  // index 0 unused
    std::array<std::uint8_t, kReportSize> report_{};
    bool dirty_ = false;
    std::unique_ptr<c_ad> ad_;
};

}  // namespace kivo::devices

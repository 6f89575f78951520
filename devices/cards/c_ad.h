// c_ad: the analogue inputs of the stepper, servos, relays and DC motor cards. The card's driver
// decodes its input reports into channel values and marks the driver changed; the poll timer then
// hands channels 1 to the card's analogue input count to their bound variables and reports them
// to the card's sessions as "EA:".
//
// Owned by the card's driver (c_stp, c_ser, c_rel or c_dcm); found by IDX for USB_ANALOGIC links
// through the record's analogDriver. Threads and locks as for the auxiliary drivers (aux_driver.h):
// channel values are input-side state.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "core/card_driver.h"
#include "devices/device_driver.h"

namespace kivo::devices {

class c_device;

class c_ad : public CardDriver {
public:
    static constexpr int kMaxChannels = 7;

    // channelCount: the card's analogue input count (channels 1 to count are reported).
    c_ad(c_device& owner, int channelCount);

    CardClass cardClass() const override { return CardClass::Analog; }

    // USB_ANALOGIC: variable v follows channel io (1 to 7; other numbers bind nothing).
    void bindAnalog(int ioNumber, int posL, int posC, int posR, TVariable& v) override;

    // Input side, from the card's decoder: stores a channel (1 to 7; others are ignored).
    void setChannel(int channel, int32_t value);
    // Set after every input report of the card.
    void markChanged() { changed_ = true; }
    // A peer's value for a virtual card: stores the channel and sets the changed flag.
    void setAnalogValue(int channel, int32_t value);

    // Poll timer: when changed, sets the bound variables and reports "EA:" to the sessions that
    // do not feed this device.
    void poll(const DriverStep& step);

    // ":<ch>,<value>;..." for channels 1 to count, as "EA:" carries them (also for the full state
    // a peer receives when it attaches); ":" alone when the card has no channels.
    std::string stateBody() const;

    int channelCount() const { return count_; }
    int32_t value(int channel) const;
    bool changed() const { return changed_; }
    const TVariable* boundVariable(int channel) const;

private:
    c_device& owner_;
    int count_;
    std::array<int32_t, kMaxChannels + 1> values_{};  // index 0 unused
    std::array<TVariable*, kMaxChannels + 1> variables_{};
    bool changed_ = false;
};

}  // namespace kivo::devices

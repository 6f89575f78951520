// A simulated 16-servo card, so that tests and a user without the card can try servodesk
// (`servodesk --simulate`). It keeps its working limits and reverse mask (commands 1, 2 and 6),
// answers command 3 with the four limit replies, copies the working values into its stored ones
// on command 5, and takes the stored values back when it is powered up (plugged in). Positions
// (command 0) are kept for inspection.
//
// SimulatedServoBackend is a HID back end (over the fake one of platform/hid) whose simulated
// cards see every report written to them; their replies arrive later, through `post`, as the
// input reports of a real card do. Main thread only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/hid/fake_hid_backend.h"
#include "tools/servodesk/servo_reports.h"

namespace kivo::servodesk {

struct StoredLimits {
    ServoValues minimum{};
    ServoValues maximum{};
    std::uint16_t reverseMask = 0;
    StoredLimits() { maximum.fill(1023); }
    bool operator==(const StoredLimits&) const = default;
};

class SimulatedServoCard {
public:
    explicit SimulatedServoCard(StoredLimits stored = {}) : stored_(stored) { powerUp(); }

    // The working values become the stored ones, as at power-up.
    void powerUp() { working_ = stored_; }
    // A report written to the card (byte 0 the report id); the input reports it answers with
    // (data bytes after the report id).
    std::vector<std::vector<std::uint8_t>> receive(std::span<const std::uint8_t> report);

    const StoredLimits& working() const { return working_; }
    const StoredLimits& stored() const { return stored_; }
    const ServoValues& positions() const { return positions_; }
    // Called after command 5 with the newly stored values.
    void setOnStore(std::function<void(const StoredLimits&)> onStore) {
        onStore_ = std::move(onStore);
    }

private:
    StoredLimits stored_;
    StoredLimits working_;
    ServoValues positions_{};
    std::function<void(const StoredLimits&)> onStore_;
};

// The stored limits of simulated cards by device number, as `servodesk --simulate` keeps them
// between runs: one line per card, "number min1 ... min16 max1 ... max16 mask". Lines that do not
// read are skipped.
std::string storedLimitsText(const std::map<std::uint16_t, StoredLimits>& cards);
std::map<std::uint16_t, StoredLimits> parseStoredLimits(std::string_view text);

class SimulatedServoBackend : public hid::HidBackend, private hid::HidListener {
public:
    // Runs a job later on the main thread (the program posts it to its event loop).
    using Post = std::function<void(std::function<void()>)>;
    explicit SimulatedServoBackend(Post post) : post_(std::move(post)) {}

    void start(hid::HidListener& listener) override;
    void stop() override;
    bool write(hid::HidHandle handle, std::span<const std::uint8_t> report) override;

    // Plugs `card` in (powering it up) as a 16-servo card with this device number; the card must
    // outlive its plug.
    hid::HidHandle plug(SimulatedServoCard& card, std::uint16_t deviceNumber);
    void unplug(hid::HidHandle handle);
    // The fake back end underneath: reports written so far, write errors, other devices.
    hid::FakeHidBackend& fake() { return fake_; }

private:
    // The fake announces a card while it is being plugged; the card is known by then, so the
    // commands the listener sends at once reach it.
    void hidArrived(const hid::HidDeviceInfo& device) override;
    void hidRemoved(hid::HidHandle handle) override;
    void hidInputReport(hid::HidHandle handle, std::span<const std::uint8_t> data) override;

    hid::FakeHidBackend fake_;
    Post post_;
    // Replies posted before the back end went away find it gone.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    hid::HidListener* listener_ = nullptr;
    SimulatedServoCard* plugging_ = nullptr;
    std::map<hid::HidHandle, SimulatedServoCard*> cards_;
};

}  // namespace kivo::servodesk

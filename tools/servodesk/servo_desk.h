// servodesk's logic: the connected 16-servo cards (found through the HID back end, told apart by
// their device number), the selected card, the seven commands its controls send and the limit
// replies that fill its minimums, maximums and reverse flags. Plain C++: the window shows it and
// forwards the user's actions; tests drive it with the fake back end.
//
// Lives on the main thread: the back end calls the listener there, and the window calls the rest.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/hid/hid_backend.h"
#include "tools/servodesk/servo_reports.h"

namespace kivo::servodesk {

struct ServoCard {
    hid::HidHandle handle = hid::kNoHidDevice;
    std::uint16_t deviceNumber = 0;
    std::string path;  // the hidraw node, for messages
    ServoValues position{};
    ServoValues minimum{};
    ServoValues maximum{};
    std::array<bool, kServos> reversed{};
    std::uint16_t reverseMask = 0;
    Report positionReport{};  // the last command 0 sent
    bool badReportLogged = false;
    bool writeFailed = false;

    ServoCard() { maximum.fill(1023); }
};

// What the window shows; every call is made on the main thread.
class ServoDeskView {
public:
    virtual ~ServoDeskView() = default;
    // The list of cards changed (arrival or removal).
    virtual void cardsChanged() = 0;
    // A card was selected, or the selection was cleared: every field is to be shown again.
    virtual void selectionChanged() = 0;
    // The selected card's minimums, maximums or reverse flags changed (a reply came).
    virtual void limitsChanged() = 0;
    // One line for the log.
    virtual void log(std::string_view line) = 0;
    // A card did not take a report; said once per card, which stays listed.
    virtual void writeFailed(const ServoCard& card) = 0;
};

class ServoDesk : public hid::HidListener {
public:
    ServoDesk(hid::HidBackend& backend, ServoDeskView& view);
    ~ServoDesk() override;

    // Discovery: the back end reports the present cards now and later arrivals and removals.
    void start();
    void stop();

    // hid::HidListener
    void hidArrived(const hid::HidDeviceInfo& device) override;
    void hidRemoved(hid::HidHandle handle) override;
    void hidInputReport(hid::HidHandle handle, std::span<const std::uint8_t> data) override;

    const std::vector<ServoCard>& cards() const { return cards_; }
    // The selected card, or nullptr.
    const ServoCard* selected() const;
    int selectedIndex() const;

    // Selects the card at `index` of cards(): positions 0, limits 0 and 1023, then commands 4 and
    // 3 ask the card for its limits.
    void select(int index);

    // The controls; each does nothing while no card is selected. Servos are 1 to 16.
    void setPosition(int servo, int position);  // a slider: command 0
    void setMinimumFromPosition(int servo);     // "Set" beside "Min": command 1
    void setMaximumFromPosition(int servo);     // "Set" beside "Max": command 2
    void copyToAll();                           // "<<=== COPY TO ALL LIMITS": commands 1 and 2
    void toggleReverse(int servo);              // a reverse indicator: command 6
    bool readLimits();                          // "READ LIMITS": command 3
    bool updateLimits();                        // "UPDATE LIMITS": command 5

private:
    ServoCard* find(hid::HidHandle handle);
    ServoCard* selectedCard();
    void send(ServoCard& card, const Report& report);

    hid::HidBackend& backend_;
    ServoDeskView& view_;
    std::vector<ServoCard> cards_;
    hid::HidHandle selected_ = hid::kNoHidDevice;
    bool started_ = false;
};

}  // namespace kivo::servodesk

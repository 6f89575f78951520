/*
 * Keeps the list of connected servo cards and translates between user actions, HID reports and the
 * view. The back end's callbacks add and remove cards and bring in their limits; the control
 * methods change the selected card's record first and then send a report built from it. The
 * selection is stored as a handle rather than an index, so it survives changes to the list. Failed
 * writes and bad reports are each logged once per card.
 */
#include "tools/servodesk/servo_desk.h"

#include <algorithm>

#include "devices/cards/card_kinds.h"

namespace kivo::servodesk {

namespace {

bool validServo(int servo) {
    return servo >= 1 && servo <= kServos;
}

// Turns a servo number into an array index: 1 gives 0 and 16 gives 15. Check with validServo()
// first, as 0 would wrap to a huge index.
std::size_t at(int servo) {
    return static_cast<std::size_t>(servo - 1);
}

std::string cardName(const ServoCard& card) {
    return "Card " + std::to_string(card.deviceNumber) +
           (card.path.empty() ? std::string() : " (" + card.path + ")");
}

std::string describe(DecodedReply::Status status, std::span<const std::uint8_t> data) {
    switch (status) {
        case DecodedReply::Status::Short:
            return "a reply of only " + std::to_string(data.size()) + " bytes";
        case DecodedReply::Status::Long:
            return "a report of " + std::to_string(data.size()) + " bytes";
        default:
            // The first byte is the report's kind; an empty report shows 0 instead of reading past
            // the end.
            return "a report of unknown kind " + std::to_string(data.empty() ? 0 : data[0]);
    }
}

}  // namespace

ServoDesk::ServoDesk(hid::HidBackend& backend, ServoDeskView& view)
    : backend_(backend), view_(view) {}

ServoDesk::~ServoDesk() {
    stop();
}

void ServoDesk::start() {
    if (started_) return;
    started_ = true;
    backend_.start(*this);
}

// Does nothing when not started, so the destructor may follow an explicit stop(). It does not
// itself clear the cards or the selection.
void ServoDesk::stop() {
    if (!started_) return;
    started_ = false;
    backend_.stop();
}

// The pointer leads into the vector, so it must not be kept across an arrival or a removal.
ServoCard* ServoDesk::find(hid::HidHandle handle) {
    auto it = std::find_if(cards_.begin(), cards_.end(),
                           [&](const ServoCard& c) { return c.handle == handle; });
    return it == cards_.end() ? nullptr : &*it;
}

const ServoCard* ServoDesk::selected() const {
    return const_cast<ServoDesk*>(this)->selectedCard();
}

ServoCard* ServoDesk::selectedCard() {
    return selected_ == hid::kNoHidDevice ? nullptr : find(selected_);
}

int ServoDesk::selectedIndex() const {
    for (std::size_t i = 0; i < cards_.size(); ++i) {
        if (cards_[i].handle == selected_) return static_cast<int>(i);
    }
    return -1;
}

void ServoDesk::hidArrived(const hid::HidDeviceInfo& device) {
    // Devices other than the 16-servo card are never listed.
    if (device.vendorId != hid::kCardVendorId ||
        device.productId != devices::kSixteenServoKindCode || find(device.handle) != nullptr) {
        return;
    }
    ServoCard card;
    card.handle = device.handle;
    card.deviceNumber = device.deviceNumber;
    card.path = device.path;
    cards_.push_back(card);
    view_.log(cardName(card) + " found");
    view_.cardsChanged();
    // The first card is selected automatically, after cardsChanged(), so the view knows the list
    // before it hears of the selection.
    if (selected_ == hid::kNoHidDevice) select(static_cast<int>(cards_.size()) - 1);
}

void ServoDesk::hidRemoved(hid::HidHandle handle) {
    auto it = std::find_if(cards_.begin(), cards_.end(),
                           [&](const ServoCard& c) { return c.handle == handle; });
    if (it == cards_.end()) return;
    // Logged before the erase, which destroys the record the name is made from.
    view_.log(cardName(*it) + " unplugged");
    cards_.erase(it);
    const bool wasSelected = handle == selected_;
    // Cleared before the view is called, so that selectedIndex() already gives -1 there. No
    // remaining card takes over the selection; the user picks one, or the next arrival is
    // selected.
    if (wasSelected) selected_ = hid::kNoHidDevice;
    view_.cardsChanged();
    if (wasSelected) view_.selectionChanged();
}

void ServoDesk::hidInputReport(hid::HidHandle handle, std::span<const std::uint8_t> data) {
    ServoCard* card = find(handle);
    if (card == nullptr) return;  // a reply for a card that is not in the list
    const DecodedReply decoded = decodeReply(data);
    // Analogue reports are expected but not used here, so they are dropped without counting as
    // bad.
    if (decoded.status == DecodedReply::Status::Analogue) return;
    if (decoded.status != DecodedReply::Status::Limits) {
        if (!card->badReportLogged) {
            card->badReportLogged = true;
            view_.log(cardName(*card) + " sent " + describe(decoded.status, data) +
                      "; ignored (further bad reports of this card are ignored silently)");
        }
        return;
    }
    const LimitReply& r = decoded.reply;
    ServoValues& limits = r.maximums ? card->maximum : card->minimum;
    // One reply covers eight servos: with firstServo 9 it fills indexes 8 to 15. A firstServo
    // above 9 would run past the array.
    for (std::size_t k = 0; k < 8; ++k)
        limits[at(r.firstServo) + k] = r.values[k];
    // A reply without a mask leaves the flags as they are. Bit 0 belongs to servo 1, so a mask of
    // 0x8001 reverses servos 1 and 16.
    if (r.reverseMask) {
        card->reverseMask = *r.reverseMask;
        for (int s = 1; s <= kServos; ++s)
            card->reversed[at(s)] = ((card->reverseMask >> (s - 1)) & 1) != 0;
    }
    // Replies of unselected cards are stored too, but the view is not told.
    if (handle == selected_) view_.limitsChanged();
}

// Selecting again also resets the values, even for the same card. The defaults are shown first and
// replaced as replies arrive; the reverse flags keep their last state until a reply carries a
// mask. The zero positions are not sent to the card.
void ServoDesk::select(int index) {
    if (index < 0 || index >= static_cast<int>(cards_.size())) return;
    ServoCard& card = cards_[static_cast<std::size_t>(index)];
    selected_ = card.handle;
    card.position.fill(0);
    card.minimum.fill(0);
    card.maximum.fill(1023);
    view_.selectionChanged();
    send(card, plainReport(Command::BeforeRead));
    send(card, plainReport(Command::ReadLimits));
}

void ServoDesk::send(ServoCard& card, const Report& report) {
    if (backend_.write(card.handle, report)) return;
    // The flag is never reset, so later failures stay silent, yet each new report is still tried.
    if (card.writeFailed) return;
    card.writeFailed = true;
    view_.log(cardName(card) + " did not take a report (command " + std::to_string(report[1]) +
              "); it stays listed until it is unplugged");
    view_.writeFailed(card);
}

// The position is taken as given, without a range check. The report carries all positions, not
// just the changed one.
void ServoDesk::setPosition(int servo, int position) {
    ServoCard* card = selectedCard();
    if (card == nullptr || !validServo(servo)) return;
    card->position[at(servo)] = position;
    card->positionReport = valuesReport(Command::Positions, card->position);
    send(*card, card->positionReport);
}

// Takes the servo's current position as its minimum and sends the whole set. Nothing here compares
// it with the maximum.
void ServoDesk::setMinimumFromPosition(int servo) {
    ServoCard* card = selectedCard();
    if (card == nullptr || !validServo(servo)) return;
    card->minimum[at(servo)] = card->position[at(servo)];
    send(*card, valuesReport(Command::Minimums, card->minimum));
}

void ServoDesk::setMaximumFromPosition(int servo) {
    ServoCard* card = selectedCard();
    if (card == nullptr || !validServo(servo)) return;
    card->maximum[at(servo)] = card->position[at(servo)];
    send(*card, valuesReport(Command::Maximums, card->maximum));
}

// Servo 1 is the source: if its limits are 100 and 900, all 16 servos get 100 and 900.
void ServoDesk::copyToAll() {
    ServoCard* card = selectedCard();
    if (card == nullptr) return;
    card->minimum.fill(card->minimum[0]);
    card->maximum.fill(card->maximum[0]);
    send(*card, valuesReport(Command::Minimums, card->minimum));
    send(*card, valuesReport(Command::Maximums, card->maximum));
}

void ServoDesk::toggleReverse(int servo) {
    ServoCard* card = selectedCard();
    if (card == nullptr || !validServo(servo)) return;
    card->reversed[at(servo)] = !card->reversed[at(servo)];
    // The mask is rebuilt from the flags, so the two forms cannot drift apart.
    card->reverseMask = reverseMaskOf(card->reversed);
    send(*card, reverseMaskReport(card->reverseMask));
}

// The result tells whether a card was selected, not whether the write succeeded. The limits come
// later through hidInputReport().
bool ServoDesk::readLimits() {
    ServoCard* card = selectedCard();
    if (card == nullptr) return false;
    send(*card, plainReport(Command::ReadLimits));
    return true;
}

bool ServoDesk::updateLimits() {
    ServoCard* card = selectedCard();
    if (card == nullptr) return false;
    send(*card, plainReport(Command::StoreLimits));
    return true;
}

}  // namespace kivo::servodesk

/*
 * Keeps the state behind the card windows and builds the datagram texts they send. The
 * constructors derive the available lamps, digits and analogue labels from the device information;
 * after that, the card's reports update lamps, labels and the key list. Clicks and entries are
 * checked against this state and give a message, or nothing when they are not valid. Output and
 * relay clicks leave the lamps alone until the card reports back, whereas a servo move is stored
 * at once.
 */
#include "tools/monitor/card_models.h"

#include <algorithm>
#include <climits>
#include <span>

#include "devices/cards/card_kinds.h"
#include "tools/monitor/entry_fields.h"

namespace kivo::monitor {

namespace {

// The counts of "DEVICE_INFO:", in their order.
enum Count {
    // The enumerators are used as indices into info.counts, so their order must stay that of the
    // message.
    kInputsCount,
    kOutputsCount,
    kFirstOutput,
    kAnalogInputs,
    kServosCount,
    kMotorsCount,
    kSteppersCount,
    kDigitsCount,
    kKeysCount,
    kRelaysCount,
    kModulesCount,
};

int32_t count(const datagram::DeviceInfo& info, Count c) {
    return info.counts[static_cast<std::size_t>(c)];
}

constexpr int kPedestalType = devices::kPedestalType;

// Types whose outputs and analogue inputs are laid out per module like the expansion card's.
bool modular(int32_t type) {
    return type < 5 || type == kPedestalType;
}

// Both ends are inclusive and are cut to the span, so counts sent by the card cannot index outside
// it. An empty range, such as 0 to -1 for a count of 0, paints nothing.
void setRange(std::span<Lamp> lamps, int64_t from, int64_t to, Lamp lamp) {
    from = std::max<int64_t>(from, 0);
    to = std::min<int64_t>(to, static_cast<int64_t>(lamps.size()) - 1);
    for (int64_t i = from; i <= to; ++i)
        lamps[static_cast<std::size_t>(i)] = lamp;
}

// Lime for 1 (any value other than 0), white for 0.
Lamp onOff(int32_t b) {
    return b != 0 ? Lamp::Lime : Lamp::White;
}

std::string pair(std::string_view keyword, int32_t session, int32_t a, int32_t b) {
    return datagram::pairMessage(keyword, session, {{a, b}});
}

}  // namespace

// --- analogue labels ----------------------------------------------------------------------------

void AnalogLabels::activate(int count) {
    // Callers may pass a count straight from the card; it is limited to 0 to 8 here.
    active_ = std::clamp(count, 0, kLabels);
}

const std::string& AnalogLabels::text(int label) const {
    // The function returns a reference, so the blank for a bad label number must outlive the call.
    static const std::string kBlank;
    if (label < 1 || label > kLabels) return kBlank;
    return texts_[static_cast<std::size_t>(label)];
}

void AnalogLabels::report(const std::vector<datagram::Pair>& pairs) {
    // Reports that arrive while the flag is set are dropped, not kept for later: the labels hold
    // their last text until a new report comes.
    if (notShow) return;
    for (const datagram::Pair& p : pairs) {
        if (p.a >= 1 && p.a <= kLabels) texts_[static_cast<std::size_t>(p.a)] = std::to_string(p.b);
    }
}

// --- expansion card -----------------------------------------------------------------------------

ExpansionCardModel::ExpansionCardModel(const datagram::DeviceInfo& info) : info_(info) {
    inputs_.fill(Lamp::Grey);
    outputs_.fill(Lamp::Grey);
    const int64_t modules = std::clamp(count(info, kModulesCount), 0, kModules);
    const int64_t first = count(info, kFirstOutput);
    const int64_t outputs = count(info, kOutputsCount);
    digits_ = std::clamp(count(info, kDigitsCount), 0, kMaxDigits);

    // Computed in 64 bits so that a large count cannot overflow. With 72 inputs and 4 modules the
    // range is 0 to 287, the whole array.
    setRange(inputs_, 0, int64_t{count(info, kInputsCount)} * modules - 1, Lamp::White);
    if (modular(info.type)) {
        for (int64_t m = 0; m < modules; ++m) {
            // The reserved ranges are painted after the white one and win where they overlap. For
            // module 1 with first 11 and 45 outputs, 75 to 119 turn white, then 64 to 74 and 120
            // to 127 turn maroon.
            setRange(outputs_, m * 64 + first, m * 64 + first + outputs - 1, Lamp::White);
            setRange(outputs_, m * 64, m * 64 + 10, Lamp::Maroon);
            setRange(outputs_, m * 64 + 56, m * 64 + 63, Lamp::Maroon);
        }
        analog_.activate(4);
    } else {
        setRange(outputs_, first, first + outputs - 1, Lamp::White);
        analog_.activate(info.type == 6 ? 5 : 0);
    }
}

Lamp ExpansionCardModel::input(int n) const {
    return n >= 0 && n < kInputs ? inputs_[static_cast<std::size_t>(n)] : Lamp::Grey;
}

Lamp ExpansionCardModel::output(int n) const {
    return n >= 0 && n < kOutputs ? outputs_[static_cast<std::size_t>(n)] : Lamp::Grey;
}

// Numbers outside the array read as grey from output(), so this one test covers both the range and
// the availability of an output.
bool ExpansionCardModel::usable(int n) const {
    const Lamp l = output(n);
    return l == Lamp::White || l == Lamp::Lime;
}

std::string ExpansionCardModel::displayText() const {
    if (digits_ <= 0) return {};
    return std::to_string(digits_) + " (0-" + std::to_string(digits_ - 1) + ")";
}

bool ExpansionCardModel::inputs(const std::vector<datagram::Pair>& pairs) {
    bool changed = false;
    for (const datagram::Pair& p : pairs) {
        // Only the range is checked here, so a grey input takes a colour as soon as the card
        // reports it, unlike an output.
        if (p.a < 0 || p.a >= kInputs) continue;
        Lamp& l = inputs_[static_cast<std::size_t>(p.a)];
        const Lamp now = onOff(p.b);
        // Collects changes over all pairs: if one output appears twice and ends on its old colour,
        // the result is still true.
        changed |= l != now;
        l = now;
    }
    return changed;
}

bool ExpansionCardModel::outputs(const std::vector<datagram::Pair>& pairs) {
    bool changed = false;
    for (const datagram::Pair& p : pairs) {
        if (!usable(p.a)) continue;  // grey and maroon outputs keep their colour
        Lamp& l = outputs_[static_cast<std::size_t>(p.a)];
        const Lamp now = onOff(p.b);
        changed |= l != now;
        l = now;
    }
    return changed;
}

std::optional<std::string> ExpansionCardModel::clickOutput(int n) const {
    if (!usable(n)) return std::nullopt;
    // The new state is the opposite of the last reported one, so two clicks before the next report
    // send the same value.
    return pair("SD:", session(), n, output(n) == Lamp::White ? 1 : 0);
}

std::vector<std::string> ExpansionCardModel::all(int value, int code) const {
    std::vector<std::string> out;
    std::vector<datagram::Pair> outputs;
    for (int n = 0; n < kOutputs; ++n) {
        // Listing only usable outputs keeps grey and reserved ones out of the message.
        if (usable(n)) outputs.push_back({n, value});
    }
    if (!outputs.empty()) out.push_back(datagram::pairMessage("SD:", session(), outputs));
    std::vector<datagram::Pair> digits;
    for (int d = 0; d < digits_; ++d)
        digits.push_back({d, code});
    if (!digits.empty()) out.push_back(datagram::pairMessage("DDP:", session(), digits));
    return out;
}

std::optional<std::string> ExpansionCardModel::digitSend(std::string& position,
                                                         std::string& value) const {
    // Both fields are checked before either result is tested, so one click can correct both.
    const auto p = checkedField(position, 0, digits_ - 1, "0");
    const auto v = checkedField(value, 0, 15, "0");
    if (!p || !v) return std::nullopt;
    return pair("DDP:", session(), *p, *v);
}

std::optional<std::string> ExpansionCardModel::numberSend(std::string& position,
                                                          std::string& number) const {
    const auto p = checkedField(position, 0, digits_ - 1, "0");
    const auto n = checkedField(number, 0, 999999, "0");
    if (!p || !n) return std::nullopt;
    // The length is that of the converted number. With 8 digits, 1234 fits from position 4 (4 + 4
    // = 8) but not from position 5, which sets the position back to "0" and sends nothing.
    if (*p + static_cast<int32_t>(std::to_string(*n).size()) > digits_) {
        position = "0";
        return std::nullopt;
    }
    return pair("DDN:", session(), *p, *n);
}

// --- auxiliary cards ----------------------------------------------------------------------------

AuxCardModel::AuxCardModel(const datagram::DeviceInfo& info) : info_(info) {
    // Only the sliders start in the middle; the stored channels start at 0.
    sliders_.fill(kServoStart);
    relays_.fill(Lamp::White);
    switch (info.type) {
        case kStepperType:
            analog_.activate(3);
            break;
        case kServosType:
            // At least five analogue inputs give all eight labels, fewer give four: a count of 3
            // still activates 4.
            analog_.activate(count(info, kAnalogInputs) >= 5 ? 8 : 4);
            break;
        case kRelaysType:
        case kDcMotorType:
            analog_.activate(count(info, kAnalogInputs));
            break;
        default:
            break;
    }
}

std::optional<std::string> AuxCardModel::stepperTarget(int motor, std::string& target) const {
    // The limits are those of int32_t itself, so they exclude no value that the message can carry.
    const auto t = checkedField(target, INT32_MIN, INT32_MAX, "0");
    if (!t || motor < 1 || motor > kSteppers) return std::nullopt;
    return pair("SST:", session(), motor, *t);
}

std::optional<std::string> AuxCardModel::stepperInitialize(int motor, std::string& hf,
                                                           std::string& speed, std::string& maximum,
                                                           std::string& steps) const {
    // Blanks are removed from a copy only, so " h " is accepted and stays in the field as typed;
    // any other text is replaced by "H".
    std::string letter = hf;
    std::erase_if(letter, [](char c) { return c == ' ' || c == '\t'; });
    const bool half = letter == "H" || letter == "h";
    const bool full = letter == "F" || letter == "f";
    if (!half && !full) hf = "H";
    const auto s = checkedField(speed, 0, 255, "6");
    const auto m = checkedField(maximum, 0, 255, "4");
    const auto t = checkedField(steps, 0, 65535, "0");
    // Tested after all the checks, so every wrong field is corrected in one go. For motor 2 with
    // H, 6, 4 and 200 the message carries 2, 1, 6, 4, 200.
    if (!(half || full) || !s || !m || !t || motor < 1 || motor > kSteppers) return std::nullopt;
    return datagram::quintupleMessage(session(), {{motor, half ? 1 : 0, *s, *m, *t}});
}

void AuxCardModel::keys(const std::vector<int32_t>& codes) {
    for (int32_t code : codes) {
        keys_.push_back(" Key [" + std::to_string(code) + "]");
        // Counts every code ever added and does not fall when old entries are dropped, so a reader
        // can tell how many are new even when the list length stays at its limit.
        ++keysAdded_;
        if (keys_.size() > kMaxKeys) keys_.pop_front();
    }
}

std::string AuxCardModel::servoMoved(int slider, int position) {
    slider = std::clamp(slider, 1, kServoSliders);
    position = std::clamp(position, 0, kServoMax);
    // With the high bank selected, slider 3 drives channel 11. The position is stored for the
    // slider and for the channel, so it is still known after a change of bank.
    const int channel = slider + (highBank_ ? 8 : 0);
    sliders_[static_cast<std::size_t>(slider - 1)] = position;
    channels_[static_cast<std::size_t>(channel - 1)] = position;
    return pair("SSR:", session(), channel, position);
}

void AuxCardModel::selectBank(bool high) {
    highBank_ = high;
    // Loads the sliders from the chosen bank's channels and builds no message; a channel not moved
    // so far gives 0.
    for (int k = 1; k <= kServoSliders; ++k)
        sliders_[static_cast<std::size_t>(k - 1)] = channel(k + (high ? 8 : 0));
}

bool AuxCardModel::relays(const std::vector<datagram::Pair>& pairs) {
    bool changed = false;
    for (const datagram::Pair& p : pairs) {
        if (p.a < 1 || p.a > kRelays) continue;
        // Relays are numbered from 1 but stored from 0.
        Lamp& l = relays_[static_cast<std::size_t>(p.a - 1)];
        const Lamp now = p.b != 0 ? Lamp::Red : Lamp::White;
        changed |= l != now;
        l = now;
    }
    return changed;
}

Lamp AuxCardModel::relay(int r) const {
    return r >= 1 && r <= kRelays ? relays_[static_cast<std::size_t>(r - 1)] : Lamp::Grey;
}

std::optional<std::string> AuxCardModel::clickRelay(int r) const {
    if (r < 1 || r > kRelays) return std::nullopt;
    return pair("SR:", session(), r, relay(r) == Lamp::White ? 1 : 0);
}

std::string AuxCardModel::dcMotorMoved(int motor, int position) const {
    // The position is not stored in the model; it only goes into the message.
    return pair("SDC:", session(), std::clamp(motor, 1, kDcMotors),
                std::clamp(position, 0, kDcMotorMax));
}

std::string cardTitle(int32_t type, int32_t number) {
    // The list name is looked up for these types only; any other type, or an empty list name, gets
    // the fallback text.
    const bool named = type == 0 || (type >= 4 && type <= 21) || (type >= 90 && type <= 94);
    const std::string_view name = named ? devices::listName(type) : std::string_view{};
    return (name.empty() ? std::string("UNKNOW") : std::string(name)) +
           " Dev=" + std::to_string(number);
}

}  // namespace kivo::monitor

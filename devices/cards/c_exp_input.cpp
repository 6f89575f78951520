// c_exp: the input side. Input reports become group values, input states, analogue values and
// key codes; the device tick compares and flushes; the card input engine (bindings, analogue
// scan, switch scan with encoders, key drain) turns the states into variable changes.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include "core/log_text.h"
#include "core/script.h"
#include "devices/c_device.h"
#include "devices/cards/c_exp.h"
#include "devices/peer_sessions.h"

namespace kivo::devices {

namespace {

// Picks the wire format and the width of an input group: these types carry nine bits per group
// (mask 0x1FF), while the panels compare eight (mask 0xFF).
bool isMaster(int type) {
    return type == kExpansionType || type == kPedestalType;
}

// Clamps before the cast, because converting a double outside the int32 range is undefined in C++.
// Halves go to the even neighbour: 2.5 gives 2, 3.5 gives 4.
int32_t roundHalfEven(double x) {
    const double r = std::nearbyint(x);  // the default rounding mode rounds halves to even
    if (r >= 2147483647.0) return 2147483647;
    if (r <= -2147483648.0) return -2147483647 - 1;
    return static_cast<int32_t>(r);
}

// Three-point calibration of an analogue reading into 0 to 255 with the centre at 128.
int32_t scaleAnalog(int32_t value, int minimum, int centre, int maximum) {
    // Clamping first keeps the result inside 0 to 255 for ordered calibration points. With minimum
    // 10, centre 100 and maximum 200, a reading of 55 gives 45 * 128 / 90 = 64, and 150 gives 128
    // + 63.5 rounded to 64, so 192. The two sides scale separately, so an off-centre lever still
    // rests at 128.
    value = std::max(value, minimum);
    value = std::min(value, maximum);
    if (value < centre) {
        const int span = centre - minimum;
        return span > 0 ? roundHalfEven(static_cast<double>(value - minimum) * 128.0 / span) : 0;
    }
    if (value > centre) {
        const int span = maximum - centre;
        return 128 +
               (span > 0 ? roundHalfEven(static_cast<double>(value - centre) * 127.0 / span) : 127);
    }
    return 128;
}

}  // namespace

// --- input reports -------------------------------------------------------------------------

void c_exp::inputReport(std::span<const std::uint8_t> data) {
    // A virtual card has no hardware reports; its state comes in through setAnalogValue() and
    // setInputBit().
    if (virtual_) return;
    if (isMaster(type_)) {
        masterInputReport(data);
        return;
    }
    if (type_ == 13) {
        // Keyboard display unit: every non-zero byte among the first eight is a key code.
        for (std::size_t i = 0; i < std::min<std::size_t>(data.size(), 8); ++i) {
            if (data[i] == 0) continue;
            // Equal indices mean an empty ring, so at most 63 of the 64 slots hold unread codes.
            // keyDrain() empties it later.
            keyRing_[static_cast<std::size_t>(keyWrite_)] = data[i];
            keyWrite_ = (keyWrite_ + 1) % kKeyRingSize;
            // A full ring drops its oldest code instead of losing all 64 unread ones.
            if (keyWrite_ == keyRead_) keyRead_ = (keyRead_ + 1) % kKeyRingSize;
        }
        return;
    }
    panelInputReport(data);
}

void c_exp::panelInputReport(std::span<const std::uint8_t> data) {
    exp::PanelInput in;
    // Decoding goes into a local, so a report that does not decode leaves groups and analogue
    // values as they were.
    if (!exp::decodePanelReport(type_, data, in)) return;
    for (int g = 0; g < exp::kMaxPanelGroups; ++g) {
        // The valid masks let a report carry part of the state: groups and channels it does not
        // name keep their last value. No change is flagged here; compareGroups() finds it at the
        // next device tick, so only the last value before that tick counts.
        if (in.groupValid & (1u << g))
            groupValue_[static_cast<std::size_t>(g)] = in.groups[static_cast<std::size_t>(g)];
    }
    for (int c = 1; c <= exp::kMaxAnalog; ++c) {
        if (in.analogValid & (1u << c))
            analog_[static_cast<std::size_t>(c)] = in.analog[static_cast<std::size_t>(c)];
    }
}

void c_exp::setAnalogValue(int channel, int value) {
    if (channel >= 1 && channel <= exp::kMaxAnalog)
        analog_[static_cast<std::size_t>(channel)] = value;
}

void c_exp::setInputBit(int input, int value) {
    if (input < 0 || input >= kInputs) return;
    // Nine inputs share a group: input 20 is bit 2 of group 2. Only the raw group value changes
    // here; the input state follows when the device tick compares the groups.
    auto& g = groupValue_[static_cast<std::size_t>(input / 9)];
    const int32_t bit = 1 << (input % 9);
    g = value != 0 ? (g | bit) : (g & ~bit);
}

void c_exp::inputReportApplied() {
    if (!wholeStatePending_) return;
    wholeStatePending_ = false;
    // Group values are masked to 0 to 0x1FF before the comparison, so -1 cannot match even a group
    // with all inputs off. Resetting lastState as well is needed because switchScan() filters each
    // input a second time; without it, an input whose state equals the old one would not reach its
    // variables.
    groupPrevious_.fill(-1);  // no group value is -1: every group differs at the next tick
    for (InputLink& link : inputLinks_)
        link.lastState = kStateUnknown;
}

void c_exp::setGroup(int group, int32_t value) {
    // Remembering the value here makes the next comparison quiet until the group changes again.
    // The group flag and inputsChanged_ go together: switchScan() returns at once without the
    // latter and skips the group without the former.
    groupPrevious_[static_cast<std::size_t>(group)] = value;
    groupChanged_[static_cast<std::size_t>(group)] = 1;
    for (int k = 0; k < 9; ++k) {
        inputState_[static_cast<std::size_t>(group * 9 + k)] =
            static_cast<std::uint8_t>((value >> k) & 1);
    }
    inputsChanged_ = true;
}

// Groups are compared after masking, and the masked value is what gets stored, so bits outside
// valueMask neither trigger a change nor reach the input states.
void c_exp::compareGroups(int groupCount, int32_t valueMask) {
    for (int g = 0; g < groupCount; ++g) {
        const int32_t v = groupValue_[static_cast<std::size_t>(g)] & valueMask;
        if (v != groupPrevious_[static_cast<std::size_t>(g)]) {
            setGroup(g, v);
        } else {
            groupChanged_[static_cast<std::size_t>(g)] = 0;
        }
    }
}

// --- device tick ---------------------------------------------------------------------------

void c_exp::deviceTick() {
    if (type_ == kEmulatorType) {
        CardEmulator* e = services_.emulator();
        // Without an emulator nothing is compared, and the input states stay as they are.
        if (e == nullptr) return;
        for (int m = 0; m < modules_; ++m) {
            for (int k = 0; k < 8; ++k) {
                // Each group is read right after its own output is pulsed off and on: module 1, k
                // 2 pulses output 122 and then reads group 10. Keep the pulse ahead of the read.
                setOutputValue(m * 64 + 56 + k, 0);
                setOutputValue(m * 64 + 56 + k, 1);
                const int g = m * 8 + k;
                const int32_t v = e->input(g) & 0x1FF;
                if (v != groupPrevious_[static_cast<std::size_t>(g)]) setGroup(g, v);
            }
        }
        return;
    }
    if (virtual_) {
        if (isMaster(type_)) {
            compareGroups(kGroups, 0x1FF);
        } else {
            compareGroups(exp::panelGroupCount(type_), 0xFF);
        }
        return;
    }
    if (isMaster(type_)) {
        // The inputs of a physical master card were already flagged when its report sequence
        // completed, so only output is left to do. One report goes out per tick, with up to four
        // pairs or groups; the rest of the queue waits for later ticks.
        if (read_ != write_) sendMasterReport();
        return;
    }
    compareGroups(exp::panelGroupCount(type_), 0xFF);
    sendPanelReport();
}

void c_exp::tick(const DriverStep& step) {
    // Must run before switchScan(), which consumes the change flags that the group comparison
    // sets; in this order a changed group reaches its variables within the same tick.
    deviceTick();
    analogScan(step);
    switchScan(step);
    if (board_ != nullptr) boardEncoderSteps(step);
}

// --- card input engine ---------------------------------------------------------------------

void c_exp::setVariable(const DriverStep& step, TVariable* v, int32_t value,
                        ChangeSource::Kind from, int number) {
    // Without a script the change is dropped, but the callers have already updated their own
    // state, such as the last reported value or the toggle, and still report to the sessions.
    if (step.script == nullptr || v == nullptr) return;
    step.script->setVariable(
        *v, value,
        ChangeSource::card(from, idx_, number, owner().deviceNumber, owner().isVirtual != 0));
}

void c_exp::refuse(std::string_view what, const TVariable& v) {
    services_.log("Card IDX " + std::to_string(idx_) + ": " + std::string(what) + " of variable " +
                  std::to_string(v.number) + " refused");
}

// Fills the first free slot from the front, which keeps the list free of gaps: readers may stop at
// the first 0, and hasRoom() need only look at the last slot.
bool c_exp::addSubscriber(int input, std::uint16_t subscriber) {
    auto& subs = inputLinks_[static_cast<std::size_t>(input)].subscribers;
    for (auto& s : subs) {
        if (s == 0) {
            s = subscriber;
            return true;
        }
    }
    return false;
}

namespace {
bool hasRoom(const std::array<std::uint16_t, c_exp::kMaxSubscribers>& subs) {
    return subs.back() == 0;
}
}  // namespace

void c_exp::bindSwitch(int io, int mode, TVariable& v) {
    // All checks come before the first change, so a refused link leaves neither a record nor a
    // subscriber behind.
    if (switches_.size() >= kMaxLinkRecords) {
        refuse("switch link (more than 500 on the card)", v);
        return;
    }
    if (io < 0 || io >= kInputs) {
        refuse("switch link on input " + std::to_string(io) + " (no such input)", v);
        return;
    }
    if (!hasRoom(inputLinks_[static_cast<std::size_t>(io)].subscribers)) {
        refuse("switch link (more than 8 links on input " + std::to_string(io) + ")", v);
        return;
    }
    tobj_sw sw;
    // Numbers are index plus one because 0 ends a subscriber list. The limit of 500 keeps switches
    // at 1 to 500, clear of the encoders, which subscribe as 1001 to 1500; switchScan() tells them
    // apart by that range.
    sw.number = static_cast<std::uint16_t>(switches_.size() + 1);
    sw.input = static_cast<std::uint16_t>(io);
    // The record keeps a pointer, so the variable has to stay at its address for as long as the
    // card may scan.
    sw.variable = &v;
    if (v.definition != nullptr) sw.typeText = v.definition->typeText.substr(0, 15);
    sw.mode = mode != 0 ? 1 : 0;
    sw.active = 1;
    switches_.push_back(sw);
    addSubscriber(io, sw.number);
}

void c_exp::bindEncoder(int io, std::string_view typeText, int acceleration, TVariable& v) {
    if (encoders_.size() >= kMaxLinkRecords) {
        refuse("encoder link (more than 500 on the card)", v);
        return;
    }
    int type = 0;
    // An empty type text means type 0. Otherwise the whole text must be a number: "1" is accepted,
    // "1x" is refused because characters are left over.
    if (!typeText.empty()) {
        const auto [ptr, ec] =
            std::from_chars(typeText.data(), typeText.data() + typeText.size(), type);
        if (ec != std::errc() || ptr != typeText.data() + typeText.size() || type < 0 || type > 2) {
            refuse("encoder link of type \"" + logText(typeText) + "\" (types are 0, 1, 2)", v);
            return;
        }
    }
    // Type 0 reads three consecutive inputs, the others two. With 288 inputs, the last valid first
    // input is 285 for type 0 and 286 for types 1 and 2.
    const int inputs = type == 0 ? 3 : 2;
    if (io < 0 || io + inputs > kInputs) {
        refuse("encoder link on input " + std::to_string(io) + " (no such input)", v);
        return;
    }
    // Room is checked on every input before any is subscribed, so an encoder is never attached to
    // just some of its contacts.
    for (int i = 0; i < inputs; ++i) {
        if (!hasRoom(inputLinks_[static_cast<std::size_t>(io + i)].subscribers)) {
            refuse("encoder link (more than 8 links on input " + std::to_string(io + i) + ")", v);
            return;
        }
    }
    tobj_swr e;
    e.number = static_cast<std::uint16_t>(encoders_.size() + 1);
    e.input = static_cast<std::uint16_t>(io);
    e.variable = &v;
    e.type = static_cast<std::uint8_t>(type);
    e.acceleration = acceleration;
    e.active = 1;
    encoders_.push_back(e);
    for (int i = 0; i < inputs; ++i) {
        addSubscriber(io + i, static_cast<std::uint16_t>(1000 + e.number));
    }
}

void c_exp::bindAnalog(int io, int posL, int posC, int posR, TVariable& v) {
    if (analogs_.size() >= kMaxLinkRecords) {
        refuse("analogue link (more than 500 on the card)", v);
        return;
    }
    const int channels = std::min<int>(owner().caps.analogInputs, exp::kMaxAnalog);
    tobj_in a;
    a.number = static_cast<std::uint16_t>(analogs_.size() + 1);
    // A channel outside the card's range falls back to channel 1 instead of being refused.
    a.channel = (io >= 1 && io <= channels) ? io : 1;
    a.variable = &v;
    // The calibration points keep their low eight bits, so 256 is stored as 0.
    a.minimum = static_cast<std::uint8_t>(posL & 0xFF);
    a.centre = static_cast<std::uint8_t>(posC & 0xFF);
    a.maximum = static_cast<std::uint8_t>(posR & 0xFF);
    analogs_.push_back(a);
    // Stores an index, not a pointer, because analogs_ may move its records when it grows.
    analogByChannel_[static_cast<std::size_t>(a.channel)].push_back(
        static_cast<int>(analogs_.size() - 1));
}

void c_exp::bindKeyVariable(TVariable& v) {
    keyVariables_.push_back(&v);
}

void c_exp::analogScan(const DriverStep& step) {
    const int divisor = std::max(step.divisorAd, 1);
    // Scans on every divisorAd-th tick; the lower bound of 1 keeps the remainder from dividing by
    // zero.
    if (step.tickCount % divisor != 0) return;
    const int channels = std::min<int>(owner().caps.analogInputs, exp::kMaxAnalog);
    std::string body;
    for (int ch = 1; ch <= channels; ++ch) {
        const int32_t value = analog_[static_cast<std::size_t>(ch)];
        auto& last = lastReported_[static_cast<std::size_t>(ch)];
        // Only the low 16 bits are compared, and the last value starts at 0, so a channel that has
        // read 0 since the start is not reported.
        if (static_cast<std::uint16_t>(value) == last) continue;
        last = static_cast<std::uint16_t>(value);
        if (body.empty()) body = ":";
        // Sessions get the raw reading, as in ":3,150;5,0;", while bound variables get the
        // calibrated one.
        body += std::to_string(ch) + "," + std::to_string(value) + ";";
        for (int i : analogByChannel_[static_cast<std::size_t>(ch)]) {
            const tobj_in& a = analogs_[static_cast<std::size_t>(i)];
            setVariable(step, a.variable, scaleAnalog(value, a.minimum, a.centre, a.maximum),
                        ChangeSource::Kind::CardAnalog, ch);
        }
    }
    if (!body.empty()) {
        owner().sendToSessions([&](int32_t s) { return peer_report::analogs(s, body); }, true);
    }
}

void c_exp::switchScan(const DriverStep& step) {
    if (!inputsChanged_) return;
    inputsChanged_ = false;
    std::string body;
    const int groups = modules_ * 8;
    for (int g = 0; g < groups; ++g) {
        if (groupChanged_[static_cast<std::size_t>(g)] == 0) continue;
        groupChanged_[static_cast<std::size_t>(g)] = 0;
        for (int k = 0; k < 9; ++k) {
            const int input = g * 9 + k;
            const std::uint8_t state = inputState_[static_cast<std::size_t>(input)];
            InputLink& link = inputLinks_[static_cast<std::size_t>(input)];
            // A group is flagged as a whole, so this drops those of its nine inputs that did not
            // change.
            if (state == link.lastState) continue;
            // A state the script had not seen is no press: it sets plain switches only.
            const bool seen = link.lastState != kStateUnknown;
            link.lastState = state;
            if (body.empty()) body = ":";
            body += std::to_string(input) + (state != 0 ? ",1;" : ",0;");
            for (std::uint16_t sub : link.subscribers) {
                if (sub == 0) break;
                if (sub < 1000) {
                    tobj_sw& sw = switches_[static_cast<std::size_t>(sub - 1)];
                    if (sw.active == 0) continue;
                    if (sw.mode == 0) {
                        setVariable(step, sw.variable, state != 0 ? 1 : 0,
                                    ChangeSource::Kind::CardInput, input);
                    } else if (state != 0 && seen) {
                        // Flips on the press and ignores the release: successive presses give 1,
                        // 0, 1.
                        sw.toggle ^= 1;
                        setVariable(step, sw.variable, sw.toggle, ChangeSource::Kind::CardInput,
                                    input);
                    }
                } else if (board_ == nullptr && seen) {
                    // A board reports its encoders as detents, never as input states.
                    tobj_swr& e = encoders_[static_cast<std::size_t>(sub - 1001)];
                    // For type 0 only a closing contact counts: between two contacts all may be
                    // open, and encoderStep() would read that as position 2. Types 1 and 2 use
                    // both edges.
                    if (e.active != 0 && (e.type != 0 || state != 0)) encoderStep(step, e);
                }
            }
        }
    }
    if (!body.empty()) {
        owner().sendToSessions([&](int32_t s) { return peer_report::inputs(s, body); }, true);
    }
}

void c_exp::encoderStep(const DriverStep& step, tobj_swr& e) {
    const auto state = [&](int offset) {
        return inputState_[static_cast<std::size_t>(e.input + offset)] != 0;
    };
    // Both contacts come from inputState_, which already holds the whole new group, so the order
    // in which switchScan() visits them does not affect the position read.
    const bool a = state(0);
    const bool b = state(1);
    int position = 0;
    switch (e.type) {
        case 0:
            position = a ? 0 : (b ? 1 : 2);
            break;
        case 1:
            position = a ? 1 : 0;
            break;
        default:
            // Numbers the contact pairs a, b in the order 00, 01, 11, 10, so neighbouring
            // positions differ in one contact.
            position = a ? (b ? 2 : 3) : (b ? 1 : 0);
            break;
    }
    // The first position seen is just the reference; there is nothing yet to tell a direction
    // from.
    if (e.lastPosition == -1) {
        e.lastPosition = position;
        e.lastStepTick = step.tickCount;
        return;
    }
    // At most one step per tick, and only for a new position.
    if (e.lastStepTick == step.tickCount || position == e.lastPosition) return;
    bool forward = false;
    switch (e.type) {
        case 0: {
            const int last = e.lastPosition;
            // Forward runs 0, 1, 2 and back to 0; any other change of position is a step back.
            forward = (position == 1 && last == 0) || (position == 2 && last == 1) ||
                      (position == 0 && last == 2);
            break;
        }
        case 1:
            // Type 1 takes its direction from the second contact at the moment the first one
            // changes.
            forward = b;
            break;
        default:
            // Backward means the last position was one above the new one: from 0 to 3, (3 + 1) % 4
            // is 0, so back; from 0 to 1 it gives 2, so forward. A jump of two positions counts as
            // forward.
            forward = e.lastPosition != (position + 1) % 4;
            break;
    }
    stepEncoder(step, e, forward);
    // Updated only after a step. A position passed over because the encoder had already stepped in
    // this tick is not stored, so the next comparison is still against the last stepped one.
    e.lastPosition = position;
}

void c_exp::stepEncoder(const DriverStep& step, tobj_swr& e, bool forward) {
    int32_t elapsed = step.tickCount - e.lastStepTick;
    // Keeps the division below defined when no tick has passed since the last step.
    if (elapsed <= 0) elapsed = 1;
    const int32_t t =
        e.lastPosition == -1 ? 0 : roundHalfEven(static_cast<double>(e.acceleration) / elapsed);
    // The step is t squared plus 1, with t the acceleration over the elapsed ticks. With
    // acceleration 10, a step after 3 ticks gives t 3 and size 10; after 50 ticks t is 0 and the
    // size 1. The square is taken in 64 bits and capped, so it cannot overflow int32.
    const std::int64_t stepSize =
        std::min<std::int64_t>(static_cast<std::int64_t>(t) * t + 1, 2147483647);
    const auto amount = static_cast<int32_t>(stepSize);
    setVariable(step, e.variable, forward ? amount : -amount, ChangeSource::Kind::CardEncoder,
                e.input);
    // The variable carries a pulse, not a running position: it returns to 0 after each step.
    setVariable(step, e.variable, 0, ChangeSource::Kind::CardEncoder, e.input);
    e.lastStepTick = step.tickCount;
}

void c_exp::encoderDetents(int firstInput, int detents) {
    for (tobj_swr& e : encoders_) {
        if (e.active == 0 || e.input != firstInput) continue;
        // Opposite turns cancel: 3 pending and -1 arriving leave 2. The sum is made in 64 bits and
        // then limited, so a large count cannot overflow.
        const std::int64_t pending = static_cast<std::int64_t>(e.pendingDetents) + detents;
        e.pendingDetents = static_cast<int32_t>(std::clamp<std::int64_t>(pending, -100000, 100000));
    }
}

// One step per tick while detents are pending: none is lost, and the steps keep the
// acceleration rule (detents that came together step on following ticks and count as fast).
void c_exp::boardEncoderSteps(const DriverStep& step) {
    for (tobj_swr& e : encoders_) {
        if (e.pendingDetents == 0) continue;
        const bool forward = e.pendingDetents > 0;
        // Counts toward 0 from either side. Three detents arriving at once on an encoder not yet
        // seen, with acceleration 10, step 1, then 101 and 101 on the next two ticks.
        e.pendingDetents += forward ? -1 : 1;
        stepEncoder(step, e, forward);
        e.lastPosition = 0;  // seen: later steps follow the acceleration rule
    }
}

void c_exp::keyDrain(const DriverStep& step) {
    if (keyRead_ == keyWrite_) return;
    std::string body = ":";
    // Empties the whole ring in one call, also without a script or bound variables; the codes are
    // then still reported to the sessions.
    while (keyRead_ != keyWrite_) {
        const int code = keyRing_[static_cast<std::size_t>(keyRead_)];
        keyRead_ = (keyRead_ + 1) % kKeyRingSize;
        for (TVariable* v : keyVariables_) {
            // Each key variable gets the code and then 0, like a press and release, before the
            // next code is taken.
            setVariable(step, v, code, ChangeSource::Kind::CardKey, code);
            setVariable(step, v, 0, ChangeSource::Kind::CardKey, code);
        }
        body += std::to_string(code) + ";";
    }
    owner().sendToSessions([&](int32_t s) { return peer_report::keys(s, body); });
}

}  // namespace kivo::devices

/*
 * Holds a card's analogue channel values between the input reports that bring them and the poll
 * timer that passes them on. Storing a value and marking a change are separate steps, so a decoder
 * can store several channels and raise the flag once. The poll then clears the flag, sets the
 * bound variables and sends the sessions one text with all reported channels.
 */
#include "devices/cards/c_ad.h"

#include <algorithm>

#include "core/script.h"
#include "devices/c_device.h"
#include "devices/peer_sessions.h"

namespace kivo::devices {

namespace {

bool validChannel(int channel) {
    return channel >= 1 && channel <= c_ad::kMaxChannels;
}

}  // namespace

// The clamp keeps the loops up to count_ inside the arrays, whatever count the record gives.
c_ad::c_ad(c_device& owner, int channelCount)
    : owner_(owner), count_(std::clamp(channelCount, 0, kMaxChannels)) {}

void c_ad::bindAnalog(int ioNumber, int, int, int, TVariable& v) {
    if (validChannel(ioNumber)) variables_[static_cast<std::size_t>(ioNumber)] = &v;
}

void c_ad::setChannel(int channel, int32_t value) {
    if (validChannel(channel)) values_[static_cast<std::size_t>(channel)] = value;
}

void c_ad::setAnalogValue(int channel, int32_t value) {
    setChannel(channel, value);
    changed_ = true;
}

int32_t c_ad::value(int channel) const {
    return validChannel(channel) ? values_[static_cast<std::size_t>(channel)] : 0;
}

const TVariable* c_ad::boundVariable(int channel) const {
    return validChannel(channel) ? variables_[static_cast<std::size_t>(channel)] : nullptr;
}

std::string c_ad::stateBody() const {
    std::string body = ":";
    for (int ch = 1; ch <= count_; ++ch) {
        body +=
            std::to_string(ch) + "," + std::to_string(values_[static_cast<std::size_t>(ch)]) + ";";
    }
    return body;
}

void c_ad::poll(const DriverStep& step) {
    if (!changed_) return;
    changed_ = false;
    for (int ch = 1; ch <= count_; ++ch) {
        TVariable* v = variables_[static_cast<std::size_t>(ch)];
        // Without a script the variables stay as they are, but the sessions are still told.
        if (v != nullptr && step.script != nullptr) {
            step.script->setVariable(
                *v, values_[static_cast<std::size_t>(ch)],
                ChangeSource::card(ChangeSource::Kind::CardAnalog, owner_.idx, ch,
                                   owner_.deviceNumber, owner_.isVirtual != 0));
        }
    }
    if (count_ == 0) return;
    const std::string body = stateBody();
    owner_.sendToSessions([&](int32_t s) { return peer_report::analogs(s, body); }, true);
}

}  // namespace kivo::devices

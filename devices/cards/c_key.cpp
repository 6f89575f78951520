/*
 * Turns the non-zero bytes of the card's input reports into key events. Reports push codes into
 * the ring; poll takes them out oldest first, hands each to the bound variables and then sends all
 * of them to the sessions in one text. A step without a script still empties the ring, so its
 * codes reach the sessions but no variable.
 */
#include "devices/cards/c_key.h"

#include <algorithm>
#include <array>
#include <string>

#include "core/script.h"
#include "devices/peer_sessions.h"

namespace kivo::devices {

c_key::c_key(c_device& owner, DriverServices& services) : AuxDriver(owner, services) {
    const std::array<std::uint8_t, 9> zeros{};
    send(zeros);
}

void c_key::bindKeyVariable(TVariable& v) {
    // Only the address is kept, so the variable must outlive its binding here.
    variables_.push_back(&v);
}

void c_key::pushKey(std::uint8_t code) {
    ring_[static_cast<std::size_t>(write_)] = code;
    write_ = (write_ + 1) % kRingSize;
    // A full ring would look empty and lose every unread code: the oldest one goes instead.
    if (write_ == read_) read_ = (read_ + 1) % kRingSize;
}

void c_key::inputReport(std::span<const std::uint8_t> data) {
    const std::size_t n = std::min<std::size_t>(data.size(), 8);
    for (std::size_t i = 0; i < n; ++i) {
        if (data[i] != 0) pushKey(data[i]);
    }
}

void c_key::poll(const DriverStep& step) {
    if (read_ == write_) return;
    // Codes 5 and 12 give the text ":5;12;", in the order they were pushed.
    std::string body = ":";
    while (read_ != write_) {
        const int code = ring_[static_cast<std::size_t>(read_)];
        read_ = (read_ + 1) % kRingSize;
        body += std::to_string(code) + ";";
        if (step.script == nullptr) continue;
        const ChangeSource source = ChangeSource::card(ChangeSource::Kind::CardKey, idx(), code,
                                                       deviceNumber(), isVirtual());
        for (TVariable* v : variables_) {
            step.script->setVariable(*v, code, source);
            step.script->setVariable(*v, 0, source);
        }
    }
    owner().sendToSessions([&](int32_t s) { return peer_report::keys(s, body); });
}

}  // namespace kivo::devices

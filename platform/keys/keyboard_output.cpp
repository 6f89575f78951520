#include "platform/keys/keyboard_output.h"

#include <algorithm>

namespace kivo::keys {

void KeyboardOutput::send(int code, bool press) {
    const auto at = std::find(held_.begin(), held_.end(), code);
    if (press && at == held_.end()) {
        held_.push_back(code);
    } else if (!press && at != held_.end()) {
        held_.erase(at);
    }
    sendKey(code, press);
}

void KeyboardOutput::releaseHeld() {
    if (held_.empty()) return;
    // Taken first: a release that fails on the device is not retried forever.
    const std::vector<int> down = std::move(held_);
    held_.clear();
    for (auto it = down.rbegin(); it != down.rend(); ++it)
        sendKey(*it, false);
    flush();
}

}  // namespace kivo::keys

/*
 * Keeps simulated cards in a map guarded by one mutex and plays both sides of the HID link. Calls
 * such as plug() and feed() change or check the map under the lock, copy the listener pointer, and
 * call the listener only after unlocking. Reports passed to write() end in a per-card list that
 * tests read back, passing through a second list while the card is stalled.
 */
#include "platform/hid/fake_hid_backend.h"

#include <algorithm>
#include <utility>

namespace kivo::hid {

void FakeHidBackend::start(HidListener& listener) {
    std::vector<HidDeviceInfo> present;
    {
        std::lock_guard lock(mutex_);
        listener_ = &listener;
        for (const auto& [h, d] : devices_)
            present.push_back(d.info);
    }
    // Announced from copies after the lock is released: a listener may answer with write(), which
    // takes the same non-recursive mutex and would otherwise deadlock.
    for (const HidDeviceInfo& info : present)
        listener.hidArrived(info);
}

void FakeHidBackend::stop() {
    std::lock_guard lock(mutex_);
    // The cards stay in the map, so the next start() announces them again.
    listener_ = nullptr;
}

bool FakeHidBackend::write(HidHandle handle, std::span<const std::uint8_t> report) {
    std::lock_guard lock(mutex_);
    auto it = devices_.find(handle);
    if (it == devices_.end() || it->second.failing) return false;
    // With a length of 9, a 3-byte report gains six zeros and a 12-byte one loses its last three
    // bytes. A stalled card still reports success.
    std::vector<std::uint8_t> bytes(it->second.info.outputReportLength, 0);
    std::copy_n(report.begin(), std::min(report.size(), bytes.size()), bytes.begin());
    (it->second.stalled ? it->second.held : it->second.written).push_back(std::move(bytes));
    return true;
}

HidHandle FakeHidBackend::plug(HidDeviceInfo info) {
    HidListener* listener = nullptr;
    {
        std::lock_guard lock(mutex_);
        // Replaces whatever handle the caller filled in.
        info.handle = next_++;
        devices_[info.handle].info = info;
        listener = listener_;
    }
    if (listener != nullptr) listener->hidArrived(info);
    return info.handle;
}

HidHandle FakeHidBackend::plugCard(std::uint16_t productId, std::uint16_t deviceNumber,
                                   std::string product, std::size_t outputLength) {
    HidDeviceInfo info;
    info.vendorId = kCardVendorId;
    info.productId = productId;
    info.deviceNumber = deviceNumber;
    info.product = std::move(product);
    info.outputReportLength = outputLength;
    info.path = "/dev/fake-hidraw";
    return plug(std::move(info));
}

void FakeHidBackend::unplug(HidHandle handle) {
    HidListener* listener = nullptr;
    {
        std::lock_guard lock(mutex_);
        // The captured reports go with the card, so take them before unplugging.
        if (devices_.erase(handle) == 0) return;
        listener = listener_;
    }
    if (listener != nullptr) listener->hidRemoved(handle);
}

void FakeHidBackend::feed(HidHandle handle, std::span<const std::uint8_t> data) {
    HidListener* listener = nullptr;
    {
        std::lock_guard lock(mutex_);
        if (devices_.count(handle) == 0) return;
        listener = listener_;
    }
    if (listener != nullptr) listener->hidInputReport(handle, data);
}

void FakeHidBackend::setWriteError(HidHandle handle, bool failing) {
    std::lock_guard lock(mutex_);
    if (auto it = devices_.find(handle); it != devices_.end()) it->second.failing = failing;
}

void FakeHidBackend::setWriteStalled(HidHandle handle, bool stalled) {
    std::lock_guard lock(mutex_);
    auto it = devices_.find(handle);
    if (it == devices_.end()) return;
    Device& d = it->second;
    d.stalled = stalled;
    if (!stalled) {
        // Held reports follow those already written, in their original order.
        for (auto& r : d.held)
            d.written.push_back(std::move(r));
        d.held.clear();
    }
}

std::vector<std::vector<std::uint8_t>> FakeHidBackend::written(HidHandle handle) const {
    std::lock_guard lock(mutex_);
    auto it = devices_.find(handle);
    return it == devices_.end() ? std::vector<std::vector<std::uint8_t>>{} : it->second.written;
}

std::vector<std::vector<std::uint8_t>> FakeHidBackend::takeWritten(HidHandle handle) {
    std::lock_guard lock(mutex_);
    auto it = devices_.find(handle);
    if (it == devices_.end()) return {};
    // Empties the capture, so the next call returns only newer reports; held ones stay held.
    return std::exchange(it->second.written, {});
}

}  // namespace kivo::hid

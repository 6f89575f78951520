// A HID back end for tests: cards are plugged and unplugged by hand, input reports are fed in and
// output reports are captured. Writes can be made to fail or to stall (held until released).
//
// Threads: plug, unplug and feed call the listener on the calling thread (the test's "main
// thread"); write() may come from any thread and is serialized with the capture accessors.
#pragma once

#include <map>
#include <mutex>
#include <vector>

#include "platform/hid/hid_backend.h"

namespace kivo::hid {

class FakeHidBackend : public HidBackend {
public:
    void start(HidListener& listener) override;
    void stop() override;
    bool write(HidHandle handle, std::span<const std::uint8_t> report) override;

    // Adds a card; announced at once when started, else at the next start(). Returns its handle.
    HidHandle plug(HidDeviceInfo info);
    // A card with vendor id 0, this product id and device number, its product string from the
    // card kind, output report length 9 (or as given).
    HidHandle plugCard(std::uint16_t productId, std::uint16_t deviceNumber,
                       std::string product = "Card", std::size_t outputLength = 9);
    void unplug(HidHandle handle);
    void feed(HidHandle handle, std::span<const std::uint8_t> data);
    void feed(HidHandle handle, std::initializer_list<std::uint8_t> data) {
        const std::vector<std::uint8_t> v(data);
        feed(handle, v);
    }

    void setWriteError(HidHandle handle, bool failing);
    void setWriteStalled(HidHandle handle, bool stalled);  // unstalling delivers held reports

    // Reports written to a device so far (report id first, padded to its length).
    std::vector<std::vector<std::uint8_t>> written(HidHandle handle) const;
    std::vector<std::vector<std::uint8_t>> takeWritten(HidHandle handle);
    bool started() const { return listener_ != nullptr; }

private:
    struct Device {
        HidDeviceInfo info;
        bool failing = false;
        bool stalled = false;
        std::vector<std::vector<std::uint8_t>> held;
        std::vector<std::vector<std::uint8_t>> written;
    };
    mutable std::mutex mutex_;
    std::map<HidHandle, Device> devices_;
    HidListener* listener_ = nullptr;
    HidHandle next_ = 1;
};

}  // namespace kivo::hid

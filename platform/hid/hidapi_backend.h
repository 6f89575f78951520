// The HID back end over hidapi (hidraw) and a udev monitor. Every opened card has a read thread
// that hands each input report to the main thread (queued, copied) and a write thread that sends
// the queued output reports, so that neither the main thread nor the 10 ms tick ever waits on
// USB. Arrival and removal come from the udev monitor through a QSocketNotifier.
//
// Lives on the main thread (the thread of its QObject); write() may be called from any thread.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/hooks.h"
#include "platform/hid/hid_backend.h"

struct udev;
struct udev_monitor;

namespace kivo::hid {

class HidapiBackend : public QObject, public HidBackend {
    Q_OBJECT
public:
    // log may be nullptr.
    explicit HidapiBackend(LogSink* log, QObject* parent = nullptr);
    ~HidapiBackend() override;

    void start(HidListener& listener) override;
    void stop() override;
    bool write(HidHandle handle, std::span<const std::uint8_t> report) override;

private:
    struct Device;
    void scan();
    void onUdevEvent();
    void remove(HidHandle handle);
    void deliver(HidHandle handle, const std::vector<std::uint8_t>& data);
    void readFailed(HidHandle handle);
    std::string portPathOf(const std::string& hidrawPath, std::size_t& outputLength);
    void log(const std::string& line);

    LogSink* log_;
    HidListener* listener_ = nullptr;
    udev* udev_ = nullptr;
    udev_monitor* monitor_ = nullptr;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::mutex mutex_;  // guards devices_ against write() from other threads
    std::map<HidHandle, std::shared_ptr<Device>> devices_;
    std::set<std::string> refusedPaths_;  // paths whose open failed, logged once
    HidHandle next_ = 1;
};

}  // namespace kivo::hid

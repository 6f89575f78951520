/*
 * Runs each opened card with two threads of its own, one reading and one writing, and brings their
 * results back to the thread this object lives on. scan() opens cards that are not yet in the
 * device map, at start and again on each udev "add" event. The reader posts data and read errors
 * through the Qt event loop to deliver() and readFailed(), while write() only fills a per-card
 * queue that the writer empties. mutex_ guards the device map; each card's own mutex guards its
 * queue.
 */
#include "platform/hid/hidapi_backend.h"

#include <hidapi/hidapi.h>
#include <libudev.h>

#include <QMetaObject>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/hid/device_number.h"
#include "platform/hid/report_descriptor.h"

namespace kivo::hid {

namespace {

constexpr std::size_t kMaxQueuedWrites = 256;

std::string narrow(const wchar_t* w) {
    std::string s;
    if (w == nullptr) return s;
    for (; *w != 0; ++w)
        s.push_back(*w < 128 ? static_cast<char>(*w) : '?');
    return s;
}

}  // namespace

// One opened card: the hidapi handle shared by its read and write threads.
struct HidapiBackend::Device {
    // Filled in before the threads start and left unchanged afterwards, which lets write() read it
    // without the card's mutex.
    HidDeviceInfo info;
    hid_device* dev = nullptr;
    std::atomic<bool> running{true};
    std::thread reader;
    std::thread writer;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::vector<std::uint8_t>> queue;
    // Set by the writer and never cleared: after one failed write the card refuses further reports
    // until it is opened anew.
    std::atomic<bool> failed{false};

    // Both threads use dev, so they are joined before it is closed. The reader notices the flag
    // only between reads, which can take up to its 100 ms timeout. This must run before the last
    // reference to the card goes, because destroying a std::thread that is still joinable ends the
    // program.
    void close() {
        running = false;
        wake.notify_all();
        if (reader.joinable()) reader.join();
        if (writer.joinable()) writer.join();
        if (dev != nullptr) hid_close(dev);
        dev = nullptr;
    }
};

HidapiBackend::HidapiBackend(LogSink* log, QObject* parent) : QObject(parent), log_(log) {
    hid_init();
    udev_ = udev_new();
}

HidapiBackend::~HidapiBackend() {
    // The card threads must have ended and the monitor be released before the udev context and
    // hidapi are shut down.
    stop();
    if (udev_ != nullptr) udev_unref(udev_);
    hid_exit();
}

void HidapiBackend::log(const std::string& line) {
    if (log_ != nullptr) log_->log(line);
}

void HidapiBackend::start(HidListener& listener) {
    listener_ = &listener;
    if (udev_ != nullptr && monitor_ == nullptr) {
        monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
        if (monitor_ != nullptr) {
            udev_monitor_filter_add_match_subsystem_devtype(monitor_, "hidraw", nullptr);
            udev_monitor_enable_receiving(monitor_);
            notifier_ = std::make_unique<QSocketNotifier>(udev_monitor_get_fd(monitor_),
                                                          QSocketNotifier::Read);
            connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { onUdevEvent(); });
        } else {
            log("USB: no udev monitor; cards plugged in later are found at the next reload");
        }
    }
    // Scanning after the monitor is listening leaves no gap: a card plugged in meanwhile raises an
    // event, and one found both ways is skipped by its path.
    scan();
}

void HidapiBackend::stop() {
    listener_ = nullptr;
    // The notifier watches the monitor's descriptor, so it goes before the monitor that owns it.
    notifier_.reset();
    if (monitor_ != nullptr) {
        udev_monitor_unref(monitor_);
        monitor_ = nullptr;
    }
    std::map<HidHandle, std::shared_ptr<Device>> closing;
    {
        std::lock_guard lock(mutex_);
        // The map is emptied under the lock but the cards are closed outside it, so write() on
        // another thread is not held up while threads are joined.
        closing.swap(devices_);
    }
    for (auto& [h, d] : closing)
        d->close();
    refusedPaths_.clear();
}

std::string HidapiBackend::portPathOf(const std::string& hidrawPath, std::size_t& outputLength) {
    outputLength = 0;
    if (udev_ == nullptr) return {};
    // "/dev/hidraw3" gives "hidraw3", the name udev knows the node by.
    const std::string sysname = hidrawPath.substr(hidrawPath.find_last_of('/') + 1);
    udev_device* raw = udev_device_new_from_subsystem_sysname(udev_, "hidraw", sysname.c_str());
    if (raw == nullptr) return {};
    std::string port;
    if (udev_device* usb =
            udev_device_get_parent_with_subsystem_devtype(raw, "usb", "usb_device")) {
        // Parent devices belong to raw and are freed with it, so the name is copied before the
        // unref below.
        if (const char* name = udev_device_get_sysname(usb)) port = name;
    }
    if (udev_device* hidParent =
            udev_device_get_parent_with_subsystem_devtype(raw, "hid", nullptr)) {
        if (const char* sys = udev_device_get_syspath(hidParent)) {
            std::ifstream f(std::string(sys) + "/report_descriptor", std::ios::binary);
            const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(f)),
                                                  std::istreambuf_iterator<char>());
            outputLength = outputReportLength(bytes);
        }
    }
    udev_device_unref(raw);
    return port;
}

void HidapiBackend::scan() {
    if (listener_ == nullptr) return;
    hid_device_info* list = hid_enumerate(kCardVendorId, 0);
    std::vector<HidDeviceInfo> arrived;
    for (hid_device_info* i = list; i != nullptr; i = i->next) {
        // hidapi takes a vendor id of 0 as a wildcard and lists every HID device, so this test is
        // what keeps other devices from being opened.
        if (i->vendor_id != kCardVendorId || i->path == nullptr) continue;
        const std::string path = i->path;
        {
            std::lock_guard lock(mutex_);
            if (std::any_of(devices_.begin(), devices_.end(),
                            [&](const auto& e) { return e.second->info.path == path; })) {
                continue;
            }
        }
        hid_device* dev = hid_open_path(i->path);
        if (dev == nullptr) {
            // insert() reports true only the first time, so a card that stays closed to us is
            // logged once, not at every scan. A successful open or stop() makes it loggable again.
            if (refusedPaths_.insert(path).second) {
                log("USB: cannot open " + path +
                    " (install data/udev/70-kivo-cards.rules to give access to the cards)");
            }
            continue;
        }
        refusedPaths_.erase(path);
        auto d = std::make_shared<Device>();
        d->dev = dev;
        d->info.handle = next_++;
        d->info.vendorId = i->vendor_id;
        d->info.productId = i->product_id;
        d->info.product = narrow(i->product_string);
        d->info.serial = narrow(i->serial_number);
        d->info.path = path;
        std::size_t length = 0;
        d->info.portPath = portPathOf(path, length);
        // A length of 0 means the descriptor gave none; 9 is the default of HidDeviceInfo.
        d->info.outputReportLength = length > 0 ? length : 9;
        d->info.deviceNumber = deviceNumberFor(d->info.serial, d->info.portPath);

        const HidHandle handle = d->info.handle;
        Device* raw = d.get();
        // The thread holds a plain pointer, which stays valid because close() joins it before the
        // card is let go.
        d->reader = std::thread([this, raw, handle] {
            std::uint8_t buf[65];
            while (raw->running) {
                const int n = hid_read_timeout(raw->dev, buf, sizeof buf, 100);
                if (n > 0) {
                    std::vector<std::uint8_t> data(buf, buf + n);
                    QMetaObject::invokeMethod(
                        this, [this, handle, data] { deliver(handle, data); },
                        Qt::QueuedConnection);
                } else if (n < 0) {
                    // Removal joins this thread, so it has to be asked for from the event loop; a
                    // direct call would have the thread wait for itself.
                    QMetaObject::invokeMethod(
                        this, [this, handle] { readFailed(handle); }, Qt::QueuedConnection);
                    return;
                }
            }
        });
        d->writer = std::thread([raw] {
            for (;;) {
                std::vector<std::uint8_t> report;
                {
                    std::unique_lock lock(raw->mutex);
                    raw->wake.wait(lock, [raw] { return !raw->running || !raw->queue.empty(); });
                    // Checked before the queue, so reports still waiting when the card is closed
                    // are not sent.
                    if (!raw->running) return;
                    report = std::move(raw->queue.front());
                    raw->queue.pop_front();
                }
                // Written with the mutex released, so a slow card does not block callers of
                // write().
                if (hid_write(raw->dev, report.data(), report.size()) < 0) raw->failed = true;
            }
        });
        {
            std::lock_guard lock(mutex_);
            devices_[handle] = d;
        }
        arrived.push_back(d->info);
    }
    hid_free_enumeration(list);
    for (const HidDeviceInfo& info : arrived) {
        // Called after every new card is in the map and no lock is held, so the listener can write
        // to a card at once. The pointer is tested each time because a listener may call stop().
        if (listener_ != nullptr) listener_->hidArrived(info);
    }
}

void HidapiBackend::onUdevEvent() {
    if (monitor_ == nullptr) return;
    udev_device* dev = udev_monitor_receive_device(monitor_);
    if (dev == nullptr) return;
    // The strings belong to dev, so they are copied before it is released.
    const std::string action = udev_device_get_action(dev) ? udev_device_get_action(dev) : "";
    const std::string node = udev_device_get_devnode(dev) ? udev_device_get_devnode(dev) : "";
    udev_device_unref(dev);
    if (action == "add") {
        scan();
    } else if (action == "remove") {
        HidHandle gone = kNoHidDevice;
        {
            std::lock_guard lock(mutex_);
            for (const auto& [h, d] : devices_) {
                if (d->info.path == node) gone = h;
            }
        }
        if (gone != kNoHidDevice) remove(gone);
    }
}

void HidapiBackend::remove(HidHandle handle) {
    std::shared_ptr<Device> d;
    {
        std::lock_guard lock(mutex_);
        auto it = devices_.find(handle);
        if (it == devices_.end()) return;
        d = it->second;
        // Taken out of the map before closing: an unplugged card can be reported by both udev and
        // its reader, and the second call then finds nothing, so the listener hears of the removal
        // once.
        devices_.erase(it);
    }
    d->close();
    if (listener_ != nullptr) listener_->hidRemoved(handle);
}

void HidapiBackend::readFailed(HidHandle handle) {
    std::string path;
    {
        std::lock_guard lock(mutex_);
        auto it = devices_.find(handle);
        if (it == devices_.end()) return;
        path = it->second->info.path;
    }
    log("USB: reading " + path + " failed; the card is taken as unplugged");
    remove(handle);
}

void HidapiBackend::deliver(HidHandle handle, const std::vector<std::uint8_t>& data) {
    {
        std::lock_guard lock(mutex_);
        if (devices_.count(handle) == 0) return;  // a report that outlived its card
    }
    if (listener_ != nullptr) listener_->hidInputReport(handle, data);
}

bool HidapiBackend::write(HidHandle handle, std::span<const std::uint8_t> report) {
    std::shared_ptr<Device> d;
    {
        std::lock_guard lock(mutex_);
        auto it = devices_.find(handle);
        if (it == devices_.end()) return false;
        // The shared reference keeps the card alive if it is removed while this call goes on.
        d = it->second;
    }
    if (d->failed) return false;
    std::vector<std::uint8_t> bytes(d->info.outputReportLength, 0);
    std::copy_n(report.begin(), std::min(report.size(), bytes.size()), bytes.begin());
    {
        std::lock_guard lock(d->mutex);
        // A card that stopped taking reports keeps only the newest ones.
        if (d->queue.size() >= kMaxQueuedWrites) d->queue.pop_front();
        d->queue.push_back(std::move(bytes));
    }
    d->wake.notify_one();
    return true;
}

}  // namespace kivo::hid

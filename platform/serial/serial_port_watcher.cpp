/*
 * Merges two sources of ports into one listener: udev for USB serial nodes, and a timer that polls
 * a fixed list of paths. start() reports what is present, then the notifier and the timer drive
 * onUdevEvent() and poll() from the event loop. scanned_ holds the USB ports already reported, so
 * the listing and the monitor cannot announce the same port twice. stop() releases everything, and
 * both start() and the destructor go through it.
 */
#include "platform/serial/serial_port_watcher.h"

#include <libudev.h>

#include <algorithm>

namespace kivo::serial {

bool isUsbSerialNode(const std::string& path) {
    for (const std::string_view prefix : {"/dev/ttyACM", "/dev/ttyUSB"}) {
        // The size test refuses a bare "/dev/ttyUSB", because all_of is true for an empty range.
        // "/dev/ttyUSB0" passes, "/dev/ttyUSB0a" does not.
        if (path.size() > prefix.size() && path.starts_with(prefix) &&
            std::all_of(path.begin() + static_cast<std::ptrdiff_t>(prefix.size()), path.end(),
                        [](char c) { return c >= '0' && c <= '9'; })) {
            return true;
        }
    }
    return false;
}

SerialPortWatcher::SerialPortWatcher(QObject* parent) : QObject(parent) {
    connect(&timer_, &QTimer::timeout, this, [this] { poll(); });
}

SerialPortWatcher::~SerialPortWatcher() {
    stop();
}

std::vector<std::string> SerialPortWatcher::usbSerialPorts() {
    std::vector<std::string> ports;
    // Takes its own reference to the running context or makes a temporary one, so the single unref
    // at the end is right in both cases and the listing also works before start().
    udev* u = udev_ != nullptr ? udev_ref(udev_) : udev_new();
    if (u == nullptr) return ports;
    if (udev_enumerate* e = udev_enumerate_new(u)) {
        udev_enumerate_add_match_subsystem(e, "tty");
        udev_enumerate_scan_devices(e);
        for (udev_list_entry* entry = udev_enumerate_get_list_entry(e); entry != nullptr;
             entry = udev_list_entry_get_next(entry)) {
            udev_device* d = udev_device_new_from_syspath(u, udev_list_entry_get_name(entry));
            if (d == nullptr) continue;
            if (const char* node = udev_device_get_devnode(d); node && isUsbSerialNode(node)) {
                ports.emplace_back(node);
            }
            udev_device_unref(d);
        }
        udev_enumerate_unref(e);
    }
    udev_unref(u);
    std::sort(ports.begin(), ports.end());
    return ports;
}

void SerialPortWatcher::start(const PortWatchOptions& options, PortListener& listener,
                              std::string& problem) {
    // A restart begins from nothing: with scanned_ emptied, ports still present are reported again
    // to the new listener.
    stop();
    listener_ = &listener;
    if (options.scan) {
        udev_ = udev_new();
        if (udev_ != nullptr) monitor_ = udev_monitor_new_from_netlink(udev_, "udev");
        if (monitor_ != nullptr) {
            udev_monitor_filter_add_match_subsystem_devtype(monitor_, "tty", nullptr);
            // Receiving starts before the listing below, so a port plugged in between the two is
            // not missed. If it shows up in both, its queued "add" finds it in scanned_ and is
            // dropped.
            udev_monitor_enable_receiving(monitor_);
            notifier_ = std::make_unique<QSocketNotifier>(udev_monitor_get_fd(monitor_),
                                                          QSocketNotifier::Read);
            connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { onUdevEvent(); });
        } else {
            problem = "no udev monitor: boards plugged in later are found at the next reload";
        }
        for (const std::string& port : usbSerialPorts()) {
            scanned_.insert(port);
            listener.portAppeared(port);
        }
    }
    if (!options.polled.empty()) {
        polled_ = std::make_unique<PolledPaths>(options.polled);
        // The first look happens here, not one interval later, so that present paths are reported
        // before start() returns.
        poll();
        timer_.start(options.pollMs);
    }
}

void SerialPortWatcher::stop() {
    listener_ = nullptr;
    timer_.stop();
    // The notifier watches the monitor's descriptor, so it goes before the monitor is released.
    notifier_.reset();
    polled_.reset();
    scanned_.clear();
    if (monitor_ != nullptr) {
        udev_monitor_unref(monitor_);
        monitor_ = nullptr;
    }
    if (udev_ != nullptr) {
        udev_unref(udev_);
        udev_ = nullptr;
    }
}

void SerialPortWatcher::onUdevEvent() {
    if (monitor_ == nullptr) return;
    udev_device* dev = udev_monitor_receive_device(monitor_);
    if (dev == nullptr) return;
    const char* actionText = udev_device_get_action(dev);
    const char* nodeText = udev_device_get_devnode(dev);
    // Both texts belong to the device, so they are copied before it is released.
    const std::string action = actionText != nullptr ? actionText : "";
    const std::string node = nodeText != nullptr ? nodeText : "";
    udev_device_unref(dev);
    if (listener_ == nullptr || !isUsbSerialNode(node)) return;
    // Only a change to the set is reported: a second "add", or a "remove" of a port never
    // announced, does nothing.
    if (action == "add" && scanned_.insert(node).second) {
        listener_->portAppeared(node);
    } else if (action == "remove" && scanned_.erase(node) > 0) {
        listener_->portGone(node);
    }
}

void SerialPortWatcher::poll() {
    if (!polled_) return;
    for (const PortChange& c : polled_->check()) {
        // The listener may call stop() from its callback. The loop runs over its own list of
        // changes, so it outlives polled_ and ends here.
        if (listener_ == nullptr) return;
        if (c.present) {
            listener_->portAppeared(c.path);
        } else {
            listener_->portGone(c.path);
        }
    }
}

}  // namespace kivo::serial

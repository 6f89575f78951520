// Finds the serial ports boards may be on and reports them as they come and go: the USB serial
// ports /dev/ttyACM* and /dev/ttyUSB* through udev (listed at start, then a udev monitor for
// hot-plug), and a list of paths looked at every second (see polled_paths.h).
//
// Lives on the main thread (the thread of its QObject); the listener is called there.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/serial/polled_paths.h"

struct udev;
struct udev_monitor;

namespace kivo::serial {

class PortListener {
public:
    virtual ~PortListener() = default;
    virtual void portAppeared(const std::string& path) = 0;
    virtual void portGone(const std::string& path) = 0;
};

struct PortWatchOptions {
    bool scan = true;                 // /dev/ttyACM* and /dev/ttyUSB* through udev
    std::vector<std::string> polled;  // paths looked at every second
    int pollMs = 1000;
};

// True for /dev/ttyACM<n> and /dev/ttyUSB<n>.
bool isUsbSerialNode(const std::string& path);

class SerialPortWatcher : public QObject {
public:
    explicit SerialPortWatcher(QObject* parent = nullptr);
    ~SerialPortWatcher() override;

    // Reports every port present now (before returning), then the changes. A udev that cannot
    // be reached leaves the scan to this one listing; `problem` then says why.
    void start(const PortWatchOptions& options, PortListener& listener, std::string& problem);
    void stop();
    // The USB serial ports present now, by udev (empty without udev).
    std::vector<std::string> usbSerialPorts();

private:
    void onUdevEvent();
    void poll();

    PortListener* listener_ = nullptr;
    udev* udev_ = nullptr;
    udev_monitor* monitor_ = nullptr;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::unique_ptr<PolledPaths> polled_;
    std::set<std::string> scanned_;  // USB serial ports reported present
    QTimer timer_;
};

}  // namespace kivo::serial

// The USB HID access the device layer needs: the present and arriving HID devices with their ids,
// product string and four-digit device number, their input reports, their removal, and writes of
// output reports. Implemented over hidapi (hidraw) and a udev monitor (HidapiBackend) and by a
// fake for tests (FakeHidBackend). Plain C++: the device layer sees no Qt and no hidapi.
//
// Threads: the back end and its listener live on the main thread; every listener call is made
// on the main thread. write() may be called from any thread; it queues the report and returns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace kivo::hid {

// Names one opened device for as long as it is present; never reused within a run.
using HidHandle = std::uint32_t;
inline constexpr HidHandle kNoHidDevice = 0;

struct HidDeviceInfo {
    HidHandle handle = kNoHidDevice;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::string product;                 // the product string the device reports
    std::string serial;                  // USB serial number, may be empty
    std::string portPath;                // USB port path, for example "1-1.2"
    std::string path;                    // the hidraw node, for log lines
    std::uint16_t deviceNumber = 0;      // see device_number.h
    std::size_t outputReportLength = 9;  // report id included
};

class HidListener {
public:
    virtual ~HidListener() = default;
    // A device is present (at start) or has arrived.
    virtual void hidArrived(const HidDeviceInfo& device) = 0;
    // A device has gone; no report of it follows.
    virtual void hidRemoved(HidHandle handle) = 0;
    // One input report: the data bytes after the report id.
    virtual void hidInputReport(HidHandle handle, std::span<const std::uint8_t> data) = 0;
};

class HidBackend {
public:
    virtual ~HidBackend() = default;
    // Opens every present device with the vendor id the cards use and calls hidArrived for each
    // before returning; later arrivals, removals and reports follow on the main thread.
    virtual void start(HidListener& listener) = 0;
    // Closes every device; the listener gets no further calls.
    virtual void stop() = 0;
    // Queues one output report (byte 0 = report id), padded with zeros or cut to the device's
    // output report length. Returns false when the device is unknown or its writes failed.
    virtual bool write(HidHandle handle, std::span<const std::uint8_t> report) = 0;
};

// The vendor id of every card.
inline constexpr std::uint16_t kCardVendorId = 0x0000;

}  // namespace kivo::hid

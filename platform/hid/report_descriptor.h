// Reads the length of a HID device's output report from its report descriptor (as the kernel
// shows it in sysfs), so that every write has the length the device expects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace kivo::hid {

// The length in bytes of the longest output report, report id byte included; 0 when the
// descriptor declares no output report or cannot be read.
std::size_t outputReportLength(std::span<const std::uint8_t> descriptor);

}  // namespace kivo::hid

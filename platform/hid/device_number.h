// The four-digit device number that tells two cards of one kind apart: the last four characters
// of the USB serial number when they are all digits, else a number from 1 to 9999 derived from
// the USB port path (stable while the card stays in the same socket), else 0.
#pragma once

#include <cstdint>
#include <string_view>

namespace kivo::hid {

std::uint16_t deviceNumberFor(std::string_view serial, std::string_view portPath);

}  // namespace kivo::hid

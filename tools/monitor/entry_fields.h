// The checks of the numbers a user types into the card windows of kivomonitor. A field that does
// not hold a number in its range is reset to the text the window gives it (usually "0") and
// nothing is sent. Plain C++.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kivo::monitor {

// A whole number as typed: blanks around it allowed, an optional "-", decimal digits, signed
// 32-bit. Anything else is no number.
std::optional<int32_t> fieldNumber(std::string_view text);

// The number in `field` when it lies in low..high; otherwise `field` becomes `reset` and the
// result is nothing.
std::optional<int32_t> checkedField(std::string& field, int32_t low, int32_t high,
                                    std::string_view reset);

}  // namespace kivo::monitor

/*
 * Walks the items of a HID report descriptor once, adds up the output bits declared under each
 * report id, and turns the largest sum into a length in bytes.
 */
#include "platform/hid/report_descriptor.h"

#include <map>

namespace kivo::hid {

std::size_t outputReportLength(std::span<const std::uint8_t> d) {
    std::uint32_t reportSize = 0;   // bits per field (global item)
    std::uint32_t reportCount = 0;  // fields (global item)
    std::uint32_t reportId = 0;
    std::map<std::uint32_t, std::uint64_t> outputBits;  // per report id
    std::size_t i = 0;
    while (i < d.size()) {
        const std::uint8_t prefix = d[i++];
        if (prefix == 0xFE) {  // long item: skip its data
            if (i >= d.size()) break;
            const std::size_t size = d[i];
            i += 2 + size;
            continue;
        }
        // The low two bits code the data size: 0, 1 and 2 stand for themselves, 3 means four
        // bytes.
        const std::size_t size = (prefix & 3) == 3 ? 4 : (prefix & 3);
        // An item cut off by the end stops the walk; the output items summed before it still
        // count.
        if (i + size > d.size()) break;
        std::uint32_t value = 0;
        for (std::size_t k = 0; k < size; ++k)
            value |= static_cast<std::uint32_t>(d[i + k]) << (8 * k);
        i += size;
        switch (prefix & 0xFC) {
            case 0x74:
                reportSize = value;
                break;
            case 0x94:
                reportCount = value;
                break;
            case 0x84:
                reportId = value;
                break;
            case 0x90:  // Output main item
                // Size and count stay in force until redeclared, so several output items under one
                // id add up.
                outputBits[reportId] += static_cast<std::uint64_t>(reportSize) * reportCount;
                break;
            default:
                break;
        }
    }
    std::uint64_t longest = 0;
    for (const auto& [id, bits] : outputBits)
        longest = std::max(longest, bits);
    if (longest == 0) return 0;
    // Rounded up to whole bytes plus the id byte: 8 bits times 64 fields is 512 bits, giving 1 +
    // 64 = 65.
    const std::uint64_t bytes = 1 + (longest + 7) / 8;
    return bytes > 4096 ? 0 : static_cast<std::size_t>(bytes);
}

}  // namespace kivo::hid

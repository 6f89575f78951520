// The rule by which a newly connected card receives its device index (IDX) and module count from
// the device lines of kivo.ini, with the default-entry marks that let a default line (device
// number 0) serve one card only. Owned by the device layer; main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "devices/cards/card_kinds.h"
#include "runtime/settings.h"

namespace kivo::devices {

struct IdxAssignment {
    int32_t idx = -1;  // -1: no device line matches ("IDX = *")
    int modules = 1;
};

class DeviceIndexRule {
public:
    DeviceIndexRule() = default;
    explicit DeviceIndexRule(std::vector<DeviceLine> lines) : lines_(std::move(lines)) {}

    void setLines(std::vector<DeviceLine> lines) { lines_ = std::move(lines); }
    const std::vector<DeviceLine>& lines() const { return lines_; }

    // Decides IDX and module count of a new card of deviceType (192 is matched as 92) with
    // deviceNumber, walking the lines in file order; the first matching line decides. A default
    // line taken by this card marks its type.
    IdxAssignment assign(int deviceType, int deviceNumber);

    // Whether the default line of a type was given to a card, and to which device number.
    bool defaultTaken(int deviceType) const;
    int defaultHolder(int deviceType) const;
    void clearMarks() { marks_ = {}; }

private:
    struct Mark {
        bool taken = false;
        int deviceNumber = 0;
    };
    std::vector<DeviceLine> lines_;
    std::array<Mark, kNameSlots> marks_{};
};

}  // namespace kivo::devices

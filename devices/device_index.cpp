#include "devices/device_index.h"

namespace kivo::devices {

IdxAssignment DeviceIndexRule::assign(int deviceType, int deviceNumber) {
    const int type = recordedType(deviceType);
    IdxAssignment result;
    int modules = 1;
    for (const DeviceLine& line : lines_) {
        // The module count follows every line walked, matching or not.
        modules = line.modules;
        if (line.idx < 0 || line.idx > kMaxIdx) continue;
        if (line.deviceType != type || line.modules == 0) continue;
        if (line.deviceNumber != deviceNumber && line.deviceNumber != 0) continue;

        result.modules = modules;
        if (line.deviceNumber != 0) {
            result.idx = line.idx;
            return result;
        }
        // A default line serves the first card of its type only.
        if (type < 0 || type >= kNameSlots || marks_[static_cast<std::size_t>(type)].taken) {
            result.idx = -1;
            return result;
        }
        marks_[static_cast<std::size_t>(type)] = Mark{true, deviceNumber};
        result.idx = line.idx;
        return result;
    }
    // No match: the card keeps the modules of the last line walked, but never 0, which would
    // give the card no inputs and tell it it has no modules.
    result.idx = -1;
    result.modules = modules > 0 ? modules : 1;
    return result;
}

bool DeviceIndexRule::defaultTaken(int deviceType) const {
    const int type = recordedType(deviceType);
    return type >= 0 && type < kNameSlots && marks_[static_cast<std::size_t>(type)].taken;
}

int DeviceIndexRule::defaultHolder(int deviceType) const {
    const int type = recordedType(deviceType);
    return defaultTaken(type) ? marks_[static_cast<std::size_t>(type)].deviceNumber : 0;
}

}  // namespace kivo::devices

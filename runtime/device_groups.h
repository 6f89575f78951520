// The device groups by which scripts and the device link dialog sort cards: 0 the expansion card
// and the panels ("Master"), 1 stepper, 2 keys, 3 servos, 4 relays and 5 DC motor cards, 6 the
// analogue inputs of the auxiliary cards. The multiple-scripts dialog and the device link dialog
// show the same words; the link kind of a variable says which group its card belongs to.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "core/codes.h"

namespace kivo {

inline constexpr int kDeviceGroupCount = 7;
inline constexpr int kMasterGroup = 0;
inline constexpr int kDcMotorGroup = 5;
inline constexpr int kAnalogGroup = 6;

inline constexpr std::array<std::string_view, kDeviceGroupCount> kDeviceGroupWords = {
    "Master", "Stepper", "Keys", "Servos", "Relays", "DCmotor", "Analogic"};

constexpr std::string_view deviceGroupWord(int group) {
    return group >= 0 && group < kDeviceGroupCount
               ? kDeviceGroupWords[static_cast<std::size_t>(group)]
               : std::string_view{};
}

// The group of the card a variable of this link kind uses, or -1 for a link kind without a card.
constexpr int deviceGroupOfLinkKind(int32_t linkKind) {
    if (isExpansionCardKind(linkKind)) return kMasterGroup;
    switch (static_cast<LinkKind>(linkKind)) {
        case LinkKind::UsbStepper:
            return 1;
        case LinkKind::UsbKeys:
            return 2;
        case LinkKind::UsbServos:
            return 3;
        case LinkKind::UsbRelays:
            return 4;
        case LinkKind::UsbDcmotor:
            return kDcMotorGroup;
        case LinkKind::UsbAnalogic:
            return kAnalogGroup;
        default:
            return -1;
    }
}

}  // namespace kivo

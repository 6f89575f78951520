// c_device: the record of one connected card (USB, CAN bus, board, virtual or the card emulator).
// It owns its driver object; sessions are owned by the session list and only referred to here.
// Records live in the device layer's list from creation to removal or Stop devices; all fields
// are changed on the main thread under the device lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "devices/cards/card_kinds.h"
#include "devices/device_driver.h"
#include "devices/peer_sessions.h"
#include "platform/hid/hid_backend.h"

namespace kivo::devices {

// A card on the CAN bus, defined by the bus link.
struct tcbusDevice;
// An Arduino board with the board firmware, defined by the board link (boards/board_port.h).
class BoardPort;

class c_device {
public:
    Capabilities caps;
    std::uint8_t created = 0;
    std::uint8_t isVirtual = 0;
    std::uint16_t modules = 1;
    int32_t idx = -1;
    std::uint16_t deviceType = 0;
    int kindCode = -1;  // USB product id or bus kind byte; -1 for none
    hid::HidHandle usbDevice = hid::kNoHidDevice;
    std::string productString;  // as the USB device reports it
    tcbusDevice* busDevice = nullptr;
    BoardPort* board = nullptr;  // a board presented as an expansion card
    std::unique_ptr<DeviceDriver> driver;
    CardDriver* analogDriver = nullptr;  // the c_ad of an auxiliary card, owned by the driver
    std::vector<PeerSession*> sessions;
    std::uint16_t deviceNumber = 0;

    // Sends text(sessionNumber) to every session, or to those that do not feed this device.
    template <typename MakeText>
    void sendToSessions(MakeText&& text, bool skipFeeding = false) const {
        for (PeerSession* s : sessions) {
            if (skipFeeding && s->feedsLocalDevice()) continue;
            s->send(text(s->sessionNumber()));
        }
    }
};

}  // namespace kivo::devices

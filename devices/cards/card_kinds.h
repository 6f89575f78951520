// The card kind table: every card kind the runtime knows, its kind code (USB product id or CAN bus
// kind byte), the device type used in kivo.ini and in datagrams, its list name, its driver and its
// capability counts. Written once here; the runtime, the monitor and the set-up tools all read it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kivo::devices {

// Which driver object a device record owns.
enum class DriverKind : std::uint8_t { None, Exp, Stepper, Keys, Servos, Relays, DcMotor };

// The capability counts of a device record, in the order DEVICE_INFO: reports them.
struct Capabilities {
    int32_t inputs = 0;
    int32_t outputs = 0;
    int32_t firstOutput = 0;
    int32_t analogInputs = 0;
    int32_t spare = 0;  // always 0
    int32_t servos = 0;
    int32_t motors = 0;
    int32_t steppers = 0;
    int32_t displayDigits = 0;
    int32_t keys = 0;
    int32_t relays = 0;
    int32_t configBytes = 0;

    bool operator==(const Capabilities&) const = default;
};

struct CardKind {
    int kindCode;    // USB product id / bus kind byte; -1 for kinds that no card reports
    int deviceType;  // the runtime's device type; 192 for the 16-channel servos card
    std::string_view listName;
    DriverKind driver;
    Capabilities caps;  // displayDigits of types 0 and 4 is per module
};

inline constexpr int kNameSlots = 101;            // name tables are indexed by device type
inline constexpr int kSixteenServoType = 192;     // internal type of kind code 27, recorded as 92
inline constexpr int kSixteenServoKindCode = 27;  // USB product id of the 16-servo card
inline constexpr int kServosType = 92;
inline constexpr int kEmulatorType = 0;
inline constexpr int kExpansionType = 4;
inline constexpr int kPedestalType = 20;
inline constexpr int kMaxIdx = 127;

// The kind with this USB product id or bus kind byte, or nullptr for unused codes (4, 7, 8, 12,
// 26 and codes above 28): such a device is left alone.
const CardKind* cardKindByCode(int kindCode);

// The kind of a device type (0 to 21, 90 to 94, 192), or nullptr.
const CardKind* cardKindByType(int deviceType);

// The type under which a kind is recorded and matched against device lines (192 becomes 92).
constexpr int recordedType(int deviceType) {
    return deviceType == kSixteenServoType ? kServosType : deviceType;
}

// List name of a device type ("" for types without a name).
std::string_view listName(int deviceType);

// Name of a device on the CAN bus: "Bus " + list name for types 4 to 94, the plain name below.
std::string busListName(int deviceType);

// Capability counts of a new record of this kind with the module count of its device line:
// display digits of types 0 and 4 are modules x 64; type 20 always has 128 digits.
Capabilities capabilitiesFor(const CardKind& kind, int modules);

}  // namespace kivo::devices

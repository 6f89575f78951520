// The factories of the auxiliary card drivers (c_stp, c_key, c_ser, c_rel, c_dcm) for the device
// layer. The device layer registers them when it is built; tests may replace any of them.
#pragma once

#include "devices/device_layer.h"

namespace kivo::devices {

// The driver of a record of an auxiliary kind, or nullptr for other kinds. A servos record with
// sixteen servos (kind code 27) gets layout 2, every other servos record layout 1.
std::unique_ptr<DeviceDriver> makeAuxDriver(DriverKind kind, c_device& owner,
                                            DriverServices& services);

// Sets the factories of DriverKind Stepper, Keys, Servos, Relays and DcMotor on layer.
void registerAuxDrivers(DeviceLayer& layer);

}  // namespace kivo::devices

/*
 * Maps the five auxiliary driver kinds to their card classes and registers one factory for each
 * kind, all going through the same switch.
 */
#include "devices/cards/aux_drivers.h"

#include "devices/cards/c_dcm.h"
#include "devices/cards/c_key.h"
#include "devices/cards/c_rel.h"
#include "devices/cards/c_ser.h"
#include "devices/cards/c_stp.h"

namespace kivo::devices {

std::unique_ptr<DeviceDriver> makeAuxDriver(DriverKind kind, c_device& owner,
                                            DriverServices& services) {
    switch (kind) {
        case DriverKind::Stepper:
            return std::make_unique<c_stp>(owner, services);
        case DriverKind::Keys:
            return std::make_unique<c_key>(owner, services);
        case DriverKind::Servos:
            // The last argument is the servo layout: a record with 16 servos gets 2, one with 8
            // gets 1.
            return std::make_unique<c_ser>(owner, services, owner.caps.servos >= 16 ? 2 : 1);
        case DriverKind::Relays:
            return std::make_unique<c_rel>(owner, services);
        case DriverKind::DcMotor:
            return std::make_unique<c_dcm>(owner, services);
        default:
            return nullptr;
    }
}

void registerAuxDrivers(DeviceLayer& layer) {
    for (DriverKind kind : {DriverKind::Stepper, DriverKind::Keys, DriverKind::Servos,
                            DriverKind::Relays, DriverKind::DcMotor}) {
        // The lambda copies kind because the loop variable no longer exists when the layer calls
        // the factory.
        layer.setDriverFactory(kind, [kind](c_device& owner, DriverServices& services) {
            return makeAuxDriver(kind, owner, services);
        });
    }
}

}  // namespace kivo::devices

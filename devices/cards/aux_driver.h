// The common part of the auxiliary card drivers (c_key, c_ser, c_stp, c_rel, c_dcm): identity
// taken from the owning record, the report sending, and the peer report texts of their outputs.
//
// Threads and locks. The drivers live on the main thread and are shared with the 10 ms tick
// thread. Their state is split in two so that the device layer's two locks serialize it:
//  - the output side (servo, stepper target, relay and motor values, report images, dirty flags)
//    is changed by set-variable, which holds the script's variable lock, and read by the tick and
//    the poll timer, which hold it too;
//  - the input side (key ring, analogue values, stepper activity learned from the card) is
//    changed by input reports under the device lock and read by the tick and the poll timer,
//    which hold the device lock as well.
// A caller outside set-variable (the datagram handler driving a virtual card) takes the variable
// lock before it calls an output operation.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "devices/c_device.h"
#include "devices/device_driver.h"

namespace kivo::devices {

class AuxDriver : public DeviceDriver {
public:
    AuxDriver(c_device& owner, DriverServices& services)
        : DeviceDriver(owner),
          services_(services),
          idx_(owner.idx),
          number_(owner.deviceNumber),
          virtual_(owner.isVirtual != 0) {}

    int32_t idx() const { return idx_; }
    std::uint16_t deviceNumber() const { return number_; }
    bool isVirtual() const { return virtual_; }

protected:
    // A virtual card drives no hardware: its reports go nowhere.
    void send(std::span<const std::uint8_t> report) {
        if (!virtual_) services_.writeReport(owner(), report);
    }
    DriverServices& services() { return services_; }

private:
    DriverServices& services_;
    int32_t idx_;
    std::uint16_t number_;
    bool virtual_;
};

// Texts of the output changes that the auxiliary cards send their sessions.
namespace peer_report {

inline std::string outputPair(std::string_view tag, int32_t session, int a, int32_t b) {
    return std::string(tag) + std::to_string(session) + ":" + std::to_string(a) + "," +
           std::to_string(b) + ";";
}
// "SSR:<session>:<servo>,<position>;"
inline std::string setServo(int32_t session, int servo, int32_t position) {
    return outputPair("SSR:", session, servo, position);
}
// "SR:<session>:<relay>,<0|1>;"
inline std::string setRelay(int32_t session, int relay, int32_t value) {
    return outputPair("SR:", session, relay, value);
}
// "SDC:<session>:<motor>,<value>;"
inline std::string setDcMotor(int32_t session, int motor, int32_t value) {
    return outputPair("SDC:", session, motor, value);
}

}  // namespace peer_report

}  // namespace kivo::devices

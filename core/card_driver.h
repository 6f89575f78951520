// What the core needs of a card driver: the outputs that set-variable sends and the bindings that
// the loader makes. The device layer implements these; the core never sees a USB report.
// Drivers are owned by their device record (c_device) in the device layer; a TVariable only
// refers to one, and the device layer unlinks every variable before it destroys a driver.
#pragma once

#include <cstdint>
#include <string_view>

namespace kivo {

struct TVariable;

// The driver classes a variable can be bound to. An output whose driver is of another class does
// nothing.
enum class CardClass { Expansion, Keys, Servos, Stepper, Relays, DcMotor, Analog };

class CardDriver {
public:
    virtual ~CardDriver() = default;
    virtual CardClass cardClass() const = 0;

    // Expansion card outputs (link kinds 5, 6, 9, 10, 22).
    virtual void setOutput(int /*ioNumber*/, bool /*on*/) {}
    virtual void showNumber(int /*firstDigit*/, int /*digitCount*/, int32_t /*value*/) {}
    virtual void showSpecial(int /*firstDigit*/, int /*digitCount*/, int /*code10to15*/) {}
    virtual void setServo(int /*ioNumber*/, int /*position*/) {}
    virtual void setMotor(int /*ioNumber*/, int32_t /*value*/, int /*acceleration*/) {}
    virtual void setConfigByte(int /*ioNumber*/, std::uint8_t /*value*/) {}

    // Auxiliary card outputs (link kinds 14, 15, 16, 20).
    virtual void setStepperTarget(int /*channel*/, int32_t /*target*/) {}
    virtual void setUsbServo(int /*servo*/, int /*position*/, std::string_view /*typeText*/) {}
    virtual void setRelay(int /*relay*/, bool /*on*/) {}
    virtual void setDcMotor(int /*motor*/, int32_t /*value*/) {}

    // Bindings made by the loader (link kinds 4, 7, 8, 21, 13, 14, 19).
    virtual void bindSwitch(int /*ioNumber*/, int /*mode*/, TVariable& /*v*/) {}
    virtual void bindEncoder(int /*ioNumber*/, std::string_view /*typeText*/, int /*accel*/,
                             TVariable& /*v*/) {}
    virtual void bindAnalog(int /*ioNumber*/, int /*posL*/, int /*posC*/, int /*posR*/,
                            TVariable& /*v*/) {}
    virtual void bindKeyVariable(TVariable& /*v*/) {}
    virtual void bindStepper(int /*ioNumber*/, int /*mode*/, int /*posL*/, int /*posC*/,
                             int /*posR*/) {}
};

// Finds drivers by IDX for the loader. The device layer implements it; tests fake it.
class CardDirectory {
public:
    virtual ~CardDirectory() = default;
    virtual CardDriver* findCard(CardClass cls, int idx) = 0;
    // Called after binding so that stepper cards start from their bound positions.
    virtual void initialiseSteppers() {}
};

}  // namespace kivo

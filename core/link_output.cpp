// Step 8 of set-variable: the output of a variable's link kind, through the card driver bound to
// it or through the runtime's LinkOutputs (ZELP client links, sounds, key sequences).
#include "core/link_output.h"

#include <charconv>
#include <cmath>

#include "core/script.h"
#include "core/value_math.h"

namespace kivo {

namespace {

// An int32 product fits a double exactly, and dividing it by 512, a power of two, loses no bits,
// so the rounding sees the true quotient.
int32_t roundedQuotient512(int32_t product) {
    return static_cast<int32_t>(roundHalfEven(static_cast<double>(product) / 512.0));
}

// The remote number of a ZELP variable: its offset text read as a decimal number.
bool remoteNumber(const std::string& text, int& out) {
    // std::from_chars takes neither leading blanks nor a "+", so they are stripped first: " +12 "
    // becomes "12".
    const char* first = text.data();
    const char* last = first + text.size();
    while (first != last && *first == ' ')
        ++first;
    while (last != first && last[-1] == ' ')
        --last;
    if (first != last && *first == '+') ++first;
    // The whole remaining text must be used up. "12a" stops at the "a" and is refused although out
    // already holds 12, so out counts only after a true result.
    const auto [ptr, ec] = std::from_chars(first, last, out);
    return ec == std::errc() && ptr == last && first != last;
}

}  // namespace

// Each side of the centre is its own straight line. With posL 100, posC 500 and posR 900, value
// 256 gives 400 * 256 / 512 + 100 = 300 and value 768 gives 700; typeText "I" turns 300 into 723.
// Values outside 0 to 1024 continue the same lines.
int32_t expansionServoPosition(const VariableRecord& def, int32_t value) {
    int32_t p;
    // The lower line would end just short of the centre: with posL 0 and posC 1023 it gives 1021
    // for 511. This case makes 511 and 512 both give posC.
    if (value == 511) {
        p = def.posC;
    } else if (value < 512) {
        p = wrapAdd(roundedQuotient512(wrapMul(wrapSub(def.posC, def.posL), value)), def.posL);
    } else {
        p = wrapAdd(roundedQuotient512(wrapMul(wrapSub(def.posR, def.posC), wrapSub(value, 512))),
                    def.posC);
    }
    if (def.typeText == "I") p = wrapSub(1023, p);
    return p;
}

// A negative value is moved above 36000 instead of keeping its sign: -9000 gives 45000.
int32_t stepperTarget(int32_t value) {
    return value >= 0 ? value : wrapSub(36000, value);
}

bool sendCardOutput(CardDriver& d, const VariableRecord& def, int32_t value) {
    const auto is = [&](CardClass cls) { return d.cardClass() == cls; };
    switch (static_cast<LinkKind>(def.linkKind)) {
        case LinkKind::ZelcardOut:
            if (!is(CardClass::Expansion)) return false;
            d.setOutput(def.ioNumber, value != 0);
            return true;
        case LinkKind::ZelcardDisplay:
            if (!is(CardClass::Expansion)) return false;
            // Zero can mean "no special code" because the codes start at 10: -999994 gives 15 and
            // goes to showSpecial, while 0 and -5 are shown as numbers.
            if (const int code = displaySpecialCode(value)) {
                d.showSpecial(def.firstDigit, def.digitCount, code);
            } else {
                d.showNumber(def.firstDigit, def.digitCount, value);
            }
            return true;
        case LinkKind::ZelcardServo:
            if (!is(CardClass::Expansion)) return false;
            d.setServo(def.ioNumber, expansionServoPosition(def, value));
            return true;
        case LinkKind::ZelcardMotor:
            if (!is(CardClass::Expansion)) return false;
            d.setMotor(def.ioNumber, value, def.acceleration);
            return true;
        case LinkKind::ZelcardConfig:
            if (!is(CardClass::Expansion)) return false;
            // The card takes one byte, so the low eight bits are sent: 256 sends 0 and -1 sends
            // 255.
            d.setConfigByte(def.ioNumber, static_cast<std::uint8_t>(value & 0xFF));
            return true;
        case LinkKind::UsbStepper:
            if (!is(CardClass::Stepper)) return false;
            d.setStepperTarget(def.ioNumber, stepperTarget(value));
            return true;
        case LinkKind::UsbServos:
            if (!is(CardClass::Servos)) return false;
            d.setUsbServo(def.ioNumber, def.typeText == "I" ? wrapSub(1023, value) : value,
                          def.typeText);
            return true;
        case LinkKind::UsbRelays:
            if (!is(CardClass::Relays)) return false;
            d.setRelay(def.ioNumber, value != 0);
            return true;
        case LinkKind::UsbDcmotor:
            if (!is(CardClass::DcMotor)) return false;
            d.setDcMotor(def.ioNumber, value);
            return true;
        default:
            return false;
    }
}

// Runs with the variable lock held. fromLink matters to the ZELP case alone, where it holds back
// the send so that a value that came from a link does not go out to one again.
void Script::sendLinkOutput(const TVariable& v, const VariableRecord& def, int32_t value,
                            bool fromLink) {
    switch (static_cast<LinkKind>(def.linkKind)) {
        case LinkKind::Zelp: {
            int remote = 0;
            if (!fromLink && linkOutputs_ != nullptr && remoteNumber(def.offsetText, remote)) {
                linkOutputs_->sendToZelpLink(def.device == 0 ? 0 : 1, remote, value);
            }
            break;
        }
        case LinkKind::UsbKeys:
            // A value outside the sequence numbers, such as the 0 of a variable being reset,
            // starts nothing.
            if (value >= 1 && value <= 400 && def.typeText == "K" && linkOutputs_ != nullptr) {
                linkOutputs_->keySequence(value);
            }
            break;
        case LinkKind::Sound:
            if (value >= 1 && value <= 1023 && linkOutputs_ != nullptr) {
                linkOutputs_->soundOutput(value, def.typeText == "S");
            }
            break;
        case LinkKind::Keys:
            if (value >= 1 && value <= 400 && linkOutputs_ != nullptr) {
                linkOutputs_->keySequence(value);
            }
            break;
        // A variable without a bound driver is skipped. The result of sendCardOutput is ignored,
        // because false just means that this kind has no card output or the driver is of another
        // class.
        default:
            // The card outputs (the expansion card's only while the device layer is up);
            // simulator writes happen in the simulator's poll; inputs have no output.
            if (v.device != nullptr && (devicesReady || !isExpansionCardKind(def.linkKind)))
                sendCardOutput(*v.device, def, value);
            break;
    }
}

}  // namespace kivo

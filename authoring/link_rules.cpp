/*
 * Decides whether the attributes written on a variable declaration fit its link kind. Each
 * attribute is one bit, and each kind has a row of required and allowed bits. checkLinkRules
 * compares the given bits with the row, then tests values for the simulator kinds and ZELP. The
 * first test that fails sets the message number.
 */
#include "authoring/link_rules.h"

#include <array>

#include "core/codes.h"

namespace kivo::authoring {
namespace {

// Accepted for each kind, so the rows below do not list them.
constexpr unsigned kAlwaysAllowed =
    bit(Attribute::Static) | bit(Attribute::Name) | bit(Attribute::Link);
constexpr unsigned kPositions = bit(Attribute::PosL) | bit(Attribute::PosC) | bit(Attribute::PosR);
constexpr unsigned kDevice = bit(Attribute::Device);
constexpr unsigned kType = bit(Attribute::Type);
constexpr unsigned kValue = bit(Attribute::Value);
constexpr unsigned kInput = bit(Attribute::Input);
constexpr unsigned kOutput = bit(Attribute::Output);
constexpr unsigned kOffsetLength = bit(Attribute::Offset) | bit(Attribute::Length);
constexpr unsigned kAcel = bit(Attribute::Aceleration);
constexpr unsigned kNumbers = bit(Attribute::Numbers);

// The link kind is the index, so rows must stay in kind order. A row missing at the end would be
// zero-filled without a compile error and accept nothing beyond the always-allowed attributes.
constexpr std::array<LinkRule, kLinkKindCount> kRules = {{
    {0, kValue},                                                   // 0 none
    {kOffsetLength, kValue | kType | kNumbers},                    // 1 FSUIPC_OUT
    {kOffsetLength, kType | kNumbers},                             // 2 FSUIPC_IN
    {bit(Attribute::Offset), kDevice | kValue},                    // 3 ZELP
    {kInput, kDevice | kType},                                     // 4 ZELCARD_SW
    {kOutput, kDevice | kValue},                                   // 5 ZELCARD_OUT
    {bit(Attribute::Digit) | kNumbers, kDevice | kType | kValue},  // 6 ZELCARD_DISPLAY
    {kInput | kAcel, kDevice | kType},                             // 7 ZELCARD_ENCODER
    {kInput | kPositions, kDevice},                                // 8 ZELCARD_ANALOGIC
    {kOutput | kPositions, kDevice | kType | kValue},              // 9 ZELCARD_SERVO
    {kOutput | kAcel, kDevice | kType | kValue},                   // 10 ZELCARD_MOTOR
    {0, kValue},                                                   // 11 SUBRUTINE
    {kOffsetLength, kValue | kType | kNumbers},                    // 12 FSUIPC_INOUT
    {0, kDevice | kType},                                          // 13 USB_KEYS
    {0, kDevice | kOutput | kType | kPositions},                   // 14 USB_STEPPER
    {0, kDevice | kOutput | kType | kPositions},                   // 15 USB_SERVOS
    {0, kDevice | kOutput},                                        // 16 USB_RELAYS
    {0, kType},                                                    // 17 SOUND
    {0, 0},                                                        // 18 KEYS
    {0, kDevice | kInput | kPositions},                            // 19 USB_ANALOGIC
    {0, kDevice | kOutput},                                        // 20 USB_DCMOTOR
    {0, kDevice | kType},                                          // 21 ZELCARD_KEYS
    {kOutput, kDevice | kValue},                                   // 22 ZELCARD_CONFIG
}};

bool isSimulatorKind(int32_t k) {
    return k == 1 || k == 2 || k == 12;
}

}  // namespace

const LinkRule* linkRule(int32_t linkKind) {
    if (linkKind < 0 || linkKind >= kLinkKindCount) return nullptr;
    return &kRules[static_cast<std::size_t>(linkKind)];
}

int checkLinkRules(const VariableRecord& rec, unsigned given, int64_t offset) {
    const LinkRule* rule = linkRule(rec.linkKind);
    if (rule == nullptr) return 95;
    if ((given & rule->required) != rule->required) return 95;
    // What remains after masking out the permitted bits is a misplaced attribute. For ZELCARD_SW
    // with NAME, LINK, INPUT and OUTPUT, given is 2 + 4 + 16 + 32 = 54; removing the permitted
    // bits leaves 32, the OUTPUT bit, so the result is 95.
    if ((given & ~(rule->required | rule->allowed | kAlwaysAllowed)) != 0) return 95;
    if (isSimulatorKind(rec.linkKind)) {
        // TYPE needs the text "1" and a length other than 8, NUMBERS needs length 8, so the two
        // never pass together. Leaving out both passes at any length.
        const bool eightBytes = rec.length == 8;
        if ((given & kType) && (rec.typeText != "1" || eightBytes)) return 95;
        if ((given & kNumbers) && !eightBytes) return 95;
    }
    if (rec.linkKind == static_cast<int32_t>(LinkKind::Zelp)) {
        // Tested before the device, so 96 wins when both are wrong; 9999 itself still passes.
        if (offset > 9999) return 96;
        if (rec.device != 0 && rec.device != 1) return 85;
    }
    return 0;
}

}  // namespace kivo::authoring

/*
 * Holds one constant row per card kind and answers every question about kinds from it. A kind code
 * or a device type is looked up by a linear search that returns a pointer into the table, valid
 * for the whole run, or nullptr. The name functions build on the lookup by type, while
 * capabilitiesFor starts from a row the caller has already found and adjusts a copy of its counts.
 */
#include "devices/cards/card_kinds.h"

#include <array>

namespace kivo::devices {

namespace {

using D = DriverKind;

// clang-format off
// kind code, device type, list name, driver,
//   {inputs, outputs, first output, analogue inputs, spare, servos, motors, steppers,
//    display digits, keys, relays, config bytes}
constexpr std::array<CardKind, 29> kCardKinds = {{
    {-1,   0, "Card emulator",                    D::Exp,     {72, 45, 11, 4, 0, 0, 0, 0,  64,  0, 0, 0}},
    {-1,   1, "Parallel master card",             D::None,    {}},
    {-1,   2, "Parallel master card, compatible", D::None,    {}},
    {-1,   3, "Parallel expansion card",          D::None,    {}},
    { 0,   4, "Expansion card",                   D::Exp,     {72, 45, 11, 4, 0, 0, 0, 0,  64,  0, 0, 0}},
    { 9,   5, "Autopilot panel A",                D::Exp,     {34, 16, 20, 0, 0, 0, 0, 0,  22,  0, 0, 0}},
    {10,   6, "Outputs card",                     D::Exp,     { 0, 64,  1, 5, 0, 0, 0, 0,   0,  0, 0, 0}},
    {11,   7, "Display selector panel",           D::Exp,     {39,  0,  0, 0, 0, 0, 0, 0,   0,  0, 0, 0}},
    {13,   8, "COM radio panel",                  D::Exp,     { 7,  2, 20, 0, 0, 0, 0, 0,  19,  0, 0, 0}},
    {14,   9, "NAV radio panel",                  D::Exp,     { 7,  2, 20, 0, 0, 0, 0, 0,  19,  0, 0, 0}},
    {15,  10, "ADF radio panel",                  D::Exp,     { 7,  6, 20, 0, 0, 0, 0, 0,  19,  0, 0, 0}},
    {16,  11, "Transponder panel",                D::Exp,     {13,  4, 20, 0, 0, 0, 0, 0,  19,  0, 0, 0}},
    {17,  12, "Radio management panel",           D::Exp,     {13, 12, 20, 0, 0, 0, 0, 0,  12,  0, 0, 0}},
    {19,  13, "Keyboard display unit",            D::Exp,     { 0, 10,  0, 0, 0, 0, 0, 0,   0, 88, 0, 0}},
    {18,  14, "Motor and servo card",             D::Exp,     { 8,  8,  0, 8, 0, 4, 4, 0,   0,  0, 0, 6}},
    {20,  15, "Autopilot panel B",                D::Exp,     {38, 18, 20, 0, 0, 0, 0, 0,  23,  0, 0, 0}},
    {21,  16, "Clock panel A",                    D::Exp,     { 8,  3, 20, 0, 0, 0, 1, 0,   8,  0, 0, 0}},
    {22,  17, "Dimmer card",                      D::Exp,     { 0,  0,  0, 0, 0, 0, 0, 0,   0,  0, 0, 7}},
    {23,  18, "Audio panel",                      D::Exp,     {32, 24,  0, 0, 0, 0, 0, 0,   0,  0, 0, 0}},
    {24,  19, "Fire panel",                       D::Exp,     {24, 16,  0, 0, 0, 0, 0, 0,   0,  0, 0, 0}},
    {25,  20, "Pedestal panel",                   D::Exp,     {72, 45, 11, 4, 0, 0, 0, 0, 128,  0, 0, 0}},
    {28,  21, "Clock panel B",                    D::Exp,     {18,  4, 20, 0, 0, 0, 0, 0,  14,  0, 0, 0}},
    { 1,  90, "Stepper card",                     D::Stepper, { 0,  0,  0, 3, 0, 0, 0, 3,   0,  0, 0, 0}},
    { 2,  91, "Keys card",                        D::Keys,    { 0,  0,  0, 0, 0, 0, 0, 0,   0, 88, 0, 0}},
    { 3,  92, "Servos card",                      D::Servos,  { 0,  0,  0, 4, 0, 6, 0, 0,   0,  0, 0, 0}},
    { 5,  93, "Relays card",                      D::Relays,  { 0,  0,  0, 5, 0, 0, 0, 0,   0,  0, 7, 0}},
    { 6,  94, "DC motor card",                    D::DcMotor, { 0,  0,  0, 5, 0, 0, 6, 0,   0,  0, 0, 0}},
    {27, 192, "Servos card",                      D::Servos,  { 0,  0,  0, 7, 0, 16, 0, 0,  0,  0, 0, 0}},
    // Sentinel kept out of every lookup: kind code 26 and the other unused codes have no entry.
    {-1,  -1, "",                                 D::None,    {}},
}};
// clang-format on

}  // namespace

const CardKind* cardKindByCode(int kindCode) {
    // Several rows carry -1 because no card reports them. Without this test a code of -1 would
    // match the first of them, the emulator.
    if (kindCode < 0) return nullptr;
    for (const CardKind& k : kCardKinds) {
        if (k.kindCode == kindCode) return &k;
    }
    return nullptr;
}

const CardKind* cardKindByType(int deviceType) {
    // Keeps the sentinel row, whose type is -1, from being found. Type 192 finds the sixteen-servo
    // row and type 92 the six-servo row, so a caller that needs the right counts must pass the
    // type before recordedType has merged the two.
    if (deviceType < 0) return nullptr;
    for (const CardKind& k : kCardKinds) {
        if (k.deviceType == deviceType) return &k;
    }
    return nullptr;
}

std::string_view listName(int deviceType) {
    // Type 192 lies beyond the name slots and gives an empty name although its row has one; passed
    // through recordedType it becomes 92 and gives "Servos card".
    if (deviceType < 0 || deviceType >= kNameSlots) return {};
    const CardKind* k = cardKindByType(deviceType);
    return k != nullptr ? k->listName : std::string_view{};
}

std::string busListName(int deviceType) {
    const std::string_view name = listName(deviceType);
    // Type 4 gives "Bus Expansion card" and type 3 plain "Parallel expansion card". A type without
    // a name, such as 50, stays empty instead of becoming a bare "Bus ".
    if (deviceType >= 4 && !name.empty()) return "Bus " + std::string(name);
    return std::string(name);
}

Capabilities capabilitiesFor(const CardKind& kind, int modules) {
    Capabilities c = kind.caps;
    // For these two types the 64 in the table is the count of one module, so 2 modules give 128
    // digits and 0 modules give none. The pedestal panel keeps its 128 from the table whatever the
    // module count. The count is not checked here, so the caller must pass a sensible one.
    if (kind.deviceType == kEmulatorType || kind.deviceType == kExpansionType) {
        c.displayDigits = modules * 64;
    }
    return c;
}

}  // namespace kivo::devices

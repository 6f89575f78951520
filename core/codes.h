// The code tables of a script: link kinds, command kinds, operand kinds, operators and function
// codes. Every program (runtime, compiler, editor, console) uses these one definitions.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kivo {

inline constexpr int kVariableCount = 10000;  // numbers 0 to 9999
inline constexpr int32_t kNeverPropagated = -9999999;
inline constexpr std::uint8_t kFileVersion = 4;  // first byte of every compiled record

enum class LinkKind : int32_t {
    None = 0,
    FsuipcOut = 1,
    FsuipcIn = 2,
    Zelp = 3,
    ZelcardSw = 4,
    ZelcardOut = 5,
    ZelcardDisplay = 6,
    ZelcardEncoder = 7,
    ZelcardAnalogic = 8,
    ZelcardServo = 9,
    ZelcardMotor = 10,
    Subrutine = 11,
    FsuipcInout = 12,
    UsbKeys = 13,
    UsbStepper = 14,
    UsbServos = 15,
    UsbRelays = 16,
    Sound = 17,
    Keys = 18,
    UsbAnalogic = 19,
    UsbDcmotor = 20,
    ZelcardKeys = 21,
    ZelcardConfig = 22,
};
inline constexpr int kLinkKindCount = 23;

// Source keyword of each link kind, indexed by code; code 0 has no keyword.
inline constexpr std::array<std::string_view, kLinkKindCount> kLinkKindNames = {
    "",
    "FSUIPC_OUT",
    "FSUIPC_IN",
    "ZELP",
    "ZELCARD_SW",
    "ZELCARD_OUT",
    "ZELCARD_DISPLAY",
    "ZELCARD_ENCODER",
    "ZELCARD_ANALOGIC",
    "ZELCARD_SERVO",
    "ZELCARD_MOTOR",
    "SUBRUTINE",
    "FSUIPC_INOUT",
    "USB_KEYS",
    "USB_STEPPER",
    "USB_SERVOS",
    "USB_RELAYS",
    "SOUND",
    "KEYS",
    "USB_ANALOGIC",
    "USB_DCMOTOR",
    "ZELCARD_KEYS",
    "ZELCARD_CONFIG",
};

// True for the link kinds that the expansion card driver serves (4 to 10, 21, 22).
constexpr bool isExpansionCardKind(int32_t kind) {
    return (kind >= 4 && kind <= 10) || kind == 21 || kind == 22;
}

enum class CommandKind : int32_t { Assignment = 1, Function = 2, If = 3, Else = 4, Call = 5 };

enum class OperandKind : int32_t { None = 0, Local = 1, Condition = 2, Variable = 3, Constant = 4 };

// Assignment operators (command kind 1).
enum class AssignOp : int32_t {
    Copy = 0,
    Add = 1,
    Sub = 2,
    Mul = 3,
    Div = 4,
    And = 5,
    Or = 6,
    Greater = 7,
    Less = 8,
    Equal = 9,
    NotEqual = 10,
    GreaterEqual = 11,
    LessEqual = 12,
};
inline constexpr std::array<std::string_view, 13> kAssignOpSymbols = {
    "", "+", "-", "*", "/", "AND", "OR", ">", "<", "=", "<>", ">=", "<="};

// Condition operators (IF only); the same symbols carry other codes than in assignments.
enum class ConditionOp : int32_t {
    None = 0,
    And = 1,
    Or = 2,
    Greater = 3,
    Less = 4,
    Equal = 5,
    NotEqual = 6,
    GreaterEqual = 7,
    LessEqual = 8,
};
inline constexpr std::array<std::string_view, 9> kConditionOpSymbols = {"",  "AND", "OR", ">", "<",
                                                                        "=", "<>",  ">=", "<="};

enum class FunctionCode : int32_t {
    Round = 1,
    Not = 2,
    SetBit = 3,
    ClearBit = 4,
    Toggle = 5,
    Timer = 6,
    Abs = 7,
    Trunc = 8,
    TestBit = 9,
    ToBcd = 10,
    FromBcd = 11,
    Rotate = 12,
    ChangeBit = 13,
    ChangeBitN = 14,
    Limit = 15,
    Div = 16,
    Mod = 17,
    Delay = 18,
    Logn = 19,
    Random = 20,
    Power = 21,
    Cos = 22,
    Sin = 23,
    SetSound = 24,
    Arct = 25,
};
inline constexpr int kFunctionCount = 25;
// Keyword of each function, indexed by code; index 0 is unused.
inline constexpr std::array<std::string_view, kFunctionCount + 1> kFunctionNames = {
    "",        "ROUND", "NOT",     "SETBIT", "CLEARBIT",  "TOGGLE",     "TIMER",    "ABS",  "TRUNC",
    "TESTBIT", "TOBCD", "FROMBCD", "ROTATE", "CHANGEBIT", "CHANGEBITN", "LIMIT",    "DIV",  "MOD",
    "DELAY",   "LOGN",  "RANDOM",  "POWER",  "COS",       "SIN",        "SETSOUND", "ARCT",
};

}  // namespace kivo

// What the card windows of kivomonitor show and send, without widgets: the expansion card window
// (device types below 90: 288 input and 256 output indicators, analogue labels, display sends)
// and the auxiliary card window (types 90 and above: stepper, keys, servos, relays, DC motor).
// Each model is built from the card's "DEVICE_INFO:" and turns the card's reports into indicator
// colours and label texts, and the user's clicks and entries into the datagrams to send, always
// with the card's device number as session number.
//
// Owned by the Monitor while a card is linked; main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "net/datagram_codec.h"

namespace kivo::monitor {

// Indicator colours: grey = not available, white = off, lime = on, maroon = reserved; a relay
// that is on is red.
enum class Lamp : std::uint8_t { Grey, White, Lime, Maroon, Red };

// Analogue labels #1 to #8 and "Not Show", which stops them from being updated.
class AnalogLabels {
public:
    static constexpr int kLabels = 8;
    // Labels #1 to #count are active (the others stay blank and disabled).
    void activate(int count);
    bool active(int label) const { return label >= 1 && label <= active_; }
    const std::string& text(int label) const;
    // "EA:" pairs: b goes into label #a (1 to 8) unless "Not Show" is checked.
    void report(const std::vector<datagram::Pair>& pairs);
    bool notShow = false;

private:
    int active_ = 0;
    std::array<std::string, kLabels + 1> texts_{};
};

class ExpansionCardModel {
public:
    static constexpr int kModules = 4;
    static constexpr int kInputGroups = 8, kInputBits = 9;
    static constexpr int kOutputGroups = 8, kOutputBits = 8;
    static constexpr int kInputs = kModules * kInputGroups * kInputBits;     // 288
    static constexpr int kOutputs = kModules * kOutputGroups * kOutputBits;  // 256
    // More digits than four modules have are not offered (keeps every send short).
    static constexpr int kMaxDigits = kModules * 64;

    explicit ExpansionCardModel(const datagram::DeviceInfo& info);

    int32_t session() const { return info_.number; }
    Lamp input(int n) const;
    Lamp output(int n) const;
    AnalogLabels& analog() { return analog_; }
    const AnalogLabels& analog() const { return analog_; }
    int digitCount() const { return digits_; }
    // The display field: the digit count and "(0-" count - 1 ")"; empty when there are no digits.
    std::string displayText() const;

    // The card's reports; true when an indicator or label changed.
    bool inputs(const std::vector<datagram::Pair>& pairs);
    bool outputs(const std::vector<datagram::Pair>& pairs);

    // Clicking output n: "SD:" n ":" a ",1;" for a white one, ",0;" for a lime one, nothing for
    // grey and maroon. The colour changes only when the card reports the output.
    std::optional<std::string> clickOutput(int n) const;
    // "ALL ON" / "ALL OFF": one "SD:" with every usable output set (none when there is no usable
    // output), then one "DDP:" with every digit set to 8 / 10 (none when there are no digits).
    std::vector<std::string> allOn() const { return all(1, 8); }
    std::vector<std::string> allOff() const { return all(0, 10); }
    // "Position" 0 to count - 1 and "Value 0-15": "DDP:" n ":" position "," value ";".
    std::optional<std::string> digitSend(std::string& position, std::string& value) const;
    // "Initial Pos." 0 to count - 1 and "Number" 0 to 999999, the number's decimal characters
    // fitting from the position on: "DDN:" n ":" position "," number ";". A number that does not
    // fit resets "Initial Pos.".
    std::optional<std::string> numberSend(std::string& position, std::string& number) const;

private:
    std::vector<std::string> all(int value, int code) const;
    bool usable(int output) const;

    datagram::DeviceInfo info_;
    int digits_ = 0;
    std::array<Lamp, kInputs> inputs_{};
    std::array<Lamp, kOutputs> outputs_{};
    AnalogLabels analog_;
};

class AuxCardModel {
public:
    static constexpr int kStepperType = 90, kKeysType = 91, kServosType = 92, kRelaysType = 93,
                         kDcMotorType = 94;
    static constexpr int kSteppers = 3, kServoSliders = 6, kServoChannels = 16, kRelays = 7,
                         kDcMotors = 6;
    static constexpr int kServoStart = 512, kServoMax = 1023;
    static constexpr int kDcMotorStart = 129, kDcMotorMax = 255;
    static constexpr std::size_t kMaxKeys = 1000;  // the key list keeps the latest codes

    explicit AuxCardModel(const datagram::DeviceInfo& info);

    int32_t session() const { return info_.number; }
    int type() const { return info_.type; }
    // Only the part of the linked type is enabled.
    bool enabled(int partType) const { return info_.type == partType; }
    AnalogLabels& analog() { return analog_; }
    const AnalogLabels& analog() const { return analog_; }

    // Stepper card. Target: any whole number ("0" when the field holds none).
    std::optional<std::string> stepperTarget(int motor, std::string& target) const;
    // "Initialize": "H/F" ("H", else reset to "H"), "Spd" 0-255 (reset "6"), "Max" 0-255 (reset
    // "4"), "Steps/turn" 0-65535 (reset "0"); "CST:" n ":" motor "," H?1:0 "," spd "," max ","
    // steps ";" when all four hold.
    std::optional<std::string> stepperInitialize(int motor, std::string& hf, std::string& speed,
                                                 std::string& maximum, std::string& steps) const;

    // Keys card: every key code of "SK:" appended as " Key [" code "]".
    void keys(const std::vector<int32_t>& codes);
    const std::deque<std::string>& keyList() const { return keys_; }
    std::uint64_t keysAdded() const { return keysAdded_; }

    // Servos card: slider k (1 to 6) drives channel k, or k + 8 with the bank "9 to 16".
    std::string servoMoved(int slider, int position);
    void selectBank(bool high);
    bool highBank() const { return highBank_; }
    int slider(int k) const { return sliders_[static_cast<std::size_t>(k - 1)]; }
    int channel(int c) const { return channels_[static_cast<std::size_t>(c - 1)]; }

    // Relays card.
    bool relays(const std::vector<datagram::Pair>& pairs);
    Lamp relay(int r) const;
    std::optional<std::string> clickRelay(int r) const;

    // DC motor card.
    std::string dcMotorMoved(int motor, int position) const;

private:
    datagram::DeviceInfo info_;
    AnalogLabels analog_;
    std::deque<std::string> keys_;
    std::uint64_t keysAdded_ = 0;
    std::array<int, kServoSliders> sliders_{};
    std::array<int, kServoChannels> channels_{};
    bool highBank_ = false;
    std::array<Lamp, kRelays> relays_{};
};

// The window title of a linked card: the list name of its type ("UNKNOW" for a type without one)
// + " Dev=" + device number.
std::string cardTitle(int32_t type, int32_t number);

}  // namespace kivo::monitor

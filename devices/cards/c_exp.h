// c_exp: the driver of the expansion card (up to four modules), the pedestal panel, the card
// emulator and the panel cards (device types 0 and 4 to 21), and of the boards that the board
// link presents as expansion cards. It turns outputs, display digits,
// servos, motors and configuration bytes into output reports, turns input reports into input
// states, analogue values and key codes, and runs the card input engine that turns those into
// variable changes (switches, encoders, analogue inputs, keyboard keys).
//
// Owned by its c_device; lives on the main thread and is shared with the 10 ms tick thread.
// The output operations run under the script's variable lock (set-variable), the input report
// under the device lock, the tick and the key drain under both (see device_layer.h).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/trace.h"
#include "devices/cards/exp_tables.h"
#include "devices/device_driver.h"

namespace kivo::devices {

class BoardPort;

class c_exp : public DeviceDriver {
public:
    static constexpr int kQueueSize = 513;  // one more than the 512 the card buffers
    static constexpr int kGroups = 32;      // 8 groups of 9 inputs per module, 4 modules
    static constexpr int kInputs = kGroups * 9;
    static constexpr int kOutputStates = 256;
    static constexpr int kKeyRingSize = 64;
    static constexpr int kMaxSubscribers = 8;    // per input
    static constexpr int kMaxLinkRecords = 500;  // switch, encoder and analogue records each
    static constexpr int kMaxModules = 4;

    // Takes identity from the owning record and initialises a non-virtual card at once.
    c_exp(c_device& owner, DriverServices& services);
    ~c_exp() override = default;

    CardClass cardClass() const override { return CardClass::Expansion; }

    int32_t idx() const { return idx_; }
    int deviceType() const { return type_; }
    int modules() const { return modules_; }
    bool isVirtual() const { return virtual_; }
    // A board presented as an expansion card: outputs, digits and servos go to its link.
    bool onBoard() const { return board_ != nullptr; }
    std::uint16_t deviceNumber() const { return number_; }

    // --- outputs, as set-variable calls them ------------------------------------------------
    void setOutput(int ioNumber, bool on) override { setOutputValue(ioNumber, on ? 1 : 0); }
    void showNumber(int firstDigit, int digitCount, int32_t value) override {
        writeNumber(firstDigit, digitCount, value);
    }
    void showSpecial(int firstDigit, int digitCount, int code) override {
        fillDigits(firstDigit, digitCount, code);
    }
    void setServo(int servo, int position) override;
    void setMotor(int motor, int32_t value, int parameter) override;
    void setConfigByte(int index, std::uint8_t value) override;

    void setOutputValue(int output, int value);  // Set output
    void setDigit(int digit, int code);          // Set digit
    void writeNumber(int firstDigit, int digitCount, int32_t value);
    void fillDigits(int firstDigit, int digitCount, int code);

    // Data a virtual device's peer sends.
    void setAnalogValue(int channel, int value);
    void setInputBit(int input, int value);
    // A virtual card that came back while the script runs: once its owner's first input report
    // (the full state it sends on attaching) is applied, every input group counts as changed at
    // the next tick, so every bound variable takes the card's state, also an input that went off
    // while the card was away. inputReportApplied() is called after each input report.
    void takeWholeStateOnce() { wholeStatePending_ = true; }
    void inputReportApplied();

    // --- bindings of the card input engine ---------------------------------------------------
    void bindSwitch(int ioNumber, int mode, TVariable& v) override;
    void bindEncoder(int ioNumber, std::string_view typeText, int acceleration,
                     TVariable& v) override;
    void bindAnalog(int ioNumber, int posL, int posC, int posR, TVariable& v) override;
    void bindKeyVariable(TVariable& v) override;

    // --- input side --------------------------------------------------------------------------
    void inputReport(std::span<const std::uint8_t> data) override;
    // A board's encoder turned: its encoder records bound at `firstInput` step once per detent,
    // one step per tick while detents are pending (device lock held).
    void encoderDetents(int firstInput, int detents);
    // Device tick step, analogue scan and switch scan, in that order.
    void tick(const DriverStep& step) override;
    void poll(const DriverStep& step) override { keyDrain(step); }

    void deviceTick();
    void analogScan(const DriverStep& step);
    void switchScan(const DriverStep& step);
    void keyDrain(const DriverStep& step);

    // --- state, for the tests, the bench and the monitor ------------------------------------
    const exp::Banks& banks() const { return banks_; }
    bool bankDirty(int bank) const { return dirty_[static_cast<std::size_t>(bank)]; }
    std::uint8_t brightness() const { return brightness_; }
    int outputState(int output) const {
        return outputState_[static_cast<std::size_t>(output & 255)];
    }
    int inputState(int input) const;
    int32_t analogValue(int channel) const;
    bool inputsChanged() const { return inputsChanged_; }
    int queuedEntries() const { return (write_ - read_ + kQueueSize) % kQueueSize; }
    int keysPending() const { return (keyWrite_ - keyRead_ + kKeyRingSize) % kKeyRingSize; }
    std::size_t switchCount() const { return switches_.size(); }
    std::size_t encoderCount() const { return encoders_.size(); }
    std::size_t analogLinkCount() const { return analogs_.size(); }

private:
    struct QueueEntry {
        std::uint8_t first = 0;
        std::uint8_t second = 0;
        std::uint8_t kind = 0;  // 1 output change, 0 command pair
    };
    // lastState of an input whose state the script has not seen yet (see takeWholeStateOnce()):
    // the next scan sets its plain switches to the state and neither toggles nor steps.
    static constexpr std::uint8_t kStateUnknown = 2;
    struct InputLink {
        std::uint8_t lastState = 0;                                // 0, 1 or kStateUnknown
        std::array<std::uint16_t, kMaxSubscribers> subscribers{};  // 0 ends the list
    };
    struct tobj_sw {  // a switch record
        std::uint16_t number = 0;
        std::uint16_t input = 0;
        TVariable* variable = nullptr;
        std::string typeText;
        std::uint8_t mode = 0;  // 1: push-toggle
        std::uint8_t active = 0;
        std::uint8_t toggle = 0;
    };
    struct tobj_swr {  // an encoder record
        std::uint16_t number = 0;
        std::uint16_t input = 0;
        TVariable* variable = nullptr;
        std::uint8_t type = 0;
        int32_t acceleration = 0;
        std::uint8_t active = 0;
        int32_t lastStepTick = 0;
        int32_t lastPosition = -1;
        int32_t position = 0;
        int32_t pendingDetents = 0;  // a board's encoder: detents not yet stepped (+ forward)
    };
    struct tobj_in {  // an analogue link record
        std::uint16_t number = 0;
        int channel = 1;
        TVariable* variable = nullptr;
        std::uint8_t minimum = 0;
        std::uint8_t centre = 0;
        std::uint8_t maximum = 0;
    };

    void initialise();
    void queue(std::uint8_t first, std::uint8_t second, std::uint8_t kind);
    void sendMasterReport();
    void masterInputReport(std::span<const std::uint8_t> data);
    void applyMasterSequence();
    void panelInputReport(std::span<const std::uint8_t> data);
    void compareGroups(int groupCount, int32_t valueMask);
    void setGroup(int group, int32_t value);
    void sendPanelReport();
    void sendBankReport(int bank);
    void sendOutputsCardHalf(int half);
    void applyOutputMap(int output, int value);
    bool addSubscriber(int input, std::uint16_t subscriber);
    void encoderStep(const DriverStep& step, tobj_swr& e);
    void boardEncoderSteps(const DriverStep& step);
    // One encoder step of `e`: +step or -step (by the acceleration rule), then 0. The first
    // step of an encoder never seen before counts as slow.
    void stepEncoder(const DriverStep& step, tobj_swr& e, bool forward);
    // set-variable from one of this card's inputs (the trace names the card and the input).
    void setVariable(const DriverStep& step, TVariable* v, int32_t value, ChangeSource::Kind from,
                     int number);
    void refuse(std::string_view what, const TVariable& v);

    DriverServices& services_;
    int32_t idx_ = -1;
    int type_ = 0;
    std::uint16_t number_ = 0;
    int modules_ = 1;
    bool virtual_ = false;
    BoardPort* board_ = nullptr;

    // Output side.
    std::array<QueueEntry, kQueueSize> queue_{};
    int32_t write_ = 0;
    int32_t read_ = 0;
    std::array<std::uint8_t, kOutputStates> outputState_{};
    exp::Banks banks_{};
    std::array<bool, exp::kBankCount> dirty_{};
    std::uint8_t brightness_ = 126;
    int roundRobin_ = 0;
    std::array<std::uint8_t, 64> outputsCard_{};  // outputs card (type 6)
    std::array<bool, 2> halfDirty_{};             // outputs 0-31, 32-63
    int halfFirst_ = 0;

    // Input side.
    std::array<int32_t, kGroups> groupValue_{};
    std::array<int32_t, kGroups> groupPrevious_{};
    bool wholeStatePending_ = false;  // see takeWholeStateOnce()
    std::array<std::uint8_t, kGroups> groupChanged_{};
    std::array<std::uint8_t, kInputs> inputState_{};
    bool inputsChanged_ = false;
    std::array<int32_t, exp::kMaxAnalog + 1> analog_{};
    std::array<std::uint8_t, kKeyRingSize> keyRing_{};
    int keyWrite_ = 0;
    int keyRead_ = 0;

    // Master input reassembly: the changed groups of the sequence in progress in module order,
    // then group order, with their values and ninth bits.
    int phase_ = 0;  // 0 idle, 1 reading group values, 2 reading ninth bits
    int seqTotal_ = 0;
    int seqValues_ = 0;
    int seqBits_ = 0;
    std::array<std::uint8_t, kGroups> seqGroup_{};
    std::array<int32_t, kGroups> seqValue_{};

    // Card input engine.
    std::array<InputLink, kInputs> inputLinks_{};
    std::vector<tobj_sw> switches_;
    std::vector<tobj_swr> encoders_;
    std::vector<tobj_in> analogs_;
    std::array<std::vector<int>, exp::kMaxAnalog + 1> analogByChannel_;
    std::array<std::uint16_t, exp::kMaxAnalog + 1> lastReported_{};
    std::vector<TVariable*> keyVariables_;
};

}  // namespace kivo::devices

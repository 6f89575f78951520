// One ATmega2560 or ATmega328P at 16 MHz in simavr, running a firmware ELF, with what the
// harness attaches to its pins: switches and encoders that drive inputs, analogue voltages,
// pulse meters on every pin, MAX7219 chain models, and UART0's bytes in both directions.
//
// Owned by the harness's one thread; simavr calls back into it (pin changes, cycle timers) only
// from inside run().
#pragma once

#include <sim_avr.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "firmware/board/kivo_board/board_pins.h"
#include "max7219_model.h"

struct avr_ioport_t;
struct avr_uart_t;

namespace kivo::boardsim {

class SimulatedBoard {
public:
    static constexpr std::uint32_t kFrequency = 16'000'000;
    static constexpr std::uint32_t kMillivoltsReference =
        5000;  // AVcc, the firmware's ADC reference

    // `mcu` is "atmega2560" or "atmega328p". Null with `error` set when the MCU or the ELF is
    // refused.
    static std::unique_ptr<SimulatedBoard> load(const std::string& mcu, const std::string& elf,
                                                std::string& error);
    ~SimulatedBoard();
    SimulatedBoard(const SimulatedBoard&) = delete;
    SimulatedBoard& operator=(const SimulatedBoard&) = delete;

    // Runs `count` more cycles (fewer when the MCU stops: a crash or a sleep with interrupts off).
    void run(std::uint64_t count);
    // Cycles since the harness started, resets included.
    std::uint64_t cycles() const;
    bool stopped() const;

    // UART0: what the firmware sent since the last call, and bytes for it to receive (taken in
    // at the line's pace as its receive buffer makes room).
    std::vector<std::uint8_t> takeSent();
    void receive(const std::uint8_t* data, std::size_t size);

    // A switch or any other source on digital pin `pin`: the pin reads `high` whatever the
    // firmware's pull-up.
    bool drive(int pin, bool high, std::string& error);
    bool setMillivolts(int pin, std::uint32_t millivolts, std::string& error);
    // The pin's level and how the firmware drives it: "out", "pullup" (input with pull-up) or
    // "in".
    bool level(int pin, bool& high, std::string& mode, std::string& error);
    // The last complete high pulse on `pin`, in cycles, and how many there were.
    bool pulse(int pin, std::uint64_t& cycles, std::uint64_t& count, std::string& error);

    bool attachMax7219(int din, int clk, int cs, int chips, std::string& error);
    const Max7219Chain* max7219(int din) const;

    // Turns an encoder: |detents| * steps quadrature steps, evenly spaced at `rate` detents per
    // second of simulated time, clockwise (pin A changes first) for positive detents. `done`
    // runs when the last step is made.
    bool turn(int pinA, int pinB, int detents, double rate, int steps, std::function<void()> done,
              std::string& error);
    // `done` runs after `count` cycles.
    void after(std::uint64_t count, std::function<void()> done);

    // The MCU's reset: the firmware starts again; the pins keep what drives them.
    void reset();

    // Cycles spent in the scan-tick interrupt (Timer2 compare A) since the last call.
    struct ScanStats {
        std::uint64_t ticks = 0;
        std::uint64_t total = 0;
        std::uint64_t longest = 0;
    };
    ScanStats takeScanStats();

private:
    struct PinWatch {
        SimulatedBoard* board = nullptr;
        int pin = 0;
        avr_irq_t* irq = nullptr;
        bool high = false;
        std::uint64_t riseAt = 0;
        std::uint64_t lastPulse = 0;
        std::uint64_t pulses = 0;
    };
    // A timed action of simulated time: the steps of an encoder turn, or a wait. Its simavr
    // cycle timer has the action as parameter; a reset clears simavr's timers and armTimers sets
    // them again from `due`.
    struct Action {
        SimulatedBoard* board = nullptr;
        std::uint64_t id = 0;
        std::uint64_t due = 0;  // in cycles()
        bool isTurn = false;
        int pinA = 0;
        int pinB = 0;
        int phase = 0;  // index into the clockwise sequence of (A, B)
        int direction = 1;
        std::uint64_t stepsLeft = 0;
        std::uint64_t interval = 0;
        std::function<void()> done;
    };

    SimulatedBoard() = default;
    bool pinPort(int pin, avr_ioport_t*& port, int& bit, std::string& error) const;
    void attachWatches();
    void resyncPins();
    void armTimers();
    void feedUart();
    void onPin(PinWatch& watch, bool high);
    void onScanInterrupt(bool running);
    std::uint64_t fire(Action& action);

    static void pinHook(avr_irq_t* irq, std::uint32_t value, void* param);
    static void uartHook(avr_irq_t* irq, std::uint32_t value, void* param);
    static void scanHook(avr_irq_t* irq, std::uint32_t value, void* param);
    static avr_cycle_count_t feedTimer(avr_t* avr, avr_cycle_count_t when, void* param);
    static avr_cycle_count_t actionTimer(avr_t* avr, avr_cycle_count_t when, void* param);

    avr_t* avr_ = nullptr;
    const kivo_board::PinInfo* pins_ = nullptr;
    int pinCount_ = 0;
    int scanVector_ = 0;
    std::map<char, avr_ioport_t*> ports_;
    avr_uart_t* uart_ = nullptr;
    std::map<char, std::uint8_t> externalMask_;
    std::map<char, std::uint8_t> externalValue_;

    std::uint64_t cycleBase_ = 0;
    std::vector<std::uint8_t> sent_;
    std::deque<std::uint8_t> toFirmware_;
    std::vector<std::unique_ptr<PinWatch>> watches_;
    std::map<int, std::unique_ptr<Max7219Chain>> chains_;          // by DIN pin
    std::multimap<int, std::pair<Max7219Chain*, int>> chainPins_;  // pin -> chain, 0 DIN 1 CLK 2 CS

    std::map<std::uint64_t, std::unique_ptr<Action>> actions_;
    std::uint64_t nextId_ = 1;

    bool inScan_ = false;
    std::uint64_t scanStart_ = 0;
    ScanStats scan_;
};

}  // namespace kivo::boardsim

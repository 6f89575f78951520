/*
 * Wraps a simavr core so that the harness can run firmware in simulated time and work its pins.
 * Loading finds the ports and UART0, then hooks pin changes, sent bytes and the scan interrupt;
 * from then on, running the core drives everything through those hooks and through cycle timers.
 * Pin changes feed the pulse meters and the display chains, while timers top up the UART and step
 * the timed actions. All times are kept in cycles(), which goes on across a reset, whereas
 * simavr's timers count in the core's own cycle; cycleBase_ is the difference between the two.
 */
#include "simulated_board.h"

#include <avr_adc.h>
#include <avr_ioport.h>
#include <avr_uart.h>
#include <sim_elf.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kivo::boardsim {

namespace {

// The clockwise sequence of (A << 1 | B): A changes first. Matches the firmware's decoder and a
// mechanical encoder resting at both pins high (pulled up).
constexpr int kClockwise[4] = {3, 1, 0, 2};
// How often the UART's receive buffer is topped up from what the peer sent: 100 us, a tenth of
// what its 63 bytes last at 1 Mbaud.
constexpr std::uint64_t kFeedInterval = SimulatedBoard::kFrequency / 10000;

void logToStderr(avr_t*, const int level, const char* format, va_list ap) {
    if (level > LOG_WARNING) return;
    std::fputs("simavr: ", stderr);
    std::vfprintf(stderr, format, ap);
}

// The firmware's pace, not simavr's wall-clock sleep: the harness throttles the whole loop.
void noSleep(avr_t*, avr_cycle_count_t) {}

}  // namespace

// Each failure returns null with `error` set, and the half-built board cleans up through its
// destructor. The order matters: the core must exist before its ports can be collected, and
// attachWatches needs both the ports and the pin table.
std::unique_ptr<SimulatedBoard> SimulatedBoard::load(const std::string& mcu, const std::string& elf,
                                                     std::string& error) {
    avr_global_logger_set(&logToStderr);
    std::unique_ptr<SimulatedBoard> board(new SimulatedBoard);
    if (mcu == "atmega2560") {
        board->pins_ = kivo_board::kMega2560Pins;
        board->pinCount_ = kivo_board::kMega2560PinCount;
        board->scanVector_ = 13;  // TIMER2_COMPA_vect_num
    } else if (mcu == "atmega328p") {
        board->pins_ = kivo_board::kUnoPins;
        board->pinCount_ = kivo_board::kUnoPinCount;
        board->scanVector_ = 7;
    } else {
        error = "unknown MCU " + mcu + " (atmega2560 or atmega328p)";
        return nullptr;
    }

    elf_firmware_t firmware;
    std::memset(&firmware, 0, sizeof firmware);
    if (elf_read_firmware(elf.c_str(), &firmware) != 0) {
        error = "cannot read the firmware " + elf;
        return nullptr;
    }
    std::snprintf(firmware.mmcu, sizeof firmware.mmcu, "%s", mcu.c_str());
    firmware.frequency = kFrequency;
    firmware.vcc = firmware.avcc = firmware.aref = kMillivoltsReference;

    avr_t* avr = avr_make_mcu_by_name(mcu.c_str());
    if (!avr) {
        error = "simavr does not know " + mcu;
        return nullptr;
    }
    // Handed over at once, so that a later failure, such as a missing UART0, still terminates the
    // core through the destructor.
    board->avr_ = avr;
    avr_init(avr);
    avr_load_firmware(avr, &firmware);
    std::free(firmware.flash);
    std::free(firmware.eeprom);
    avr->frequency = kFrequency;
    avr->vcc = avr->avcc = avr->aref = kMillivoltsReference;
    avr->sleep = &noSleep;

    for (avr_io_t* io = avr->io_port; io; io = io->next) {
        // simavr keeps its peripherals in one linked list with the common avr_io_t as first
        // member, so once `kind` has named the type the pointer can be cast to the full structure.
        if (std::strcmp(io->kind, "port") == 0) {
            auto* port = reinterpret_cast<avr_ioport_t*>(io);
            board->ports_[port->name] = port;
        } else if (std::strcmp(io->kind, "uart") == 0) {
            auto* uart = reinterpret_cast<avr_uart_t*>(io);
            if (uart->name == '0') board->uart_ = uart;
        }
    }
    if (!board->uart_) {
        error = "simavr's " + mcu + " has no UART0";
        return nullptr;
    }
    // No console echo of the UART and no polling sleeps: the bytes are the harness's.
    std::uint32_t flags = 0;
    avr_ioctl(avr, AVR_IOCTL_UART_SET_FLAGS('0'), &flags);
    avr_irq_register_notify(avr_io_getirq(avr, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_OUTPUT),
                            &SimulatedBoard::uartHook, board.get());
    avr_irq_t* scan = avr_get_interrupt_irq(avr, static_cast<std::uint8_t>(board->scanVector_));
    if (scan)
        avr_irq_register_notify(scan + AVR_INT_IRQ_RUNNING, &SimulatedBoard::scanHook, board.get());
    board->attachWatches();
    board->armTimers();
    return board;
}

SimulatedBoard::~SimulatedBoard() {
    // Null when load() gave up before the core was made.
    if (avr_) avr_terminate(avr_);
}

// The target is checked between avr_run calls, so the last one may carry the clock a little past
// it. A core that is done or has crashed makes no more progress, and without the break this loop
// would not end.
void SimulatedBoard::run(std::uint64_t count) {
    const std::uint64_t target = cycles() + count;
    while (cycles() < target) {
        const int state = avr_run(avr_);
        if (state == cpu_Done || state == cpu_Crashed) break;
    }
}

std::uint64_t SimulatedBoard::cycles() const {
    return cycleBase_ + avr_->cycle;
}

bool SimulatedBoard::stopped() const {
    return avr_->state == cpu_Done || avr_->state == cpu_Crashed;
}

std::vector<std::uint8_t> SimulatedBoard::takeSent() {
    std::vector<std::uint8_t> bytes;
    bytes.swap(sent_);
    return bytes;
}

// Fills the UART buffer right away; what does not fit waits in toFirmware_ for the next feedTimer
// call.
void SimulatedBoard::receive(const std::uint8_t* data, std::size_t size) {
    toFirmware_.insert(toFirmware_.end(), data, data + size);
    feedUart();
}

void SimulatedBoard::feedUart() {
    // simavr hands the buffered bytes to the firmware one per byte time of the baud rate the
    // firmware set; the harness only keeps the buffer from running dry or over.
    auto& fifo = uart_->input;
    avr_irq_t* input = avr_io_getirq(avr_, AVR_IOCTL_UART_GETIRQ('0'), UART_IRQ_INPUT);
    while (!toFirmware_.empty()) {
        // The ring counts as full when advancing `write` would meet `read`, so one slot stays
        // empty. With 64 slots, write 63 and read 0 give next = 64 & 63 = 0, and feeding stops.
        // Raising the input IRQ is what moves `write` on, so it must be read again for each byte.
        const unsigned next = (fifo.write + 1u) & (uart_fifo_fifo_size - 1u);
        if (next == fifo.read) break;
        avr_raise_irq(input, toFirmware_.front());
        toFirmware_.pop_front();
    }
}

// Sets `port` and `bit` only on success. Callers also rely on it as the range check before they
// index watches_ with the pin.
bool SimulatedBoard::pinPort(int pin, avr_ioport_t*& port, int& bit, std::string& error) const {
    if (pin < 0 || pin >= pinCount_) {
        error = "no pin " + std::to_string(pin);
        return false;
    }
    const kivo_board::PinInfo& info = pins_[pin];
    auto it = ports_.find(info.port);
    if (info.port == 0 || it == ports_.end()) {
        error = "pin " + std::to_string(pin) + " has no digital port";
        return false;
    }
    port = it->second;
    bit = info.bit;
    return true;
}

void SimulatedBoard::attachWatches() {
    for (int pin = 0; pin < pinCount_; ++pin) {
        avr_ioport_t* port = nullptr;
        int bit = 0;
        std::string ignored;
        // A pin without a digital port gets a watch too, which keeps the index in watches_ equal
        // to the pin number. Each watch is allocated on its own because simavr keeps its address,
        // which must not move as the vector grows.
        watches_.push_back(std::make_unique<PinWatch>());
        PinWatch& w = *watches_.back();
        w.board = this;
        w.pin = pin;
        if (!pinPort(pin, port, bit, ignored)) continue;
        w.irq = avr_io_getirq(avr_, AVR_IOCTL_IOPORT_GETIRQ(port->name), bit);
        // Starts from the present level, so that the first notification is compared with the real
        // state and not taken for an edge by mistake.
        w.high = w.irq->value != 0;
        avr_irq_register_notify(w.irq, &SimulatedBoard::pinHook, &w);
    }
}

void SimulatedBoard::resyncPins() {
    // A reset clears the PIN registers, but the pin signals keep their values, and simavr only
    // passes a signal on when it changes: without this a pulled-up pin would read low until
    // something drove it again.
    for (auto& [name, port] : ports_) {
        // Rebuilds the PIN byte from the signals: with only bits 0 and 5 high it becomes 0x21.
        std::uint8_t levels = 0;
        for (int bit = 0; bit < 8; ++bit)
            if (port->io.irq[bit].value) levels = static_cast<std::uint8_t>(levels | (1u << bit));
        avr_->data[port->r_pin] = levels;
    }
}

// Runs after load and after every reset. An action's remaining time is worked out from `due`, so a
// reset does not lengthen a wait; one already due gets a single cycle, because the unsigned
// difference would wrap.
void SimulatedBoard::armTimers() {
    avr_cycle_timer_register(avr_, kFeedInterval, &SimulatedBoard::feedTimer, this);
    for (auto& [id, action] : actions_) {
        const std::uint64_t now = cycles();
        const std::uint64_t in = action->due > now ? action->due - now : 1;
        avr_cycle_timer_register(avr_, in, &SimulatedBoard::actionTimer, action.get());
    }
}

// The mask and value gather all driven pins of a port, since the ioctl sets the whole port at
// once. Driving bits 0 and 3 high gives mask 0x09 and value 0x09; then driving bit 3 low leaves
// the mask and makes the value 0x01. No pin is released again.
bool SimulatedBoard::drive(int pin, bool high, std::string& error) {
    avr_ioport_t* port = nullptr;
    int bit = 0;
    if (!pinPort(pin, port, bit, error)) return false;
    const char name = port->name;
    const auto mask = static_cast<std::uint8_t>(1u << bit);
    externalMask_[name] = static_cast<std::uint8_t>(externalMask_[name] | mask);
    externalValue_[name] = static_cast<std::uint8_t>(high ? (externalValue_[name] | mask)
                                                          : (externalValue_[name] & ~mask));
    // The external level also wins over the pull-up when the firmware writes the port again.
    avr_ioport_external_t external{};
    external.name = static_cast<unsigned>(name) & 0x7F;
    external.mask = externalMask_[name];
    external.value = externalValue_[name];
    avr_ioctl(avr_, AVR_IOCTL_IOPORT_SET_EXTERNAL(name), &external);
    // Passes the level on at once: pinHook has updated the watch and any chain on this pin by the
    // time drive() returns.
    avr_raise_irq(watches_[static_cast<std::size_t>(pin)]->irq, high ? 1 : 0);
    return true;
}

bool SimulatedBoard::setMillivolts(int pin, std::uint32_t millivolts, std::string& error) {
    if (pin < 0 || pin >= pinCount_ || pins_[pin].adc < 0) {
        error = "pin " + std::to_string(pin) + " is not an analogue pin";
        return false;
    }
    const int channel = pins_[pin].adc;
    if (channel > 7) {
        error = "simavr 1.6 models ADC0 to ADC7 only";
        return false;
    }
    avr_raise_irq(avr_io_getirq(avr_, AVR_IOCTL_ADC_GETIRQ, ADC_IRQ_ADC0 + channel), millivolts);
    return true;
}

// An output reports its PORT bit, the level the firmware asks for; an input reports its PIN bit.
// For an input the PORT bit instead selects the pull-up, hence the mode.
bool SimulatedBoard::level(int pin, bool& high, std::string& mode, std::string& error) {
    avr_ioport_t* port = nullptr;
    int bit = 0;
    if (!pinPort(pin, port, bit, error)) return false;
    const auto mask = static_cast<std::uint8_t>(1u << bit);
    const bool output = avr_->data[port->r_ddr] & mask;
    const bool portBit = avr_->data[port->r_port] & mask;
    if (output) {
        high = portBit;
        mode = "out";
    } else {
        high = avr_->data[port->r_pin] & mask;
        mode = portBit ? "pullup" : "in";
    }
    return true;
}

bool SimulatedBoard::pulse(int pin, std::uint64_t& length, std::uint64_t& count,
                           std::string& error) {
    avr_ioport_t* port = nullptr;
    int bit = 0;
    if (!pinPort(pin, port, bit, error)) return false;
    const PinWatch& w = *watches_[static_cast<std::size_t>(pin)];
    // Both stay 0 until the pin has risen and fallen once while watched.
    length = w.lastPulse;
    count = w.pulses;
    return true;
}

bool SimulatedBoard::attachMax7219(int din, int clk, int cs, int chips, std::string& error) {
    if (chips < 1 || chips > 8) {
        error = "a chain has 1 to 8 chips";
        return false;
    }
    // All three pins are checked before anything is stored, so a refused call leaves no partial
    // chain behind.
    for (int pin : {din, clk, cs}) {
        avr_ioport_t* port = nullptr;
        int bit = 0;
        if (!pinPort(pin, port, bit, error)) return false;
    }
    if (chains_.count(din)) {
        error = "a chain is already on DIN pin " + std::to_string(din);
        return false;
    }
    auto chain = std::make_unique<Max7219Chain>(chips);
    // The present levels are set before the chain is registered. CLK must come before CS: a new
    // chain has CS high, so a high CLK shifts nothing, whereas after a low CS it would count as a
    // rising edge and shift in a stray bit.
    chain->din(watches_[static_cast<std::size_t>(din)]->high);
    chain->clk(watches_[static_cast<std::size_t>(clk)]->high);
    chain->cs(watches_[static_cast<std::size_t>(cs)]->high);
    // The raw pointers stay valid because chains_ owns the chain and moving the unique_ptr does
    // not move the object. A pin may appear several times, so chains can share CLK and CS but not
    // DIN.
    chainPins_.emplace(din, std::make_pair(chain.get(), 0));
    chainPins_.emplace(clk, std::make_pair(chain.get(), 1));
    chainPins_.emplace(cs, std::make_pair(chain.get(), 2));
    chains_[din] = std::move(chain);
    return true;
}

const Max7219Chain* SimulatedBoard::max7219(int din) const {
    auto it = chains_.find(din);
    return it == chains_.end() ? nullptr : it->second.get();
}

bool SimulatedBoard::turn(int pinA, int pinB, int detents, double rate, int steps,
                          std::function<void()> done, std::string& error) {
    if (steps != 1 && steps != 2 && steps != 4) {
        error = "steps per detent are 1, 2 or 4";
        return false;
    }
    // Written as a negation so that NaN is refused as well.
    if (!(rate > 0.0) || rate > 10000.0) {
        error = "the rate is 0 to 10000 detents per second";
        return false;
    }
    bool a = false;
    bool b = false;
    std::string mode;
    if (pinA == pinB || !level(pinA, a, mode, error) || !level(pinB, b, mode, error)) {
        if (error.empty()) error = "an encoder needs two pins";
        return false;
    }
    // Take both pins over at the levels the firmware reads now, and start the sequence there.
    drive(pinA, a, error);
    drive(pinB, b, error);
    // Packed as in kClockwise, which holds each of the four states once, so the search below finds
    // a phase. Both pins high gives 3, phase 0.
    const int now = (a ? 2 : 0) | (b ? 1 : 0);
    auto action = std::make_unique<Action>();
    action->board = this;
    action->id = nextId_++;
    action->isTurn = true;
    action->pinA = pinA;
    action->pinB = pinB;
    for (int i = 0; i < 4; ++i)
        if (kClockwise[i] == now) action->phase = i;
    action->direction = detents < 0 ? -1 : 1;
    action->stepsLeft =
        static_cast<std::uint64_t>(std::abs(detents)) * static_cast<unsigned>(steps);
    // Cycles between steps: 10 detents per second at 4 steps each gives 16000000 / 40 = 400000.
    // The highest rate allowed, with 4 steps, still leaves 400.
    action->interval =
        static_cast<std::uint64_t>(std::llround(kFrequency / (rate * static_cast<double>(steps))));
    action->done = std::move(done);
    // Zero detents makes no step, but both pins have been taken over by now, and `done` runs
    // before turn() returns.
    if (action->stepsLeft == 0) {
        if (action->done) action->done();
        return true;
    }
    action->due = cycles() + action->interval;
    avr_cycle_timer_register(avr_, action->interval, &SimulatedBoard::actionTimer, action.get());
    actions_[action->id] = std::move(action);
    return true;
}

void SimulatedBoard::after(std::uint64_t count, std::function<void()> done) {
    auto action = std::make_unique<Action>();
    action->board = this;
    action->id = nextId_++;
    action->due = cycles() + count;
    action->done = std::move(done);
    // A count of 0 still waits one cycle, so `done` runs from the timer and not inside this call.
    avr_cycle_timer_register(avr_, count ? count : 1, &SimulatedBoard::actionTimer, action.get());
    actions_[action->id] = std::move(action);
}

// Returns the core cycle of the next call, or 0 to end the timer, as simavr expects.
std::uint64_t SimulatedBoard::fire(Action& action) {
    if (action.isTurn) {
        // Adding 4 keeps the index from going negative. From phase 0, clockwise gives state 1,
        // where A falls first; counter-clockwise gives phase 3, state 2, where B falls first.
        action.phase = (action.phase + action.direction + 4) % 4;
        const int state = kClockwise[action.phase];
        std::string ignored;
        drive(action.pinA, (state & 2) != 0, ignored);
        drive(action.pinB, (state & 1) != 0, ignored);
        if (--action.stepsLeft > 0) {
            // Counted from the planned time, so the spacing does not drift. The subtraction turns
            // it into the core's own clock: due 12000 with cycleBase_ 5000 returns 7000.
            action.due += action.interval;
            return action.due - cycleBase_;
        }
    }
    // Moved out first because the erase destroys `action`, which must not be touched afterwards.
    // The callback runs last, so it can add new actions.
    std::function<void()> done = std::move(action.done);
    actions_.erase(action.id);
    if (done) done();
    return 0;
}

// Adding the cycle count before the reset and subtracting it after keeps cycles() continuous
// whatever avr_reset does to the counter. The base must be right before armTimers, which compares
// `due` with cycles(). A scan cut short by the reset is dropped, not counted.
void SimulatedBoard::reset() {
    cycleBase_ += avr_->cycle;
    avr_reset(avr_);
    cycleBase_ -= avr_->cycle;
    inScan_ = false;
    resyncPins();
    armTimers();
}

// A scan still running is not lost: its start is kept, and it counts in the period in which it
// ends.
SimulatedBoard::ScanStats SimulatedBoard::takeScanStats() {
    ScanStats stats = scan_;
    scan_ = ScanStats{};
    return stats;
}

void SimulatedBoard::onPin(PinWatch& w, bool high) {
    const std::uint64_t now = cycles();
    if (high && !w.high) w.riseAt = now;
    // A pin that was already high when watching began has riseAt 0, so its first fall is not
    // counted, as the length is unknown. A rise at 1000 and a fall at 1600 record 600.
    if (!high && w.high && w.riseAt != 0) {
        w.lastPulse = now - w.riseAt;
        ++w.pulses;
    }
    w.high = high;
    auto [first, last] = chainPins_.equal_range(w.pin);
    for (auto it = first; it != last; ++it) {
        auto [chain, role] = it->second;
        if (role == 0)
            chain->din(high);
        else if (role == 1)
            chain->clk(high);
        else
            chain->cs(high);
    }
}

void SimulatedBoard::onScanInterrupt(bool running) {
    const std::uint64_t now = cycles();
    if (running) {
        inScan_ = true;
        scanStart_ = now;
    } else if (inScan_) {
        inScan_ = false;
        const std::uint64_t spent = now - scanStart_;
        ++scan_.ticks;
        scan_.total += spent;
        if (spent > scan_.longest) scan_.longest = spent;
    }
}

void SimulatedBoard::pinHook(avr_irq_t*, std::uint32_t value, void* param) {
    auto* w = static_cast<PinWatch*>(param);
    w->board->onPin(*w, (value & 1) != 0);
}

void SimulatedBoard::uartHook(avr_irq_t*, std::uint32_t value, void* param) {
    static_cast<SimulatedBoard*>(param)->sent_.push_back(static_cast<std::uint8_t>(value));
}

void SimulatedBoard::scanHook(avr_irq_t*, std::uint32_t value, void* param) {
    static_cast<SimulatedBoard*>(param)->onScanInterrupt(value != 0);
}

avr_cycle_count_t SimulatedBoard::feedTimer(avr_t*, avr_cycle_count_t when, void* param) {
    static_cast<SimulatedBoard*>(param)->feedUart();
    // Based on the scheduled time rather than the current cycle, which keeps the feed at even
    // 1600-cycle steps; a nonzero result keeps the timer armed.
    return when + kFeedInterval;
}

avr_cycle_count_t SimulatedBoard::actionTimer(avr_t*, avr_cycle_count_t, void* param) {
    auto* action = static_cast<Action*>(param);
    // The action may be gone once fire() returns, so only the result is passed on.
    return action->board->fire(*action);
}

}  // namespace kivo::boardsim

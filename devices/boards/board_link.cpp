/*
 * Runs the conversation with one board on a serial line: finds its speed, identifies it,
 * configures it from its board file, then carries inputs to the device layer and the script's
 * values to the board. Received bytes become messages in handle(), which moves the phase from
 * Searching through Configuring to Running, while timer() ends waits that last too long. Values
 * for the board take another path: the setters store them in the BoardState of its serial and
 * flush() sends what changed. The catalog owns these states, so they outlast the removal of a
 * card. A link does nothing until start() gives it a line.
 */
#include "devices/boards/board_link.h"

#include <algorithm>
#include <utility>

#include "devices/c_device.h"
#include "devices/device_layer.h"

namespace kivo::devices::boards {

namespace kb = kivo_board;

namespace {

// The code each display digit starts with, so the first full state also covers digits the script
// has not set.
constexpr int kBlankDigit = 10;
constexpr auto kBadFrameLogInterval = std::chrono::minutes(1);

std::string idxText(int32_t idx) {
    return idx < 0 ? std::string("* (no device line)") : std::to_string(idx);
}

}  // namespace

// --- BoardState ----------------------------------------------------------------------------

BoardState::BoardState(const BoardFile& file) {
    // The entries made here are the only numbers set() accepts. Switches, encoders and analogue
    // channels send to the runtime and need none.
    for (const BoardItem& it : file.items) {
        switch (it.kind) {
            case ItemKind::Output:
                outputs_[it.number].wanted = 0;
                break;
            case ItemKind::Display:
                // Runs to lastDigit, not lastMappedDigit(): digits the chips map beyond the
                // written range cannot be set.
                for (int d = it.number; d <= it.lastDigit; ++d)
                    digits_[d].wanted = kBlankDigit;
                break;
            case ItemKind::Servo:
                // The lookup alone creates the entry and so makes the servo settable. Unlike
                // outputs and digits, it is given no starting value here.
                servos_[it.number];
                break;
            default:
                break;
        }
    }
}

// Returns true only when the board needs a new frame. With 0 sent, setting 1 gives true and
// setting 1 again gives false; going back to 0 before a flush also gives false, and take() then
// finds nothing to send.
bool BoardState::set(std::map<int, Entry>& entries, int number, int value) {
    const auto it = entries.find(number);
    if (it == entries.end()) return false;
    const bool changed = it->second.wanted != value;
    it->second.wanted = value;
    return changed && value != it->second.sent;
}

bool BoardState::setOutput(int output, int value) {
    std::lock_guard lock(mutex_);
    return set(outputs_, output, value != 0 ? 1 : 0);
}

bool BoardState::setDigit(int digit, int code) {
    std::lock_guard lock(mutex_);
    // Keeping the low byte also keeps the value from being negative, which take() would skip.
    return set(digits_, digit, code & 0xFF);
}

bool BoardState::setServo(int servo, int position) {
    std::lock_guard lock(mutex_);
    return set(servos_, servo, std::clamp(position, 0, 1023));
}

// Hands over the waiting changes and marks them as sent in the same step, so the caller must send
// all it gets. With `all`, values the board already had are included, for a board that has just
// been configured.
BoardState::Changes BoardState::take(bool all) {
    Changes c;
    std::lock_guard lock(mutex_);
    auto collect = [all](std::map<int, Entry>& entries, auto&& add) {
        for (auto& [number, e] : entries) {
            // A negative wanted value means nothing has been set yet; such an entry is left out
            // even when `all` is true.
            if (e.wanted < 0 || (!all && e.wanted == e.sent)) continue;
            e.sent = e.wanted;
            add(number, e.wanted);
        }
    };
    collect(outputs_, [&](int n, int v) {
        c.outputs.push_back({static_cast<std::uint16_t>(n), static_cast<std::uint8_t>(v)});
    });
    collect(digits_, [&](int n, int v) {
        c.digits.push_back({static_cast<std::uint16_t>(n), static_cast<std::uint8_t>(v)});
    });
    collect(servos_, [&](int n, int v) {
        c.servos.push_back({static_cast<std::uint8_t>(n), static_cast<std::uint16_t>(v)});
    });
    return c;
}

// --- BoardCatalog --------------------------------------------------------------------------

BoardCatalog::BoardCatalog(BoardFolder folder) : folder_(std::move(folder)) {
    // loadBoardFolder leaves out files that share a serial, so no state replaces another here.
    for (const BoardFile& f : folder_.files)
        states_[f.serial] = std::make_unique<BoardState>(f);
}

const BoardFile* BoardCatalog::file(int serial) const {
    return folder_.bySerial(serial);
}

BoardState* BoardCatalog::state(int serial) {
    const auto it = states_.find(serial);
    return it == states_.end() ? nullptr : it->second.get();
}

// Succeeds again for the port that already holds the serial, which happens when a board is
// identified a second time after a configuration timeout. `holder` is written only on failure.
bool BoardCatalog::claim(int serial, const std::string& port, std::string& holder) {
    const auto [it, fresh] = claims_.try_emplace(serial, port);
    if (fresh || it->second == port) return true;
    holder = it->second;
    return false;
}

void BoardCatalog::release(int serial, const std::string& port) {
    const auto it = claims_.find(serial);
    // Only the holding port can give a serial back, so a link cannot free another link's claim.
    if (it != claims_.end() && it->second == port) claims_.erase(it);
}

// --- BoardLink -----------------------------------------------------------------------------

BoardLink::BoardLink(std::string port, DeviceLayer& layer, BoardCatalog& catalog, LogSink* log)
    : port_(std::move(port)), layer_(layer), catalog_(catalog), log_(log) {}

BoardLink::~BoardLink() {
    // The layer was given this link as the card's port, so the card has to go before the link
    // does.
    dropBoard();
}

void BoardLink::log(const std::string& line) {
    if (log_ != nullptr) log_->log("Board " + port_ + ": " + line);
}

void BoardLink::start(BoardLine& line, Clock::time_point now) {
    line_ = &line;
    // A port whose board is known, and whose board file names its speed, is opened at that
    // speed only; any other is searched at both.
    const BoardFile* known = knownSerial_ >= 0 ? catalog_.file(knownSerial_) : nullptr;
    if (known != nullptr && known->baud != 0) {
        // The same speed twice gives the board two full waits at it, and the equal pair tells
        // timer() which refusal to log.
        bauds_ = {known->baud, known->baud};
    } else {
        bauds_ = {kSlowBaud, kFastBaud};
    }
    baudIndex_ = 0;
    // No real speed is 0, so useBaud() sets the speed on the new line even if the last line ran at
    // the same one.
    baud_ = 0;
    // The reader's count goes on from one line to the next; starting from its present value keeps
    // old bad frames out of the next report.
    badFramesLogged_ = reader_.badFrames();
    nextBadFrameLog_ = now + kBadFrameLogInterval;
    beginSearch(now);
}

// On failure the link is already refused and line_ is null, so the caller must stop at once.
bool BoardLink::useBaud(int baud) {
    if (baud == baud_) return true;
    std::string error;
    if (!line_->setBaud(baud, error)) {
        refuse("cannot set " + std::to_string(baud) + " baud: " + error);
        return false;
    }
    baud_ = baud;
    reader_.reset();  // what arrived at the old speed is no frame
    return true;
}

void BoardLink::beginSearch(Clock::time_point now) {
    if (!useBaud(bauds_[baudIndex_])) return;
    phase_ = Phase::Searching;
    deadline_ = now + kIdentWait;
    // HELLO is repeated until the deadline, so a board that misses the first one can still answer
    // within the same wait.
    nextHello_ = now + kHelloInterval;
    send(helloFrame());
}

void BoardLink::send(const Frame& frame) {
    if (line_ != nullptr) line_->send(frame);
}

void BoardLink::timer(Clock::time_point now) {
    if (line_ == nullptr) return;
    if (now >= nextBadFrameLog_) {
        nextBadFrameLog_ = now + kBadFrameLogInterval;
        const std::uint32_t bad = reader_.badFrames();
        // Bad frames are reported only while running, since a search may listen at the wrong
        // speed. The count is brought up to date in every phase, so those frames are not reported
        // later either.
        if (bad != badFramesLogged_ && phase_ == Phase::Running) {
            log(std::to_string(bad - badFramesLogged_) +
                " bad frames in the last minute (noise on the line?)");
        }
        badFramesLogged_ = bad;
    }
    switch (phase_) {
        case Phase::Searching:
            if (now >= deadline_) {
                // From index 0 the search moves on to the second speed; from index 1 the index
                // reaches the size, 2, and the port is refused.
                if (++baudIndex_ < bauds_.size()) {
                    beginSearch(now);
                    return;
                }
                const bool pinned = bauds_[0] == bauds_[1];
                refuse(pinned ? "no answer at " + std::to_string(bauds_[0]) +
                                    " baud (the speed of its board file); not used until it is "
                                    "plugged in again"
                              : "no answer at 115200 or 1000000 baud: no KIVO board firmware "
                                "there; not used until it is plugged in again");
                return;
            }
            if (now >= nextHello_) {
                nextHello_ = now + kHelloInterval;
                send(helloFrame());
            }
            return;
        case Phase::Configuring:
            if (now >= deadline_) {
                log("no answer to the configuration within 3 s; asking the board again");
                // The board has already answered at this speed, so only this one is tried again.
                // serial_ and the claim are kept, and the next IDENT leads through identified() to
                // a new configuration.
                bauds_ = {baud_, baud_};
                baudIndex_ = 0;
                beginSearch(now);
            }
            return;
        default:
            return;
    }
}

void BoardLink::received(std::span<const std::uint8_t> bytes, Clock::time_point now) {
    if (line_ == nullptr) return;
    for (const Message& m : reader_.put(bytes)) {
        handle(m, now);
        // The rest of the batch is dropped after a refusal: a further IDENT would otherwise
        // identify the board again, although line_ is already gone.
        if (phase_ == Phase::Refused || phase_ == Phase::Closed) return;
    }
}

void BoardLink::handle(const Message& m, Clock::time_point now) {
    switch (m.code) {
        case kb::kIdent: {
            const auto ident = decodeIdent(m.payload);
            if (!ident) return;
            // While searching, any IDENT is taken up. Later only one with a different serial is,
            // so a late answer to a repeated HELLO does not configure a running board again.
            if (phase_ == Phase::Searching || ident->serial != serial_) {
                // serial_ can be set even while searching, after a configuration timeout. The old
                // card and claim must go before the new board takes their place.
                if (serial_ >= 0 && ident->serial != serial_) {
                    log("another board (serial " + std::to_string(ident->serial) +
                        ") answers in place of serial " + std::to_string(serial_));
                    dropBoard();
                }
                identified(*ident, now);
            } else if (phase_ == Phase::Running && !ident->configured) {
                // The board started again (reset, or its port was opened by another program):
                // the same card goes on once the board has its configuration and state again.
                log("board serial " + std::to_string(serial_) +
                    " started again; configuring it again");
                sendConfiguration(now);
            }
            // While configuring, an IDENT answers a HELLO sent before the configuration.
            return;
        }
        case kb::kConfigDone:
            // A CONFIG_DONE that arrives after the timeout has started a new search is ignored.
            if (phase_ != Phase::Configuring) return;
            if (const auto done = decodeConfigDone(m.payload)) configured(*done);
            return;
        case kb::kInput:
            if (phase_ != Phase::Running) return;
            if (const auto change = decodeInput(m.payload)) inputChanged(*change);
            return;
        case kb::kAnalog:
            if (phase_ != Phase::Running) return;
            if (const auto reading = decodeAnalog(m.payload)) analogChanged(*reading);
            return;
        case kb::kEncoder:
            if (phase_ != Phase::Running) return;
            if (const auto turn = decodeEncoder(m.payload)) {
                layer_.boardEncoder(*this, turn->firstInput, turn->detents);
            }
            return;
        case kb::kText:
            if (texts_.admit(now)) {
                log("the board says \"" + logText(decodeText(m.payload), 60) + "\"");
            }
            return;
        default:
            return;
    }
}

// The checks run from firmware to board file, kind and claim. serial_, file_ and state_ are set
// only when all have passed, and the claim comes last, so a refusal leaves no new claim behind.
void BoardLink::identified(const Ident& ident, Clock::time_point now) {
    const std::string serial = std::to_string(ident.serial);
    const std::string versions = "firmware " + std::to_string(ident.major) + "." +
                                 std::to_string(ident.minor) + " speaks protocol " +
                                 std::to_string(ident.protocol) + ", this runtime needs protocol " +
                                 std::to_string(kb::kProtocolVersion) + " and firmware " +
                                 std::to_string(kFirmwareMajor) + ".x";
    if (ident.protocol != kb::kProtocolVersion || ident.major != kFirmwareMajor) {
        refuse("board serial " + serial + ": " + versions + "; the board is not used");
        return;
    }
    // Remembered past dropBoard() for the next start(). If the catalog has no file for this
    // serial, start() searches at both speeds.
    knownSerial_ = ident.serial;
    const BoardKind* kind = boardKindByIdent(ident.kind);
    const BoardFile* file = catalog_.file(ident.serial);
    if (file == nullptr) {
        refuse("no board file has \"serial " + serial +
               "\" (boards/*.board beside kivo.ini); the board is not used");
        return;
    }
    // Kinds are compared by identKind, not by address: a file that says "nano" points to its own
    // table entry, while boardKindByIdent() returns the "uno" one.
    if (kind == nullptr || kind->identKind != file->kind->identKind) {
        refuse("board serial " + serial + " is " +
               (kind != nullptr ? "a " + std::string(kind->name)
                                : "of unknown kind " + std::to_string(ident.kind)) +
               ", but " + file->path + " describes a " + std::string(file->kind->name) +
               "; the board is not used");
        return;
    }
    std::string holder;
    if (!catalog_.claim(ident.serial, port_, holder)) {
        refuse("board serial " + serial + " is already in use on " + holder +
               "; two boards have one serial number (set another with kivo_board serial)");
        return;
    }
    serial_ = ident.serial;
    file_ = file;
    state_ = catalog_.state(ident.serial);
    sendConfiguration(now);
}

// Items go out in file order, because configured() uses the item number in the answer as an index
// into file_->items to name the line and pin.
void BoardLink::sendConfiguration(Clock::time_point now) {
    send(configClearFrame());
    for (const BoardItem& it : file_->items)
        send(configItemFrame(it));
    send(configEndFrame());
    phase_ = Phase::Configuring;
    deadline_ = now + kConfigWait;
}

void BoardLink::configured(const ConfigDone& done) {
    if (done.status != kb::kConfigOk) {
        std::string where = file_->path;
        // An item number outside the list names no line, so the message then gives only the file.
        if (done.item < file_->items.size()) {
            const BoardItem& it = file_->items[done.item];
            where +=
                ", line " + std::to_string(it.line) + ", pin " + file_->kind->pinText(it.pins[0]);
        }
        refuse("board serial " + std::to_string(serial_) + " refused its configuration: " + where +
               ": " + std::string(configStatusText(done.status)) + "; the board is not used");
        return;
    }
    phase_ = Phase::Running;
    // A board that restarted while running still has its card, so neither the card nor the stored
    // input groups are made anew.
    if (device_ == nullptr) {
        groups_ = {};
        device_ =
            layer_.createBoardDevice(*this, static_cast<std::uint16_t>(serial_), file_->modules(),
                                     "Board " + std::string(file_->kind->name));
        log(std::string(file_->kind->name) + " serial " + std::to_string(serial_) + " (" +
            file_->path + ") at " + std::to_string(baud_) + " baud: expansion card, device " +
            std::to_string(serial_) +
            (device_ != nullptr ? ", IDX " + idxText(device_->idx) + ", " +
                                      std::to_string(device_->modules) + " module(s)"
                                : std::string(", not listed (cards are disabled)")));
    }
    // Whatever the board showed before it was configured, it gets all of the script's state.
    sendState(true);
}

void BoardLink::flush() {
    // Cleared before the state is taken: a change made after that wakes the link again. Cleared
    // afterwards, a change arriving in between would find the flag set, wake nobody and stay
    // unsent until some later change.
    wakePending_ = false;
    if (phase_ == Phase::Running) sendState(false);
}

void BoardLink::sendState(bool all) {
    BoardState* state = state_.load();
    if (state == nullptr || line_ == nullptr) return;
    // A line that has not taken what it got keeps the changes waiting in the state, where
    // they merge; the edge flushes again when the line has drained.
    if (!all && !line_->ready()) return;
    // take() marks everything as sent, so it comes after the checks above: a return between it and
    // the sends would lose the changes.
    const BoardState::Changes c = state->take(all);
    for (const OutputSetting& s : c.outputs)
        send(setOutputFrame(s));
    for (const DigitSetting& s : c.digits)
        send(setDigitFrame(s));
    for (const ServoSetting& s : c.servos)
        send(setServoFrame(s));
}

void BoardLink::inputChanged(const InputChange& change) {
    if (change.input >= groups_.size() * 9) return;
    // A group is 9 inputs and a module 8 groups. Input 100 is in group 11 as bit 1; group 11 is
    // group 3 of the second module, so the report starts with the masks 2 and 8.
    const int group = change.input / 9;
    auto& value = groups_[static_cast<std::size_t>(group)];
    const auto bit = static_cast<std::uint16_t>(1u << (change.input % 9));
    // The report carries the whole group, so the other eight inputs are kept here and sent along
    // unchanged.
    value = static_cast<std::uint16_t>(change.closed ? (value | bit) : (value & ~bit));
    // A master input report: header with the module mask, the module's changed-group mask, the
    // group's bits 0 to 7 and its ninth bit.
    const std::array<std::uint8_t, 8> report{static_cast<std::uint8_t>(1u << (group / 8)),
                                             static_cast<std::uint8_t>(1u << (group % 8)),
                                             static_cast<std::uint8_t>(value & 0xFF),
                                             static_cast<std::uint8_t>((value >> 8) & 1),
                                             0,
                                             0,
                                             0,
                                             0};
    layer_.boardInputReport(*this, report);
}

void BoardLink::analogChanged(const AnalogReading& reading) {
    // Channel 2 with reading 700 becomes 32 and 175: the channel goes into the upper four bits,
    // and the lower four, the module mask in an input report, stay 0. The limit of 1023 keeps the
    // shifted value within a byte; 1024 would wrap to 0.
    if (reading.channel < 1 || reading.channel > kAnalogChannels) return;
    // A header report that carries only an analogue channel's 8-bit value.
    const std::array<std::uint8_t, 8> report{
        static_cast<std::uint8_t>(reading.channel << 4),
        static_cast<std::uint8_t>(std::min<int>(reading.value, 1023) >> 2),
        0,
        0,
        0,
        0,
        0,
        0};
    layer_.boardInputReport(*this, report);
}

// With line_ null, timer(), received() and send() do nothing until start() is called with a line
// again.
void BoardLink::refuse(const std::string& why) {
    log(why);
    dropBoard();
    phase_ = Phase::Refused;
    line_ = nullptr;
}

void BoardLink::lineEnded() {
    // After a refusal neither line nor card is left. The reason has been logged already, so the
    // end of the line is not.
    if (line_ == nullptr && device_ == nullptr) {
        phase_ = Phase::Closed;
        return;
    }
    const bool had = device_ != nullptr;
    // Copied first, because dropBoard() resets serial_ to -1 and the message below needs it.
    const int serial = serial_;
    dropBoard();
    line_ = nullptr;
    phase_ = Phase::Closed;
    if (had) {
        log("the line ended (unplugged?); board serial " + std::to_string(serial) +
            " removed, its port is watched for its return");
        // Once a board has been here, the next end without one is worth a message again.
        quietEnd_ = false;
    } else if (!std::exchange(quietEnd_, true)) {
        // A port that keeps ending before any board answers is told about once.
        log("the line ended before a board was found");
    }
}

// May be called at any time and more than once, since each step does nothing when its part is
// already gone. knownSerial_ is left alone, for the next start().
void BoardLink::dropBoard() {
    if (device_ != nullptr) {
        device_ = nullptr;
        layer_.removeBoardDevice(*this);
    }
    // No set-variable reaches the link any more: the card and its variables' links are gone.
    state_ = nullptr;
    // The claim is released while serial_ still names it, and only then is serial_ cleared.
    if (serial_ >= 0) catalog_.release(serial_, port_);
    serial_ = -1;
    file_ = nullptr;
}

// --- BoardPort -----------------------------------------------------------------------------

void BoardLink::wakeIfChanged(bool changed) {
    // Only the first change since the last flush calls wake_; later ones find the flag set and go
    // out with the same flush. An unchanged value leaves the flag alone.
    if (changed && !wakePending_.exchange(true) && wake_) wake_();
}

void BoardLink::setOutput(int output, int value) {
    // The pointer is loaded once, so the test and the call use the same state. Without a board it
    // is null and the value is dropped.
    if (BoardState* s = state_.load()) wakeIfChanged(s->setOutput(output, value));
}

void BoardLink::setDigit(int digit, int code) {
    if (BoardState* s = state_.load()) wakeIfChanged(s->setDigit(digit, code));
}

void BoardLink::setServo(int servo, int position) {
    if (BoardState* s = state_.load()) wakeIfChanged(s->setServo(servo, position));
}

}  // namespace kivo::devices::boards

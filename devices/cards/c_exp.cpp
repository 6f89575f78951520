// c_exp: identity, initialisation and the output side (outputs, digits, numbers, servos, motors,
// configuration bytes) with the panel report sending rules.
#include "devices/cards/c_exp.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <string>

#include "devices/boards/board_port.h"
#include "devices/c_device.h"
#include "devices/peer_sessions.h"

namespace kivo::devices {

namespace {

// No card shows more digits than four modules of 64; longer runs are cut there.
constexpr int kMaxDigitRun = c_exp::kMaxModules * 64;

// These two kinds take outputs and digits as queued commands instead of bits in the bank bytes.
bool isMaster(int type) {
    return type == kExpansionType || type == kPedestalType;
}

}  // namespace

c_exp::c_exp(c_device& owner, DriverServices& services)
    : DeviceDriver(owner),
      services_(services),
      idx_(owner.idx),
      type_(owner.deviceType),
      number_(owner.deviceNumber),
      virtual_(owner.isVirtual != 0),
      board_(owner.board) {
    // The record's module count is held to 1 to kMaxModules; it later sets how many digits are
    // blanked.
    if (type_ <= kExpansionType) {
        modules_ = std::clamp<int>(owner.modules, 1, kMaxModules);
    } else if (type_ == kPedestalType) {
        modules_ = 2;
    } else {
        modules_ = 1;
    }
    switches_.reserve(16);
    // Runs last because it depends on the kind, the board, the virtual flag and the module count
    // set above.
    initialise();
}

// Gives the banks their common start bytes, then adds the values of the card's kind and marks what
// has to be sent. A virtual card stops after the common part, since it has no hardware to set up
// or blank.
void c_exp::initialise() {
    for (int b = 0; b < 2; ++b) {
        auto& bank = banks_[static_cast<std::size_t>(b)];
        std::fill(bank.begin() + 1, bank.begin() + 6, std::uint8_t{0xAA});
        bank[6] = 0x0A;
    }
    for (int b = 0; b < exp::kBankCount; ++b) {
        banks_[static_cast<std::size_t>(b)][7] = static_cast<std::uint8_t>(b);
        banks_[static_cast<std::size_t>(b)][8] = 121;
    }
    if (virtual_) return;

    auto& b0 = banks_[0];
    auto& b1 = banks_[1];
    auto& b2 = banks_[2];
    switch (type_) {
        case 4:
        case 20:
            // A board has no master card to set up: its link configured it already.
            if (board_ != nullptr) break;
            // These three entries enter the ring ahead of the blanked digits below, so the setup
            // comes first.
            queue(61, 0, 0);
            queue(58, static_cast<std::uint8_t>(modules_), 0);
            queue(57, 4, 0);
            break;
        case 5:
        case 7:
            b2[1] = b2[2] = 0;
            dirty_[2] = true;
            break;
        case 6:
            // This kind sends by halves of 32 outputs, not by banks; marking both brings the card
            // to the stored state.
            halfDirty_ = {true, true};
            break;
        case 8:
        case 9:
        case 10:
        case 11:
            b0[1] = b0[2] = b0[6] = b0[8] = 0;
            b1[6] = 0;
            // The report of these kinds ends with brightness_, not with bank byte 8.
            brightness_ = 121;
            roundRobin_ = 0;
            dirty_[0] = true;
            break;
        case 12:
            b1[1] = b1[2] = b1[7] = 0;
            dirty_[1] = true;
            break;
        case 13:
            b0[1] = b0[2] = 0;
            dirty_[0] = true;
            break;
        case 14:
            // Equals all four servos at position 0, because setServo stores positions inverted:
            // 255 in each low byte and 3 in each bit pair of byte 5.
            std::fill(b0.begin() + 1, b0.begin() + 6, std::uint8_t{255});
            std::fill(b0.begin() + 6, b0.begin() + 17, std::uint8_t{0});
            dirty_[0] = true;
            break;
        case 15:
            b2[1] = b2[2] = 0;
            brightness_ = 121;
            dirty_[2] = true;
            break;
        case 16:
            std::fill(b0.begin() + 1, b0.begin() + 5, std::uint8_t{0});
            b0[5] = 200;
            b0[6] = b0[7] = 0;
            b0[8] = 50;
            brightness_ = 50;
            roundRobin_ = 0;
            dirty_[0] = true;
            break;
        case 17:
            std::fill(b0.begin() + 1, b0.begin() + 7, std::uint8_t{0});
            dirty_[0] = true;
            break;
        case 18:
            std::fill(b0.begin() + 1, b0.begin() + 4, std::uint8_t{0});
            dirty_[0] = true;
            break;
        case 19:
            b0[1] = b0[2] = 0;
            // Goes out with the first report only: sendBankReport sets this byte back to 0 after
            // sending it.
            b0[3] = 99;
            dirty_[0] = true;
            break;
        case 21:
            std::fill(b0.begin() + 1, b0.begin() + 8, std::uint8_t{0xAA});
            b0[8] = 15;
            brightness_ = 15;
            roundRobin_ = 0;
            dirty_[0] = true;
            break;
        default:
            break;
    }
    if (type_ == kEmulatorType) {
        // The emulator must be started before the digits below drive its outputs and display.
        if (CardEmulator* e = services_.emulator()) e->start();
    }
    // A board's link keeps the digits the script last set (blank at first) and sends them to
    // the board at every configuration; blanking them here would wipe them whenever the board
    // comes back as a new card after being unplugged.
    if (board_ != nullptr) return;
    // Code 10 blanks a digit. Digits that the kind does not have are ignored by setDigit, so the
    // loop can cover 64 for each module. A master card with four modules queues 256 entries here,
    // which fit the ring together with the three setup entries.
    for (int d = 0; d < modules_ * 64; ++d)
        setDigit(d, 10);
}

// With kind 1, first is an output and second its value. With kind 0, first is a digit code or a
// setup number and second the digit or the setup value.
void c_exp::queue(std::uint8_t first, std::uint8_t second, std::uint8_t kind) {
    queue_[static_cast<std::size_t>(write_)] = QueueEntry{first, second, kind};
    // More than 512 unsent entries overwrite the oldest: the card gets the latest state.
    if (++write_ >= kQueueSize) write_ = 0;
}

// --- Set output ----------------------------------------------------------------------------

void c_exp::setOutputValue(int output, int value) {
    // Any nonzero value counts as on. The sessions are told before the checks below, so they also
    // hear of outputs that this card does not drive, and a virtual card needs nothing more.
    value = value != 0 ? 1 : 0;
    owner().sendToSessions([&](int32_t s) { return peer_report::setOutput(s, output, value); });
    // Negative numbers must stop here: the tests below check only the upper bound before the cast
    // to an index.
    if (output < 0) return;
    if (type_ == kEmulatorType) {
        if (CardEmulator* e = services_.emulator()) e->output(output, value);
        if (output < kOutputStates) outputState_[static_cast<std::size_t>(output)] = 1 & value;
        return;
    }
    if (virtual_) return;
    if (board_ != nullptr) {
        if (output < kOutputStates) outputState_[static_cast<std::size_t>(output)] = 1 & value;
        board_->setOutput(output, value);
        return;
    }
    if (isMaster(type_)) {
        queue(static_cast<std::uint8_t>(output & 0xFF), static_cast<std::uint8_t>(value), 1);
        return;
    }
    if (type_ == 6) {
        if (output >= 64) return;
        auto& state = outputsCard_[static_cast<std::size_t>(output)];
        // An output that is already on is not sent again, while switching off marks the half even
        // if the output was off.
        if (value != 0 && state != 0) return;
        state = static_cast<std::uint8_t>(value);
        // Output 40 belongs to half 1, since 40 / 32 is 1.
        halfDirty_[static_cast<std::size_t>(output / 32)] = true;
        return;
    }
    if (output < kOutputStates) outputState_[static_cast<std::size_t>(output)] = 1 & value;
    applyOutputMap(output, value);
}

// Looks up the bank byte and the bits that an output of this kind drives, and changes them in
// memory; sendPanelReport sends them later. An output without an entry changes nothing.
void c_exp::applyOutputMap(int output, int value) {
    const std::optional<exp::OutputTarget> t = exp::outputTarget(type_, output);
    if (!t) return;
    auto apply = [&](std::uint8_t& byte) {
        if (t->flags & exp::kKeepLowNibbleAndBit7) {
            // Keeps the low nibble, clears bits 4 to 6 and puts the output in bit 7: 0x35 becomes
            // 0x85 when on and 0x05 when off.
            byte = static_cast<std::uint8_t>((byte & 0x0F) | (value != 0 ? 0x80 : 0));
        } else if (value != 0) {
            byte = static_cast<std::uint8_t>(byte | t->mask);
        } else {
            byte = static_cast<std::uint8_t>(byte & ~t->mask);
        }
    };
    if (t->flags & exp::kAllBanks) {
        // The bit is written to every bank, but only bank 0 is marked; the others carry it when
        // they are next sent.
        for (auto& bank : banks_)
            apply(bank[static_cast<std::size_t>(t->byte)]);
        dirty_[0] = true;
        return;
    }
    apply(banks_[static_cast<std::size_t>(t->bank)][static_cast<std::size_t>(t->byte)]);
    dirty_[static_cast<std::size_t>(t->bank)] = true;
    // Must follow the write above, so that bank 1 receives the new byte 7.
    if (t->flags & exp::kCopyByte7ToBank1) banks_[1][7] = banks_[0][7];
}

// --- digits and numbers --------------------------------------------------------------------

void c_exp::setDigit(int digit, int code) {
    if (digit < 0) return;
    // Digits are reported to the sessions for a virtual card alone; on the emulator they travel as
    // the output changes made below.
    if (virtual_) {
        owner().sendToSessions([&](int32_t s) { return peer_report::setDigit(s, digit, code); });
        return;
    }
    if (type_ == kEmulatorType) {
        // The emulator drives the card's display bus: strobe, address, code, strobe.
        const int b = (digit / 64) * 64;
        // Digit 70 with code 5 gives b = 64: outputs 64 to 69 carry address 6, outputs 70 to 73
        // carry 5, and output 74 goes low and high again once both are set.
        setOutputValue(b + 10, 1);
        for (int bit = 0; bit < 6; ++bit)
            setOutputValue(b + bit, (digit >> bit) & 1);
        for (int bit = 0; bit < 4; ++bit)
            setOutputValue(b + 6 + bit, (code >> bit) & 1);
        setOutputValue(b + 10, 0);
        setOutputValue(b + 10, 1);
        if (CardEmulator* e = services_.emulator()) e->display(digit, code);
        return;
    }
    if (board_ != nullptr) {
        board_->setDigit(digit, code);  // the board takes the codes as they are
        return;
    }
    if (isMaster(type_)) {
        // Codes 11 to 15 (minus and the special signs) are sent as 248 to 252.
        const int c = code <= 10 ? code : (code - 19) & 0xFF;
        // The code comes first and the digit second, unlike an output entry, which starts with its
        // number.
        queue(static_cast<std::uint8_t>(c & 0xFF), static_cast<std::uint8_t>(digit & 0xFF), 0);
        return;
    }
    const std::optional<exp::DigitTarget> t = exp::digitTarget(type_, digit);
    if (!t) return;
    // Only the bank in memory changes here; the dirty flag makes sendPanelReport send it.
    exp::writeDigit(banks_, *t, code);
    dirty_[static_cast<std::size_t>(t->bank)] = true;
}

// Writes value with its units on digit first and the higher places on the digits after it. A
// positive number is filled up with zeros, a negative one with blanks and a minus sign.
void c_exp::writeNumber(int first, int count, int32_t value) {
    // Some kinds take a number on a high digit as their display brightness.
    if (type_ == 6) {
        // A number written to this kind is taken as brightness, whatever its digit. Both half
        // reports carry it, so marking one half is enough.
        brightness_ = static_cast<std::uint8_t>(std::clamp<int32_t>(value, 0, 126));
        halfDirty_[0] = true;
        return;
    }
    if (((type_ >= 8 && type_ <= 12) || type_ == 16 || type_ == 21) && first > 15) {
        brightness_ = static_cast<std::uint8_t>(value & 0xFF);
        // Kinds 8 to 11 and 21 send only bank 0, so the new brightness goes out with it now.
        dirty_[type_ == 12 ? 1 : 0] = true;
        return;
    }
    if (type_ == 15 && first > 31) {
        brightness_ = static_cast<std::uint8_t>(value & 0xFF);
        // Each of the three bank reports of this kind carries the brightness, so one marked bank
        // is enough.
        dirty_[1] = true;
        return;
    }
    if (count == 1) setDigit(first, value & 0xFF);
    if (count <= 0) return;
    count = std::min(count, kMaxDigitRun);

    const bool negative = value < 0;
    if (value > -999994) {
        std::string text = std::to_string(value);
        if (static_cast<int>(text.size()) > count) {
            // Too long: keep the first characters (a minus sign counts as one).
            text.resize(static_cast<std::size_t>(count));
            // Stays 0 when only the minus sign is left, because that does not parse. Otherwise
            // 12345 on three digits becomes 123, and -42 on two digits becomes -4.
            int32_t cut = 0;
            std::from_chars(text.data(), text.data() + text.size(), cut);
            value = cut;
        }
    }
    // Widened to 64 bits because the magnitude of the smallest 32-bit number does not fit in 32
    // bits.
    const std::string magnitude = std::to_string(std::llabs(static_cast<std::int64_t>(value)));
    const auto length = static_cast<int>(magnitude.size());

    bool leading = true;
    // Runs from the highest place down, so leading zeros are met first. For -42 on four digits,
    // the two upper places are blanked, then the 4 puts the minus sign over the blank just above
    // it, giving blank, minus, 4, 2.
    for (int k = count - 1; k >= 0; --k) {
        // Positions above the value's length hold leading zeros.
        const int digit =
            k < length ? magnitude[static_cast<std::size_t>(length - 1 - k)] - '0' : 0;
        const int position = first + k;
        if (negative && leading) {
            if (digit == 0) {
                setDigit(position, 10);
                continue;
            }
            // When the number fills the whole run there is no place above it, and the test keeps
            // the minus sign from landing on a digit outside the run.
            if (k != count - 1) setDigit(position + 1, 11);
        }
        leading = false;
        setDigit(position, digit);
    }
}

void c_exp::fillDigits(int first, int count, int code) {
    count = std::min(count, kMaxDigitRun);
    // Goes from the highest digit down, as writeNumber does; a count of 0 or less writes nothing.
    for (int k = 0; k < count; ++k)
        setDigit(first + count - 1 - k, code);
}

// --- servos, motors, configuration bytes -----------------------------------------------------

void c_exp::setServo(int servo, int position) {
    // A position out of range becomes 0 and is not held to the nearest limit.
    if (position >= 1024 || position < 0) position = 0;
    // An expansion card has no servos; a board presented as one drives those of its file.
    if (board_ != nullptr) {
        board_->setServo(servo, position);
        return;
    }
    if (type_ != 14 || servo < 1 || servo > 4) return;
    auto& b0 = banks_[0];
    // The position is stored inverted, as 1023 minus position. Position 300 on servo 2 gives 723:
    // byte 2 gets the low part 211, and bits 4 and 5 of byte 5 get the high part 2. Servo 1 uses
    // the top bit pair and servo 4 the lowest.
    b0[static_cast<std::size_t>(servo)] = static_cast<std::uint8_t>(255 - (position & 0xFF));
    const int high = ((1023 - position) >> 8) & 3;
    const int shift = 8 - 2 * servo;
    b0[5] = static_cast<std::uint8_t>((b0[5] & ~(3 << shift)) | (high << shift));
    dirty_[0] = true;
}

// Kind 14 has four motors counted from 0, with one byte each. Kind 16 has only motor 1, and only
// there is parameter used. Any other pair returns without marking the bank.
void c_exp::setMotor(int motor, int32_t value, int parameter) {
    auto& b0 = banks_[0];
    if (type_ == 14 && motor >= 0 && motor <= 3) {
        b0[static_cast<std::size_t>(6 + motor)] = static_cast<std::uint8_t>(value & 0xFF);
    } else if (type_ == 16 && motor == 1) {
        b0[5] = static_cast<std::uint8_t>(parameter & 0xFF);
        // The value takes 13 bits, with the upper five here beside three bits that are kept: 1000
        // gives 3 in this byte and 232 in the next.
        b0[6] = static_cast<std::uint8_t>((b0[6] & ~0x1F) | ((value / 256) & 0x1F));
        b0[7] = static_cast<std::uint8_t>(value & 0xFF);
    } else {
        return;
    }
    dirty_[0] = true;
}

void c_exp::setConfigByte(int index, std::uint8_t value) {
    if (type_ == 14) {
        if (index < 1 || index > 6) return;
        // Index 1 to 6 is byte 11 to 16, behind the servo and motor bytes.
        banks_[0][static_cast<std::size_t>(10 + index)] = value;
    } else if (type_ == 17) {
        if (index < 1 || index > 7) return;
        banks_[0][static_cast<std::size_t>(index)] = value;
    } else {
        // Counted from bank 0 byte 1 across the three 33-byte banks.
        if (index < 1 || index > 63) return;
        // With 33 bytes to a bank, index 40 is byte 7 of bank 1.
        banks_[static_cast<std::size_t>(index / exp::kBankBytes)]
              [static_cast<std::size_t>(index % exp::kBankBytes)] = value;
    }
    dirty_[0] = true;
}

// --- panel reports -------------------------------------------------------------------------

void c_exp::sendBankReport(int bank) {
    // Builds the report of one bank: byte 0 stays 0, then come the bytes that the kind sends. The
    // length follows from n, so bytes 1 to 8 make a report of 9 and bytes 1 to 16 one of 17.
    const auto& b = banks_[static_cast<std::size_t>(bank)];
    std::array<std::uint8_t, 17> r{};
    std::size_t n = 1;
    auto bytes = [&](int from, int to) {
        for (int i = from; i <= to; ++i)
            r[n++] = b[static_cast<std::size_t>(i)];
    };
    switch (type_) {
        case 5:
        case 7:
        case 17:
            bytes(1, 8);
            break;
        case 15:
            bytes(1, 6);
            // The low nibble is replaced by the bank number, so the report tells which bank it
            // holds.
            r[n++] = static_cast<std::uint8_t>((b[7] & 0xF0) + bank);
            r[n++] = brightness_;
            break;
        case 12:
            bytes(1, 6);
            // Bit 7 tells the banks apart, clear for bank 0 and set for bank 1; the other bits
            // come from the bank.
            r[n++] = static_cast<std::uint8_t>(bank == 0 ? (b[7] & 0x7F) : (b[7] | 0x80));
            r[n++] = brightness_;
            break;
        case 21:
            bytes(1, 7);
            r[n++] = static_cast<std::uint8_t>((brightness_ & 0x0F) | b[8]);
            break;
        case 14:
        case 18:
        case 19:
            bytes(1, 16);
            break;
        default:  // 8 to 11, 13, 16
            bytes(1, 7);
            r[n++] = brightness_;
            break;
    }
    services_.writeReport(owner(), std::span<const std::uint8_t>(r.data(), n));
    if (type_ == 19) banks_[0][3] = 0;
}

void c_exp::sendOutputsCardHalf(int half) {
    std::array<std::uint8_t, 7> r{};
    // The mark is 1 for outputs 0 to 31 and 0 for outputs 32 to 63.
    r[1] = static_cast<std::uint8_t>(half == 0 ? 1 : 0);
    r[2] = brightness_;
    const int base = half * 32;
    for (int k = 0; k < 4; ++k) {
        // Bytes for outputs 24-31, 16-23, 8-15, 0-7; the lowest output of each eight in bit 7.
        const int eight = base + (3 - k) * 8;
        std::uint8_t byte = 0;
        for (int i = 0; i < 8; ++i) {
            if (outputsCard_[static_cast<std::size_t>(eight + i)] != 0) {
                // Output 10 is the third of outputs 8 to 15, so it sets 0x20 in report byte 5.
                byte = static_cast<std::uint8_t>(byte | (0x80 >> i));
            }
        }
        r[static_cast<std::size_t>(3 + k)] = byte;
    }
    services_.writeReport(owner(), r);
}

// Sends at most one report for each call; other dirty banks or halves keep their flag and wait for
// a later call.
void c_exp::sendPanelReport() {
    int bankCount = 1;
    switch (type_) {
        case 5:
        case 7:
        case 15:
            bankCount = 3;
            break;
        case 12:
            bankCount = 2;
            break;
        case 6: {
            const int first = halfFirst_;
            // The half looked at first swaps with every call, so one that changes all the time
            // cannot hold back the other.
            halfFirst_ ^= 1;
            for (int h : {first, first ^ 1}) {
                if (halfDirty_[static_cast<std::size_t>(h)]) {
                    halfDirty_[static_cast<std::size_t>(h)] = false;
                    sendOutputsCardHalf(h);
                    return;
                }
            }
            return;
        }
        default:
            break;
    }
    if (bankCount == 1) {
        if (!dirty_[0]) return;
        dirty_[0] = false;
        sendBankReport(0);
        return;
    }
    // Round robin: the index moves on for every bank looked at.
    for (int i = 0; i < bankCount; ++i) {
        // The next call starts behind the bank just sent: after bank 1 of three, it looks at 2, 0
        // and 1. A bank that is dirty every time therefore cannot block the others.
        const int bank = roundRobin_ % bankCount;
        roundRobin_ = (roundRobin_ + 1) % bankCount;
        if (dirty_[static_cast<std::size_t>(bank)]) {
            dirty_[static_cast<std::size_t>(bank)] = false;
            sendBankReport(bank);
            return;
        }
    }
}

// An input outside the table reads as 0, so a caller may ask for any number.
int c_exp::inputState(int input) const {
    return (input >= 0 && input < kInputs) ? inputState_[static_cast<std::size_t>(input)] : 0;
}

int32_t c_exp::analogValue(int channel) const {
    // Channels count from 1, so 0 is out of range here, unlike for inputs.
    return (channel >= 1 && channel <= exp::kMaxAnalog) ? analog_[static_cast<std::size_t>(channel)]
                                                        : 0;
}

}  // namespace kivo::devices

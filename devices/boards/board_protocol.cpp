/*
 * Turns the messages between the runtime and a board into frames and back. On the way out a
 * builder lays out the payload byte by byte and messageFrame adds the code and the encoding; on
 * the way in MessageReader::put gathers bytes from the line into messages, whose payloads go to
 * the decoder for their code. Where a message has both a builder and a decoder here, its layout is
 * written down twice, so a change to one needs the same change in the other. Apart from the
 * reader, which carries a partly received frame from one call to the next, the functions keep no
 * state.
 */
#include "devices/boards/board_protocol.h"

#include <algorithm>
#include <array>

namespace kivo::devices::boards {

namespace kb = kivo_board;

namespace {

using Payload = std::vector<std::uint8_t>;

// Low byte first: 300 (0x012C) goes out as 0x2C, 0x01.
void putU16(Payload& p, std::uint16_t v) {
    p.push_back(static_cast<std::uint8_t>(v & 0xFF));
    p.push_back(static_cast<std::uint8_t>(v >> 8));
}

// Does not check the length: the caller must have made sure that p holds at least at + 2 bytes.
std::uint16_t u16(std::span<const std::uint8_t> p, std::size_t at) {
    return kb::readU16(p.data() + at);
}

// Keeps the low eight bits without a range check, so 256 would become 0 and -1 would become 255;
// values must be in range before they get here.
std::uint8_t byte(int v) {
    return static_cast<std::uint8_t>(v & 0xFF);
}

// The same for sixteen bits: 65536 would wrap to 0.
std::uint16_t word(int v) {
    return static_cast<std::uint16_t>(v & 0xFFFF);
}

}  // namespace

// The encoded frame is built in a fixed buffer, and just the n bytes that encodeFrame reports are
// copied into the result.
Frame messageFrame(std::uint8_t code, std::span<const std::uint8_t> payload) {
    std::array<std::uint8_t, kb::kMaxEncoded + 2> out{};
    const std::size_t n = kb::encodeFrame(code, payload.data(), payload.size(), out.data());
    return Frame(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(n));
}

// --- board to runtime ----------------------------------------------------------------------

Frame identFrame(const Ident& i) {
    // Four magic bytes, four single bytes, a two-byte serial number and a flag make the 11 bytes
    // that decodeIdent insists on.
    Payload p(kb::kMagic, kb::kMagic + 4);
    p.insert(p.end(), {i.protocol, i.major, i.minor, i.kind});
    putU16(p, i.serial);
    p.push_back(i.configured ? 1 : 0);
    return messageFrame(kb::kIdent, p);
}

Frame configDoneFrame(const ConfigDone& d) {
    const Payload p{d.status, d.item};
    return messageFrame(kb::kConfigDone, p);
}

Frame inputFrame(const InputChange& c) {
    Payload p;
    putU16(p, c.input);
    p.push_back(c.closed ? 1 : 0);
    return messageFrame(kb::kInput, p);
}

Frame encoderFrame(const EncoderTurn& t) {
    Payload p;
    putU16(p, t.firstInput);
    // The direction is in the sign, sent as two's complement: -2 travels as 0xFE, and
    // decodeEncoder gets -2 back through int8_t.
    p.push_back(static_cast<std::uint8_t>(t.detents));
    return messageFrame(kb::kEncoder, p);
}

Frame analogFrame(const AnalogReading& r) {
    Payload p{r.channel};
    putU16(p, r.value);
    return messageFrame(kb::kAnalog, p);
}

Frame textFrame(std::string_view text) {
    // Longer text is cut, not refused; the limit counts bytes, not characters.
    text = text.substr(0, kb::kMaxPayload);
    const Payload p(text.begin(), text.end());
    return messageFrame(kb::kText, p);
}

std::optional<Ident> decodeIdent(std::span<const std::uint8_t> p) {
    // The length is tested first, so the comparison and the fixed offsets below never read past
    // the payload.
    if (p.size() != 11 || !std::equal(kb::kMagic, kb::kMagic + 4, p.begin())) return std::nullopt;
    return Ident{p[4], p[5], p[6], p[7], u16(p, 8), p[10] != 0};
}

std::optional<ConfigDone> decodeConfigDone(std::span<const std::uint8_t> p) {
    if (p.size() != 2) return std::nullopt;
    return ConfigDone{p[0], p[1]};
}

std::optional<InputChange> decodeInput(std::span<const std::uint8_t> p) {
    if (p.size() != 3) return std::nullopt;
    return InputChange{u16(p, 0), p[2] != 0};
}

std::optional<EncoderTurn> decodeEncoder(std::span<const std::uint8_t> p) {
    if (p.size() != 3) return std::nullopt;
    return EncoderTurn{u16(p, 0), static_cast<std::int8_t>(p[2])};
}

std::optional<AnalogReading> decodeAnalog(std::span<const std::uint8_t> p) {
    if (p.size() != 3) return std::nullopt;
    return AnalogReading{p[0], u16(p, 1)};
}

// Takes a payload of any length, an empty one included; the length comes from the frame, not from
// a terminator.
std::string decodeText(std::span<const std::uint8_t> p) {
    return std::string(p.begin(), p.end());
}

// The views point to string literals, so they stay valid after the call. A status not listed still
// gives a text fit for a log line.
std::string_view configStatusText(std::uint8_t status) {
    switch (status) {
        case kb::kConfigOk:
            return "ok";
        case kb::kConfigBadPin:
            return "no such pin, or a serial pin";
        case kb::kConfigPinTwice:
            return "pin already used by an earlier item";
        case kb::kConfigTooMany:
            return "more items of this kind than the firmware holds";
        case kb::kConfigBadItem:
            return "unknown item or wrong length";
        case kb::kConfigNotAnalog:
            return "not an analogue pin";
        default:
            return "unknown status";
    }
}

// --- runtime to board ----------------------------------------------------------------------

Frame helloFrame() {
    return messageFrame(kb::kHello);
}

Frame configClearFrame() {
    return messageFrame(kb::kConfigClear);
}

Frame configEndFrame() {
    return messageFrame(kb::kConfigEnd);
}

Frame configItemFrame(const BoardItem& it) {
    // The enum value itself is the item code on the wire, so ItemKind must keep the same numbers
    // as the kItem constants that decodeConfigItem switches on.
    Payload p{static_cast<std::uint8_t>(it.kind)};
    switch (it.kind) {
        case ItemKind::Switch:
            p.push_back(byte(it.pins[0]));
            putU16(p, word(it.number));
            break;
        case ItemKind::Encoder:
            p.insert(p.end(), {byte(it.pins[0]), byte(it.pins[1])});
            putU16(p, word(it.number));
            p.push_back(byte(it.detent));
            break;
        case ItemKind::Output:
            p.push_back(byte(it.pins[0]));
            putU16(p, word(it.number));
            p.push_back(it.inverted ? 1 : 0);
            break;
        case ItemKind::Analog:
            // An analogue or servo number is sent as one byte, while the other kinds use two.
            p.insert(p.end(), {byte(it.pins[0]), byte(it.number)});
            break;
        case ItemKind::Servo:
            p.insert(p.end(), {byte(it.pins[0]), byte(it.number)});
            putU16(p, word(it.shortestUs));
            putU16(p, word(it.longestUs));
            break;
        case ItemKind::Display:
            p.insert(p.end(),
                     {byte(it.pins[0]), byte(it.pins[1]), byte(it.pins[2]), byte(it.chips)});
            putU16(p, word(it.number));
            p.push_back(byte(it.intensity));
            break;
    }
    return messageFrame(kb::kConfigItem, p);
}

Frame setOutputFrame(const OutputSetting& s) {
    Payload p;
    putU16(p, s.output);
    p.push_back(s.value);
    return messageFrame(kb::kSetOutput, p);
}

Frame setDigitFrame(const DigitSetting& s) {
    Payload p;
    putU16(p, s.digit);
    p.push_back(s.code);
    return messageFrame(kb::kSetDigit, p);
}

Frame setServoFrame(const ServoSetting& s) {
    Payload p{s.servo};
    putU16(p, s.position);
    return messageFrame(kb::kSetServo, p);
}

Frame setSerialFrame(std::uint16_t serial) {
    Payload p;
    putU16(p, serial);
    return messageFrame(kb::kSetSerial, p);
}

// Each size counts the item code in p[0]: a servo has code, pin, number and two 16-bit pulse
// lengths, 1 + 1 + 1 + 2 + 2 = 7.
std::optional<BoardItem> decodeConfigItem(std::span<const std::uint8_t> p) {
    if (p.empty()) return std::nullopt;
    BoardItem it;
    const std::size_t size = p.size();
    switch (p[0]) {
        case kb::kItemSwitch:
            if (size != 4) return std::nullopt;
            it.pins[0] = p[1];
            it.number = u16(p, 2);
            break;
        case kb::kItemEncoder:
            if (size != 6) return std::nullopt;
            it.pins[0] = p[1];
            it.pins[1] = p[2];
            it.number = u16(p, 3);
            it.detent = p[5];
            break;
        case kb::kItemOutput:
            if (size != 5) return std::nullopt;
            it.pins[0] = p[1];
            it.number = u16(p, 2);
            it.inverted = p[4] != 0;
            break;
        case kb::kItemAnalog:
            if (size != 3) return std::nullopt;
            it.pins[0] = p[1];
            it.number = p[2];
            break;
        case kb::kItemServo:
            if (size != 7) return std::nullopt;
            it.pins[0] = p[1];
            it.number = p[2];
            it.shortestUs = u16(p, 3);
            it.longestUs = u16(p, 5);
            break;
        case kb::kItemDisplay:
            if (size != 8) return std::nullopt;
            it.pins = {p[1], p[2], p[3]};
            it.chips = p[4];
            it.number = u16(p, 5);
            it.intensity = p[7];
            // Not part of the payload, so it is worked out again once the received fields are in
            // place.
            it.lastDigit = it.lastMappedDigit();
            break;
        default:
            return std::nullopt;
    }
    // The cast comes after the switch, which has already turned away codes that name no kind.
    it.kind = static_cast<ItemKind>(p[0]);
    return it;
}

std::optional<OutputSetting> decodeSetOutput(std::span<const std::uint8_t> p) {
    if (p.size() != 3) return std::nullopt;
    return OutputSetting{u16(p, 0), p[2]};
}

std::optional<DigitSetting> decodeSetDigit(std::span<const std::uint8_t> p) {
    if (p.size() != 3) return std::nullopt;
    return DigitSetting{u16(p, 0), p[2]};
}

std::optional<ServoSetting> decodeSetServo(std::span<const std::uint8_t> p) {
    if (p.size() != 3) return std::nullopt;
    return ServoSetting{p[0], u16(p, 1)};
}

std::optional<std::uint16_t> decodeSetSerial(std::span<const std::uint8_t> p) {
    if (p.size() != 2) return std::nullopt;
    return u16(p, 0);
}

// --- the byte stream -----------------------------------------------------------------------

std::vector<Message> MessageReader::put(std::span<const std::uint8_t> bytes) {
    std::vector<Message> out;
    for (std::uint8_t b : bytes) {
        // A frame split over two reads is completed by the later call, and one read can yield
        // several messages or none.
        if (!decoder_.put(b)) continue;
        const std::uint8_t* p = decoder_.payload();
        // The payload is copied before the next byte goes in, so the message does not depend on
        // the decoder's buffer.
        out.push_back(Message{decoder_.code(), std::vector<std::uint8_t>(p, p + decoder_.size())});
    }
    return out;
}

}  // namespace kivo::devices::boards

// The board line protocol as the runtime speaks it, over the frame codec that the firmware shares
// (firmware/board/kivo_board/board_frame.h): the messages of both directions as values, their
// frames (bytes ready for the line, both zero bytes included) and their payload decoders, the
// configuration items of a board file, and a reader that cuts a byte stream into messages.
//
// Both directions are here so that the runtime, a simulated board in the tests and the
// kivo_board tool use one encoding. Plain values; no I/O.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "devices/boards/board_file.h"
#include "firmware/board/kivo_board/board_frame.h"

namespace kivo::devices::boards {

// The firmware major version this runtime configures; another major is not used.
inline constexpr std::uint8_t kFirmwareMajor = 1;

using Frame = std::vector<std::uint8_t>;

// --- board to runtime ----------------------------------------------------------------------

struct Ident {
    std::uint8_t protocol = kivo_board::kProtocolVersion;
    std::uint8_t major = kFirmwareMajor;
    std::uint8_t minor = 0;
    std::uint8_t kind = kivo_board::kKindMega2560;
    std::uint16_t serial = 0;
    bool configured = false;

    bool operator==(const Ident&) const = default;
};

struct ConfigDone {
    std::uint8_t status = kivo_board::kConfigOk;
    std::uint8_t item = 0;  // index of the item it concerns, counted from 0 in sending order

    bool operator==(const ConfigDone&) const = default;
};

struct InputChange {
    std::uint16_t input = 0;
    bool closed = false;

    bool operator==(const InputChange&) const = default;
};

struct EncoderTurn {
    std::uint16_t firstInput = 0;
    std::int8_t detents = 0;  // + clockwise

    bool operator==(const EncoderTurn&) const = default;
};

struct AnalogReading {
    std::uint8_t channel = 1;
    std::uint16_t value = 0;  // 0 to 1023

    bool operator==(const AnalogReading&) const = default;
};

Frame identFrame(const Ident& ident);
Frame configDoneFrame(const ConfigDone& done);
Frame inputFrame(const InputChange& change);
Frame encoderFrame(const EncoderTurn& turn);
Frame analogFrame(const AnalogReading& reading);
Frame textFrame(std::string_view text);  // cut to the longest payload

// nullopt for a payload of the wrong length (or, for IDENT, without the magic).
std::optional<Ident> decodeIdent(std::span<const std::uint8_t> payload);
std::optional<ConfigDone> decodeConfigDone(std::span<const std::uint8_t> payload);
std::optional<InputChange> decodeInput(std::span<const std::uint8_t> payload);
std::optional<EncoderTurn> decodeEncoder(std::span<const std::uint8_t> payload);
std::optional<AnalogReading> decodeAnalog(std::span<const std::uint8_t> payload);
std::string decodeText(std::span<const std::uint8_t> payload);

// What a CONFIG_DONE status says: "ok", "bad pin", "pin used twice", ...
std::string_view configStatusText(std::uint8_t status);

// --- runtime to board ----------------------------------------------------------------------

struct OutputSetting {
    std::uint16_t output = 0;
    std::uint8_t value = 0;

    bool operator==(const OutputSetting&) const = default;
};

struct DigitSetting {
    std::uint16_t digit = 0;
    std::uint8_t code = 0;

    bool operator==(const DigitSetting&) const = default;
};

struct ServoSetting {
    std::uint8_t servo = 0;
    std::uint16_t position = 0;  // 0 to 1023

    bool operator==(const ServoSetting&) const = default;
};

Frame helloFrame();
Frame configClearFrame();
Frame configEndFrame();
// The CONFIG_ITEM of one item of a board file (its pins, numbers and options).
Frame configItemFrame(const BoardItem& item);
Frame setOutputFrame(const OutputSetting& s);
Frame setDigitFrame(const DigitSetting& s);
Frame setServoFrame(const ServoSetting& s);
Frame setSerialFrame(std::uint16_t serial);

// The item a CONFIG_ITEM payload carries: kind, pins, number and options (line and, of a
// display, the last digit shown are not on the line: line 0, every mapped digit).
std::optional<BoardItem> decodeConfigItem(std::span<const std::uint8_t> payload);
std::optional<OutputSetting> decodeSetOutput(std::span<const std::uint8_t> payload);
std::optional<DigitSetting> decodeSetDigit(std::span<const std::uint8_t> payload);
std::optional<ServoSetting> decodeSetServo(std::span<const std::uint8_t> payload);
std::optional<std::uint16_t> decodeSetSerial(std::span<const std::uint8_t> payload);

// --- the byte stream -----------------------------------------------------------------------

// One message: its code and payload.
struct Message {
    std::uint8_t code = 0;
    std::vector<std::uint8_t> payload;

    bool operator==(const Message&) const = default;
};

// Cuts the bytes of a line into messages. Garbage and cut frames are dropped and counted; they
// never cost a later message.
class MessageReader {
public:
    // The good messages among `bytes`, in order.
    std::vector<Message> put(std::span<const std::uint8_t> bytes);
    // Frames dropped so far (bad CRC, bad COBS, too long).
    std::uint32_t badFrames() const { return decoder_.badFrames(); }
    // Forgets a frame in progress (the line was reopened or its speed changed).
    void reset() { decoder_.reset(); }

private:
    kivo_board::FrameDecoder decoder_;
};

// The frame of any message (a payload longer than the protocol allows gives an empty frame).
Frame messageFrame(std::uint8_t code, std::span<const std::uint8_t> payload = {});

}  // namespace kivo::devices::boards

// A conversation with one board on a serial port, for the kivo_board commands: finding the
// firmware (HELLO every 250 ms until IDENT, at 115200 and then 1000000 baud), configuring it from
// its board file, setting its serial number, and reading what it reports. Synchronous: every
// call waits on the port with a deadline and never longer.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devices/boards/board_file.h"
#include "devices/boards/board_protocol.h"
#include "platform/serial/serial_port.h"

namespace kivo::board_tool {

using devices::boards::BoardFile;
using devices::boards::ConfigDone;
using devices::boards::Frame;
using devices::boards::Ident;
using devices::boards::Message;

class BoardSession {
public:
    // Opens `port` (a terminal only); nullptr with the reason in `error`.
    static std::unique_ptr<BoardSession> open(const std::string& port, std::string& error);

    // Looks for the firmware at `baud`, or at 115200 and then 1000000 when baud is 0, waiting
    // `wait` at each speed (an Uno starts again when its port opens and needs about 2 s).
    std::optional<Ident> identify(int baud, std::chrono::milliseconds wait, std::string& error);
    // Sends the board file as the board's configuration; false with the reason (the board
    // file's line and pin when the board refused an item).
    bool configure(const BoardFile& file, std::string& error);
    // Writes the serial number into the board's EEPROM; the IDENT that answers it.
    std::optional<Ident> setSerial(std::uint16_t serial, std::string& error);

    // The messages that arrive within `timeout` (returns as soon as some have arrived).
    // `ended` is set when the line ended (the board was unplugged).
    std::vector<Message> receive(std::chrono::milliseconds timeout, bool& ended);
    bool send(const Frame& frame);

    int baud() const { return port_->baud(); }
    std::uint32_t badFrames() const { return reader_.badFrames(); }
    const std::string& path() const { return port_->path(); }

private:
    explicit BoardSession(std::unique_ptr<serial::SerialPort> port) : port_(std::move(port)) {}
    // The first message with `code` within `timeout`; others before it are kept for receive().
    std::optional<Message> await(std::uint8_t code, std::chrono::milliseconds timeout, bool& ended);

    std::unique_ptr<serial::SerialPort> port_;
    devices::boards::MessageReader reader_;
    std::vector<Message> kept_;
};

}  // namespace kivo::board_tool

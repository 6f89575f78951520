// A serial port opened raw: 8 data bits, no parity, one stop bit, no flow control, no echo, no
// line editing, non-blocking, at a chosen speed (1000000 baud included). Only a terminal is
// opened: a path that names a regular file, a pipe or any other kind of device is refused
// before it is opened, so that a path from a settings file can never do more than open a port.
//
// Owned by one object on one thread; the descriptor is for that thread's event loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace kivo::serial {

class SerialPort {
public:
    // Opens `path` at `baud` (O_NOCTTY, O_CLOEXEC, O_NONBLOCK, exclusive use: another program
    // that opens the port later is refused). nullptr with the reason in `error`.
    static std::unique_ptr<SerialPort> open(const std::string& path, int baud, std::string& error);
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // The speeds setBaud and open take: 9600 to 1000000 (the standard ones).
    static bool supportedBaud(int baud);
    // Changes the speed and drops what the line holds in either direction.
    bool setBaud(int baud, std::string& error);
    int baud() const { return baud_; }
    int fd() const { return fd_; }
    const std::string& path() const { return path_; }

    enum class Status { Data, Nothing, Ended };
    struct ReadResult {
        Status status = Status::Nothing;
        std::size_t size = 0;
        int error = 0;  // errno when Ended by an error
    };
    // Reads what is waiting, at most buffer.size() bytes. Ended: the line has hung up or failed
    // (the device was unplugged, the other end of a pseudo-terminal was closed).
    ReadResult read(std::span<std::uint8_t> buffer);
    // Writes what the line takes now: the count written (0 when it takes nothing now), or -1
    // when the line has ended.
    std::ptrdiff_t write(std::span<const std::uint8_t> bytes);

private:
    SerialPort(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

    int fd_ = -1;
    std::string path_;
    int baud_ = 0;
};

}  // namespace kivo::serial

#include "platform/serial/serial_port.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace kivo::serial {

namespace {

struct Speed {
    int baud;
    speed_t code;
};
constexpr Speed kSpeeds[] = {
    {9600, B9600},     {19200, B19200},   {38400, B38400},   {57600, B57600},   {115200, B115200},
    {230400, B230400}, {460800, B460800}, {500000, B500000}, {921600, B921600}, {1000000, B1000000},
};

const Speed* speedOf(int baud) {
    for (const Speed& s : kSpeeds) {
        if (s.baud == baud) return &s;
    }
    return nullptr;
}

std::string systemError(int err) {
    return std::strerror(err);
}

// Whether a character device is a terminal, known before opening it: opening some devices acts
// (a watchdog starts counting), so only terminals are opened at all. The kernel lists terminals
// under the "tty" class; pseudo-terminal slaves (majors 136 to 143) are not listed there.
bool isTerminalDevice(dev_t device) {
    const unsigned major = ::major(device);
    if (major >= 136 && major <= 143) return true;
    const std::string sys = "/sys/dev/char/" + std::to_string(major) + ":" +
                            std::to_string(::minor(device)) + "/subsystem";
    std::error_code ec;
    const std::filesystem::path subsystem = std::filesystem::read_symlink(sys, ec);
    return !ec && subsystem.filename() == "tty";
}

}  // namespace

bool SerialPort::supportedBaud(int baud) {
    return speedOf(baud) != nullptr;
}

std::unique_ptr<SerialPort> SerialPort::open(const std::string& path, int baud,
                                             std::string& error) {
    // Only a terminal is opened at all: opening is all a path may make happen.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        error = systemError(errno);
        return nullptr;
    }
    if (!S_ISCHR(st.st_mode) || !isTerminalDevice(st.st_rdev)) {
        error = "not a serial port (not a terminal)";
        return nullptr;
    }
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        error = systemError(errno);
        return nullptr;
    }
    std::unique_ptr<SerialPort> port(new SerialPort(fd, path));
    if (::isatty(fd) != 1) {
        error = "not a serial port (not a terminal)";
        return nullptr;
    }
    // A second program writing to the same board would garble both; the open above already
    // fails with EBUSY while another program holds the port exclusively.
    ::ioctl(fd, TIOCEXCL);
    if (!port->setBaud(baud, error)) return nullptr;
    return port;
}

SerialPort::~SerialPort() {
    if (fd_ >= 0) ::close(fd_);
}

bool SerialPort::setBaud(int baud, std::string& error) {
    const Speed* speed = speedOf(baud);
    if (speed == nullptr) {
        error = std::to_string(baud) + " baud is not a speed of this port";
        return false;
    }
    termios t{};
    if (::tcgetattr(fd_, &t) != 0) {
        error = systemError(errno);
        return false;
    }
    ::cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    // HUPCL off: closing the port leaves DTR as it is, so that opening it again (a reload) does
    // not reset a board whose reset line follows DTR. The first opening after plugging in does.
    t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS | CSTOPB | PARENB | HUPCL);
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    // One byte makes a read return; with O_NONBLOCK an empty line answers EAGAIN, so that a
    // read of 0 bytes means the line hung up.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    ::cfsetispeed(&t, speed->code);
    ::cfsetospeed(&t, speed->code);
    if (::tcsetattr(fd_, TCSANOW, &t) != 0) {
        error = systemError(errno);
        return false;
    }
    ::tcflush(fd_, TCIOFLUSH);
    baud_ = baud;
    return true;
}

SerialPort::ReadResult SerialPort::read(std::span<std::uint8_t> buffer) {
    for (;;) {
        const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
        if (n > 0) return {Status::Data, static_cast<std::size_t>(n), 0};
        if (n == 0) return {Status::Ended, 0, 0};
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return {Status::Nothing, 0, 0};
        return {Status::Ended, 0, errno};
    }
}

std::ptrdiff_t SerialPort::write(std::span<const std::uint8_t> bytes) {
    for (;;) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n >= 0) return n;
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        return -1;
    }
}

}  // namespace kivo::serial

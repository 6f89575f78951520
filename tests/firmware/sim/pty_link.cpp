#include "pty_link.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace kivo::boardsim {

namespace {

// A terminal queue holds a few kilobytes; bytes the peer does not read beyond this are dropped,
// as a serial adapter's would be.
constexpr std::size_t kMaxPending = 64 * 1024;

}  // namespace

bool PtyLink::open(std::string& error) {
    close();
    const int fd = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        error = std::string("posix_openpt: ") + std::strerror(errno);
        return false;
    }
    if (::grantpt(fd) != 0 || ::unlockpt(fd) != 0) {
        error = std::string("grantpt/unlockpt: ") + std::strerror(errno);
        ::close(fd);
        return false;
    }
    char name[128];
    if (::ptsname_r(fd, name, sizeof name) != 0) {
        error = std::string("ptsname: ") + std::strerror(errno);
        ::close(fd);
        return false;
    }
    // Raw: no echo, no line editing, no translation of CR/LF, 8 bits; the terminal's settings
    // are the slave's, so the peer starts raw even before it sets the port up itself.
    termios tio{};
    if (::tcgetattr(fd, &tio) == 0) {
        ::cfmakeraw(&tio);
        ::cfsetispeed(&tio, B115200);
        ::cfsetospeed(&tio, B115200);
        ::tcsetattr(fd, TCSANOW, &tio);
    }
    // Replace the link in one step, so that a peer never finds the path missing or stale.
    const std::string temporary = linkPath_ + ".new";
    ::unlink(temporary.c_str());
    if (::symlink(name, temporary.c_str()) != 0 ||
        ::rename(temporary.c_str(), linkPath_.c_str()) != 0) {
        error = "link " + linkPath_ + ": " + std::strerror(errno);
        ::unlink(temporary.c_str());
        ::close(fd);
        return false;
    }
    master_ = fd;
    slavePath_ = name;
    peer_ = false;
    out_.clear();
    return true;
}

void PtyLink::close() {
    if (master_ < 0) return;
    ::unlink(linkPath_.c_str());
    ::close(master_);
    master_ = -1;
    peer_ = false;
    out_.clear();
}

bool PtyLink::peerPresent(bool* opened) {
    if (opened) *opened = false;
    if (master_ < 0) return false;
    // The master reports a hang-up for as long as no one has the slave open.
    pollfd p{master_, POLLIN, 0};
    const bool present = ::poll(&p, 1, 0) >= 0 && !(p.revents & POLLHUP);
    if (present && !peer_ && opened) *opened = true;
    if (!present) out_.clear();
    peer_ = present;
    return present;
}

std::size_t PtyLink::read(std::uint8_t* data, std::size_t size) {
    if (master_ < 0) return 0;
    const ssize_t n = ::read(master_, data, size);
    return n > 0 ? static_cast<std::size_t>(n) : 0;  // EIO: no peer; EAGAIN: nothing yet
}

void PtyLink::write(const std::uint8_t* data, std::size_t size) {
    if (master_ < 0 || !peer_) return;
    for (std::size_t i = 0; i < size && out_.size() < kMaxPending; ++i)
        out_.push_back(data[i]);
    flush();
}

void PtyLink::flush() {
    if (master_ < 0 || out_.empty()) return;
    std::vector<std::uint8_t> chunk(out_.begin(), out_.end());
    const ssize_t n = ::write(master_, chunk.data(), chunk.size());
    if (n > 0) out_.erase(out_.begin(), out_.begin() + n);
}

}  // namespace kivo::boardsim

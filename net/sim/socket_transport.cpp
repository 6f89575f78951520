// The socket transport: a blocking-free socket driven by poll() with a deadline, so that a
// server that stops answering costs at most the time-out of one exchange, and less when the
// abort signal is raised.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "net/sim/abort_signal.h"
#include "net/sim/sim_protocol.h"
#include "net/sim/sim_transport.h"

namespace kivo::sim {

namespace {

using Clock = std::chrono::steady_clock;

int remainingMs(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// Waits for `events` on fd, or for the abort signal: > 0 ready, 0 time-out or abort, < 0 error.
int pollWithAbort(int fd, short events, int timeoutMs, const AbortSignal* abort) {
    if (abort != nullptr && abort->raised()) return 0;
    pollfd p[2] = {{fd, events, 0}, {abort ? abort->descriptor() : -1, POLLIN, 0}};
    const int rc = ::poll(p, 2, timeoutMs);
    if (rc > 0 && p[0].revents == 0) return 0;  // only the abort signal woke us
    return rc;
}

// Connects with a short bound: a local server accepts at once, a host of the local network
// within milliseconds; a TCP peer that does not answer within 200 ms counts as absent. A Unix
// socket whose server has stopped taking connections (its queue is full) counts as absent at
// once rather than blocking.
constexpr int kTcpConnectBoundMs = 200;
int connectSocket(const SimEndpoint& endpoint, const AbortSignal* abort) {
    if (endpoint.kind == SimEndpoint::Kind::Unix) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        if (endpoint.path.size() >= sizeof(addr.sun_path)) return -1;
        std::memcpy(addr.sun_path, endpoint.path.c_str(), endpoint.path.size() + 1);
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) return -1;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    std::string port = std::to_string(endpoint.port);
    if (::getaddrinfo(endpoint.host.c_str(), port.c_str(), &hints, &found) != 0) return -1;
    int result = -1;
    for (addrinfo* a = found; a != nullptr && result < 0; a = a->ai_next) {
        int fd =
            ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
        if (fd < 0) continue;
        int rc = ::connect(fd, a->ai_addr, a->ai_addrlen);
        if (rc != 0 && errno == EINPROGRESS) {
            int err = 0;
            socklen_t len = sizeof(err);
            if (pollWithAbort(fd, POLLOUT, kTcpConnectBoundMs, abort) > 0 &&
                ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) {
                rc = 0;
            }
        }
        if (rc == 0) {
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
            result = fd;
        } else {
            ::close(fd);
        }
    }
    ::freeaddrinfo(found);
    return result;
}

class SocketTransport final : public SimTransport {
public:
    explicit SocketTransport(SimEndpoint endpoint) : endpoint_(std::move(endpoint)) {}
    ~SocketTransport() override { close(); }

    bool connect() override {
        close();
        fd_ = connectSocket(endpoint_, abort_);
        return fd_ >= 0;
    }
    bool isRemote() const override { return endpoint_.kind == SimEndpoint::Kind::Tcp; }

    void close() override {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    void setAbortSignal(const AbortSignal* signal) override { abort_ = signal; }

    Status exchange(std::span<const std::uint8_t> request, std::vector<std::uint8_t>& reply,
                    std::chrono::milliseconds timeout) override {
        const auto deadline = Clock::now() + timeout;
        if (fd_ < 0 && !connect()) return Status::Failed;
        Status s = send(request, deadline);
        if (s == Status::Ok) s = receive(reply, deadline);
        if (s != Status::Ok) close();
        return s;
    }

private:
    Status waitFor(short events, Clock::time_point deadline) {
        for (;;) {
            int rc = pollWithAbort(fd_, events, remainingMs(deadline), abort_);
            if (rc > 0) return Status::Ok;  // readable, writable or error: the next call tells
            if (rc == 0) return Status::TimedOut;
            if (errno != EINTR) return Status::Failed;
        }
    }

    Status send(std::span<const std::uint8_t> bytes, Clock::time_point deadline) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n > 0) {
                sent += static_cast<std::size_t>(n);
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                if (Status s = waitFor(POLLOUT, deadline); s != Status::Ok) return s;
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                return Status::Failed;
            }
        }
        return Status::Ok;
    }

    Status readExactly(std::uint8_t* into, std::size_t size, Clock::time_point deadline) {
        std::size_t got = 0;
        while (got < size) {
            ssize_t n = ::recv(fd_, into + got, size - got, 0);
            if (n > 0) {
                got += static_cast<std::size_t>(n);
            } else if (n == 0) {
                return Status::Failed;  // the server closed the connection
            } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
                if (Status s = waitFor(POLLIN, deadline); s != Status::Ok) return s;
            } else if (errno != EINTR) {
                return Status::Failed;
            }
        }
        return Status::Ok;
    }

    Status receive(std::vector<std::uint8_t>& reply, Clock::time_point deadline) {
        reply.resize(kHeaderSize);
        if (Status s = readExactly(reply.data(), kHeaderSize, deadline); s != Status::Ok) return s;
        FrameHeader header;
        if (decodeHeader(reply, header, kMaxReplyPayload) != ErrorCode::None)
            return Status::BadReply;
        reply.resize(kHeaderSize + header.payloadLength);
        return readExactly(reply.data() + kHeaderSize, header.payloadLength, deadline);
    }

    SimEndpoint endpoint_;
    int fd_ = -1;
    const AbortSignal* abort_ = nullptr;
};

}  // namespace

std::unique_ptr<SimTransport> makeSocketTransport(const SimEndpoint& endpoint) {
    return std::make_unique<SocketTransport>(endpoint);
}

}  // namespace kivo::sim

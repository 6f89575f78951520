/*
 * Serves one shared offset space to clients over a Unix socket, TCP or both, in a single thread
 * around poll(). listen() has to come first: it makes the wake pipe and opens the sockets. run()
 * then accepts clients and passes what they send to their sessions until stop() writes to the
 * pipe. A connection is either read from or sending its replies, not both. drop() erases it, so
 * code that calls drop(), directly or through flush(), must not use the connection afterwards.
 */
#include "apps/kivo_simserver/sim_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kivo::sim {

namespace {

std::string errnoText() {
    return std::strerror(errno);
}

}  // namespace

// The handshake words are in place before a client can connect. One receive buffer serves all
// connections, since a single thread uses it and each session keeps its own unfinished input.
SimServer::SimServer(ServerOptions options) : options_(std::move(options)) {
    space_.setHandshake(options_.moduleVersion, options_.simulatorWord);
    buffer_.resize(64 * 1024);
}

SimServer::~SimServer() {
    for (auto& [fd, c] : connections_)
        ::close(fd);
    if (unixFd_ >= 0) ::close(unixFd_);
    if (tcpFd_ >= 0) ::close(tcpFd_);
    // Only a socket file this server bound is removed; after a failed listen() the path may belong
    // to another running server.
    if (unlinkOnExit_) ::unlink(options_.socketPath.c_str());
    for (int fd : wakeFds_) {
        if (fd >= 0) ::close(fd);
    }
}

bool SimServer::listen(std::string& error) {
    // Nonblocking, so that stop() inside a signal handler cannot hang on a full pipe.
    if (::pipe2(wakeFds_, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = "cannot create a pipe: " + errnoText();
        return false;
    }
    if (!options_.socketPath.empty() && !listenUnix(error)) return false;
    if (options_.tcpPort && !listenTcp(error)) return false;
    return true;
}

bool SimServer::listenUnix(std::string& error) {
    const std::string& path = options_.socketPath;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof(addr.sun_path)) {
        error = "socket path too long (at most " + std::to_string(sizeof(addr.sun_path) - 1) +
                " characters): " + path;
        return false;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);

    // A socket file left by a server that died is replaced; a live server or a file that is
    // not a socket is left alone.
    struct stat st {};
    // lstat does not follow a symbolic link, so a link at this path counts as not a socket and
    // stays.
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) {
            error = path + " exists and is not a socket";
            return false;
        }
        int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        bool alive =
            probe >= 0 && ::connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
        if (probe >= 0) ::close(probe);
        if (alive) {
            error = "another server already listens on " + path;
            return false;
        }
        ::unlink(path.c_str());
    }
    unixFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (unixFd_ < 0 || ::bind(unixFd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        ::listen(unixFd_, 64) != 0) {
        error = "cannot listen on " + path + ": " + errnoText();
        return false;
    }
    unlinkOnExit_ = true;
    return true;
}

bool SimServer::listenTcp(std::string& error) {
    tcpFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    int one = 1;
    // Has to precede bind(): it lets a restarted server take the port while old connections are
    // still in TIME_WAIT.
    if (tcpFd_ >= 0) ::setsockopt(tcpFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(*options_.tcpPort));
    const std::string where = options_.tcpAddress + ":" + std::to_string(*options_.tcpPort);
    if (::inet_pton(AF_INET, options_.tcpAddress.c_str(), &addr.sin_addr) != 1) {
        error = "not an IPv4 address: " + options_.tcpAddress;
        return false;
    }
    if (tcpFd_ < 0 || ::bind(tcpFd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        ::listen(tcpFd_, 64) != 0) {
        error = "cannot listen on " + where + ": " + errnoText();
        return false;
    }
    // Reads back the port the kernel chose when 0 was asked for.
    socklen_t len = sizeof(addr);
    ::getsockname(tcpFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    tcpPort_ = ntohs(addr.sin_port);
    return true;
}

// The byte is never read, so the pipe stays readable and a stop() between listen() and run() still
// ends the loop. For the same reason a write that fails on a full pipe loses nothing.
void SimServer::stop() {
    char b = 1;
    if (wakeFds_[1] >= 0) [[maybe_unused]]
        auto n = ::write(wakeFds_[1], &b, 1);
}

void SimServer::run() {
    std::vector<pollfd> fds;
    for (;;) {
        fds.clear();
        fds.push_back({wakeFds_[0], POLLIN, 0});
        if (unixFd_ >= 0) fds.push_back({unixFd_, POLLIN, 0});
        if (tcpFd_ >= 0) fds.push_back({tcpFd_, POLLIN, 0});
        // Connections start at this index, after the wake pipe and the listeners. Accepting goes
        // before serving: the listed descriptors are all still open then, so a new client cannot
        // be given the number of an entry further down.
        const std::size_t firstConnection = fds.size();
        for (auto& [fd, c] : connections_) {
            // A connection with replies still to send is not read from: its requests wait in
            // the kernel until the client takes its answers.
            short events = c.out.size() > c.sent ? POLLOUT : POLLIN;
            fds.push_back({fd, events, 0});
        }
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            std::fprintf(stderr, "kivo_simserver: poll failed: %s\n", errnoText().c_str());
            return;
        }
        if (fds[0].revents != 0) return;
        for (std::size_t i = 1; i < firstConnection; ++i) {
            if (fds[i].revents & POLLIN) accept(fds[i].fd, fds[i].fd == tcpFd_);
        }
        for (std::size_t i = firstConnection; i < fds.size(); ++i) {
            const int fd = fds[i].fd;
            auto it = connections_.find(fd);
            if (it == connections_.end() || fds[i].revents == 0) continue;
            Connection& c = it->second;
            // Tests what was asked for, not what came back: after a hang-up or error poll() may
            // report neither POLLIN nor POLLOUT, and the recv or send then finds the cause.
            if (fds[i].events & POLLOUT) {
                if (!flush(fd, c)) continue;
            } else {
                onReadable(fd, c);
            }
        }
    }
}

void SimServer::accept(int listenFd, bool tcp) {
    for (;;) {
        sockaddr_storage peer{};
        socklen_t len = sizeof(peer);
        int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &len,
                           SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) return;  // EAGAIN: all accepted; anything else: try again at the next poll
        auto [it, inserted] = connections_.try_emplace(fd, space_);
        if (tcp) {
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
            char host[INET_ADDRSTRLEN] = "?";
            auto* in = reinterpret_cast<sockaddr_in*>(&peer);
            ::inet_ntop(AF_INET, &in->sin_addr, host, sizeof(host));
            it->second.peer =
                "tcp:" + std::string(host) + ":" + std::to_string(ntohs(in->sin_port));
        } else {
            it->second.peer = "unix client " + std::to_string(fd);
        }
        if (options_.verbose)
            std::fprintf(stderr, "kivo_simserver: %s connected\n", it->second.peer.c_str());
    }
}

void SimServer::onReadable(int fd, Connection& c) {
    ssize_t n = ::recv(fd, buffer_.data(), buffer_.size(), 0);
    if (n == 0) {
        drop(fd, c.session.pendingInput() > 0 ? "disconnected in the middle of a request"
                                              : "disconnected");
        return;
    }
    if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return;
        drop(fd, "receive failed");
        return;
    }
    // Nothing unsent is lost here: run() reads from a connection only when out has been sent
    // whole.
    c.out.clear();
    c.sent = 0;
    // Any replies put into out before the bad frame are still sent; flush() closes the connection
    // after them.
    if (!c.session.receive({buffer_.data(), static_cast<std::size_t>(n)}, c.out)) {
        c.closeAfterSend = true;
        std::fprintf(stderr, "kivo_simserver: %s sent a frame that cannot be read; closing it\n",
                     c.peer.c_str());
    }
    flush(fd, c);
}

// False means the connection is gone and c must not be touched. True also covers a partial send:
// if the kernel takes 600 of 1000 bytes, sent is 600, the next send gives EAGAIN, and run() waits
// for POLLOUT to go on from there.
bool SimServer::flush(int fd, Connection& c) {
    while (c.sent < c.out.size()) {
        ssize_t n = ::send(fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL);
        if (n > 0) {
            c.sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
        if (n < 0 && errno == EINTR) continue;
        drop(fd, "send failed");
        return false;
    }
    c.out.clear();
    c.sent = 0;
    if (c.closeAfterSend) {
        drop(fd, "closed after a protocol error");
        return false;
    }
    // Frames that arrived together with the last ones and waited for the replies to drain.
    if (c.session.hasBufferedFrame()) {
        // An empty input makes the session go on with what it holds; poll() would not wake for
        // bytes already received. After a bad frame closeAfterSend makes the nested flush() end in
        // drop().
        if (!c.session.receive({}, c.out)) c.closeAfterSend = true;
        return flush(fd, c);
    }
    return true;
}

// A descriptor no longer listed is ignored, which keeps close() from hitting a number that is
// already closed or in use again. The peer's name is printed before the erase destroys it.
void SimServer::drop(int fd, const char* why) {
    auto it = connections_.find(fd);
    if (it == connections_.end()) return;
    if (options_.verbose) {
        std::fprintf(stderr, "kivo_simserver: %s %s\n", it->second.peer.c_str(), why);
    }
    ::close(fd);
    connections_.erase(it);
}

}  // namespace kivo::sim

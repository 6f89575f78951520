/*
 * Builds the namespaces, the veth pairs and the bridge by running the `ip` program one step at a
 * time, and makes the test's own sockets by moving the calling thread into a namespace for a
 * moment. The constructor checks for root and `ip`, clears leftovers and makes the bridge, which
 * plugIn needs for addPc and powerCycle alike. A socket stays in the namespace it was made in, so
 * LineClientIn and DatagramIn use theirs without entering again.
 */
#include "tests/lan/lan_network.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace kivo::lan {

namespace {

std::string ipProgram() {
    for (const char* p : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
        if (::access(p, X_OK) == 0) return p;
    }
    return {};
}

// Runs argv to its end with standard output and error into `output`; its exit code, or -1.
int runToEnd(const std::vector<std::string>& argv, std::string* output) {
    test::ChildProcess child(argv);
    const int rc = child.waitExit(std::chrono::seconds(30));
    if (output != nullptr) *output = child.output();
    return rc;
}

// Enters the namespace on this thread for the life of the object.
class InNamespace {
public:
    explicit InNamespace(const std::string& ns) {
        // Opened before the switch, since afterwards this path would name the target's namespace
        // and the way back would be lost. It is thread-self because setns moves only the calling
        // thread.
        home_ = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        const int target = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
        entered_ = home_ >= 0 && target >= 0 && ::setns(target, CLONE_NEWNET) == 0;
        if (target >= 0) ::close(target);
    }
    ~InNamespace() {
        if (entered_) ::setns(home_, CLONE_NEWNET);
        if (home_ >= 0) ::close(home_);
    }
    bool entered() const { return entered_; }

private:
    int home_ = -1;
    bool entered_ = false;
};

// No IPv6 inside the test network: its address set-up would send multicast.
void switchOffIpv6(const std::string& ns) {
    InNamespace in(ns);
    // Without this return the writes below would switch IPv6 off in the namespace the thread is
    // still in.
    if (!in.entered()) return;
    // `all` reaches the devices that exist now, `default` those made later.
    for (const char* key : {"all", "default"}) {
        std::ofstream(std::string("/proc/sys/net/ipv6/conf/") + key + "/disable_ipv6") << "1";
    }
}

// The processes go first: removing the name alone leaves the namespace alive as long as a process
// is in it.
void killAndRemove(const std::string& ns) {
    std::string pids;
    LanNetwork::ip({"netns", "pids", ns}, &pids);
    std::istringstream in(pids);
    // Reading stops at the first word that is not a number, so an error message in place of the
    // list kills nothing.
    for (long pid = 0; in >> pid;) {
        if (pid > 0) ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
    LanNetwork::ip({"netns", "del", ns});
}

bool waitReadable(int fd, std::chrono::steady_clock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    // A negative timeout would make poll wait without end, so an end time passed 300 ms ago gives
    // max(0, -300) = 0: one look without waiting.
    return ::poll(&p, 1, std::max(0, static_cast<int>(left.count()))) > 0;
}

std::string hex(std::size_t n) {
    std::ostringstream out;
    out << std::hex << n;
    return out.str();
}

bool toAddress(const std::string& host, int port, sockaddr_in& a) {
    a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    return ::inet_pton(AF_INET, host.c_str(), &a.sin_addr) == 1;
}

}  // namespace

bool LanNetwork::ip(const std::vector<std::string>& args, std::string* error) {
    static const std::string program = ipProgram();
    if (program.empty()) return false;
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    return runToEnd(argv, error) == 0;
}

LanNetwork::LanNetwork() {
    if (::geteuid() != 0) {
        unavailable_ = "network namespaces need root (the CI runs these tests as root)";
        return;
    }
    if (ipProgram().empty()) {
        unavailable_ = "the `ip` program (iproute2) is not installed";
        return;
    }
    removeStale();
    prefix_ = std::string(kNamespacePrefix) + std::to_string(::getpid());
    bridgeNs_ = prefix_ + "-bridge";
    std::string error;
    if (!ip({"netns", "add", bridgeNs_}, &error)) {
        unavailable_ = "network namespaces cannot be made here: " + error;
        // Nothing was made, so the destructor must find no name to remove. If only the bridge
        // fails below, the name stays and its namespace is removed.
        bridgeNs_.clear();
        return;
    }
    switchOffIpv6(bridgeNs_);
    if (!ip({"-n", bridgeNs_, "link", "add", "br0", "type", "bridge"}, &error) ||
        !ip({"-n", bridgeNs_, "link", "set", "br0", "up"}, &error)) {
        unavailable_ = "a bridge cannot be made in a namespace: " + error;
    }
}

LanNetwork::~LanNetwork() {
    removeAll();
}

void LanNetwork::removeAll() {
    for (const auto& pc : pcs_)
        killAndRemove(pc->ns);
    pcs_.clear();
    if (!bridgeNs_.empty()) killAndRemove(bridgeNs_);
    bridgeNs_.clear();
}

// Namespaces of this fixture whose test process no longer runs: a run that was killed.
void LanNetwork::removeStale() {
    std::string list;
    if (!ip({"netns", "list"}, &list)) return;
    std::istringstream lines(list);
    const std::string prefix = kNamespacePrefix;
    for (std::string line; std::getline(lines, line);) {
        const std::string ns = line.substr(0, line.find(' '));
        if (ns.rfind(prefix, 0) != 0) continue;
        // For kivolan4321-sim the prefix is 7 long and the dash is at 11, so 4 characters, 4321,
        // are taken.
        const std::string digits = ns.substr(prefix.size(), ns.find('-') - prefix.size());
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t owner = static_cast<pid_t>(std::stol(digits));
        // Signal 0 only asks whether the process exists. ESRCH means it does not; another error,
        // such as EPERM, means it does, and its namespaces stay.
        if (::kill(owner, 0) != 0 && errno == ESRCH) killAndRemove(ns);
    }
}

const Pc* LanNetwork::addPc(const std::string& name) {
    if (!unavailable_.empty()) return nullptr;
    const std::size_t n = pcs_.size() + 1;
    auto pc = std::make_unique<Pc>();
    pc->name = name;
    pc->ns = prefix_ + "-" + name;
    pc->address = "10.213.0." + std::to_string(10 + n);
    pc->bridgePort = "port" + std::to_string(n);
    pc->mac = "02:00:0a:d5:00:" + std::string(n < 16 ? "0" : "") + hex(n);
    // Stored before plugIn, so that removeAll also clears up a PC whose set-up failed half-way.
    // The unique_ptr keeps each Pc in place when the vector grows, so pointers returned earlier
    // stay valid.
    pcs_.push_back(std::move(pc));
    return plugIn(*pcs_.back()) ? pcs_.back().get() : nullptr;
}

bool LanNetwork::plugIn(const Pc& p) {
    if (!ip({"netns", "add", p.ns})) return false;
    switchOffIpv6(p.ns);
    // The PC's end is created as eth0 directly in its namespace, so neither end shows up on the
    // host. The chain stops at the first step that fails, and the MAC is set before eth0 comes up.
    const bool made = ip({"-n", bridgeNs_, "link", "add", p.bridgePort, "type", "veth", "peer",
                          "name", "eth0", "netns", p.ns}) &&
                      ip({"-n", bridgeNs_, "link", "set", p.bridgePort, "master", "br0"}) &&
                      ip({"-n", bridgeNs_, "link", "set", p.bridgePort, "up"}) &&
                      ip({"-n", p.ns, "link", "set", "lo", "up"}) &&
                      ip({"-n", p.ns, "link", "set", "eth0", "address", p.mac}) &&
                      ip({"-n", p.ns, "addr", "add", p.address + "/24", "dev", "eth0"}) &&
                      ip({"-n", p.ns, "link", "set", "eth0", "up"});
    // Run again now that eth0 exists, so that `all` reaches it as well.
    switchOffIpv6(p.ns);
    return made;
}

// plugIn rebuilds everything from the same Pc, which is why its address and MAC stay. The test's
// own sockets from socketIn remain in the old namespace, so a client made earlier has to be made
// anew.
bool LanNetwork::powerCycle(const Pc& pc) {
    // The pair is removed first: a namespace's own devices go some time after its removal.
    ip({"-n", bridgeNs_, "link", "del", pc.bridgePort});
    killAndRemove(pc.ns);
    return plugIn(pc);
}

bool LanNetwork::cable(const Pc& pc, bool connected) {
    return ip({"-n", bridgeNs_, "link", "set", pc.bridgePort, connected ? "up" : "down"});
}

std::unique_ptr<test::ChildProcess> LanNetwork::start(const Pc& pc,
                                                      const std::vector<std::string>& argv,
                                                      const std::string& workDir) {
    std::vector<std::string> args{ipProgram(), "netns", "exec", pc.ns};
    args.insert(args.end(), argv.begin(), argv.end());
    return std::make_unique<test::ChildProcess>(args, workDir);
}

int LanNetwork::run(const Pc& pc, const std::vector<std::string>& argv, std::string* output) {
    std::vector<std::string> args{ipProgram(), "netns", "exec", pc.ns};
    args.insert(args.end(), argv.begin(), argv.end());
    return runToEnd(args, output);
}

int LanNetwork::socketIn(const Pc& pc, int domain, int type, int protocol) {
    InNamespace in(pc.ns);
    if (!in.entered()) return -1;
    return ::socket(domain, type | SOCK_CLOEXEC, protocol);
}

// --- LineClientIn ------------------------------------------------------------------------------

LineClientIn::~LineClientIn() {
    close();
}

void LineClientIn::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    buffer_.clear();
}

bool LineClientIn::connect(const Pc& from, const std::string& host, int port,
                           std::chrono::milliseconds timeout) {
    close();
    sockaddr_in a{};
    if (!toAddress(host, port, a)) return false;
    fd_ = LanNetwork::socketIn(from, AF_INET, SOCK_STREAM | SOCK_NONBLOCK);
    if (fd_ < 0) return false;
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
        close();
        return false;
    }
    pollfd p{fd_, POLLOUT, 0};
    int err = 0;
    socklen_t len = sizeof err;
    // The socket turns writable when the attempt ends, well or badly; SO_ERROR then tells which.
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0 ||
        ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
        close();
        return false;
    }
    return true;
}

// False can leave the first part of `bytes` already sent. The 5 s limit holds for each wait on a
// full socket buffer, not for the whole call.
bool LineClientIn::send(const std::string& bytes) {
    if (fd_ < 0) return false;
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a send to a closed connection into an error instead of a SIGPIPE that
        // would end the test.
        const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            pollfd p{fd_, POLLOUT, 0};
            if (::poll(&p, 1, 5000) <= 0) return false;
        } else {
            return false;
        }
    }
    return true;
}

// Looks in buffer_ before the socket, since one read can bring several lines: after A CR LF B CR
// LF C, two calls give A and B, and C waits for its own CR LF. Lines already buffered come out
// even after the connection has ended.
bool LineClientIn::line(std::string& out, std::chrono::milliseconds timeout) {
    out.clear();
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto at = buffer_.find("\r\n");
        if (at != std::string::npos) {
            out = buffer_.substr(0, at);
            buffer_.erase(0, at + 2);
            return true;
        }
        if (fd_ < 0 || !waitReadable(fd_, end)) return false;
        char chunk[4096];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            ::close(fd_);
            fd_ = -1;
            return false;
        }
        if (n > 0) buffer_.append(chunk, static_cast<std::size_t>(n));
    }
}

// --- DatagramIn --------------------------------------------------------------------------------

DatagramIn::~DatagramIn() {
    if (fd_ >= 0) ::close(fd_);
}

bool DatagramIn::open(const Pc& from) {
    fd_ = LanNetwork::socketIn(from, AF_INET, SOCK_DGRAM | SOCK_NONBLOCK);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    return fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
}

bool DatagramIn::sendTo(const std::string& host, int port, const std::string& text) {
    sockaddr_in a{};
    if (fd_ < 0 || !toAddress(host, port, a)) return false;
    return ::sendto(fd_, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a) ==
           static_cast<ssize_t>(text.size());
}

bool DatagramIn::receive(std::string& out, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (fd_ >= 0 && waitReadable(fd_, end)) {
        char chunk[65536];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        // 0 is an empty datagram here, not an end as on TCP. After a failed read the loop waits
        // again for the time left.
        if (n >= 0) {
            out.assign(chunk, static_cast<std::size_t>(n));
            return true;
        }
    }
    return false;
}

}  // namespace kivo::lan

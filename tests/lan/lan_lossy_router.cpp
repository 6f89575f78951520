/*
 * Delays, drops and reorders the IP packets that the kernel of a router PC hands to user space
 * through a TUN device. The kernel side is set up first by start(), and forward() is launched
 * last, so its thread finds the descriptor and the routes in place. Both directions share one
 * device, one heap of held packets and one random generator, which only that thread touches. The
 * counters are atomic because counts() may read them while packets still flow. The destructor
 * joins the thread before it closes the descriptor the thread reads and writes.
 */
#include "tests/lan/lan_lossy_router.h"

#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <queue>
#include <random>
#include <vector>

namespace kivo::lan {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kDevice = "lossy0";
constexpr const char* kTable = "213";

// Runs `work` with the calling thread in the PC's namespace; false when it could not enter.
template <typename Work>
bool inNamespace(const Pc& pc, Work&& work) {
    // setns() moves only the calling thread, so its own namespace is opened first as the way back.
    const int home = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int target = ::open(("/run/netns/" + pc.ns).c_str(), O_RDONLY | O_CLOEXEC);
    const bool entered = home >= 0 && target >= 0 && ::setns(target, CLONE_NEWNET) == 0;
    if (target >= 0) ::close(target);
    if (entered) {
        work();
        ::setns(home, CLONE_NEWNET);
    }
    if (home >= 0) ::close(home);
    return entered;
}

bool writeSetting(const std::string& key, const char* value) {
    std::ofstream out("/proc/sys/net/ipv4/" + key);
    out << value;
    // The flush forces the write out here, so a value the kernel refuses gives false instead of
    // being lost in the destructor.
    return static_cast<bool>(out.flush());
}

struct Held {
    Clock::time_point due;
    std::uint64_t arrival;  // the packet's place in the order of arrival
    std::vector<unsigned char> bytes;
    // With std::greater this puts the earliest due time on top of the heap; packets due at the
    // same instant leave in order of arrival.
    bool operator>(const Held& other) const {
        return due != other.due ? due > other.due : arrival > other.arrival;
    }
};

}  // namespace

LossyRouter::LossyRouter(const Pc& router, const Pc& a, const Pc& b, LossyLinkShape shape)
    : router_(router), a_(a), b_(b), shape_(shape) {}

LossyRouter::~LossyRouter() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
    if (tun_ >= 0) ::close(tun_);
}

bool LossyRouter::start(std::string* error) {
    // The router forwards, sends no redirects (the PCs must keep sending through it) and takes
    // back from the device packets whose source lies behind its card.
    bool settings = false;
    const bool entered = inNamespace(router_, [&] {
        settings = writeSetting("ip_forward", "1");
        for (const char* dev : {"all", "default", "eth0"}) {
            const std::string conf = std::string("conf/") + dev + "/";
            // The write stands before && so that each setting is still tried after an earlier one
            // failed.
            settings = writeSetting(conf + "send_redirects", "0") && settings;
            settings = writeSetting(conf + "rp_filter", "0") && settings;
        }
        // Non-blocking, because forward() reads until the device is empty and must then get an
        // error instead of waiting.
        tun_ = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC | O_NONBLOCK);
        if (tun_ < 0) return;
        ifreq request{};
        // IFF_NO_PI leaves out the extra header before each packet, so the bytes read are the
        // plain IP packet and can be written back unchanged.
        request.ifr_flags = IFF_TUN | IFF_NO_PI;
        std::strncpy(request.ifr_name, kDevice, IFNAMSIZ - 1);
        if (::ioctl(tun_, TUNSETIFF, &request) != 0) {
            ::close(tun_);
            tun_ = -1;
        }
    });
    if (!entered || !settings || tun_ < 0) {
        *error = "the router PC cannot forward through a TUN device (/dev/net/tun)";
        return false;
    }
    const std::string& r = router_.ns;
    std::string out;
    // The device must be up before a route can use it. The rule matches only what enters by eth0:
    // a packet written back enters by the TUN device, misses the rule and follows the normal
    // routes out, instead of looping.
    const bool routed =
        LanNetwork::ip({"-n", r, "link", "set", kDevice, "up"}, &out) &&
        LanNetwork::ip({"-n", r, "route", "add", "default", "dev", kDevice, "table", kTable},
                       &out) &&
        LanNetwork::ip({"-n", r, "rule", "add", "iif", "eth0", "lookup", kTable, "priority", "100"},
                       &out) &&
        LanNetwork::ip({"-n", a_.ns, "route", "add", b_.address + "/32", "via", router_.address},
                       &out) &&
        LanNetwork::ip({"-n", b_.ns, "route", "add", a_.address + "/32", "via", router_.address},
                       &out);
    if (!routed) {
        *error = "the routes through the router PC cannot be set: " + out;
        return false;
    }
    thread_ = std::thread([this] { forward(); });
    return true;
}

LossyLinkCounts LossyRouter::counts() const {
    return {passed_.load(), dropped_.load(), reordered_.load()};
}

void LossyRouter::forward() {
    std::mt19937_64 random(0x6b69766f);
    std::bernoulli_distribution lose(shape_.loss);
    // In microseconds, both ends included: a jitter of 20 ms draws from 0 to 20000.
    std::uniform_int_distribution<long> jitter(0, shape_.jitter.count() * 1000);
    std::priority_queue<Held, std::vector<Held>, std::greater<>> held;
    std::uint64_t arrivals = 0;
    std::uint64_t lastSent = 0;  // arrival number of the latest packet written back
    bool anySent = false;
    std::vector<unsigned char> buffer(65536);
    while (!stopping_) {
        int waitMs = 5;
        if (!held.empty()) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(held.top().due - Clock::now());
            // Rounded up, 0.3 ms left waits 1 ms rather than spinning on zero waits. An overdue
            // packet gives 0, and the cap of 5 ms lets the loop notice stopping_ soon.
            waitMs = std::clamp(static_cast<int>(left.count()), 0, 5);
        }
        pollfd p{tun_, POLLIN, 0};
        ::poll(&p, 1, waitMs);
        for (;;) {
            const ssize_t n = ::read(tun_, buffer.data(), buffer.size());
            if (n <= 0) break;
            ++arrivals;
            if (lose(random)) {
                ++dropped_;
                continue;
            }
            const auto due =
                Clock::now() + shape_.delay + std::chrono::microseconds(jitter(random));
            held.push(
                {due, arrivals, std::vector<unsigned char>(buffer.begin(), buffer.begin() + n)});
        }
        const auto now = Clock::now();
        while (!held.empty() && held.top().due <= now) {
            const Held& h = held.top();
            // lastSent is the highest arrival number so far, not the most recent one. If packet 1
            // is due at 68 ms and packet 2 at 57 ms, 2 goes first and sets it to 2; then 1 counts
            // as reordered and leaves it at 2.
            if (anySent && h.arrival < lastSent) ++reordered_;
            if (!anySent || h.arrival > lastSent) lastSent = h.arrival;
            anySent = true;
            // A full device queue loses the packet, as a full line would.
            if (::write(tun_, h.bytes.data(), h.bytes.size()) > 0) ++passed_;
            held.pop();
        }
    }
}

}  // namespace kivo::lan

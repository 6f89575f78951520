// The runtime's side of the device datagram protocol, without sockets: the receive handler, the
// datagram sessions (c_con) in one global list and in their device's list, the period with the
// announcement, the slave offer and the keep-alive probes, and the full state a peer gets when it
// attaches to a card. It reaches the network through a DatagramSender and the runtime through a
// DatagramRuntime; the Qt adapter (DatagramSocket) and tests provide both.
//
// Threads and locks. receive(), period(), start() and stop() run on the main thread (tests may use
// any one thread) and take the datagram lock, which nothing else takes. Lock order: the datagram
// lock, then the script's variable lock, then the device lock, then the session list lock (a leaf
// that guards the global list only, so that the device layer can hand sessions back while it holds
// its own locks). Sessions are attached to and removed from a device's list only while the
// variable lock and the device lock are held, because set-variable walks that list under the
// variable lock and the 10 ms tick walks it under the device lock. A session's send() only queues
// the text with the sender, from whichever thread calls it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/log_text.h"
#include "core/reentrant_lock.h"
#include "devices/peer_sessions.h"
#include "net/datagram_codec.h"

namespace kivo::devices {
class DeviceLayer;
class c_device;
}  // namespace kivo::devices

namespace kivo::datagram {

// Sends one datagram. Called from the main thread and the tick thread; never blocks (the text is
// copied and queued for the socket's thread). host is a dotted address or a host name.
class DatagramSender {
public:
    virtual ~DatagramSender() = default;
    virtual void sendTo(std::string_view text, const std::string& host, int port) = 0;
};

// What the handler needs of the runtime.
class DatagramRuntime {
public:
    virtual ~DatagramRuntime() = default;
    virtual void log(std::string_view line) = 0;
    virtual void requestReload() = 0;
    virtual void requestEmptyScript() = 0;
    virtual void requestExit() = 0;
    // The twelve status texts of the "INFO" replies, in reply order.
    virtual std::array<std::string, kInfoReplyCount> infoTexts() = 0;
    // The running script's variable lock, or nullptr while no script is built.
    virtual ReentrantLock* variableLock() = 0;
};

struct DatagramServerConfig {
    std::string name = "MAIN SYSTEM";  // NAME, as read
    std::string version;               // the runtime's version text
    int monitorTime = 2;               // MONITOR_TIME: the period in one-second calls
    std::string announcementHost = std::string(kDefaultAnnouncementHost);  // MONITOR_HOST
    int announcementPort = kAnnouncementPort;  // MONITOR_PORT (8199 when absent)
    bool slave = false;                        // VDEVICES_SLAVE
    std::string masterHost = "localhost";      // VDEVICES_HOST
    int masterPort = 9000;                     // VDEVICES_PORT
    // Which hosts the server answers at all (ZELP_ALLOW, see PeerFilter): nothing for a host it
    // answers, else the line that says why not (logged once per host). Empty: every host.
    // Datagrams from other hosts are dropped without an answer, questions ("INFO",
    // "LISTDEVICES", "PING") included.
    std::function<std::optional<std::string>(const std::string& address)> refusal;
};

// One attachment of a peer to a device (or the slave session -9 without device).
class c_con : public devices::PeerSession {
public:
    c_con(DatagramSender& sender, std::string address, int32_t port, int32_t number, bool feeds,
          devices::c_device* device, std::uint64_t serial)
        : sender_(sender),
          address_(std::move(address)),
          port_(port),
          number_(number),
          feeds_(feeds),
          device_(device),
          serial_(serial) {}

    int32_t sessionNumber() const override { return number_; }
    bool feedsLocalDevice() const override { return feeds_; }
    void send(std::string_view text) override { sender_.sendTo(text, address_, port_); }

    const std::string& address() const { return address_; }
    int32_t port() const { return port_; }
    devices::c_device* device() const { return device_; }
    std::uint64_t serial() const { return serial_; }
    int32_t missedPings = 0;  // changed under the datagram lock only

private:
    DatagramSender& sender_;
    const std::string address_;
    const int32_t port_;
    const int32_t number_;
    const bool feeds_;
    devices::c_device* const device_;
    const std::uint64_t serial_;
};

class DatagramServer : public devices::PeerSessionOwner {
public:
    // More sessions than this are not created: a flood of attachments cannot grow without bound.
    static constexpr std::size_t kMaxSessions = 1024;
    static constexpr int kMaxMissedPings = 3;

    // layer may be nullptr (no cards: device messages are dropped). The server registers itself
    // as the layer's session owner and unregisters when destroyed.
    DatagramServer(DatagramSender& sender, DatagramRuntime& runtime, devices::DeviceLayer* layer);
    ~DatagramServer() override;
    DatagramServer(const DatagramServer&) = delete;
    DatagramServer& operator=(const DatagramServer&) = delete;

    // Takes the settings and starts answering; sends the announcement and, in slave mode, the
    // offer. Called again after the script is loaded (it announces once more).
    void start(DatagramServerConfig config);
    // Stops answering and frees the sessions without device; the sessions of devices are freed
    // when the device layer stops (it sends them "STOPDEVICE " first).
    void stop();
    bool active() const { return active_; }

    // One received datagram from address:port.
    void receive(std::string_view text, const std::string& address, int32_t port);
    // The one-second call; acts on every monitorTime-th.
    void period();

    // PeerSessionOwner: the device layer hands back a session of a device that went away.
    void releaseSession(devices::PeerSession& session) override;

    struct SessionView {
        std::string address;
        int32_t port = 0;
        int32_t number = 0;
        bool feedsLocalDevice = false;
        int deviceNumber = -1;  // -1: no device
        int32_t missedPings = 0;
    };
    std::vector<SessionView> sessions() const;

private:
    struct CardLocks {
        std::unique_lock<ReentrantLock> variables;
        std::unique_lock<std::recursive_mutex> devices;
    };
    CardLocks lockCards();
    c_con* findSession(const std::string& address, int32_t port, int32_t number);
    c_con* addSession(const std::string& address, int32_t port, int32_t number, bool feeds,
                      devices::c_device* device);
    // Detaches a session from its device (card locks held) and frees it.
    void removeSession(c_con* session);
    bool allowed(const std::string& address);
    void reply(std::string_view text, const std::string& address, int32_t port);

    void announceAndOffer();
    void keepAlive();
    void sendInfo(const std::string& address, int32_t port);
    void sendDeviceList(const std::string& address, int32_t port);
    void linkDevice(int32_t number, const std::string& address, int32_t port);
    void sendFullState(const devices::c_device& device, int32_t session, c_con& to);
    void stopSession(int32_t number, const std::string& address, int32_t port);
    void deviceInfo(std::string_view text, const std::string& address, int32_t port);
    // A probe answered; a session that had missed probes sends its card again.
    void pong(int32_t number, const std::string& address, int32_t port);
    void slaveOffer(const std::string& address, int32_t port);
    void cardCommand(Kind kind, std::string_view text, const std::string& address, int32_t port);

    DatagramSender& sender_;
    DatagramRuntime& runtime_;
    devices::DeviceLayer* layer_;
    DatagramServerConfig config_;
    bool active_ = false;
    int periodCalls_ = 0;

    std::recursive_mutex datagramLock_;
    mutable std::mutex listLock_;
    std::vector<std::unique_ptr<c_con>> sessions_;
    std::uint64_t nextSerial_ = 1;
    RefusalLog refusals_;  // hosts whose datagrams were dropped
};

}  // namespace kivo::datagram

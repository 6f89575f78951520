// Helpers of the datagram tests: a peer on a real loopback UDP socket, a runtime double, and one
// runtime's datagram side (card layer with the fake HID back end, socket and server).
#pragma once

#include <QNetworkDatagram>
#include <QUdpSocket>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/hooks.h"
#include "devices/cards/c_exp.h"
#include "devices/device_layer.h"
#include "net/datagram_server.h"
#include "net/datagram_socket.h"
#include "platform/hid/fake_hid_backend.h"
#include "tests/net/net_test_support.h"

namespace kivo::datagram::testing {

// A monitor or test peer: its own UDP socket on 127.0.0.1, any free port unless one is given.
class Peer {
public:
    // address: another loopback address (127.0.0.2) plays a second station of this PC.
    explicit Peer(int port = 0, const char* address = "127.0.0.1") {
        test::qtApp();
        // Only the announcement port is shared; a free port taken with address reuse on could be
        // one that another process's socket already holds.
        bound_ =
            socket_.bind(QHostAddress(QString::fromLatin1(address)), static_cast<quint16>(port),
                         port == 0 ? QUdpSocket::DontShareAddress
                                   : QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint);
    }
    bool bound() const { return bound_; }
    int port() const { return socket_.localPort(); }
    void send(const std::string& text, int port) {
        socket_.writeDatagram(text.data(), static_cast<qint64>(text.size()),
                              QHostAddress::LocalHost, static_cast<quint16>(port));
    }
    // The next datagram within ms.
    std::optional<std::string> next(int ms = 3000) {
        if (!test::waitUntil([&] { return read() || !pending_.empty(); }, ms)) return std::nullopt;
        std::string t = pending_.front();
        pending_.pop_front();
        return t;
    }
    // The next datagram that starts with prefix within ms; others before it are dropped.
    std::optional<std::string> nextStarting(const std::string& prefix, int ms = 3000) {
        for (;;) {
            auto t = next(ms);
            if (!t || t->rfind(prefix, 0) == 0) return t;
        }
    }
    // Everything that arrives within ms.
    std::vector<std::string> drain(int ms) {
        test::pump(ms);
        read();
        std::vector<std::string> out(pending_.begin(), pending_.end());
        pending_.clear();
        return out;
    }

private:
    bool read() {
        bool any = false;
        while (socket_.hasPendingDatagrams()) {
            const QNetworkDatagram d = socket_.receiveDatagram();
            pending_.push_back(d.data().toStdString());
            any = true;
        }
        return any;
    }
    QUdpSocket socket_;
    bool bound_ = false;
    std::deque<std::string> pending_;
};

class FakeRuntime : public DatagramRuntime {
public:
    void log(std::string_view line) override { logs.emplace_back(line); }
    void requestReload() override { ++reloads; }
    void requestEmptyScript() override { ++empties; }
    void requestExit() override { ++exits; }
    std::array<std::string, kInfoReplyCount> infoTexts() override {
        std::array<std::string, kInfoReplyCount> t;
        for (std::size_t i = 0; i < t.size(); ++i)
            t[i] = "status " + std::to_string(i + 1);
        return t;
    }
    ReentrantLock* variableLock() override { return nullptr; }

    std::vector<std::string> logs;
    int reloads = 0;
    int empties = 0;
    int exits = 0;
};

class NullLog : public LogSink {
public:
    void log(std::string_view) override {}
};

// One runtime's datagram side: a card layer with fake USB cards, the socket on a free loopback
// port and the server, its announcement sent to `announcements` on 127.0.0.1.
struct Station {
    explicit Station(int announcementPort, DatagramServerConfig extra = {}) {
        test::qtApp();
        layer.configure(devices::DeviceLayerConfig{});
        layer.startDevices();
        layer.setExpServicing(true);
        socket = std::make_unique<DatagramSocket>(
            [this](std::string_view text, const std::string& address, int32_t port) {
                server->receive(text, address, port);
            },
            [this](std::string_view line) { runtime.log(line); });
        server = std::make_unique<DatagramServer>(*socket, runtime, &layer);
        opened = socket->open(0);
        config = std::move(extra);
        if (config.name == DatagramServerConfig{}.name) config.name = "TEST RIG";
        config.version = "Ver 8.0 B2";
        config.monitorTime = 1;
        config.announcementHost = "127.0.0.1";
        config.announcementPort = announcementPort;
    }
    void start() { server->start(config); }
    int port() const { return socket->localPort(); }
    devices::c_exp* exp(int deviceNumber) {
        devices::c_exp* found = nullptr;
        layer.forEachDevice([&](const devices::c_device& d) {
            if (d.deviceNumber == deviceNumber && d.driver)
                found = dynamic_cast<devices::c_exp*>(d.driver.get());
        });
        return found;
    }
    // Ticks until the card's output queue is empty (its first ticks send its set-up commands).
    void flushCard(int deviceNumber) {
        for (int i = 0; i < 300 && exp(deviceNumber)->queuedEntries() > 0; ++i)
            layer.tick(nullptr);
    }
    bool hasDevice(int deviceNumber) {
        bool found = false;
        layer.forEachDevice([&](const devices::c_device& d) {
            if (d.deviceNumber == deviceNumber) found = true;
        });
        return found;
    }

    hid::FakeHidBackend hid;
    NullLog log;
    devices::DeviceLayer layer{&hid, &log, 1};
    FakeRuntime runtime;
    std::unique_ptr<DatagramSocket> socket;
    std::unique_ptr<DatagramServer> server;
    DatagramServerConfig config;
    bool opened = false;
};

}  // namespace kivo::datagram::testing

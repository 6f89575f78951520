// kivomonitor's network side: the UDP socket on which runtimes announce themselves (port 8199 on
// every IPv4 interface unless told otherwise), the 3000 ms ageing timer, and the Monitor logic
// they drive. Received datagrams are read up to 8192 bytes (longer ones are cut) and handed to
// the Monitor one at a time; what the Monitor sends goes out from the same socket.
//
// The socket may not send to broadcast addresses (SO_BROADCAST is switched off after binding),
// so the monitor only ever answers the runtime it talks to.
//
// Owned by the program's main() (or a test); lives on the main thread.
#pragma once

#include <QHostAddress>
#include <QObject>
#include <QTimer>
#include <QUdpSocket>
#include <string>

#include "tools/monitor/monitor.h"

namespace kivo::monitor {

class MonitorEndpoint : public QObject, public MonitorSender {
public:
    explicit MonitorEndpoint(QObject* parent = nullptr);
    ~MonitorEndpoint() override;

    // Binds to address:port (port 0: any free port). false with `error` set when it cannot.
    bool open(const QHostAddress& address, quint16 port, QString& error);
    bool isOpen() const { return socket_.state() == QAbstractSocket::BoundState; }
    quint16 localPort() const { return socket_.localPort(); }

    Monitor& monitor() { return monitor_; }

    // MonitorSender
    void send(std::string_view text, const std::string& address, int32_t port) override;

    // Datagrams read and handed over so far (for benchmarks).
    std::uint64_t received() const { return received_; }

private:
    void readPending();
    const std::string& addressText(const QHostAddress& address);

    QUdpSocket socket_;
    QTimer ageing_;
    Monitor monitor_;
    std::uint64_t received_ = 0;
    bool readQueued_ = false;
    quint32 lastAddress_ = 0;
    std::string lastAddressText_;
};

}  // namespace kivo::monitor

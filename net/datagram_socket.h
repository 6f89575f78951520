// The runtime's UDP socket for the device datagrams: bound on every local IPv4 interface to the
// ZELP port, it hands each received datagram (up to 8192 bytes; longer ones are dropped) to a
// receiver on the main thread, and sends the texts that the handler and the card drivers queue.
//
// Owned by the datagram part; lives on the main thread. sendTo() may be called from any thread
// and never blocks: the text is copied into a bounded queue that the socket's thread empties.
// A queue that is full drops the new text (logged once until the queue drains).
#pragma once

#include <QHostAddress>
#include <QObject>
#include <QUdpSocket>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "net/datagram_server.h"

namespace kivo::datagram {

class DatagramSocket : public QObject, public DatagramSender {
public:
    static constexpr std::size_t kMaxQueued = 4096;

    using Receiver =
        std::function<void(std::string_view text, const std::string& address, int32_t port)>;
    using Logger = std::function<void(std::string_view line)>;

    DatagramSocket(Receiver receiver, Logger logger, QObject* parent = nullptr);
    ~DatagramSocket() override;

    // Binds to port on every IPv4 interface; false (logged) when the port is taken.
    bool open(int port);
    void close();
    bool isOpen() const;
    int localPort() const;

    void sendTo(std::string_view text, const std::string& host, int port) override;
    // Sends what is queued now (main thread); tests call it to flush without an event loop turn.
    void flush();

private:
    struct Outgoing {
        std::string text;
        std::string host;
        int port = 0;
    };
    void readPending();
    QHostAddress resolve(const std::string& host);

    Receiver receiver_;
    Logger logger_;
    QUdpSocket* socket_ = nullptr;
    std::mutex queueLock_;
    std::deque<Outgoing> queue_;
    bool flushScheduled_ = false;
    bool overflowLogged_ = false;
    std::map<std::string, QHostAddress> resolved_;  // main thread only
    std::map<std::string, bool> unresolvedLogged_;
};

}  // namespace kivo::datagram

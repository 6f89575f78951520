// Helpers of the network tests: the Qt application object, waiting with the event loop running,
// and a line-reading ZELP test client on a real loopback socket.
#pragma once

#include "tests/support/qt_event_loop.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kivo::test {

// A ZELP client for tests: writes raw bytes and reads CR LF lines with a time-out.
class LineClient {
public:
    bool connect(int port) {
        socket_.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(port));
        return socket_.waitForConnected(5000);
    }
    void send(std::string_view bytes) {
        socket_.write(bytes.data(), static_cast<qint64>(bytes.size()));
        socket_.waitForBytesWritten(5000);
    }
    // The next line without its CR LF, or nothing within ms.
    std::optional<std::string> line(int ms = 5000) {
        QElapsedTimer t;
        t.start();
        for (;;) {
            const auto at = buffer_.find("\r\n", start_);
            if (at != std::string::npos) {
                std::string l = buffer_.substr(start_, at - start_);
                start_ = at + 2;
                if (start_ > 65536) {
                    buffer_.erase(0, start_);
                    start_ = 0;
                }
                return l;
            }
            const qint64 left = ms - t.elapsed();
            if (left <= 0) return std::nullopt;
            if (socket_.bytesAvailable() == 0 &&
                !socket_.waitForReadyRead(static_cast<int>(left))) {
                if (socket_.bytesAvailable() == 0) return std::nullopt;
            }
            buffer_.append(socket_.readAll().toStdString());
        }
    }
    // True when the server closed the connection within ms (data before the close is kept).
    bool closedByServer(int ms = 5000) {
        QElapsedTimer t;
        t.start();
        while (socket_.state() == QAbstractSocket::ConnectedState && t.elapsed() < ms) {
            if (socket_.waitForReadyRead(50)) buffer_.append(socket_.readAll().toStdString());
        }
        buffer_.append(socket_.readAll().toStdString());
        return socket_.state() != QAbstractSocket::ConnectedState;
    }
    std::string pending() const { return buffer_.substr(start_); }
    QTcpSocket& socket() { return socket_; }

private:
    QTcpSocket socket_;
    std::string buffer_;
    std::size_t start_ = 0;  // first byte not yet returned
};

// A client connected to a server on 127.0.0.1 that may still be starting (tries for 10 s).
inline std::unique_ptr<LineClient> connectWhenUp(int port) {
    for (int i = 0; i < 100; ++i) {
        auto c = std::make_unique<LineClient>();
        if (c->connect(port)) return c;
        QThread::msleep(100);
    }
    return nullptr;
}

}  // namespace kivo::test

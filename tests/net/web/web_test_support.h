// Helpers of the web panel tests: a WebSocket client (Qt's own, as a page would be) that keeps
// every message it receives, a raw HTTP exchange on a loopback socket, and the reading of the
// server's messages.
#pragma once

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QTcpSocket>
#include <QUrl>
#include <QWebSocket>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/net/net_test_support.h"

namespace kivo::test {

class WebClient {
public:
    // origin "" sends no Origin header.
    explicit WebClient(int port, const std::string& origin = "self") {
        const QString self = QStringLiteral("http://127.0.0.1:%1").arg(port);
        QObject::connect(&socket_, &QWebSocket::textMessageReceived,
                         [this](const QString& m) { messages_.push_back(m.toStdString()); });
        QObject::connect(&socket_, &QWebSocket::disconnected, [this] { closed_ = true; });
        QNetworkRequest request(QUrl(QStringLiteral("ws://127.0.0.1:%1/ws").arg(port)));
        if (origin == "self") {
            request.setRawHeader("Origin", self.toUtf8());
        } else if (!origin.empty()) {
            request.setRawHeader("Origin", QByteArray::fromStdString(origin));
        }
        socket_.open(request);
    }
    bool connected(int ms = 10000) {
        waitUntil([&] { return socket_.state() == QAbstractSocket::ConnectedState || closed_; },
                  ms);
        return socket_.state() == QAbstractSocket::ConnectedState;
    }
    bool closed(int ms = 10000) {
        return waitUntil([&] { return closed_; }, ms);
    }
    void send(const std::string& text) { socket_.sendTextMessage(QString::fromStdString(text)); }
    // The next message of this type, skipping others; nothing within ms.
    std::optional<QJsonObject> next(const std::string& type, int ms = 10000) {
        std::optional<QJsonObject> found;
        waitUntil(
            [&] {
                while (!messages_.empty()) {
                    const QJsonObject o =
                        QJsonDocument::fromJson(QByteArray::fromStdString(messages_.front()))
                            .object();
                    messages_.pop_front();
                    if (o.value(QStringLiteral("type")).toString().toStdString() == type) {
                        found = o;
                        return true;
                    }
                }
                return false;
            },
            ms);
        return found;
    }
    // Every "changes" frame received from now until pred holds on the latest values (or ms).
    // Returns the frames, each a list of [number, value].
    std::vector<std::vector<std::pair<int, int>>> changesUntil(
        const std::function<bool(const std::map<int, int>&)>& pred, int ms = 10000) {
        std::vector<std::vector<std::pair<int, int>>> frames;
        waitUntil(
            [&] {
                while (auto o = nextNow("changes")) {
                    std::vector<std::pair<int, int>> frame;
                    for (const QJsonValue& pair : o->value(QStringLiteral("values")).toArray()) {
                        const QJsonArray a = pair.toArray();
                        frame.emplace_back(a.at(0).toInt(), a.at(1).toInt());
                        latest_[a.at(0).toInt()] = a.at(1).toInt();
                    }
                    frames.push_back(std::move(frame));
                }
                return pred(latest_);
            },
            ms);
        return frames;
    }
    const std::map<int, int>& latest() const { return latest_; }
    QWebSocket& socket() { return socket_; }

private:
    std::optional<QJsonObject> nextNow(const std::string& type) {
        while (!messages_.empty()) {
            const QJsonObject o =
                QJsonDocument::fromJson(QByteArray::fromStdString(messages_.front())).object();
            messages_.pop_front();
            if (o.value(QStringLiteral("type")).toString().toStdString() == type) return o;
        }
        return std::nullopt;
    }

    QWebSocket socket_;
    std::deque<std::string> messages_;
    std::map<int, int> latest_;
    bool closed_ = false;
};

// Sends `request` as raw bytes from `from` and returns everything the server sent until it
// closed the connection ("" when it sent nothing).
inline std::string httpExchange(int port, const std::string& request,
                                const char* from = "127.0.0.1", int ms = 10000) {
    QTcpSocket s;
    if (std::string(from) != "127.0.0.1") s.bind(QHostAddress(QString::fromLatin1(from)));
    s.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(port));
    if (!s.waitForConnected(5000)) return "<no connection>";
    s.write(request.data(), static_cast<qint64>(request.size()));
    std::string got;
    waitUntil(
        [&] {
            got += s.readAll().toStdString();
            return s.state() != QAbstractSocket::ConnectedState;
        },
        ms);
    got += s.readAll().toStdString();
    return got;
}

// The status line of a response ("HTTP/1.1 404 Not Found"), "" when none came.
inline std::string statusLine(const std::string& response) {
    return response.substr(0, response.find("\r\n"));
}

inline std::string get(const std::string& target, const std::string& extra = {}) {
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n";
}

}  // namespace kivo::test

// bench_net_web_latency: the delay from a change to its arrival, at web panel clients (WebSocket,
// conflated to 60 frames a second) beside ZELP clients (every change), in one run of a real
// kivo --headless on 127.0.0.1.
//
// It starts build/bin/kivo with a one-variable script, connects N WebSocket clients and N ZELP
// clients subscribed to that variable, and writes changes to it over one more ZELP connection at a
// fixed rate. Each arrival whose value was written is one sample of write-to-arrival delay; a web
// client sees only the values a frame carries (the latest of each frame), so it has fewer samples
// and its delay includes up to one frame period by design. Reports p50, p99 and max per side, and
// the share of changes each side received.
//
//   bench_net_web_latency [--clients 10] [--rate 2000] [--seconds 3]
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/net/kivo_bench_process.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Samples {
    std::vector<double> us;
    long received = 0;
    void report(const char* side, long written, int clients) {
        std::sort(us.begin(), us.end());
        auto at = [&](double q) {
            return us.empty() ? 0.0 : us[static_cast<std::size_t>(q * (us.size() - 1))];
        };
        std::printf(
            "%-10s samples %8zu  p50 %8.0f us  p99 %8.0f us  max %8.0f us  "
            "received %5.1f%% of changes per client\n",
            side, us.size(), at(0.5), at(0.99), us.empty() ? 0.0 : us.back(),
            written == 0 ? 0.0 : 100.0 * received / (double(written) * clients));
    }
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int clients = 10;
    int rate = 2000;
    int seconds = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        const int v = std::atoi(argv[i + 1]);
        if (a == "--clients") clients = std::max(1, v);
        if (a == "--rate") rate = std::max(1, v);
        if (a == "--seconds") seconds = std::max(1, v);
    }
    kivo::bench::KivoProcess kivo;
    if (!kivo.start("Var 0001, name CHANGING\n")) return 1;
    const int zelpPort = kivo.zelpPort;
    const int webPort = kivo.webPort;

    std::unordered_map<int, Clock::time_point> sentAt;
    Samples web;
    Samples zelp;
    auto sample = [&](Samples& s, int value) {
        ++s.received;
        const auto it = sentAt.find(value);
        if (it == sentAt.end()) return;
        s.us.push_back(
            std::chrono::duration<double, std::micro>(Clock::now() - it->second).count());
    };
    std::vector<std::unique_ptr<QWebSocket>> pages;
    for (int i = 0; i < clients; ++i) {
        auto ws = std::make_unique<QWebSocket>();
        QWebSocket* raw = ws.get();
        QObject::connect(raw, &QWebSocket::connected, [raw] {
            raw->sendTextMessage(QStringLiteral(R"({"type":"subscribe","vars":[1]})"));
        });
        QObject::connect(raw, &QWebSocket::textMessageReceived, [&](const QString& text) {
            const QJsonObject o = QJsonDocument::fromJson(text.toUtf8()).object();
            if (o.value(QStringLiteral("type")).toString() != QLatin1String("changes")) return;
            for (const QJsonValue& pair : o.value(QStringLiteral("values")).toArray())
                sample(web, pair.toArray().at(1).toInt());
        });
        QNetworkRequest request(QUrl(QStringLiteral("ws://127.0.0.1:%1/ws").arg(webPort)));
        request.setRawHeader("Origin", QStringLiteral("http://127.0.0.1:%1").arg(webPort).toUtf8());
        raw->open(request);
        pages.push_back(std::move(ws));
    }
    std::vector<std::unique_ptr<QTcpSocket>> panels;
    for (int i = 0; i < clients; ++i) {
        auto s = std::make_unique<QTcpSocket>();
        QTcpSocket* raw = s.get();
        QObject::connect(raw, &QTcpSocket::readyRead, [&, raw] {
            while (raw->canReadLine()) {
                const QByteArray line = raw->readLine();
                if (!line.startsWith("Arn.Resp:1=")) continue;
                sample(zelp, line.mid(11).split(':').first().toInt());
            }
        });
        raw->connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(zelpPort));
        raw->waitForConnected(5000);
        raw->write("Arn.Inicio:1:\r\n");
        panels.push_back(std::move(s));
    }
    QTcpSocket writer;
    writer.connectToHost(QStringLiteral("127.0.0.1"), static_cast<quint16>(zelpPort));
    writer.waitForConnected(5000);
    kivo::bench::runFor(1000);
    web = {};
    zelp = {};

    long written = 0;
    const auto start = Clock::now();
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        const long due = static_cast<long>(elapsed * rate);
        std::string lines;
        const auto now = Clock::now();
        for (; written < due; ++written) {
            const int value = static_cast<int>(written % 1000000) + 1;
            sentAt[value] = now;
            lines += "Arn.Resp:1=" + std::to_string(value) + ":\r\n";
        }
        writer.write(lines.data(), static_cast<qint64>(lines.size()));
    });
    tick.start(1);
    kivo::bench::runFor(seconds * 1000);
    tick.stop();
    kivo::bench::runFor(500);

    std::printf("%d web clients and %d ZELP clients, %ld changes at %d/s over %d s\n", clients,
                clients, written, rate, seconds);
    web.report("web", written, clients);
    zelp.report("ZELP", written, clients);
    return 0;
}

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
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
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

namespace {

using Clock = std::chrono::steady_clock;

int freePort() {
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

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
    QTemporaryDir dir;
    const int zelpPort = freePort();
    const int webPort = freePort();
    auto write = [&](const char* name, const std::string& text) {
        QFile f(dir.filePath(QString::fromLatin1(name)));
        f.open(QIODevice::WriteOnly);
        f.write(text.data(), static_cast<qint64>(text.size()));
    };
    write("bench.txt", "Var 0001, name CHANGING\n");
    const std::string p = std::to_string(freePort());
    write("kivo.ini",
          "CONFIG_FILE=bench.txt\nZELP_PORT=" + std::to_string(zelpPort) +
              "\nMINIMIZED=NO\nZELCARD_DISABLE=YES\nMONITOR_DISABLE=YES\nMONITOR_HOST=127.0.0.1\n"
              "FSUIPCDISABLE=YES\nZELPCLIENT0_DISABLE=YES\nZELPCLIENT0_HOST=127.0.0.1\n"
              "ZELPCLIENT0_PORT=" +
              p +
              "\nZELPCLIENT1_DISABLE=YES\nZELPCLIENT1_HOST=127.0.0.1\n"
              "ZELPCLIENT1_PORT=" +
              p +
              "\nCANBUS_DISABLE=YES\nCANBUS_HOST=127.0.0.1\n"
              "CANBUS_PORT=" +
              p + "\nCANBUS_RPORT=" + p +
              "\nCANBUS_NET=10\n"
              "VDEVICES_HOST=127.0.0.1\nSOUND_DISABLE=YES\nWEB_ENABLE=YES\nWEB_PORT=" +
              std::to_string(webPort) + "\n");
    QProcess kivo;
    kivo.setWorkingDirectory(dir.path());
    kivo.setProcessChannelMode(QProcess::MergedChannels);
    kivo.start(QStringLiteral(KIVO_BIN_DIR "/kivo"),
               {QStringLiteral("--headless"), dir.filePath(QStringLiteral("kivo.ini"))});
    QByteArray output;
    QElapsedTimer wait;
    wait.start();
    while (!output.contains("Script started") && wait.elapsed() < 30000) {
        kivo.waitForReadyRead(100);
        output += kivo.readAll();
    }
    if (!output.contains("Script started")) {
        std::fprintf(stderr, "kivo did not start:\n%s\n", output.constData());
        return 1;
    }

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
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 1000)
        app.processEvents(QEventLoop::AllEvents, 10);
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
    QElapsedTimer run;
    run.start();
    while (run.elapsed() < seconds * 1000)
        app.processEvents(QEventLoop::AllEvents, 5);
    tick.stop();
    QElapsedTimer drain;
    drain.start();
    while (drain.elapsed() < 500)
        app.processEvents(QEventLoop::AllEvents, 5);

    std::printf("%d web clients and %d ZELP clients, %ld changes at %d/s over %d s\n", clients,
                clients, written, rate, seconds);
    web.report("web", written, clients);
    zelp.report("ZELP", written, clients);
    kivo.terminate();
    kivo.waitForFinished(10000);
    return 0;
}

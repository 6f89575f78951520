// A program of the CAN bus tests started with QProcess: output collected (standard output and
// error merged), lines written to its standard input, waits on a text.
#pragma once

#include <QDeadlineTimer>
#include <QProcess>
#include <QUdpSocket>
#include <string>

namespace kivo::canbus_test {

inline std::string binDir() {
    return KIVO_BIN_DIR;
}

// A UDP port on 127.0.0.1 that was free a moment ago.
inline quint16 freeUdpPort() {
    QUdpSocket s;
    s.bind(QHostAddress::LocalHost, 0);
    return s.localPort();
}

class Program {
public:
    Program(const std::string& name, const QStringList& args, const QString& workDir = {}) {
        process_.setProcessChannelMode(QProcess::MergedChannels);
        if (!workDir.isEmpty()) process_.setWorkingDirectory(workDir);
        process_.start(QString::fromStdString(binDir() + "/" + name), args);
        process_.waitForStarted(10000);
    }
    ~Program() { stop(); }

    bool running() const { return process_.state() == QProcess::Running; }
    void write(const std::string& line) {
        const std::string bytes = line + "\n";  // every byte, NULs too
        process_.write(bytes.data(), static_cast<qint64>(bytes.size()));
        process_.waitForBytesWritten(1000);
    }
    // Waits until the output holds `text` after position `from`.
    bool waitFor(const std::string& text, int ms = 20000, std::size_t from = 0) {
        QDeadlineTimer deadline(ms);
        while (output_.find(text, from) == std::string::npos) {
            if (deadline.hasExpired()) return false;
            if (!process_.waitForReadyRead(static_cast<int>(
                    std::min<qint64>(200, std::max<qint64>(deadline.remainingTime(), 1))))) {
                if (process_.state() != QProcess::Running) {
                    output_ += process_.readAll().toStdString();
                    return output_.find(text, from) != std::string::npos;
                }
            }
            output_ += process_.readAll().toStdString();
        }
        return true;
    }
    const std::string& output() const { return output_; }
    void stop() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.terminate();
        if (!process_.waitForFinished(10000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
        output_ += process_.readAll().toStdString();
    }

private:
    QProcess process_;
    std::string output_;
};

}  // namespace kivo::canbus_test

// The real kivo --headless for the web panel benchmarks: a script and a kivo.ini with every link
// on 127.0.0.1 or off and the web panel on, started from build/bin and waited for; its CPU time
// read from /proc.
#pragma once

#include <unistd.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

namespace kivo::bench {

// User and system CPU time, in seconds, from a /proc/.../stat file.
inline double cpuSecondsFrom(const std::string& statFile) {
    std::ifstream in(statFile);
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (stat.rfind(')') == std::string::npos) return 0;
    // The fields after the command name, which is in parentheses and may hold blanks; utime and
    // stime are fields 14 and 15.
    std::istringstream rest(stat.substr(stat.rfind(')') + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// This process's own CPU time in seconds (the clients' side of a benchmark on the same cores).
inline double ownCpuSeconds() {
    return cpuSecondsFrom("/proc/self/stat");
}

// Runs the event loop for ms, sleeping while there is nothing to do.
inline void runFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

inline int freePort() {
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

class KivoProcess {
public:
    // Starts kivo on `script` with the web panel on; false when it did not come up in 30 s.
    bool start(const std::string& script) {
        zelpPort = freePort();
        webPort = freePort();
        write("bench.txt", script);
        const std::string p = std::to_string(freePort());
        write("kivo.ini",
              "CONFIG_FILE=bench.txt\nZELP_PORT=" + std::to_string(zelpPort) +
                  "\nMINIMIZED=NO\nZELCARD_DISABLE=YES\nMONITOR_DISABLE=YES\n"
                  "MONITOR_HOST=127.0.0.1\nFSUIPCDISABLE=YES\nZELPCLIENT0_DISABLE=YES\n"
                  "ZELPCLIENT0_HOST=127.0.0.1\nZELPCLIENT0_PORT=" +
                  p + "\nZELPCLIENT1_DISABLE=YES\nZELPCLIENT1_HOST=127.0.0.1\nZELPCLIENT1_PORT=" +
                  p + "\nCANBUS_DISABLE=YES\nCANBUS_HOST=127.0.0.1\nCANBUS_PORT=" + p +
                  "\nCANBUS_RPORT=" + p +
                  "\nCANBUS_NET=10\nVDEVICES_HOST=127.0.0.1\nSOUND_DISABLE=YES\n"
                  "WEB_ENABLE=YES\nWEB_PORT=" +
                  std::to_string(webPort) + "\n");
        process_.setWorkingDirectory(dir_.path());
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.start(QStringLiteral(KIVO_BIN_DIR "/kivo"),
                       {QStringLiteral("--headless"), dir_.filePath(QStringLiteral("kivo.ini"))});
        QElapsedTimer wait;
        wait.start();
        while ((!output_.contains("Script started") ||
                !output_.contains("Web panel server listening")) &&
               wait.elapsed() < 30000) {
            process_.waitForReadyRead(100);
            output_ += process_.readAll();
        }
        if (!output_.contains("Script started") ||
            !output_.contains("Web panel server listening")) {
            std::fprintf(stderr, "kivo did not start:\n%s\n", output_.constData());
            return false;
        }
        return true;
    }
    ~KivoProcess() {
        process_.terminate();
        process_.waitForFinished(10000);
    }
    // User and system CPU time of the whole process so far, in seconds.
    double cpuSeconds() const {
        return cpuSecondsFrom("/proc/" + std::to_string(process_.processId()) + "/stat");
    }

    // CPU seconds of each of kivo's threads so far, summed by thread name (the runtime's main
    // thread, which also runs the web panel server, is "kivo"; the ZELP server's "zelp-server").
    std::map<std::string, double> threadCpuSeconds() const {
        std::map<std::string, double> out;
        const QString tasks = QStringLiteral("/proc/%1/task").arg(process_.processId());
        for (const QString& tid : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            const std::string dir = (tasks + QLatin1Char('/') + tid).toStdString();
            std::ifstream comm(dir + "/comm");
            std::string name;
            std::getline(comm, name);
            out[name] += cpuSecondsFrom(dir + "/stat");
        }
        return out;
    }

    int zelpPort = 0;
    int webPort = 0;

private:
    void write(const char* name, const std::string& text) {
        QFile f(dir_.filePath(QString::fromLatin1(name)));
        f.open(QIODevice::WriteOnly);
        f.write(text.data(), static_cast<qint64>(text.size()));
    }

    QTemporaryDir dir_;
    QProcess process_;
    QByteArray output_;
};

}  // namespace kivo::bench

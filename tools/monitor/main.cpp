// kivomonitor: finds the KIVO runtimes on the network by their announcements, shows their status
// and devices, and tests a card by driving it on screen.
//   kivomonitor [--bind ADDRESS] [--port N]
#include <QApplication>
#include <QHostAddress>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/log_text.h"
#include "core/program_info.h"
#include "net/datagram_codec.h"
#include "tools/monitor/monitor_window.h"

namespace {

void usage() {
    std::printf(
        "Usage: kivomonitor [--bind ADDRESS] [--port N]\n"
        "\n"
        "Lists the KIVO runtimes that announce themselves, with their devices; a double click\n"
        "on a runtime shows its status, on a device opens its card window.\n"
        "\n"
        "  --bind ADDRESS  IPv4 address to listen on (default 0.0.0.0, every interface)\n"
        "  --port N        UDP port to listen on (default 8199; the runtimes' MONITOR_PORT)\n"
        "  --help          this text\n"
        "  --version       the program's version\n");
}

int usageError(const std::string& message) {
    return kivo::program::usageError("kivomonitor", message,
                                     "Usage: kivomonitor [--bind ADDRESS] [--port N]");
}

}  // namespace

int main(int argc, char** argv) {
    QHostAddress bind(QHostAddress::AnyIPv4);
    // The default port is the one announcements go to; --port replaces it.
    quint16 port = static_cast<quint16>(kivo::datagram::kAnnouncementPort);
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            usage();
            return 0;
        }
        if (a == "--version") {
            std::printf("%s\n",
                        kivo::program::versionLine("kivomonitor", KIVO_VERSION_TEXT).c_str());
            return 0;
        }
        // An option that is the last argument has no value, so it skips this branch and gets the
        // "needs a value" message further down.
        if ((a == "--bind" || a == "--port") && i + 1 < argc) {
            const std::string value = argv[++i];
            if (a == "--bind") {
                bind = QHostAddress(QString::fromStdString(value));
                // Text that is no address leaves the protocol unknown, so this one test refuses
                // both such text and IPv6 addresses.
                if (bind.protocol() != QAbstractSocket::IPv4Protocol)
                    return usageError("--bind takes an IPv4 address, not \"" +
                                      kivo::logText(value) + "\"");
            } else {
                const auto n = kivo::datagram::parseNumber(value);
                // The range is checked before the cast, because quint16 would silently wrap: 65536
                // would become port 0.
                if (!n || *n < 1 || *n > 65535)
                    return usageError("--port takes a number from 1 to 65535");
                port = static_cast<quint16>(*n);
            }
            continue;
        }
        if (a == "--bind" || a == "--port") return usageError(a + " needs a value");
        return usageError("unknown argument \"" + kivo::logText(a) + "\"");
    }
    // This has to come before QApplication, which ends the process itself when it finds no usable
    // display. The options above are handled earlier, so --help and --version work without one.
    if (!kivo::program::canOpenWindows()) return kivo::program::noDisplay("kivomonitor");

    QApplication app(argc, argv);
    // The window refers to the endpoint, so the endpoint is declared first and destroyed last.
    kivo::monitor::MonitorEndpoint endpoint;
    kivo::monitor::MonitorWindow window(endpoint);
    QString error;
    // A failed open does not end the program: the window already exists to log the reason, and it
    // is shown all the same.
    if (!endpoint.open(bind, port, error)) window.log(error);
    window.show();
    return app.exec();
}

// kivo, the runtime: kivo [--headless] [settings file]
//
// With a display it opens the main window "KIVO"; with --headless, or when there is no display,
// it runs the same Runtime under a QCoreApplication and writes every log line to standard output.
#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "devices/devices_part.h"
#include "net/datagram_part.h"
#include "net/zelp_runtime_parts.h"
#include "platform/canbus/can_bus_part.h"
#include "platform/signals/exit_signals.h"
#include "platform/sim/sim_link_part.h"
#include "runtime/runtime.h"

#ifdef KIVO_WITH_HID
#include "platform/hid/hidapi_backend.h"
#endif

#ifdef KIVO_WITH_GUI
#include <QApplication>

#include "ui/kivo/main_window.h"
#endif

namespace {

void printUsage() {
    std::printf(
        "Usage: kivo [--headless] [settings file]\n"
        "\n"
        "Runs a KIVO script. The settings file (default: kivo.ini beside the program) names the\n"
        "script in CONFIG_FILE; a .txt or .lst script is compiled with kivo_compiler first.\n"
        "\n"
        "  --headless  no window: log lines go to standard output, messages to standard error;\n"
        "              also chosen when there is no display. Ctrl-C (SIGINT) or SIGTERM ends\n"
        "              the program, SIGHUP reloads the settings and the script.\n"
        "  --help      this text\n");
}

bool haveDisplay() {
    return std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY") ||
           std::getenv("QT_QPA_PLATFORM");
}

// The runtime's parts, in start order. Each part is one line here:
//     static SomePart somePart;  runtime.addPart(&somePart);
void registerParts(kivo::Runtime& runtime) {
    kivo::LogSink& log = static_cast<kivo::RuntimeContext&>(runtime).log();
#ifdef KIVO_WITH_HID
    static kivo::hid::HidapiBackend usb(&log);
    static kivo::devices::DevicesPart cards(&usb, &log, std::random_device{}());
#else
    static kivo::devices::DevicesPart cards(nullptr, &log, std::random_device{}());
#endif
    runtime.addPart(&cards);
    static kivo::canbus::CanBusPart canBus(cards.layer(), &log);
    runtime.addPart(&canBus);
    static kivo::sim::SimLinkPart simulatorLink;
    runtime.addPart(&simulatorLink);
    static kivo::ZelpServerPart zelpServer;
    runtime.addPart(&zelpServer);
    static kivo::ZelpClientPart zelpClients;
    runtime.addPart(&zelpClients);
    static kivo::datagram::DatagramPart datagrams(&cards.layer());
    runtime.addPart(&datagrams);
}

int runRuntime(QCoreApplication& app, kivo::Runtime& runtime) {
    registerParts(runtime);
    QObject::connect(&runtime, &kivo::Runtime::exitFinished, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    // SIGHUP while a script runs is a reload request (acted on by the one-second timer); after a
    // start that stopped on an error it reloads at once, so a corrected file can be taken up.
    kivo::installSignalHandlers([&runtime] { runtime.exit(); },
                                [&runtime] {
                                    if (runtime.scriptIsStarted()) {
                                        runtime.requestReload();
                                    } else if (!runtime.starting()) {
                                        runtime.reload();
                                    }
                                });
    QTimer::singleShot(0, &runtime, [&runtime] { runtime.programStart(); });
    return app.exec();
}

}  // namespace

int main(int argc, char** argv) {
    bool headless = false;
    std::vector<std::string> settingsArguments;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            printUsage();
            return 0;
        }
        if (std::strcmp(argv[i], "--headless") == 0) {
            headless = true;
            continue;
        }
        settingsArguments.emplace_back(argv[i]);
    }

#ifdef KIVO_WITH_GUI
    if (!headless && haveDisplay()) {
        QApplication app(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        kivo::Runtime runtime(settingsArguments,
                              QCoreApplication::applicationDirPath().toStdString());
        kivo::MainWindow window(runtime);
        window.show();
        return runRuntime(app, runtime);
    }
#else
    (void)haveDisplay;
#endif

    QCoreApplication app(argc, argv);
    kivo::Runtime runtime(settingsArguments, QCoreApplication::applicationDirPath().toStdString());
    runtime.runtimeLog().addListener([](const std::string& line) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    });
    return runRuntime(app, runtime);
}

// kivo, the runtime: kivo [--headless] [settings file]
//
// With a display it opens the main window "KIVO"; with --headless, or when there is no display,
// it runs the same Runtime under a QCoreApplication and writes every log line to standard output.
#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "devices/canbus/can_bus_part.h"
#include "devices/devices_part.h"
#include "net/datagram_part.h"
#include "net/sim/sim_link_part.h"
#include "net/zelp_runtime_parts.h"
#include "platform/files/file_locations.h"
#include "platform/signals/exit_signals.h"
#include "runtime/log_writer.h"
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

// The runtime's parts, in start order: a member here and one addPart line in the constructor.
// They are owned by runRuntime() and destroyed before the application object, while the event
// loop's threads can still finish their work; members go in reverse order, so the datagram part
// lets go of the card layer before the card layer goes.
struct RuntimeParts {
    explicit RuntimeParts(kivo::Runtime& runtime)
        : log(static_cast<kivo::RuntimeContext&>(runtime).log()),
#ifdef KIVO_WITH_HID
          usb(&log),
          cards(&usb, &log, std::random_device{}()),
#else
          cards(nullptr, &log, std::random_device{}()),
#endif
          canBus(cards.layer(), &log),
          datagrams(&cards.layer()) {
        runtime.addPart(&cards);
        runtime.addPart(&canBus);
        runtime.addPart(&simulatorLink);
        runtime.addPart(&zelpServer);
        runtime.addPart(&zelpClients);
        runtime.addPart(&datagrams);
    }

    kivo::LogSink& log;
#ifdef KIVO_WITH_HID
    kivo::hid::HidapiBackend usb;
#endif
    kivo::devices::DevicesPart cards;
    kivo::canbus::CanBusPart canBus;
    kivo::sim::SimLinkPart simulatorLink;
    kivo::ZelpServerPart zelpServer;
    kivo::ZelpClientPart zelpClients;
    kivo::datagram::DatagramPart datagrams;
};

int runRuntime(QCoreApplication& app, kivo::Runtime& runtime) {
    RuntimeParts parts(runtime);
    QObject::connect(&runtime, &kivo::Runtime::exitFinished, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    // SIGHUP while a script runs is a reload request (acted on by the one-second timer); during a
    // start it waits for the start to end; after a start that stopped on an error it reloads at
    // once, so a corrected file can be taken up.
    kivo::installSignalHandlers([&runtime] { runtime.exit(); },
                                [&runtime] { runtime.reloadSignal(); });
    QTimer::singleShot(0, &runtime, [&runtime] { runtime.programStart(); });
    return app.exec();
}

}  // namespace

int main(int argc, char** argv) {
    [[maybe_unused]] bool headless = false;  // read only where a window can be built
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
    // Without a settings argument: kivo.ini beside the program (the build tree), in the current
    // folder, or in the user's configuration folder; the log's first lines name the one used.
    if (settingsArguments.empty()) {
        std::error_code ec;
        settingsArguments.push_back(kivo::files::FileLocations::forThisProgram()
                                        .runtimeSettingsFile(std::filesystem::current_path(ec))
                                        .string());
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
    // Log lines and messages leave through writer threads, so that an output nobody reads
    // never blocks the runtime; the writers outlive the runtime.
    kivo::LogWriter standardOutput(STDOUT_FILENO);
    kivo::LogWriter standardError(STDERR_FILENO);
    kivo::Runtime runtime(settingsArguments, QCoreApplication::applicationDirPath().toStdString());
    runtime.runtimeLog().addListener(
        [&standardOutput](const std::string& line) { standardOutput.write(line); });
    runtime.setMessageOutput(
        [&standardError](const std::string& line) { standardError.write(line); });
    return runRuntime(app, runtime);
}

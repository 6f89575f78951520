// kivo, the runtime: kivo [--headless] [--trace[=LIST]] [--trace-file FILE] [settings file]
// (and the checks --play-sound N, --type-keys N, and the --scripts-* and --devices-* commands)
//
// With a display it opens the main window "KIVO"; with --headless, or when there is no display,
// it runs the same Runtime under a QCoreApplication and writes every log line to standard output.
// The window is a part loaded only when it opens (window_part.h), so a headless run maps no GUI
// library.
#include <dlfcn.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "apps/kivo/link_commands.h"
#include "apps/kivo/output_check.h"
#include "apps/kivo/trace_outputs.h"
#include "apps/kivo/window_part.h"
#include "core/program_info.h"
#include "core/trace_format.h"
#include "devices/boards/board_part.h"
#include "devices/canbus/can_bus_part.h"
#include "devices/devices_part.h"
#include "net/datagram_part.h"
#include "net/sim/sim_link_part.h"
#include "net/web/web_part.h"
#include "net/zelp_runtime_parts.h"
#include "platform/audio/loaded_audio_engine.h"
#include "platform/files/file_locations.h"
#include "platform/keys/keyboard_output.h"
#include "platform/memory/huge_pages.h"
#include "platform/signals/exit_signals.h"
#include "platform/signals/file_size_signal.h"
#include "runtime/log_writer.h"
#include "runtime/runtime.h"
#include "runtime/settings.h"
#include "runtime/sound_keys_part.h"

#ifdef KIVO_WITH_HID
#include "platform/hid/hidapi_backend.h"
#endif

namespace {

constexpr const char* kUsage =
    "Usage: kivo [--headless] [--trace[=LIST]] [--trace-file FILE] [settings file]\n";

void printUsage(std::FILE* to) {
    std::fputs(kUsage, to);
}

void printHelp() {
    printUsage(stdout);
    std::printf(
        "\n"
        "Runs a KIVO script. The settings file (default: kivo.ini beside the program) names the\n"
        "script in CONFIG_FILE; a .txt or .lst script is compiled with kivo_compiler first.\n"
        "\n"
        "  --headless         no window: log lines go to standard output, messages to standard\n"
        "                     error; also chosen when there is no display. Ctrl-C (SIGINT) or\n"
        "                     SIGTERM ends the program, SIGHUP reloads the settings and the\n"
        "                     script.\n"
        "  --trace[=LIST]     writes every propagation to standard output as it happens: the\n"
        "                     variable, old and new value, where the change came from and the\n"
        "                     commands it ran. LIST selects variables by number, range or name\n"
        "                     (--trace=1,5-9,BEACON); without it every variable is shown.\n"
        "  --trace-file FILE  writes the same events to FILE as JSON lines (one object a line),\n"
        "                     for tools; LIST of --trace applies here too.\n"
        "  --play-sound N     plays sound N of the settings file and ends (checks the sound\n"
        "                     set-up)\n"
        "  --type-keys N      types key sequence N into the WINDOW window and ends\n"
        "  --help             this text\n"
        "  --version          the program's version\n"
        "\n"
        "Multiple scripts and device links without a window: kivo --scripts-list,\n"
        "--scripts-load NAME..., --scripts-save, --devices-list, --devices-link CARD IDX and\n"
        "more; kivo --scripts-list --help lists them all.\n");
}

// What the command line asks for; nullopt after an error, which has been printed.
struct Options {
    bool headless = false;
    bool trace = false;
    std::string traceList;
    std::string traceFile;
    std::vector<std::string> settingsArguments;
    std::optional<kivo::OutputCheck> outputCheck;
};

std::optional<Options> parseOptions(int argc, char** argv, int& exitCode) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--help" || a == "-h") {
            printHelp();
            exitCode = 0;
            return std::nullopt;
        }
        if (a == "--version") {
            std::printf("%s\n", kivo::program::versionLine("kivo", KIVO_VERSION_TEXT).c_str());
            exitCode = 0;
            return std::nullopt;
        }
        if (kivo::takeOutputCheckOption(argc, argv, i, o.outputCheck)) continue;
        if (a == "--headless") {
            o.headless = true;
        } else if (a == "--trace") {
            o.trace = true;
        } else if (a.starts_with("--trace=")) {
            o.trace = true;
            o.traceList = std::string(a.substr(8));
            // A list that names no number, range or name is a mistake of the command line.
            std::string error;
            if (!kivo::TraceFilter::parse(o.traceList, &error)) {
                std::fprintf(stderr, "kivo: --trace=%s: %s\n", o.traceList.c_str(), error.c_str());
                printUsage(stderr);
                std::fprintf(stderr, "(see kivo --help)\n");
                exitCode = 2;
                return std::nullopt;
            }
        } else if (a == "--trace-file" || a.starts_with("--trace-file=")) {
            if (a == "--trace-file" && i + 1 >= argc) {
                std::fprintf(stderr, "kivo: --trace-file needs a file name\n");
                printUsage(stderr);
                exitCode = 2;
                return std::nullopt;
            }
            o.traceFile = a == "--trace-file" ? std::string(argv[++i]) : std::string(a.substr(13));
        } else if (a.starts_with("-") && a.size() > 1) {
            // An unknown option is a mistake, not a settings file to wait on for ever.
            std::fprintf(stderr, "kivo: unknown option \"%s\"\n", argv[i]);
            printUsage(stderr);
            std::fprintf(stderr, "(see kivo --help)\n");
            exitCode = 2;
            return std::nullopt;
        } else {
            o.settingsArguments.emplace_back(a);
        }
    }
    return o;
}

bool haveDisplay() {
    return std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY") ||
           std::getenv("QT_QPA_PLATFORM");
}

// The window part, or nullptr: not part of this build or installed tree (kivo then runs without
// a window, as without a display), or not loadable (said on standard error). It stays loaded.
const KivoWindowPart* loadWindowPart() {
    const auto file =
        kivo::files::FileLocations::forThisProgram().moduleFile(KIVO_WINDOW_PART_FILE);
    if (!file) return nullptr;
    void* handle = ::dlopen(file->c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* error = ::dlerror();
        std::fprintf(stderr,
                     "kivo: the window part %s cannot be loaded (%s); running without a window\n",
                     file->c_str(), error ? error : "unknown error");
        return nullptr;
    }
    const auto entry =
        reinterpret_cast<KivoWindowPartEntry>(::dlsym(handle, KIVO_WINDOW_PART_ENTRY));
    if (entry == nullptr) {
        std::fprintf(stderr,
                     "kivo: the window part %s has no entry point; running without a window\n",
                     file->c_str());
        return nullptr;
    }
    return entry();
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
          boards(cards.layer(), &log),
          datagrams(&cards.layer()),
          audio(&log),
          soundKeys(audio, kivo::keys::openSystemKeyboard, log) {
        runtime.addPart(&cards);
        runtime.addPart(&canBus);
        runtime.addPart(&boards);
        runtime.addPart(&simulatorLink);
        runtime.addPart(&zelpServer);
        runtime.addPart(&zelpClients);
        runtime.addPart(&datagrams);
        runtime.addPart(&web);
        runtime.addPart(&soundKeys);
    }

    kivo::LogSink& log;
#ifdef KIVO_WITH_HID
    kivo::hid::HidapiBackend usb;
#endif
    kivo::devices::DevicesPart cards;
    kivo::canbus::CanBusPart canBus;
    kivo::boards::BoardPart boards;
    kivo::sim::SimLinkPart simulatorLink;
    kivo::ZelpServerPart zelpServer;
    kivo::ZelpClientPart zelpClients;
    kivo::datagram::DatagramPart datagrams;
    kivo::WebPart web;
    kivo::audio::LoadedAudioEngine audio;
    kivo::SoundKeysPart soundKeys;
};

bool signalsInstalled = false;

// SIGTERM and SIGINT end the runtime; SIGHUP while a script runs is a reload request (acted on by
// the one-second timer); during a start it waits for the start to end; after a start that
// stopped on an error it reloads at once, so a corrected file can be taken up.
void installRuntimeSignals(kivo::Runtime& runtime) {
    kivo::installSignalHandlers([&runtime] { runtime.exit(); },
                                [&runtime] { runtime.reloadSignal(); });
    signalsInstalled = true;
}

// partsReady runs once the parts exist (the window connects its dialogs to them).
int runRuntime(QCoreApplication& app, kivo::Runtime& runtime, kivo::TraceOutputs& trace,
               const std::function<void(RuntimeParts&)>& partsReady = {}) {
    RuntimeParts parts(runtime);
    if (partsReady) partsReady(parts);
    trace.attach(runtime);
    QObject::connect(&runtime, &kivo::Runtime::exitFinished, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    if (!signalsInstalled) installRuntimeSignals(runtime);
    QTimer::singleShot(0, &runtime, [&runtime] { runtime.programStart(); });
    return app.exec();
}

}  // namespace

int main(int argc, char** argv) {
    // The script's tables and nodes are built in one go at every start and reload: in huge
    // pages they take a few page faults instead of a thousand.
    kivo::memory::preferHugePagesForTheHeap();
    kivo::ignoreFileSizeSignal();
    if (kivo::isLinkCommand(argc, argv)) return kivo::runLinkCommand(argc, argv);
    int exitCode = 0;
    std::optional<Options> options = parseOptions(argc, argv, exitCode);
    if (!options) return exitCode;
    std::vector<std::string>& settingsArguments = options->settingsArguments;
    // A mistyped check option is a usage error, whatever the word after it names.
    if (options->outputCheck && !options->outputCheck->error.empty())
        return kivo::runOutputCheck(*options->outputCheck, settingsArguments);
    // A named settings file is the one to run or nothing: another kivo.ini in its place would
    // run the cockpit on settings the user did not ask for.
    if (const std::string named = kivo::namedSettingsFile(settingsArguments); !named.empty()) {
        std::error_code ec;
        if (!std::filesystem::exists(named, ec)) {
            std::fprintf(stderr, "kivo: settings file %s does not exist\n", named.c_str());
            return 1;
        }
    }
    // Without a settings argument: kivo.ini beside the program (the build tree), in the current
    // folder, or in the user's configuration folder; the log's first lines name the one used.
    if (settingsArguments.empty()) {
        std::error_code ec;
        settingsArguments.push_back(kivo::files::FileLocations::forThisProgram()
                                        .runtimeSettingsFile(std::filesystem::current_path(ec))
                                        .string());
    }
    if (options->outputCheck) return kivo::runOutputCheck(*options->outputCheck, settingsArguments);
    // Log lines, messages and the readable trace leave through writer threads, so that an
    // output nobody reads never blocks the runtime or its exit; the writers outlive the runtime
    // and the trace.
    kivo::LogWriter standardOutput(STDOUT_FILENO);
    kivo::LogWriter standardError(STDERR_FILENO);
    kivo::TraceOutputs trace(standardOutput, standardError);
    if (!trace.open(options->trace, options->traceList, options->traceFile, exitCode))
        return exitCode;

    if (const KivoWindowPart* part =
            !options->headless && haveDisplay() ? loadWindowPart() : nullptr) {
        const std::unique_ptr<QCoreApplication> app(part->createApplication(argc, argv));
        kivo::Runtime runtime(settingsArguments,
                              QCoreApplication::applicationDirPath().toStdString());
        const kivo::TraceDetach detach{trace};
        // Before the window shows: a SIGTERM from then on ends the runtime cleanly.
        installRuntimeSignals(runtime);
        const std::unique_ptr<void, void (*)(void*)> window(part->openWindow(runtime),
                                                            part->closeWindow);
        return runRuntime(*app, runtime, trace, [part, &window, &runtime](RuntimeParts& parts) {
            part->installLinkDialogs(window.get(), runtime, parts.cards.layer());
        });
    }

    QCoreApplication app(argc, argv);
    kivo::Runtime runtime(settingsArguments, QCoreApplication::applicationDirPath().toStdString());
    const kivo::TraceDetach detach{trace};
    runtime.runtimeLog().addListener(
        [&standardOutput](const std::string& line) { standardOutput.write(line); });
    runtime.setMessageOutput(
        [&standardError](const std::string& line) { standardError.write(line); });
    return runRuntime(app, runtime, trace);
}

/*
 * Parses a command line of script or device commands, carries the commands out in the order given
 * and prints the resulting tables. runLinkCommand() takes the parsed CommandLine to one of two
 * branches, which cannot be mixed on one line. The script branch works directly on a MultiScripts
 * object and may then ask a running runtime over its ZELP port to reload. The device branch starts
 * a Runtime of its own, waits in an event loop until the card list has settled, and only then
 * applies the commands to a DeviceLinks object. Those links stay in memory until a single save at
 * the end, so a failed link leaves the settings file unwritten.
 */
#include "apps/kivo/link_commands.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTimer>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "devices/boards/board_part.h"
#include "devices/canbus/can_bus_part.h"
#include "devices/device_links.h"
#include "devices/devices_part.h"
#include "net/datagram_part.h"
#include "net/zelp_codec.h"
#include "platform/files/file_locations.h"
#include "platform/signals/exit_signals.h"
#include "runtime/compile_step.h"
#include "runtime/list_columns.h"
#include "runtime/multi_scripts.h"
#include "runtime/runtime.h"

#ifdef KIVO_WITH_HID
#include "platform/hid/hidapi_backend.h"
#endif

namespace kivo {

namespace {

// Exit status for a command line that parse() refused; a command that was understood but failed
// gives 1.
constexpr int kUsageError = 2;
// The device list is taken once it has not changed for this long after the start.
constexpr double kDefaultQuietSeconds = 2.0;
// Upper limit for the whole wait of runDevices(), counted from before the start of the runtime. It
// ends both the wait for the script's start and the wait for a quiet card list, so cards that keep
// coming and going cannot hold the command up for ever.
constexpr int kMaxWaitMs = 60000;

// One command with the words that follow it. The name keeps its leading dashes, and parse() has
// checked the operand count, so the run functions index operands without testing the size.
struct Action {
    std::string name;
    std::vector<std::string> operands;
};

// The result of parse(). When error is not empty the other fields may be half filled and must not
// be acted on. An empty ini means the default settings file, and devices selects runDevices() over
// runScripts().
struct CommandLine {
    bool devices = false;
    std::vector<Action> actions;
    std::string ini;
    bool help = false;
    bool reload = false;
    bool defaults = false;
    double quietSeconds = kDefaultQuietSeconds;
    std::string error;
};

// The smallest and largest operand count of a command, both inclusive.
struct ActionRule {
    std::string_view name;
    std::size_t minOperands;
    std::size_t maxOperands;
};

// A command that takes a list of names has 10000 as its upper bound. --scripts-unload accepts
// none, which runScripts() takes as every loaded script.
constexpr ActionRule kScriptActions[] = {
    {"--scripts-list", 0, 0}, {"--scripts-load", 1, 10000}, {"--scripts-unload", 0, 10000},
    {"--scripts-idx", 4, 4},  {"--scripts-save", 0, 0},     {"--scripts-single", 0, 0},
};
constexpr ActionRule kDeviceActions[] = {
    {"--devices-list", 0, 0},
    {"--devices-link", 2, 3},
    {"--devices-clear", 0, 0},
};

// Looks in both tables and reports through devices which one matched. The pointer refers to a
// constant table and stays valid; for an unknown name the result is nullptr and devices is left
// alone.
const ActionRule* ruleOf(std::string_view name, bool& devices) {
    for (const ActionRule& r : kScriptActions) {
        if (r.name == name) {
            devices = false;
            return &r;
        }
    }
    for (const ActionRule& r : kDeviceActions) {
        if (r.name == name) {
            devices = true;
            return &r;
        }
    }
    return nullptr;
}

void printUsage(std::FILE* to) {
    std::fprintf(
        to,
        "Multiple scripts (folders KIVO_Scripts, KIVO_Scripts/Temp, KIVO_Scripts/Loaded beside\n"
        "kivo.ini):\n"
        "  kivo --scripts-list                     the scripts, the loaded ones, their cards\n"
        "  kivo --scripts-load NAME...             copy scripts into KIVO_Scripts/Temp\n"
        "  kivo --scripts-unload [NAME...]         remove them (all without a NAME)\n"
        "  kivo --scripts-idx SCRIPT KIND OLD NEW  give a loaded script's card another IDX\n"
        "                                          (KIND: Master, Stepper, Keys, Servos,\n"
        "                                          Relays, Analogic; NEW 0 to 255)\n"
        "  kivo --scripts-save                     run the loaded scripts as one group\n"
        "                                          (kivo.lst, CONFIG_FILE=.../kivo.lst)\n"
        "  kivo --scripts-single                   back to one script (CONFIG_FILE=.../kivo.ssi)\n"
        "  --reload    then ask the runtime running with these settings to reload\n"
        "\n"
        "Device links (run while no runtime uses these settings; cards are looked for first):\n"
        "  kivo --devices-list                     the cards, the IDX the script uses, its card\n"
        "                                          variables\n"
        "  kivo --devices-link CARD IDX [MODULES]  give a card an IDX (-1: none); CARD is its\n"
        "                                          row (#2) or device number (17, 17A for the\n"
        "                                          analogue inputs, $000 the emulator)\n"
        "  kivo --devices-clear                    every card without IDX\n"
        "  --devices-defaults  also write a default line for each kind of card without one\n"
        "  --wait SECONDS      how long the card list must stay unchanged (default 2)\n"
        "\n"
        "Commands may follow each other on one line. --ini FILE names the settings file\n"
        "(default: as kivo finds it).\n");
}

// Walks the arguments once. A malformed argument ends the parse at once through fail(), while
// conflicts between commands are judged after the loop, when all of them are known.
CommandLine parse(int argc, char** argv) {
    CommandLine c;
    bool sawScripts = false;
    auto fail = [&c](std::string message) {
        c.error = std::move(message);
        return c;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the next argument and moves i past it, so the loop does not read the value again
        // as an option.
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc) return std::nullopt;
            return std::string(argv[++i]);
        };
        if (a == "--help" || a == "-h") {
            c.help = true;
        } else if (a == "--ini") {
            auto v = value();
            if (!v) return fail("--ini needs a file name");
            c.ini = *v;
        } else if (a == "--reload") {
            c.reload = true;
        } else if (a == "--devices-defaults") {
            c.defaults = true;
            c.devices = true;
        } else if (a == "--wait") {
            auto v = value();
            bool ok = false;
            // Without a value ok stays false, so a missing number and a malformed one end in the
            // same message.
            const double seconds = v ? QString::fromStdString(*v).toDouble(&ok) : 0;
            if (!ok || seconds < 0 || seconds > 30) return fail("--wait needs 0 to 30 seconds");
            c.quietSeconds = seconds;
        } else {
            // ruleOf() sets this only on a match, and the unknown case returns before it is read.
            bool devices = false;
            const ActionRule* rule = ruleOf(a, devices);
            if (rule == nullptr) return fail("Unknown argument: " + a);
            (devices ? c.devices : sawScripts) = true;
            Action action{a, {}};
            // Operands run up to the next word that starts with two dashes. A single dash does not
            // end them, which lets "--devices-link 17 -1" arrive as the operands "17" and "-1".
            while (i + 1 < argc && !std::string_view(argv[i + 1]).starts_with("--"))
                action.operands.emplace_back(argv[++i]);
            if (action.operands.size() < rule->minOperands ||
                action.operands.size() > rule->maxOperands) {
                return fail("Wrong number of values after " + a);
            }
            c.actions.push_back(std::move(action));
        }
    }
    // These checks do not return, so when several apply the last message is the one shown.
    if (c.devices && sawScripts) c.error = "Give the --scripts and --devices commands separately";
    // --devices-defaults is enough on its own: it adds no action, but runDevices() still writes
    // the file for it.
    if (c.actions.empty() && !c.defaults) c.error = "No command given";
    if (c.reload && c.devices) c.error = "--reload goes with the --scripts commands";
    return c;
}

// The text as a whole has to be a number that fits an int: "12" gives 12, while "12x", an empty
// text or an overflow gives nullopt.
std::optional<int> wholeNumber(const std::string& text) {
    bool ok = false;
    const int n = QString::fromStdString(text).toInt(&ok);
    return ok ? std::optional<int>(n) : std::nullopt;
}

void section(const char* title, const std::vector<std::string>& lines,
             const std::string& columns = {}) {
    std::printf("%s\n", title);
    if (!columns.empty()) std::printf("  %s\n", columns.c_str());
    for (const std::string& l : lines)
        std::printf("  %s\n", l.c_str());
    if (lines.empty()) std::printf("  (none)\n");
}

// A file named with --ini is taken as it stands, without a check that it exists. The error code
// keeps current_path() from throwing when the current folder cannot be determined.
std::string settingsFile(const CommandLine& c) {
    if (!c.ini.empty()) return c.ini;
    std::error_code ec;
    return files::FileLocations::forThisProgram()
        .runtimeSettingsFile(std::filesystem::current_path(ec))
        .string();
}

// --- multiple scripts -------------------------------------------------------------------------

void printScripts(const MultiScripts& m) {
    std::vector<std::string> available, devices;
    for (const AvailableScript& s : m.available())
        available.push_back(MultiScripts::availableLine(s));
    for (const ScriptDevice& d : m.devices())
        devices.push_back(MultiScripts::deviceLine(d));
    // The tables go to standard output and the problems to standard error, so a redirected listing
    // holds only the tables.
    std::printf("Folder: %s\n", m.scriptsFolder().string().c_str());
    section("Available Scripts", available);
    section("Scripts Loaded", m.loaded());
    section("Script Devices", devices, MultiScripts::deviceTitles());
    for (const std::string& p : m.problems())
        std::fprintf(stderr, "%s\n", p.c_str());
}

// Asks the runtime that serves these settings' ZELP port on this machine to reload.
void requestReload(const std::string& ini) {
    // Failures here are only reported. The settings have already been saved by then, so
    // runScripts() still returns 0.
    Settings settings;
    const SettingsReadResult read = readSettingsFile(ini, {}, settings);
    if (!read.ok) {
        std::fprintf(stderr, "Not reloaded: %s\n", read.error.c_str());
        return;
    }
    QTcpSocket socket;
    socket.connectToHost("127.0.0.1", static_cast<quint16>(settings.zelpPort));
    if (!socket.waitForConnected(3000)) {
        std::printf("No runtime answers on 127.0.0.1:%d; the next start runs the new settings\n",
                    settings.zelpPort);
        return;
    }
    const std::string lines = std::string(zelp::kReset) + std::string(zelp::kLineEnd) +
                              std::string(zelp::kFin) + std::string(zelp::kLineEnd);
    socket.write(lines.data(), static_cast<qint64>(lines.size()));
    // The runtime answers "Arn.Fin:" after it has taken the reload request before it.
    bool answered = false;
    // Replies to other requests may come first, so lines are read until the kFin answer turns up.
    // The 3 seconds apply to each wait for data, not to the whole exchange; a closed connection or
    // a silent one ends the loop with answered still false.
    while (!answered && socket.waitForReadyRead(3000)) {
        while (socket.canReadLine()) {
            if (socket.readLine().trimmed().toStdString() == zelp::kFin) answered = true;
        }
    }
    socket.disconnectFromHost();
    if (answered) {
        std::printf("Asked the runtime on 127.0.0.1:%d to reload\n", settings.zelpPort);
    } else {
        std::fprintf(stderr, "The runtime on 127.0.0.1:%d did not confirm the reload\n",
                     settings.zelpPort);
    }
}

// Runs the actions in order and stops at the first failure with status 1; what earlier actions did
// is not undone. changedCopies means loads, unloads or IDX changes not yet taken up by a save,
// changedSettings that CONFIG_FILE was switched.
int runScripts(const CommandLine& c, int argc, char** argv) {
    const std::string ini = settingsFile(c);
    MultiScripts m(ini);
    m.open();
    bool changedCopies = false;
    bool changedSettings = false;
    std::string error;
    for (const Action& a : c.actions) {
        bool ok = true;
        if (a.name == "--scripts-load") {
            for (const std::string& name : a.operands) {
                // The assignment inside the condition is intended: ok keeps the result after the
                // break, and the common check below the branches reports the error.
                if (!(ok = m.load(name, error))) break;
                changedCopies = true;
            }
        } else if (a.name == "--scripts-unload") {
            // The names are held in a vector of their own, so the loop does not walk the list of
            // loaded scripts while unload() works on it.
            const std::vector<std::string> names = a.operands.empty() ? m.loaded() : a.operands;
            for (const std::string& name : names) {
                if (!(ok = m.unload(name, error))) break;
                changedCopies = true;
            }
        } else if (a.name == "--scripts-idx") {
            // A negative kind means the word was not recognised. All four operands are present,
            // since the rule for this command demands exactly four.
            const int kind = MultiScripts::kindFromText(a.operands[1]);
            const auto oldIdx = wholeNumber(a.operands[2]);
            const auto newIdx = wholeNumber(a.operands[3]);
            if (kind < 0 || !oldIdx || !newIdx) {
                error =
                    "--scripts-idx SCRIPT KIND OLD NEW: KIND is Master, Stepper, Keys, Servos, "
                    "Relays or Analogic, OLD and NEW whole numbers";
                ok = false;
            } else {
                ok = m.changeIdx(a.operands[0], kind, *oldIdx, *newIdx, error);
                changedCopies = ok;
            }
        } else if (a.name == "--scripts-save" || a.name == "--scripts-single") {
            // With nothing loaded this is no failure: ok stays true and the later actions still
            // run. changedSettings is not set either, so this action alone causes no reload.
            if (m.loaded().empty()) {
                std::printf("No script loaded: %s is left as it is\n", ini.c_str());
            } else {
                const bool save = a.name == "--scripts-save";
                ok = save ? m.saveGroup(error) : m.singleScript(error);
                if (ok) {
                    changedSettings = true;
                    // The save covers the copies changed so far. A --scripts-load after it on the
                    // same line sets the flag again, and the reminder at the end is printed.
                    changedCopies = false;
                    std::printf(
                        "%s\n",
                        save ? ("Group of " + std::to_string(m.loaded().size()) +
                                " scripts prepared; CONFIG_FILE=" +
                                (m.folder() / "kivo.lst").string())
                                   .c_str()
                             : ("CONFIG_FILE=" + (m.folder() / "kivo.ssi").string()).c_str());
                }
            }
        }
        if (!ok) {
            std::fprintf(stderr, "%s\n", error.c_str());
            printScripts(m);
            return 1;
        }
    }
    printScripts(m);
    if (changedCopies) {
        std::printf("The runtime runs these changes after --scripts-save\n");
    }
    // --reload acts only after a successful save or single: "--scripts-load X --reload" changes
    // copies but not CONFIG_FILE, so the runtime is not contacted. The application object is there
    // for the socket in requestReload().
    if (c.reload && changedSettings) {
        QCoreApplication app(argc, argv);
        requestReload(ini);
    }
    return 0;
}

// --- device links -----------------------------------------------------------------------------

// The row of the card list that CARD names: "#N", a device number ("17", "17A" for the analogue
// inputs) or "$hhh" for the card emulator.
std::optional<std::size_t> findCard(const devices::DeviceLinks& m, const std::string& card,
                                    std::string& error) {
    // Rows count from 1 as printDevices() prints them, the result counts from 0: "#2" gives index
    // 1. Row 0 and rows past the end of the list are refused.
    if (card.starts_with("#")) {
        const auto row = wholeNumber(card.substr(1));
        if (row && *row >= 1 && static_cast<std::size_t>(*row) <= m.cards().size()) {
            return static_cast<std::size_t>(*row - 1);
        }
        error = "No card in row " + card.substr(1);
        return std::nullopt;
    }
    const bool emulator = card.starts_with("$");
    // The emulator test has to come first because A is also a hexadecimal digit: "$00A" is
    // emulator number 10, whereas "17A" is the analogue entry of device 17.
    const bool analog = !emulator && (card.ends_with("A") || card.ends_with("a"));
    bool ok = false;
    const QString digits = QString::fromStdString(emulator ? card.substr(1)
                                                  : analog ? card.substr(0, card.size() - 1)
                                                           : card);
    const uint number = digits.toUInt(&ok, emulator ? 16 : 10);
    if (!ok) {
        error = "Not a card: \"" + card + "\" (a row #N, a device number, or $hhh)";
        return std::nullopt;
    }
    // Every match is collected instead of taking the first, because cards can share a device
    // number. If 17 fits rows 1 and 3, the error lists "#1 #3" and the user has to choose by row.
    std::vector<std::size_t> found;
    for (std::size_t i = 0; i < m.cards().size(); ++i) {
        const devices::c_device2& e = m.cards()[i];
        if (e.deviceNumber == number && e.isEmulator() == emulator &&
            static_cast<bool>(e.analogEntry) == analog) {
            found.push_back(i);
        }
    }
    if (found.size() == 1) return found.front();
    if (found.empty()) {
        error = "No card with device number " + card;
    } else {
        error = "Several cards have device number " + card + ": give the row, one of";
        for (std::size_t i : found)
            error += " #" + std::to_string(i + 1);
    }
    return std::nullopt;
}

// Checks all operands before it touches the list, so a false result leaves m unchanged. The change
// is in memory only; runDevices() saves it.
bool applyLink(devices::DeviceLinks& m, const Action& a, std::string& error) {
    const auto card = findCard(m, a.operands[0], error);
    if (!card) return false;
    const auto idx = wholeNumber(a.operands[1]);
    const auto modules = a.operands.size() > 2 ? wholeNumber(a.operands[2]) : std::nullopt;
    // A third operand that is not a number must not pass for a missing one, hence the second look
    // at the operand count. IDX may be negative, the module count may not.
    if (!idx || (a.operands.size() > 2 && (!modules || *modules < 0))) {
        error = "--devices-link CARD IDX [MODULES]: IDX and MODULES are whole numbers";
        return false;
    }
    if (!modules) {
        // As LINK does: the module count of the script's requirement for this card and IDX.
        const devices::c_device2& e = m.cards()[*card];
        // The first requirement with this IDX that the card can serve wins.
        for (std::size_t r = 0; r < m.requirements().size(); ++r) {
            if (m.requirements()[r].idx == *idx && m.canLink(*card, r)) {
                m.link(*card, r);
                return true;
            }
        }
        // No requirement fits, for example for IDX -1 when the script has no such IDX, so the card
        // keeps the module count it has.
        m.setCard(*card, *idx, e.modules);
        return true;
    }
    m.setCard(*card, *idx, *modules);
    return true;
}

// The printed row numbers are the ones findCard() accepts as "#N". They are padded to four
// characters, and the card titles start with four blanks to stay above their columns.
void printDevices(const devices::DeviceLinks& m, const std::string& ini,
                  const std::string& script) {
    std::vector<std::string> cards, requirements, variables;
    for (std::size_t i = 0; i < m.cards().size(); ++i)
        cards.push_back(padTo("#" + std::to_string(i + 1), 4) + m.cardLine(i));
    for (std::size_t j = 0; j < m.requirements().size(); ++j)
        requirements.push_back(m.requirementLine(j));
    for (std::size_t k = 0; k < m.variables().size(); ++k)
        variables.push_back(m.variableLine(k));
    std::printf("Config file: %s\n", ini.c_str());
    section("Devices Connected", cards, "    " + devices::DeviceLinks::cardTitles());
    section("Script Device IDX Detected", requirements, devices::DeviceLinks::requirementTitles());
    section("All Device IDXs Definitions in Script", variables);
    std::printf("Script: %s\n", script.c_str());
}

// Whether something answers on the ZELP port of these settings on this machine.
bool runtimeAnswers(int port) {
    QTcpSocket socket;
    socket.connectToHost("127.0.0.1", static_cast<quint16>(port));
    const bool up = socket.waitForConnected(1000);
    if (up) {
        // Takes leave with kFin before closing. No event loop is running yet, so the blocking wait
        // gives the bytes time to leave.
        const std::string fin = std::string(zelp::kFin) + std::string(zelp::kLineEnd);
        socket.write(fin.data(), static_cast<qint64>(fin.size()));
        socket.waitForBytesWritten(1000);
        socket.disconnectFromHost();
    }
    return up;
}

// Most of the work happens in the timer callback below, which ends the event loop by ending the
// runtime; status carries its outcome back to the return.
int runDevices(const CommandLine& c, int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const std::string ini = settingsFile(c);
    Settings settings;
    const SettingsReadResult read = readSettingsFile(ini, {}, settings);
    if (!read.ok) {
        std::fprintf(stderr, "%s\n", read.error.c_str());
        return 1;
    }
    // This has to be asked before the Runtime below exists, since that one opens the cards itself
    // and two programs would then compete for them.
    if (runtimeAnswers(settings.zelpPort)) {
        std::fprintf(stderr,
                     "A runtime answers on 127.0.0.1:%d, the ZELP port of %s: stop it first (it "
                     "holds the cards and the bus port), run this command, then start it again\n",
                     settings.zelpPort, ini.c_str());
        return 1;
    }

    // The card layer, the bus link and the virtual devices of a runtime that loads the script
    // as a start does, without serving anything.
    Runtime runtime({ini}, QCoreApplication::applicationDirPath().toStdString());
    // The runtime's log lines go to standard error, which leaves standard output to the device
    // tables.
    runtime.runtimeLog().addListener(
        [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
    LogSink& log = static_cast<RuntimeContext&>(runtime).log();
#ifdef KIVO_WITH_HID
    hid::HidapiBackend usb(&log);
    devices::DevicesPart cards(&usb, &log, std::random_device{}());
#else
    devices::DevicesPart cards(nullptr, &log, std::random_device{}());
#endif
    // These parts are built on the card layer of cards and have to be declared after it: locals
    // are destroyed in reverse order, so they are gone before the layer is.
    canbus::CanBusPart canBus(cards.layer(), &log);
    boards::BoardPart boardPart(cards.layer(), &log);
    datagram::DatagramPart datagrams(&cards.layer());
    runtime.addPart(&cards);
    runtime.addPart(&canBus);
    runtime.addPart(&boardPart);
    runtime.addPart(&datagrams);

    int status = 0;
    bool started = false;
    // Last seen value of the card layer's generation; a different value is taken as a change in
    // the card list.
    int32_t generation = 0;
    QElapsedTimer quiet, total;
    total.start();
    QTimer poll;
    // Runs every 50 ms and passes through three stages: wait for the script's start to end, wait
    // until the cards have been quiet long enough, then apply, print and save once. Each early
    // return leaves the rest to a later tick.
    QObject::connect(&poll, &QTimer::timeout, &app, [&] {
        // After kMaxWaitMs the work goes on even if the runtime is still starting.
        if (runtime.starting() && total.elapsed() < kMaxWaitMs) return;
        if (!started) {
            started = true;
            generation = cards.layer().generation();
            quiet.start();
            return;
        }
        // A change starts the quiet time afresh: with the default of 2 seconds and a card
        // appearing after 1.5, the list is taken about 3.5 seconds after the start.
        if (cards.layer().generation() != generation) {
            generation = cards.layer().generation();
            quiet.restart();
        }
        if (quiet.elapsed() < c.quietSeconds * 1000 && total.elapsed() < kMaxWaitMs) return;
        // Stopped before the work, because the event loop goes on until the runtime has finished
        // its exit and another tick would apply and save everything again.
        poll.stop();
        // This does not end the command: the cards are still listed and can be given an IDX by
        // number.
        if (!runtime.scriptIsStarted()) {
            std::fprintf(stderr, "The script did not start: no script requirements are shown\n");
        }
        devices::DeviceLinks m(
            devices::DeviceLinks::workingList(cards.layer(), runtime.settings().deviceLines),
            devices::ScriptCards::of(runtime.script()));
        const std::string script = scriptFullName(runtime.scriptFileName());
        // True from the outset with --devices-defaults, which has to write even when no action
        // changes a link. --devices-list alone leaves it false, so listing never touches the file.
        bool write = c.defaults;
        std::string error;
        // Works only on m, so stopping at a failed link drops the links made before it as well.
        // --devices-list needs no branch, because the tables are printed in any case.
        for (const Action& a : c.actions) {
            if (a.name == "--devices-clear") {
                m.clearAll();
                write = true;
            } else if (a.name == "--devices-link") {
                if (!applyLink(m, a, error)) {
                    status = 1;
                    break;
                }
                write = true;
            }
        }
        // Printed after the actions, so the tables show the new links, and also after a failure,
        // so the user can look up the right row.
        printDevices(m, scriptFullName(ini), script);
        if (status != 0) {
            std::fprintf(stderr, "%s\nNothing written\n", error.c_str());
        } else if (write) {
            if (m.save(ini, c.defaults, kVersionText, devices::localDateTimeText(), error)) {
                std::printf("Device lines written to %s (the previous file is %s.bak)\n",
                            ini.c_str(), ini.c_str());
            } else {
                std::fprintf(stderr, "%s\n", error.c_str());
                status = 1;
            }
        }
        // Only asks for the end; the event loop runs on until exitFinished arrives.
        runtime.exit();
    });
    // Queued, so that quit() runs from the event loop after the code that emitted the signal has
    // returned.
    QObject::connect(&runtime, &Runtime::exitFinished, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    // An exit signal takes the same way out as a finished command. The second handler, for the
    // reload signal, is empty because a reload has no use in a run this short.
    installSignalHandlers([&runtime] { runtime.exit(); }, [] {});
    // Posted to run once app.exec() has begun, when the exit connection and the signal handlers
    // are already in place.
    QTimer::singleShot(0, &runtime, [&runtime] { runtime.programStart(); });
    poll.start(50);
    app.exec();
    return status;
}

}  // namespace

// Looks at all arguments, not only the first, so "--ini FILE --scripts-list" is recognised too.
// Only the prefix is compared; a misspelt command also lands here and is refused by parse() with
// the usage text of these commands.
bool isLinkCommand(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a.starts_with("--scripts-") || a.starts_with("--devices-")) return true;
    }
    return false;
}

int runLinkCommand(int argc, char** argv) {
    const CommandLine c = parse(argc, argv);
    // Help is looked at before the error, so "--devices-list --reload --help" prints the help and
    // returns 0 although that combination is refused. An argument that stops the parse before
    // --help is reached still counts as an error.
    if (c.help) {
        printUsage(stdout);
        return 0;
    }
    if (!c.error.empty()) {
        std::fprintf(stderr, "kivo: %s\n\n", c.error.c_str());
        printUsage(stderr);
        return kUsageError;
    }
    const int status = c.devices ? runDevices(c, argc, argv) : runScripts(c, argc, argv);
    std::fflush(stdout);
    return status;
}

}  // namespace kivo

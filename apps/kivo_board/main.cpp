// kivo_board: finds, flashes, numbers, checks and watches the Arduino boards that KIVO uses as
// cards. See --help.
#include <signal.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "core/program_info.h"
#include "tools/board/board_commands.h"

namespace {

// Shared by the help text and the usage errors, so a new option has to be added here as well as in
// the parser.
constexpr const char* kUsage =
    "Usage: kivo_board list [--port PORT]... [--no-scan]\n"
    "       kivo_board flash PORT [--board mega2560|uno|nano] [--hex FILE] [--programmer-baud N]"
    " [--dry-run]\n"
    "       kivo_board serial PORT NUMBER\n"
    "       kivo_board check FILE\n"
    "       kivo_board watch PORT [--file FILE | --boards FOLDER] [--seconds N]";

// The text is a printf format with kUsage as its one argument, so a percent sign added to it must
// be doubled.
void help() {
    std::printf(
        "%s\n"
        "\n"
        "Arduino boards (Mega 2560, Uno, Nano) with the KIVO board firmware are cards of the\n"
        "runtime: a board file (boards/NAME.board beside kivo.ini) says which pin is which input,\n"
        "output, digit, encoder, analogue input or servo, and a device line gives the board its\n"
        "IDX like any expansion card.\n"
        "\n"
        "  list      the boards on /dev/ttyACM* and /dev/ttyUSB* (and each --port): firmware,\n"
        "            board kind and serial number; --no-scan looks at the --port ones only\n"
        "  flash     writes the bundled firmware with avrdude (--hex: another file; --board when\n"
        "            the board has no firmware yet; --programmer-baud 57600 for an old Nano\n"
        "            bootloader; --dry-run prints the avrdude command only)\n"
        "  serial    gives the board its serial number (0 to 9999), kept in its EEPROM: the\n"
        "            runtime finds the board's file by it and shows it as the device number\n"
        "  check     a board file's errors, each with its line and pin\n"
        "  watch     configures the board from its board file (--file, or the file with its\n"
        "            serial number in --boards, default ./boards) and prints every pin change\n"
        "            with what the runtime sees, until Ctrl+C or --seconds\n"
        "  --help    this text\n"
        "  --version the program's version\n"
        "\n"
        "The runtime must not have the board's port open at the same time (stop kivo first).\n"
        "Serial ports need the dialout group: sudo usermod -aG dialout $USER\n",
        kUsage);
}

// Set by the signal handler and handed to watchBoard(), which gets it as its sign to stop.
std::atomic<bool> stopRequested{false};

// Does nothing but set the flag, as little more is allowed inside a signal handler.
void onSignal(int) {
    stopRequested = true;
}

// Accepts a decimal number only if it fills the whole text and lies from low to high; otherwise
// out keeps its value. For 0 to 9999, "42" passes, while "42a" and "10000" fail. Empty text needs
// its own test, because strtol() then stops at the terminator just as it does after a good number.
// A number too large for long is clamped and so fails the range.
bool number(const std::string& text, int low, int high, int& out) {
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || v < low || v > high) return false;
    out = static_cast<int>(v);
    return true;
}

int usageError(const std::string& message) {
    return kivo::program::usageError("kivo_board", message, kUsage);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace kivo::board_tool;
    std::vector<std::string> args(argv + 1, argv + argc);
    // Runs over all the words before anything else is checked, so --help or --version works
    // without a command and even where an option's value would stand.
    for (const std::string& a : args) {
        if (a == "--help" || a == "-h") {
            help();
            return 0;
        }
        if (a == "--version") {
            std::printf("%s\n",
                        kivo::program::versionLine("kivo_board", KIVO_VERSION_TEXT).c_str());
            return 0;
        }
    }
    if (args.empty()) return usageError("a command is needed (list, flash, serial, check, watch)");

    // The first word is taken as the command whatever it is, so options have to follow it: "--port
    // X list" ends as an unknown command.
    const std::string command = args[0];
    std::vector<std::string> positional;
    std::vector<std::string> ports;
    // Empty texts and the zeros below stand for options that were not given, and are passed on to
    // the commands like that. Zero cannot be typed for either number, since their ranges start at
    // 1200 and 1.
    std::string boardWord, hexFile, boardFile, boardsFolder = "boards";
    int programmerBaud = 0;
    int seconds = 0;
    bool dryRun = false;
    bool scan = true;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Moves the loop's own i onto the value, so the loop does not read that word again. In
        // "list --port /dev/ttyACM0" i goes from 1 to 2. The next word is taken even when it
        // starts with a dash. The reference a still names the option afterwards, for the messages.
        auto value = [&]() -> const std::string* {
            if (i + 1 >= args.size()) return nullptr;
            return &args[++i];
        };
        if (a == "--port" || a == "--board" || a == "--hex" || a == "--file" || a == "--boards" ||
            a == "--programmer-baud" || a == "--seconds") {
            const std::string* v = value();
            if (v == nullptr) return usageError(a + " needs a value");
            if (a == "--port") ports.push_back(*v);
            if (a == "--board") boardWord = *v;
            if (a == "--hex") hexFile = *v;
            if (a == "--file") boardFile = *v;
            if (a == "--boards") boardsFolder = *v;
            if (a == "--programmer-baud" && !number(*v, 1200, 2000000, programmerBaud))
                return usageError("--programmer-baud needs a speed in baud");
            if (a == "--seconds" && !number(*v, 1, 86400, seconds))
                return usageError("--seconds needs a number of seconds (1 to 86400)");
        } else if (a == "--dry-run") {
            dryRun = true;
        } else if (a == "--no-scan") {
            // Comes after the known options, so what is left with a dash is an error. This also
            // catches a negative number: "serial PORT -5" stops here and not at the range check.
            scan = false;
        } else if (a.rfind("-", 0) == 0) {
            return usageError("unknown option " + a);
        } else {
            positional.push_back(a);
        }
    }

    // Counts the words left after the command, its options and their values.
    auto wants = [&](std::size_t count) { return positional.size() == count; };
    if (command == "list") {
        if (!wants(0)) return usageError("list takes no file or port but --port");
        return listBoards(ports, scan, std::cout, std::cerr);
    }
    if (command == "check") {
        if (!wants(1)) return usageError("check needs one board file");
        return checkBoardFile(positional[0], std::cout, std::cerr);
    }
    if (command == "serial") {
        int serial = 0;
        if (!wants(2)) return usageError("serial needs a port and a number");
        // The range is checked before setBoardSerial() is called, so a bad number never reaches
        // the board.
        if (!number(positional[1], 0, 9999, serial))
            return usageError("the serial number is 0 to 9999");
        return setBoardSerial(positional[0], serial, std::cout, std::cerr);
    }
    if (command == "flash") {
        if (!wants(1)) return usageError("flash needs one port");
        return flashBoard(positional[0], boardWord, hexFile, programmerBaud, dryRun, std::cout,
                          std::cerr);
    }
    if (command == "watch") {
        if (!wants(1)) return usageError("watch needs one port");
        // The handlers are installed for watch only; the other commands keep the default, where
        // Ctrl+C ends the program. The zeroed flags leave out SA_RESTART, so a signal can
        // interrupt a blocking wait instead of having it resumed.
        struct sigaction sa {};
        sa.sa_handler = onSignal;
        ::sigaction(SIGINT, &sa, nullptr);
        ::sigaction(SIGTERM, &sa, nullptr);
        return watchBoard(positional[0], boardFile, boardsFolder, seconds, stopRequested, std::cout,
                          std::cerr);
    }
    // Reached only after the options were read, so a wrong option is reported before an unknown
    // command.
    return usageError("unknown command " + command);
}

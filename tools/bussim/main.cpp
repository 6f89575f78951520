// kivo_bussim: a CAN bus controller with simulated cards on 127.0.0.1, to try a script or busdesk
// without hardware. See --help.
#include <unistd.h>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/log_text.h"
#include "core/program_info.h"
#include "tools/bussim/bus_simulator.h"

namespace {

// The defaults are written out as text: the ports and the alive period come from SimOptions, the
// net from defaultNet in main(). A change there has to be repeated here.
void usage() {
    std::printf(
        "Usage: kivo_bussim [options] [--card ADDRESS,KIND[,NET[,SIGNATURE]]]...\n"
        "\n"
        "Plays the CAN bus controller on 127.0.0.1 for simulated cards: announces them to the\n"
        "runtime's receive port, reports them alive, announces them again on a start or refresh\n"
        "request, takes new addresses from busdesk, and prints the output data it receives.\n"
        "\n"
        "  --port P        controller port to listen on (CANBUS_PORT; default 8300)\n"
        "  --to P          runtime's receive port (CANBUS_RPORT; default 50000)\n"
        "  --net N         net of cards given without one (default 100)\n"
        "  --card A,K[,N[,S]]  a card: bus address, kind code, net, 16-bit signature\n"
        "  --cards FILE    cards from a file, one \"ADDRESS KIND [NET [SIGNATURE]]\" a line\n"
        "  --alive-ms MS   period of the alive messages (default 1000)\n"
        "  --help          this text\n"
        "  --version       the program's version\n"
        "\n"
        "Commands on standard input:\n"
        "  input ADDRESS b0 .. b7   send the card's eight input bytes (hex; missing bytes 0)\n"
        "  silent ADDRESS           the card stops reporting alive (the runtime drops it)\n"
        "  wake ADDRESS             the card announces itself again\n"
        "  announce | list | help | quit\n"
        "\n"
        "Output lines: \"output ADDRESS kind KIND: b0 .. b7\" for data the runtime sends.\n");
}

int usageError(const std::string& message) {
    return kivo::program::usageError(
        "kivo_bussim", message,
        "Usage: kivo_bussim [options] [--card ADDRESS,KIND[,NET[,SIGNATURE]]]...");
}

// The whole text must be a number: "80x" stops at the x and fails, and an empty text leaves end at
// its start. out is written only on success. --net and --alive-ms use this too and then apply
// their own narrower limits.
bool portValue(const char* text, quint16& out) {
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < 0 || v > 65535) return false;
    out = static_cast<quint16>(v);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace kivo::bussim;
    SimOptions options;
    int defaultNet = 100;
    // Cards stay text until all options are read, so a --net that follows a --card still sets that
    // card's net.
    std::vector<std::string> cardTexts;
    std::vector<std::string> cardFiles;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the next argument and moves i past it, so the loop does not read it as an option.
        // The word is taken whatever it looks like: in "--card --net", "--net" becomes the card
        // text and is refused later by parseCard().
        auto value = [&](const char* name) -> const char* {
            if (i + 1 >= argc) {
                std::exit(usageError(std::string(name) + " needs a value"));
            }
            return argv[++i];
        };
        if (a == "--help" || a == "-h") {
            usage();
            return 0;
        } else if (a == "--version") {
            std::printf("%s\n",
                        kivo::program::versionLine("kivo_bussim", KIVO_VERSION_TEXT).c_str());
            return 0;
        } else if (a == "--port" || a == "--to") {
            quint16& port = a == "--port" ? options.listenPort : options.toPort;
            if (!portValue(value(a.c_str()), port))
                return usageError(a + " takes a port from 0 to 65535");
        } else if (a == "--net") {
            quint16 n = 0;
            if (!portValue(value("--net"), n) || n > 255)
                return usageError("--net takes a number from 0 to 255");
            defaultNet = n;
        } else if (a == "--alive-ms") {
            quint16 ms = 0;
            if (!portValue(value("--alive-ms"), ms) || ms < 10)
                return usageError("--alive-ms takes 10 to 65535");
            options.aliveMs = ms;
        } else if (a == "--card") {
            cardTexts.emplace_back(value("--card"));
        } else if (a == "--cards") {
            cardFiles.emplace_back(value("--cards"));
        } else {
            return usageError("unknown argument \"" + kivo::logText(a) + "\"");
        }
    }
    for (const std::string& t : cardTexts) {
        std::string error;
        // The default signature counts up from 0x1000 with the number of cards so far: 4096 for
        // the first, 4097 for the second. This keeps cards given without one apart when a
        // set-address datagram is matched.
        auto c = parseCard(t, defaultNet, static_cast<std::uint16_t>(0x1000 + options.cards.size()),
                           error);
        if (!c) {
            return usageError("--card " + kivo::logText(t) + ": " + error);
        }
        options.cards.push_back(*c);
    }
    // Files come after all --card options, whatever the order on the command line, and append to
    // the same vector, so the default signatures go on counting.
    for (const std::string& f : cardFiles) {
        std::string error;
        if (!readCardFile(f, defaultNet, options.cards, error)) {
            std::fprintf(stderr, "kivo_bussim: %s\n", error.c_str());
            return 2;
        }
    }

    // Has to exist before the simulator starts: its timer and socket rely on the application's
    // event handling.
    QCoreApplication app(argc, argv);
    BusSimulator sim(std::move(options), [](const std::string& line) {
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        // Output to a pipe is buffered in blocks; without the flush a script reading it would get
        // the lines late.
        std::fflush(stdout);
    });
    std::string error;
    if (!sim.start(error)) {
        std::fprintf(stderr, "kivo_bussim: %s\n", error.c_str());
        // A port that cannot be bound ends with 1, a card file that cannot be used ends with 2
        // above.
        return 1;
    }

    // Standard input, a line at a time; at its end the simulator keeps running.
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    // Holds the unfinished line between reads: "sil" may arrive first and "ent 5" with its newline
    // later.
    std::string pending;
    int lineNumber = 0;
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buf[512];
        // One read for each activation. A second one could block with nothing waiting, and the
        // timer and the socket would stand still with it.
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n <= 0) {
            // At end of file the descriptor stays readable, so an enabled notifier would fire
            // without pause.
            input.setEnabled(false);
            return;
        }
        pending.append(buf, static_cast<std::size_t>(n));
        for (std::size_t nl; (nl = pending.find('\n')) != std::string::npos;) {
            const std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            // Blank and faulty lines count too, so the number in a message matches the line of a
            // piped script.
            ++lineNumber;
            std::string problem;
            const auto c = parseCommand(line, problem);
            if (!c) {
                std::fprintf(stderr, "kivo_bussim: standard input line %d: %s\n", lineNumber,
                             problem.c_str());
                continue;
            }
            if (!sim.command(*c)) app.quit();
        }
        // Complete lines are already taken out here, so this drops only an unfinished one and
        // bounds the memory used by input without newlines.
        if (pending.size() > 4096) pending.clear();  // no line is that long
    });
    return app.exec();
}

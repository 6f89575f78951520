// zelpconsole: connects to a ZELP server (normally kivo), shows all 10000 variables in decimal and
// binary and sets them by hand.
//   zelpconsole [HOST PORT [COMPILED_SCRIPT]]
#include <QApplication>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/program_info.h"
#include "platform/signals/file_size_signal.h"
#include "tools/console/console_window.h"

namespace {
constexpr const char* kUsage = "Usage: zelpconsole [HOST PORT [COMPILED_SCRIPT]]";
}

int main(int argc, char** argv) {
    kivo::ignoreFileSizeSignal();  // a write past `ulimit -f` fails instead of ending the program
    // All arguments are scanned before they are counted, so --help works in any position and with
    // any number of others.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::printf(
                "Usage: zelpconsole [HOST PORT [COMPILED_SCRIPT]]\n"
                "\n"
                "Connects to a ZELP server (kivo's ZELP_PORT), subscribes to its variables and\n"
                "shows every value in decimal and binary; a value typed in is sent to the server.\n"
                "With HOST and PORT it connects at start; a plain compiled script (.ssi) names\n"
                "the variables. Settings are kept in zelpconsole.ini.\n"
                "\n"
                "  --help      this text\n"
                "  --version   the program's version\n");
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("%s\n",
                        kivo::program::versionLine("zelpconsole", KIVO_VERSION_TEXT).c_str());
            return 0;
        }
        // A lone "-" has no second character and passes as a plain argument. Anything longer that
        // starts with "-" is refused, a negative port included.
        if (argv[i][0] == '-' && argv[i][1] != '\0')
            return kivo::program::usageError(
                "zelpconsole", std::string("unknown option \"") + argv[i] + "\"", kUsage);
    }
    // argc includes the program name: 1 is a start without a connection, 3 is HOST PORT and 4 adds
    // the script. 2 would be a host without its port.
    if (argc == 2 || argc > 4)
        return kivo::program::usageError(
            "zelpconsole",
            "takes HOST and PORT, and optionally a compiled script; not " +
                std::to_string(argc - 1) + " argument" + (argc == 2 ? "" : "s"),
            kUsage);
    // Asked before QApplication is constructed, because its constructor ends the program when it
    // cannot reach a display.
    if (!kivo::program::canOpenWindows()) return kivo::program::noDisplay("zelpconsole");
    QApplication app(argc, argv);
    QApplication::setApplicationName("zelpconsole");
    QApplication::setApplicationVersion(KIVO_VERSION_TEXT);
    // With the program name removed the list is empty or holds HOST, PORT and perhaps the script,
    // already decoded to QString. Only their number has been checked here; the window gets the
    // texts as typed.
    QStringList arguments = QApplication::arguments();
    arguments.removeFirst();
    kivo::console::ConsoleWindow window(arguments, kivo::files::FileLocations::forThisProgram());
    window.show();
    return app.exec();
}

// busdesk: lists the cards behind the CAN bus controller and gives them new addresses and nets.
//   busdesk [CONTROLLER_IP CONTROLLER_PORT SERVER_PORT NET]
#include <QApplication>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/program_info.h"
#include "tools/busdesk/busdesk_window.h"

namespace {
// Handed to usageError() for a bad command line. --help prints its own longer text, so a change to
// the arguments has to be made in both.
constexpr const char* kUsage = "Usage: busdesk [CONTROLLER_IP CONTROLLER_PORT SERVER_PORT NET]";
}

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::printf(
                "Usage: busdesk [CONTROLLER_IP CONTROLLER_PORT SERVER_PORT NET]\n"
                "\n"
                "Lists the cards that announce themselves through the CAN bus controller and\n"
                "gives them new bus addresses and nets. Exactly four arguments replace the\n"
                "window's controller IP (10.0.0.99), controller port (8200), server port\n"
                "(50000, where busdesk listens) and net (100).\n"
                "\n"
                "  --help     this text\n"
                "  --version  the program's version\n");
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("%s\n", kivo::program::versionLine("busdesk", KIVO_VERSION_TEXT).c_str());
            return 0;
        }
        // A lone "-" counts as an ordinary argument. Anything longer that begins with a dash ends
        // here, a negative number such as "-1" included.
        if (argv[i][0] == '-' && argv[i][1] != '\0')
            return kivo::program::usageError(
                "busdesk", std::string("unknown option \"") + argv[i] + "\"", kUsage);
    }
    // argc counts the program name too, so 1 means no arguments and 5 means all four.
    if (argc != 1 && argc != 5)
        return kivo::program::usageError(
            "busdesk", "takes no arguments or all four, not " + std::to_string(argc - 1), kUsage);
    // Has to come before QApplication, whose constructor aborts the process when it finds no
    // display to connect to.
    if (!kivo::program::canOpenWindows()) return kivo::program::noDisplay("busdesk");
    QApplication app(argc, argv);
    QStringList arguments = QApplication::arguments();
    // The first entry is the program name; left in, four values would reach the window as five.
    arguments.removeFirst();
    kivo::busdesk::BusdeskWindow window(arguments);
    window.show();
    return app.exec();
}

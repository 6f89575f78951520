// config_kivo: the script editor.
//   config_kivo [FILE.ssi | FILE.txt]
//   config_kivo --export-txt IN.ssi OUT.txt | --export-ascii IN.ssi OUT.txt |
//               --export-encoded IN.ssi OUT.ssc | --import-ascii IN.txt OUT.ssi
#include <QApplication>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "authoring/compiler.h"
#include "authoring/editor_files.h"
#include "authoring/language_file.h"
#include "core/program_info.h"
#include "platform/files/file_locations.h"
#include "platform/signals/file_size_signal.h"
#include "ui/config_kivo/editor_window.h"

namespace {

// The short form, shown by usageError() after an unknown option; --help prints the longer text of
// printHelp().
constexpr const char* kUsage =
    "Usage: config_kivo [FILE]\n"
    "       config_kivo --export-txt IN.ssi OUT.txt | --export-ascii IN.ssi OUT.txt |\n"
    "                   --export-encoded IN.ssi OUT.ssc | --import-ascii IN.txt OUT.ssi";

void printHelp() {
    std::printf(
        "Usage: config_kivo [FILE]\n"
        "       config_kivo --export-txt IN.ssi OUT.txt\n"
        "       config_kivo --export-ascii IN.ssi OUT.txt\n"
        "       config_kivo --export-encoded IN.ssi OUT.ssc\n"
        "       config_kivo --import-ascii IN.txt OUT.ssi\n"
        "\n"
        "The KIVO script editor. FILE opens a compiled script (.ssi) or compiles a script\n"
        "text (.txt); the words of a path with blanks may be given as separate arguments.\n"
        "\n"
        "The export and import commands run without a window (for scripts kept in version\n"
        "control and for cockpit PCs without a desktop): the same exports as the menu\n"
        "\"Files\", OUT is overwritten, messages go to standard error in the language of\n"
        "Config_kivo.ini, and the exit status is 0 only on success (1 failed, 2 wrong arguments).\n"
        "\n"
        "Settings (language, group list) live in Config_kivo.ini; language files, offset\n"
        "catalogues and help pages beside the program or in ../share/kivo.\n");
}

}  // namespace

// The checks run from the least to the most demanding: --help and --version need no files, the
// export and import commands need settings and language texts but no display, and only what is
// left creates a QApplication. Only the first argument is tested for an option or command.
int main(int argc, char** argv) {
    kivo::ignoreFileSizeSignal();  // a write past `ulimit -f` fails instead of ending the program
    std::vector<std::string> arguments(argv + 1, argv + argc);
    if (!arguments.empty() && (arguments[0] == "--help" || arguments[0] == "-h")) {
        printHelp();
        return 0;
    }
    if (!arguments.empty() && arguments[0] == "--version") {
        std::printf("%s\n", kivo::program::versionLine("config_kivo", KIVO_VERSION_TEXT).c_str());
        return 0;
    }
    const auto files = kivo::files::FileLocations::forThisProgram();
    if (!arguments.empty() && kivo::authoring::isFileCommand(arguments[0])) {
        kivo::authoring::EditorSettings settings;
        // The settings come first because their language decides which language file the messages
        // are loaded from.
        kivo::authoring::readEditorSettings(
            files.settingsFileToRead(kivo::authoring::kEditorSettingsFileName).string(), settings);
        kivo::authoring::LanguageTexts texts;
        texts.load(files.dataFile(kivo::authoring::languageFileName(settings.language)).string());
        return kivo::authoring::runFileCommand(
            arguments, texts, std::string(kivo::authoring::kEditorTitle), std::cerr);
    }
    // A lone "-" has size 1 and passes this test, so it reaches the window as a startup argument.
    if (!arguments.empty() && arguments[0].starts_with("-") && arguments[0].size() > 1)
        return kivo::program::usageError("config_kivo", "unknown option \"" + arguments[0] + "\"",
                                         kUsage);
    // This has to come before the QApplication, because Qt aborts the process when it can connect
    // to no display.
    if (!kivo::program::canOpenWindows()) return kivo::program::noDisplay("config_kivo");

    QApplication app(argc, argv);
    kivo::config_kivo::EditorWindow window(files, KIVO_VERSION_TEXT);
    window.show();
    // Qt takes the options it knows out of the argument list while the QApplication is
    // constructed, so the list is fetched afterwards. The first entry is the program name; the
    // rest goes over as a list because a path with blanks may arrive as several words.
    QStringList startup = QApplication::arguments();
    startup.removeFirst();
    window.openStartupArgument(startup);
    return app.exec();
}

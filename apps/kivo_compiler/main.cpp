// kivo_compiler: compiles a script source into a compiled script without a user in front of it.
// The runtime starts it with the arguments source, output and log (after "None" in the program
// name's place) and reads the result: no log file afterwards means success. The output is
// written only by a successful compilation, so a failed one never leaves a script that runs.
//
// It never opens a window: the runtime starts it headless and waits for it, so the progress
// window of the desktop editor is left out and nothing here needs a display.
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "authoring/compiler.h"
#include "authoring/document.h"
#include "authoring/document_file.h"
#include "authoring/grouped_sources.h"
#include "authoring/language_file.h"
#include "core/program_info.h"
#include "platform/files/file_locations.h"
#include "platform/memory/huge_pages.h"
#include "platform/signals/file_size_signal.h"

namespace {

namespace fs = std::filesystem;
using namespace kivo::authoring;

constexpr std::string_view kTitle = "KIVO COMPILER ver 5.2";
constexpr std::string_view kFailedMark = "%FAILED%";

constexpr const char* kUsage = "Usage: kivo_compiler SOURCE OUTPUT LOG\n";

void printHelp() {
    std::printf(
        "%s"
        "\n"
        "Compiles the script SOURCE (a .txt file) into the compiled script OUTPUT (.ssi).\n"
        "A SOURCE ending in .LST (any case) lists script files, one per line (relative names\n"
        "from the list's folder); they are compiled together as one grouped script.\n"
        "LOG is deleted first and written again only when the compilation fails: it then holds\n"
        "the compile log, naming the line and the text of every error (up to 50), then the line\n"
        "\"%%FAILED%%\". No LOG file after the run means success. OUTPUT is written, whole, only\n"
        "after a successful compilation; a failed one leaves it as it was (or makes none).\n"
        "\n"
        "The error lines of a failed compilation also go to standard error, as\n"
        "SOURCE:LINE: text. A missing SOURCE gives a four-line LOG and no OUTPUT. With a number\n"
        "of arguments other than three the program prints its usage and does nothing else.\n"
        "Messages are English or Spanish after the first line of Config_kivo.ini in the\n"
        "program's folder (\"1\" Spanish, else English).\n"
        "\n"
        "  --help     this text\n"
        "  --version  the program's version\n"
        "\n"
        "Exit status: 0 success, 1 failed compilation or unwritable file, 2 wrong arguments.\n",
        kUsage);
}

// The lines that say what went wrong, on standard error as SOURCE:LINE: text, the form editors
// and terminals recognise: each error's log lines with its own line, then what follows the last
// error (the error count, the error limit, an output that could not be written) as SOURCE: text.
// A failure that records no error (a list that cannot be read) gives the lines after the log's
// last "Phase" line. Blank and ".OK." lines are left out.
void printErrorLines(const std::string& source, const CompileResult& result) {
    auto print = [&](std::size_t line, const std::string& text) {
        if (text.find_first_not_of(' ') == std::string::npos || text == "  .OK.") return;
        if (line > 0) {
            std::fprintf(stderr, "%s:%zu: %s\n", source.c_str(), line, text.c_str());
        } else {
            std::fprintf(stderr, "%s: %s\n", source.c_str(), text.c_str());
        }
    };
    std::size_t from = 0;
    for (std::size_t i = 0; i < result.log.size(); ++i) {
        if (result.log[i].starts_with("Phase ")) from = i + 1;
    }
    for (const CompileError& error : result.errors) {
        for (std::size_t i = error.logFirst; i < error.logEnd && i < result.log.size(); ++i)
            print(error.line, result.log[i]);
        from = error.logEnd;
    }
    for (std::size_t i = from; i < result.log.size(); ++i)
        print(result.errors.empty() ? result.errorLine : 0, result.log[i]);
}

bool writeLines(const std::string& path, const std::vector<std::string>& lines) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        std::perror(("kivo_compiler: cannot write log " + path).c_str());
        return false;
    }
    for (const std::string& line : lines) {
        std::fwrite(line.data(), 1, line.size(), f);
        std::fputc('\n', f);
    }
    const bool ok = std::fclose(f) == 0;
    if (!ok) std::perror(("kivo_compiler: cannot write log " + path).c_str());
    return ok;
}

bool hasListExtension(const std::string& path) {
    std::string ext = fs::path(path).extension().string();
    for (char& c : ext)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return ext == ".LST";
}

// A ".LST" source: the listed files (relative names from the list's folder) grouped into one
// "config_kivo.tmp" in a private folder next to the output, compiled from there; the folder is
// removed afterwards, so runs into the same folder never share the grouped file.
CompileResult compileList(const std::string& listPath, const std::string& output, Document& doc,
                          const LanguageTexts& texts) {
    CompileResult failed;
    failed.log = compileLogStart(listPath);
    std::string listText, error;
    if (!readTextFile(listPath, listText, &error)) {
        failed.log.push_back("ERROR! - cannot read \"" + listPath + "\": " + error);
        return failed;
    }
    const std::vector<std::string> paths =
        parseGroupList(listText, fs::path(listPath).parent_path().string());

    fs::path outFolder = fs::path(output).parent_path();
    if (outFolder.empty()) outFolder = ".";
    std::string pattern = (outFolder / "kivo_group_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        failed.log.push_back("ERROR! - cannot create a folder for \"" +
                             std::string(kGroupedFileName) + "\" in \"" + outFolder.string() +
                             "\": " + std::strerror(errno));
        return failed;
    }
    CompileResult result = compileGroup(paths, listPath, pattern, doc, texts);
    std::error_code ec;
    fs::remove_all(pattern, ec);
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    kivo::ignoreFileSizeSignal();  // a write past `ulimit -f` fails instead of ending the program
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--help" || std::string_view(argv[i]) == "-h") {
            printHelp();
            return 0;
        }
        if (std::string_view(argv[i]) == "--version") {
            std::printf("%s\n",
                        kivo::program::versionLine("kivo_compiler", KIVO_VERSION_TEXT).c_str());
            return 0;
        }
    }
    for (int i = 1; i < argc; ++i) {
        // Script names never start with a dash; such a word is a mistyped option.
        const std::string_view a = argv[i];
        if (a.size() > 1 && a[0] == '-')
            return kivo::program::usageError("kivo_compiler",
                                             "unknown option \"" + std::string(a) + "\"", kUsage);
    }
    if (argc != 4) {
        return kivo::program::usageError(
            "kivo_compiler",
            "needs three arguments (SOURCE OUTPUT LOG), not " + std::to_string(argc - 1), kUsage);
    }

    // A large script's document and compiled file are tens of megabytes built at once.
    kivo::memory::preferHugePagesForTheHeap();

    // The document starts empty with "Grabar" disabled, the language before any compilation.
    Document doc;
    const auto files = kivo::files::FileLocations::forThisProgram();
    EditorSettings settings;
    readEditorSettings(files.settingsFileToRead(kEditorSettingsFileName).string(), settings);
    LanguageTexts texts;
    texts.load(files.dataFile(languageFileName(settings.language)).string());

    const std::string source = argv[1];
    const std::string output = argv[2];
    const std::string logPath = argv[3];

    std::error_code ec;
    if (!fs::exists(source, ec)) {
        writeLines(logPath, {std::string(kTitle), source, "ERROR: File not found",
                             std::string(kFailedMark)});
        std::fprintf(stderr, "%s: File not found\n", source.c_str());
        return 1;
    }

    CompileResult result;
    if (hasListExtension(source)) {
        result = compileList(source, output, doc, texts);
    } else {
        result = compileFile(source, doc, texts);
    }

    // Only a compilation without error writes the output. A failed one leaves it as it was (an
    // older good script, or none at all): whoever opens the output later never gets the
    // half-built document, and the log says why nothing new was made.
    // The output is rebuilt from the source whenever needed, so it is replaced whole (readers
    // never see half a file) but not synced to the disk: that would take most of the compile.
    if (!result.failed) {
        kivo::ReplaceOptions replace;
        replace.syncToDisk = false;
        std::string error;
        if (!saveDocument(doc, output, &error, replace)) {
            std::fprintf(stderr, "kivo_compiler: cannot write %s: %s\n", output.c_str(),
                         error.c_str());
            result.failed = true;
            result.log.push_back("ERROR! - cannot write \"" + output + "\": " + error);
        }
    }

    fs::remove(logPath, ec);
    if (result.failed) {
        printErrorLines(source, result);
        result.log.emplace_back(kFailedMark);
        writeLines(logPath, result.log);
        return 1;
    }
    return 0;
}

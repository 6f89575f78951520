/*
 * Loads a compiled script into a document and carries out the exports and the import asked for on
 * the command line. runFileCommand() checks its arguments, fills one local document through
 * openForEditing() or the ASCII import, writes it in the chosen format and turns the outcome into
 * an exit status. A failure travels as a message number plus a detail, which failureText() joins
 * into one text.
 */
#include "authoring/editor_files.h"

#include "authoring/compiler.h"
#include "authoring/document_file.h"
#include "authoring/export_ascii.h"
#include "authoring/export_encoded.h"
#include "authoring/export_text.h"
#include "authoring/import_ascii.h"

namespace kivo::authoring {

namespace {

constexpr int kMessageWrongVersion = 56;

}  // namespace

// Reads into a separate document and moves it over the caller's only after the status and the
// dropped-command count have passed, so each early return leaves doc untouched.
EditorOpenResult openForEditing(Document& doc, const std::string& path) {
    EditorOpenResult result;
    Document opened;
    const OpenResult r = openDocument(opened, path);
    switch (r.status) {
        case OpenStatus::FileError:
            // The message number stays 0, so failureText() gives this detail alone.
            result.detail = path + ": " + r.error;
            return result;
        case OpenStatus::WrongVersion:
            result.message = kMessageWrongVersion;
            result.detail = path;
            return result;
        case OpenStatus::Damaged:
            result.message = kMessageWrongVersion;
            result.detail = r.error;
            return result;
        case OpenStatus::Opened:
            break;
    }
    // A command that cannot be placed means the file is not one this editor wrote: opening the
    // rest would lose those commands at the next save.
    if (r.droppedCommands > 0) {
        result.message = kMessageWrongVersion;
        result.detail = path + ": " + std::to_string(r.droppedCommands) +
                        " commands name a parent node that no earlier record is";
        return result;
    }
    doc = std::move(opened);
    result.ok = true;
    return result;
}

std::string failureText(const LanguageTexts& texts, int message, const std::string& detail) {
    if (message == 0) return detail;
    std::string text = messageText(texts, message);
    if (!detail.empty()) text += "\n" + detail;
    return text;
}

bool isFileCommand(std::string_view argument) {
    return argument == "--export-txt" || argument == "--export-ascii" ||
           argument == "--export-encoded" || argument == "--import-ascii";
}

int runFileCommand(std::span<const std::string> arguments, const LanguageTexts& texts,
                   const std::string& title, std::ostream& err) {
    // The count is tested first, so arguments[0] is read only when it exists.
    if (arguments.size() != 3 || !isFileCommand(arguments[0])) {
        // An empty command line has no command to repeat, so the usage text names one of the four.
        const std::string command = arguments.empty() ? std::string("--export-txt") : arguments[0];
        err << "config_kivo: " << command << " needs an input and an output file\n"
            << "Usage: config_kivo " << command << " IN OUT\n(see config_kivo --help)\n";
        return 2;
    }
    const std::string& command = arguments[0];
    const std::string& in = arguments[1];
    const std::string& out = arguments[2];
    auto fail = [&](int message, const std::string& detail) {
        err << "config_kivo: " << failureText(texts, message, detail) << '\n';
        return 1;
    };

    Document doc;
    std::string error;
    bool written = false;
    if (command == "--import-ascii") {
        const AsciiImportResult r = importAsciiFile(doc, in);
        if (!r.ok()) return fail(r.messageNumber(), r.error);
        // The import's log goes to err on success too and does not change the exit status.
        for (const std::string& line : r.log)
            err << "config_kivo: " << line << '\n';
        written = saveDocument(doc, out, &error);
    } else {
        const EditorOpenResult opened = openForEditing(doc, in);
        if (!opened.ok) return fail(opened.message, opened.detail);
        if (command == "--export-txt") {
            written = exportTextFile(doc, out, title, &error);
        } else if (command == "--export-ascii") {
            written = exportAsciiFile(doc, out, &error);
        } else {
            // Only --export-encoded can arrive here, because isFileCommand() has turned away other
            // names.
            written = exportEncodedFile(doc, out, &error);
        }
    }
    if (!written) return fail(0, error);
    return 0;
}

}  // namespace kivo::authoring

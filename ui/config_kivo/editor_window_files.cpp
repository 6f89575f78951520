// The main window's file commands: new, open, save, the exports and imports, the compile
// commands, the group list, the version conversion, help and about.
#include <QApplication>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdio>

#include "authoring/document_file.h"
#include "authoring/editor_files.h"
#include "authoring/editor_messages.h"
#include "authoring/export_ascii.h"
#include "authoring/export_encoded.h"
#include "authoring/export_text.h"
#include "authoring/grouped_sources.h"
#include "authoring/import_ascii.h"
#include "ui/config_kivo/editor_window.h"
#include "ui/config_kivo/small_windows.h"

namespace kivo::config_kivo {

using authoring::Caption;

namespace {

constexpr int kMessageCaption = 53;
constexpr int kMessageOverwrite = 55;
constexpr int kMessageUnsaved = 57;

constexpr const char* kCompiledFilter = "KIVO (*.ssi)";
constexpr const char* kTextFilter = "KIVO TXT (*.txt)";
constexpr const char* kEncodedFilter = "KIVO (*.ssc)";

void keepLoopTurning() {
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

}  // namespace

// Before New, Open, the imports, the compile commands and closing: with unsaved changes the user
// is asked (message 57); "yes" saves, and only a save that happened lets the command go on.
bool EditorWindow::maySetDocumentAside() {
    if (!doc_.modified()) return true;
    if (!prompts_->askYesNo(message(kMessageCaption), message(kMessageUnsaved))) return true;
    return saveDocument();
}

void EditorWindow::documentReplaced(bool matchesFile) {
    editor_.documentReplaced(matchesFile);
    model_->reset();
    showFileName();
    updateSaveItem();
    updateEditItems();
}

void EditorWindow::newDocument() {
    if (!maySetDocumentAside()) return;
    doc_.clear();
    documentReplaced(true);
}

void EditorWindow::openDocument() {
    if (!maySetDocumentAside()) return;
    const QString path = prompts_->openFileName(kCompiledFilter, fromText(doc_.fileName()));
    if (!path.isEmpty()) openPath(path);
}

void EditorWindow::openPath(const QString& path) {
    const authoring::EditorOpenResult r = authoring::openForEditing(doc_, toText(path));
    if (!r.ok) {
        prompts_->error(message(kMessageCaption),
                        fromText(authoring::failureText(texts_, r.message, r.detail)));
        return;
    }
    documentReplaced(true);
}

void EditorWindow::openStartupArgument(const QStringList& arguments) {
    if (arguments.isEmpty()) return;
    const QString path = arguments.join(' ');
    const QFileInfo file(path);
    if (!file.isFile()) {
        // Said in a box as well as on standard error: started from kivo or a desktop menu,
        // nobody reads the terminal. The document stays the empty one, without a file name.
        const QString why = message(file.exists() ? authoring::kMessageNotRegularFile
                                                  : authoring::kMessageNoSuchFile);
        std::fprintf(stderr, "config_kivo: %s: %s\n", toText(path).c_str(), toText(why).c_str());
        prompts_->error(message(kMessageCaption),
                        message(authoring::kMessageCannotOpen) + " " + path + ": " + why);
        return;
    }
    if (path.endsWith(".txt", Qt::CaseInsensitive)) {
        importTextFile(path);
    } else {
        // The whole path: kivo passes its script as "./kivo.ssi", which must not read as the
        // name of a document that has no file yet.
        openPath(file.absoluteFilePath());
    }
}

bool EditorWindow::saveDocument() {
    if (doc_.fileName() != authoring::kDefaultFileName) return writeTo(fromText(doc_.fileName()));
    return saveDocumentAs();
}

bool EditorWindow::saveDocumentAs() {
    QString path = askNewFile(kCompiledFilter, fromText(doc_.fileName()));
    if (path.isEmpty()) return false;
    return writeTo(path);
}

// A save dialog and, for an existing file, the overwrite question (message 55); empty when the
// user cancelled or answered "no". A name without extension gets the filter's.
QString EditorWindow::askNewFile(const QString& filter, const QString& start) {
    QString path = prompts_->saveFileName(filter, start);
    if (path.isEmpty()) return {};
    if (QFileInfo(path).suffix().isEmpty()) {
        const qsizetype dot = filter.indexOf("*.");
        if (dot >= 0) path += filter.mid(dot + 1, filter.indexOf(')', dot) - dot - 1);
    }
    if (QFileInfo::exists(path) &&
        !prompts_->askYesNo(message(kMessageCaption), message(kMessageOverwrite))) {
        return {};
    }
    return path;
}

bool EditorWindow::writeTo(const QString& path) {
    std::string error;
    if (!authoring::saveDocument(doc_, toText(path), &error)) {
        prompts_->error(message(kMessageCaption), fromText(error));
        return false;
    }
    editor_.documentSaved();
    showFileName();
    updateSaveItem();
    return true;
}

void EditorWindow::exportText() {
    const QString path = askNewFile(kTextFilter, "kivo");
    if (path.isEmpty()) return;
    std::string error;
    if (!authoring::exportTextFile(doc_, toText(path), std::string(authoring::kEditorTitle),
                                   &error)) {
        prompts_->error(message(kMessageCaption), fromText(error));
    }
}

void EditorWindow::exportAscii() {
    const QString path = askNewFile(kTextFilter, "kivo");
    if (path.isEmpty()) return;
    std::string error;
    if (!authoring::exportAsciiFile(doc_, toText(path), &error)) {
        prompts_->error(message(kMessageCaption), fromText(error));
    }
}

void EditorWindow::exportEncoded() {
    const QString path = askNewFile(kEncodedFilter, "kivo");
    if (path.isEmpty()) return;
    encoding_->steps(static_cast<int>(doc_.nodeCount()));
    encoding_->show();
    std::string error;
    const bool ok = authoring::exportEncodedFile(doc_, toText(path), &error,
                                                 [this](std::size_t done, std::size_t) {
                                                     encoding_->step(static_cast<int>(done));
                                                     keepLoopTurning();
                                                 });
    encoding_->hide();
    if (!ok) prompts_->error(message(kMessageCaption), fromText(error));
}

void EditorWindow::importText() {
    if (!maySetDocumentAside()) return;
    const QString path = prompts_->openFileName(kTextFilter, {});
    if (!path.isEmpty()) importTextFile(path);
}

// The compiled text becomes a new document that is saved with "Grabar como".
void EditorWindow::importTextFile(const QString& path) {
    const authoring::CompileResult result =
        compileWithProgress([&](const authoring::CompileOptions& options) {
            return authoring::compileFile(toText(path), doc_, texts_, options);
        });
    doc_.setFileName(std::string(authoring::kDefaultFileName));
    doc_.setModified(true);
    doc_.setSaveEnabled(false);
    documentReplaced(false);
    showLog(result);
}

void EditorWindow::importAscii() {
    if (!maySetDocumentAside()) return;
    const QString path = prompts_->openFileName(kTextFilter, {});
    if (path.isEmpty()) return;
    const authoring::AsciiImportResult r = authoring::importAsciiFile(doc_, toText(path));
    if (r.status == authoring::AsciiImportStatus::Damaged ||
        r.status == authoring::AsciiImportStatus::FileError) {
        // Found by the validation pass: nothing was changed.
        prompts_->error(message(kMessageCaption),
                        fromText(authoring::failureText(texts_, r.messageNumber(), r.error)));
        return;
    }
    documentReplaced(false);
    if (r.status == authoring::AsciiImportStatus::WrongVersion) {
        prompts_->error(message(kMessageCaption), message(r.messageNumber()));
    }
    if (!r.log.empty()) {
        LogWindow log(r.log, true, this);
        prompts_->run(log);
    }
}

// While compiling the main window is disabled and the busy bar moves.
authoring::CompileResult EditorWindow::compileWithProgress(
    const std::function<authoring::CompileResult(const authoring::CompileOptions&)>& run) {
    compiling_->busy();
    compiling_->show();
    setEnabled(false);
    authoring::CompileOptions options;
    options.progress = keepLoopTurning;
    // The tree shows nothing until the new document is complete: the loop turns while the
    // compiler builds it.
    doc_.clear();
    model_->reset();
    authoring::CompileResult result = run(options);
    setEnabled(true);
    compiling_->hide();
    return result;
}

void EditorWindow::showLog(const authoring::CompileResult& result) {
    LogWindow log(result.log, result.failed, this);
    prompts_->run(log);
}

// "Files": "Cancel" keeps the paths the window started with; its "Compiler" button takes the
// chosen paths and compiles at once.
void EditorWindow::showFilesWindow() {
    FilesWindow window(texts_, *prompts_, compileInput_, compileOutput_, this);
    if (prompts_->run(window) != QDialog::Accepted) return;
    compileInput_ = window.input();
    compileOutput_ = window.output();
    if (window.compileRequested()) compileToOutput();
}

// "Compilador" / "Ejecutar" and the "Compiler" button: with both files set, compile; else the
// "Files" window, whose own "Compiler" button compiles.
void EditorWindow::compile() {
    if (compileInput_.isEmpty() || compileOutput_.isEmpty()) {
        showFilesWindow();
        return;
    }
    compileToOutput();
}

// One step: compile the input, save the result to the output when the compilation succeeded,
// then show the log ending with what happened to the output file. A failed compilation leaves the
// output as it was (an older good script, or none): the nodes made before the error stay in the
// editor to look at, but a runtime never loads them.
void EditorWindow::compileToOutput() {
    if (!maySetDocumentAside()) return;
    authoring::CompileResult result =
        compileWithProgress([&](const authoring::CompileOptions& options) {
            return authoring::compileFile(toText(compileInput_), doc_, texts_, options);
        });
    documentReplaced(false);
    const std::string output = toText(compileOutput_);
    if (result.failed) {
        result.log.push_back("Not saved: " + output + " was left as it was.");
    } else {
        std::string error;
        if (authoring::saveDocument(doc_, output, &error)) {
            editor_.documentSaved();
            showFileName();
            updateSaveItem();
            result.log.push_back("Saved: " + output);
        } else {
            result.failed = true;
            result.log.push_back("Not saved: " + error);
        }
    }
    showLog(result);
}

void EditorWindow::showGroupList() {
    if (!groupList_) {
        groupList_ = new GroupListWindow(
            settings_.groupList,
            [this](const std::vector<std::string>& list) {
                settings_.groupList = list;
                writeSettings();
            },
            this);
        groupList_->setWindowFlag(Qt::Window);
    }
    groupList_->setList(settings_.groupList);
    groupList_->move(frameGeometry().topRight());
    groupList_->show();
    groupList_->raise();
}

// "Lotes" / "Compilar": the files of the group list compiled as one grouped source, made in a
// private folder so that two editors never share it.
void EditorWindow::batchCompile() {
    if (!maySetDocumentAside()) return;
    QTemporaryDir folder;
    const authoring::CompileResult result =
        compileWithProgress([&](const authoring::CompileOptions& options) {
            return authoring::compileGroup(settings_.groupList, "Group Files",
                                           toText(folder.path()), doc_, texts_, options);
        });
    doc_.setModified(true);
    doc_.setSaveEnabled(false);
    documentReplaced(false);
    showLog(result);
}

void EditorWindow::convertVersions() {
    const QString path =
        prompts_->openFileName(kCompiledFilter, fromText(authoring::kDefaultFileName));
    if (path.isEmpty()) return;
    const authoring::ConvertResult r = authoring::convertVersion3File(toText(path));
    if (r.status == authoring::ConvertStatus::Converted) {
        prompts_->information(message(kMessageCaption), message(r.messageNumber()));
        return;
    }
    prompts_->error(message(kMessageCaption),
                    fromText(authoring::failureText(texts_, r.messageNumber(),
                                                    r.error.empty() ? toText(path) : r.error)));
}

void EditorWindow::help() {
    const std::string page =
        files_
            .dataFile(settings_.language == authoring::kSpanish ? "help/config_kivo.html"
                                                                : "help/config_kivoeng.html")
            .string();
    const QString path = fromText(page);
    if (!QFileInfo::exists(path) || !prompts_->openPage(path)) {
        prompts_->error(message(kMessageCaption),
                        message(authoring::kMessageCannotOpenHelp) + " " + path);
    }
}

void EditorWindow::about() {
    AboutWindow window(title_->text(), version_, this);
    prompts_->run(window);
}

}  // namespace kivo::config_kivo

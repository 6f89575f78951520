// config_kivo's main window "Config_KIVO": the file panel, the script tree, the title label and
// the "Compiler" button; the menus "Ficheros", "Editar", "Ver", "Language", "Compilador", "Lotes",
// "Utilidades", "Ayuda" and the tree's pop-up menu. It owns the document, the tree editor (tree
// commands, clipboard, undo), the language texts, the offset catalogue and the settings file's
// contents, and only shows and forwards: the rules live in authoring/. Questions, message boxes,
// file dialogs and modal windows go through EditorPrompts, so tests answer them.
//
// Everything runs on the GUI thread; a compilation keeps the loop turning for its progress bar.
#pragma once

#include <QAction>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTreeView>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "authoring/catalogue.h"
#include "authoring/compiler.h"
#include "authoring/document.h"
#include "authoring/editor_captions.h"
#include "authoring/language_file.h"
#include "authoring/tree_editor.h"
#include "platform/files/file_locations.h"
#include "ui/config_kivo/document_model.h"
#include "ui/config_kivo/editor_prompts.h"

namespace kivo::config_kivo {

class GroupListWindow;
class ProgressWindow;

class EditorWindow : public QMainWindow {
public:
    // files: where the settings, language, catalogue and help files are. version: the program's
    // version for "About". prompts: nullptr for the Qt boxes and dialogs.
    EditorWindow(files::FileLocations files, QString version,
                 std::unique_ptr<EditorPrompts> prompts = nullptr, QWidget* parent = nullptr);
    ~EditorWindow() override;

    authoring::Document& document() { return doc_; }
    authoring::TreeEditor& treeEditor() { return editor_; }
    QTreeView* tree() const { return tree_; }
    DocumentModel* model() const { return model_; }
    QAction* action(authoring::Caption c) const;
    QMenu* menu(authoring::Caption c) const;
    QLabel* fileLabel() const { return fileLabel_; }
    QLabel* fileName() const { return fileName_; }
    QPushButton* compilerButton() const { return compilerButton_; }
    GroupListWindow* groupListWindow() const;
    ProgressWindow* progressWindow(bool encoding) const;
    int language() const { return settings_.language; }
    const authoring::EditorSettings& settings() const { return settings_; }
    const authoring::LanguageTexts& texts() const { return texts_; }

    // The command line after the program name, joined with spaces into one path: a compiled
    // script is opened, a ".txt" script compiled; a path that is no file is reported in an error
    // box naming it, and the empty document stays.
    void openStartupArgument(const QStringList& arguments);

    authoring::NodeIndex selectedNode() const;
    void selectNode(authoring::NodeIndex node);
    // Opens the variable or command dialog of a node (double click, F2, Enter).
    void editNode(authoring::NodeIndex node);

    // Where the compiler's "Files" window points.
    QString compileInput() const { return compileInput_; }
    QString compileOutput() const { return compileOutput_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QAction* addAction(QMenu* menu, authoring::Caption c, std::function<void()> run,
                       const QKeySequence& shortcut = {});
    QMenu* addMenu(authoring::Caption c);
    void buildMenus();
    void applyCaptions();
    QString caption(authoring::Caption c) const;
    QString message(int n) const;

    // Settings, language and catalogue.
    void loadSettings();
    void writeSettings();
    void loadLanguage();
    void setLanguage(int language);

    // The tree commands and what they change in the view.
    void updateEditItems();
    void updateSaveItem();
    void showFileName();
    void afterInsert(authoring::NodeIndex made);
    void afterContentChange();
    void newVariable();
    void insertVariable();
    void newCommand(bool fromPopupMenu);
    void insertCommand();
    void deleteNode();
    void copyNode();
    void pasteNode();
    void undo();
    void redo();
    void followStep(const authoring::UndoStep* step, bool undone);
    void popupMenu(const QPoint& at);

    // Files (editor_window_files.cpp).
    bool maySetDocumentAside();
    void documentReplaced(bool matchesFile);
    void newDocument();
    void openDocument();
    void openPath(const QString& path);
    bool saveDocument();
    bool saveDocumentAs();
    bool writeTo(const QString& path);
    QString askNewFile(const QString& filter, const QString& start);
    void exportText();
    void exportAscii();
    void exportEncoded();
    void importText();
    void importTextFile(const QString& path);
    void importAscii();
    authoring::CompileResult compileWithProgress(
        const std::function<authoring::CompileResult(const authoring::CompileOptions&)>& run);
    void showLog(const authoring::CompileResult& result);
    void showFilesWindow();
    void compile();
    void compileToOutput();
    void showGroupList();
    void batchCompile();
    void convertVersions();
    void help();
    void about();

    files::FileLocations files_;
    QString version_;
    std::unique_ptr<EditorPrompts> prompts_;
    authoring::Document doc_;
    authoring::TreeEditor editor_{doc_};
    authoring::EditorSettings settings_;
    authoring::LanguageTexts texts_;
    authoring::Catalogue catalogue_;
    QString compileInput_;
    QString compileOutput_;

    DocumentModel* model_;
    QTreeView* tree_;
    QLabel* fileLabel_;
    QLabel* fileName_;
    QLabel* title_;
    QPushButton* compilerButton_;
    QMenu* popup_;
    std::map<authoring::Caption, QAction*> actions_;
    std::map<authoring::Caption, QMenu*> menus_;
    QPointer<GroupListWindow> groupList_;
    ProgressWindow* encoding_;
    ProgressWindow* compiling_;
};

}  // namespace kivo::config_kivo

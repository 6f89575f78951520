/*
 * Builds the main window and joins menus, keys and mouse to the editor, its document and the tree
 * model. An edit runs in a fixed order: the editor changes the document, the model is told which
 * subtree or nodes changed, the selection follows, and the enabled state of the menu items is
 * worked out again. Undo and redo take the same path, led by the step the editor returns.
 * Captions, messages and the catalogue are loaded for the language in the settings and can be
 * replaced while the window is open.
 */
#include "ui/config_kivo/editor_window.h"

#include <QCloseEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QMenuBar>
#include <QShortcut>
#include <QVBoxLayout>
#include <cstdio>

#include "ui/config_kivo/command_dialog.h"
#include "ui/config_kivo/small_windows.h"
#include "ui/config_kivo/variable_dialog.h"

namespace kivo::config_kivo {

using authoring::Caption;
using authoring::kNoNode;
using authoring::NodeIndex;

namespace {

// Numbers as message() takes them. The caption 53 is shared by the delete boxes and the error box
// of writeSettings().
constexpr int kMessageDelete = 52;
constexpr int kMessageCaption = 53;
constexpr int kMessageIfWithElse = 54;

}  // namespace

EditorWindow::EditorWindow(files::FileLocations files, QString version,
                           std::unique_ptr<EditorPrompts> prompts, QWidget* parent)
    : QMainWindow(parent),
      files_(std::move(files)),
      version_(std::move(version)),
      prompts_(prompts ? std::move(prompts) : std::make_unique<QtEditorPrompts>(this, [this] {
          // Read at each box and not copied, so the buttons follow a later change of language.
          // Nothing calls this while the window is still being constructed.
          return settings_.language == authoring::kSpanish;
      })) {
    setWindowTitle("Config_KIVO");
    setObjectName("Config_KIVO");
    setMinimumSize(635, 542);

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(5, 5, 5, 5);
    auto* top = new QHBoxLayout;
    fileLabel_ = new QLabel(central);
    fileLabel_->setObjectName("fileLabel");
    fileName_ = new QLabel(central);
    fileName_->setObjectName("fileName");
    fileName_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    top->addWidget(fileLabel_);
    top->addWidget(fileName_, 1);
    layout->addLayout(top);

    model_ = new DocumentModel(doc_, this);
    tree_ = new QTreeView(central);
    tree_->setObjectName("tree");
    tree_->setModel(model_);
    tree_->setHeaderHidden(true);
    tree_->setIndentation(20);
    // The view then measures one row and takes its height for the rest, which matters in a very
    // long document.
    tree_->setUniformRowHeights(true);
    // Double click and F2 open the dialogs here, so the view must not start its own in-place
    // editing on them.
    tree_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tree_->setSelectionMode(QAbstractItemView::SingleSelection);
    tree_->setMouseTracking(true);  // hot tracking: the row under the mouse is lit
    tree_->setAttribute(Qt::WA_Hover);
    tree_->setContextMenuPolicy(Qt::CustomContextMenu);
    layout->addWidget(tree_, 1);

    auto* bottom = new QHBoxLayout;
    title_ = new QLabel(QString::fromLatin1(authoring::kEditorTitle.data(),
                                            static_cast<qsizetype>(authoring::kEditorTitle.size())),
                        central);
    title_->setObjectName("title");
    compilerButton_ = new QPushButton(central);
    compilerButton_->setObjectName("compiler");
    bottom->addWidget(title_, 1);
    bottom->addWidget(compilerButton_);
    layout->addLayout(bottom);
    setCentralWidget(central);

    encoding_ = new ProgressWindow({}, this);
    encoding_->setObjectName("encodingProgress");
    compiling_ = new ProgressWindow({}, this);
    compiling_->setObjectName("compileProgress");

    // Must come before the connections and the update calls below: updateEditItems() and
    // updateSaveItem() use the entries of actions_ without a null test.
    buildMenus();
    connect(compilerButton_, &QPushButton::clicked, this, [this] { compile(); });
    connect(tree_, &QTreeView::doubleClicked, this,
            [this](const QModelIndex& i) { editNode(model_->nodeOf(i)); });
    connect(tree_, &QTreeView::customContextMenuRequested, this,
            [this](const QPoint& at) { popupMenu(at); });
    // setModel() gives the view a new selection model, so this connection is only good when made
    // after it. Setting another model later would need the connection again.
    connect(tree_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { updateEditItems(); });
    // Return and Enter are two keys to Qt, the main one and the one on the keypad, so both are
    // listed.
    for (const QKeySequence& key :
         {QKeySequence(Qt::Key_F2), QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)}) {
        // WidgetShortcut limits the key to the time when the tree itself has the focus, so Return
        // pressed in another widget does not open a dialog.
        auto* shortcut = new QShortcut(key, tree_, nullptr, nullptr, Qt::WidgetShortcut);
        connect(shortcut, &QShortcut::activated, this, [this] { editNode(selectedNode()); });
    }

    // The settings come first because loadLanguage() picks its files by settings_.language. It
    // also writes the captions into the menus, labels and progress windows, so all of those must
    // exist by now.
    loadSettings();
    loadLanguage();
    showFileName();
    updateSaveItem();
    updateEditItems();
    resize(760, 620);
}

EditorWindow::~EditorWindow() = default;

// Makes the item without a text; applyCaptions() fills it in later through actions_. Each item
// needs a Caption of its own: a second item under the same one would replace the first in the map,
// which would then get neither text nor enabled state. That is why the popup menu uses its own
// Popup captions for the same commands.
QAction* EditorWindow::addAction(QMenu* menu, Caption c, std::function<void()> run,
                                 const QKeySequence& shortcut) {
    auto* a = menu->addAction(QString());
    a->setShortcut(shortcut);
    connect(a, &QAction::triggered, this, [run = std::move(run)] { run(); });
    actions_[c] = a;
    return a;
}

QMenu* EditorWindow::addMenu(Caption c) {
    QMenu* m = menuBar()->addMenu(QString());
    menus_[c] = m;
    return m;
}

void EditorWindow::buildMenus() {
    QMenu* files = addMenu(Caption::MenuFiles);
    addAction(
        files, Caption::FileNew, [this] { newDocument(); }, QKeySequence::New);
    addAction(
        files, Caption::FileOpen, [this] { openDocument(); }, QKeySequence::Open);
    addAction(
        files, Caption::FileSave, [this] { saveDocument(); }, QKeySequence::Save);
    addAction(files, Caption::FileSaveAs, [this] { saveDocumentAs(); });
    files->addSeparator();
    addAction(files, Caption::FileExportText, [this] { exportText(); });
    addAction(files, Caption::FileExportAscii, [this] { exportAscii(); });
    addAction(files, Caption::FileExportEncoded, [this] { exportEncoded(); });
    addAction(files, Caption::FileImportText, [this] { importText(); });
    addAction(files, Caption::FileImportAscii, [this] { importAscii(); });
    files->addSeparator();
    addAction(files, Caption::FileExit, [this] { close(); });

    QMenu* edit = addMenu(Caption::MenuEdit);
    addAction(edit, Caption::EditInsertVariable, [this] { insertVariable(); });
    addAction(edit, Caption::EditNewVariable, [this] { newVariable(); });
    addAction(edit, Caption::EditInsertCommand, [this] { insertCommand(); });
    addAction(edit, Caption::EditNewCommand, [this] { newCommand(false); });
    addAction(
        edit, Caption::EditDelete, [this] { deleteNode(); }, QKeySequence::Delete);
    addAction(
        edit, Caption::EditCopy, [this] { copyNode(); }, QKeySequence::Copy);
    addAction(
        edit, Caption::EditPaste, [this] { pasteNode(); }, QKeySequence::Paste);
    edit->addSeparator();
    addAction(
        edit, Caption::EditUndo, [this] { undo(); }, QKeySequence(Qt::CTRL | Qt::Key_Z));
    addAction(
        edit, Caption::EditRedo, [this] { redo(); }, QKeySequence(Qt::CTRL | Qt::Key_Y));
    // Works the items out once more as the menu opens, so what it shows fits the selection and the
    // undo state of that moment.
    connect(edit, &QMenu::aboutToShow, this, [this] { updateEditItems(); });

    QMenu* view = addMenu(Caption::MenuView);
    addAction(view, Caption::ViewExpand, [this] { tree_->expandAll(); });
    addAction(view, Caption::ViewCollapse, [this] { tree_->collapseAll(); });

    QMenu* language = addMenu(Caption::MenuLanguage);
    addAction(language, Caption::LanguageSpanish, [this] { setLanguage(authoring::kSpanish); });
    addAction(language, Caption::LanguageEnglish, [this] { setLanguage(authoring::kEnglish); });
    // There is no action group to keep the two exclusive. A click toggles the mark of the clicked
    // item by itself, and applyCaptions(), reached through setLanguage(), then sets both marks
    // from the settings, so choosing the current language again leaves it marked.
    for (Caption c : {Caption::LanguageSpanish, Caption::LanguageEnglish})
        actions_[c]->setCheckable(true);

    QMenu* compiler = addMenu(Caption::MenuCompiler);
    addAction(compiler, Caption::CompilerFiles, [this] { showFilesWindow(); });
    addAction(
        compiler, Caption::CompilerRun, [this] { compile(); }, QKeySequence(Qt::Key_F5));
    QMenu* batch = addMenu(Caption::MenuBatch);
    addAction(batch, Caption::BatchFiles, [this] { showGroupList(); });
    addAction(batch, Caption::BatchCompile, [this] { batchCompile(); });
    QMenu* utilities = addMenu(Caption::MenuUtilities);
    addAction(utilities, Caption::UtilitiesVersions, [this] { convertVersions(); });
    QMenu* helpMenu = addMenu(Caption::MenuHelp);
    addAction(
        helpMenu, Caption::HelpHelp, [this] { help(); }, QKeySequence::HelpContents);
    addAction(helpMenu, Caption::HelpAbout, [this] { about(); });

    popup_ = new QMenu(this);
    popup_->setObjectName("popup");
    addAction(popup_, Caption::PopupInsertVariable, [this] { insertVariable(); });
    addAction(popup_, Caption::PopupNewVariable, [this] { newVariable(); });
    addAction(popup_, Caption::PopupInsertCommand, [this] { insertCommand(); });
    addAction(popup_, Caption::PopupNewCommand, [this] { newCommand(true); });
    addAction(popup_, Caption::PopupDelete, [this] { deleteNode(); });
    addAction(popup_, Caption::PopupCopy, [this] { copyNode(); });
    addAction(popup_, Caption::PopupPaste, [this] { pasteNode(); });
}

QAction* EditorWindow::action(Caption c) const {
    // Looks up without inserting: a caption that has no item gives null and leaves no empty entry
    // behind for applyCaptions() to run into.
    auto it = actions_.find(c);
    return it == actions_.end() ? nullptr : it->second;
}

QMenu* EditorWindow::menu(Caption c) const {
    auto it = menus_.find(c);
    return it == menus_.end() ? nullptr : it->second;
}

GroupListWindow* EditorWindow::groupListWindow() const {
    return groupList_.data();
}

ProgressWindow* EditorWindow::progressWindow(bool encoding) const {
    return encoding ? encoding_ : compiling_;
}

QString EditorWindow::caption(Caption c) const {
    return fromText(captionText(texts_, c));
}

QString EditorWindow::message(int n) const {
    return fromText(authoring::messageText(texts_, n));
}

void EditorWindow::applyCaptions() {
    for (const auto& [c, m] : menus_)
        m->setTitle(caption(c));
    for (const auto& [c, a] : actions_)
        a->setText(caption(c));
    fileLabel_->setText(caption(Caption::FileLabel));
    compilerButton_->setText(caption(Caption::CompilerButton));
    encoding_->setWindowTitle(caption(Caption::EncodingCaption));
    compiling_->setWindowTitle(caption(Caption::CompilingCaption));
    // The two tests are opposites, so exactly one language is marked, and any value other than
    // Spanish marks English.
    actions_[Caption::LanguageSpanish]->setChecked(settings_.language == authoring::kSpanish);
    actions_[Caption::LanguageEnglish]->setChecked(settings_.language != authoring::kSpanish);
}

void EditorWindow::loadSettings() {
    const std::string path = files_.settingsFileToRead(authoring::kEditorSettingsFileName).string();
    std::string error;
    // A failed read is only logged and the start goes on, unlike a failed write, which
    // writeSettings() shows in a box.
    if (!authoring::readEditorSettings(path, settings_, &error)) {
        std::fprintf(stderr, "config_kivo: %s: %s; English and an empty group list\n", path.c_str(),
                     error.c_str());
    }
}

void EditorWindow::writeSettings() {
    const std::string path = files_.settingsFile(authoring::kEditorSettingsFileName).string();
    std::string error;
    if (!authoring::writeEditorSettings(path, settings_, &error)) {
        prompts_->error(message(kMessageCaption), fromText(error));
    }
}

// The language file gives the captions and messages, the catalogue the offsets window. A missing
// or short language file keeps the built-in caption of its language wherever a line is missing,
// with one log line.
void EditorWindow::loadLanguage() {
    const std::string path =
        files_.dataFile(authoring::languageFileName(settings_.language)).string();
    // Set before the load, so that the built-in captions standing in for missing lines are those
    // of the new language even when the file cannot be read.
    texts_.setLanguage(settings_.language);
    std::string error;
    if (!texts_.load(path, &error)) {
        std::fprintf(stderr, "config_kivo: %s: %s; built-in captions kept\n", path.c_str(),
                     error.c_str());
    } else if (const auto missing = authoring::missingCaptionLines(texts_); !missing.empty()) {
        std::string lines;
        for (int n : missing)
            lines += (lines.empty() ? "" : ", ") + std::to_string(n);
        std::fprintf(stderr, "config_kivo: %s lacks lines %s; built-in captions kept there\n",
                     path.c_str(), lines.c_str());
    }
    applyCaptions();

    const std::string cataloguePath =
        files_.dataFile(authoring::catalogueFileName(settings_.language)).string();
    std::string text;
    if (!authoring::readTextFile(cataloguePath, text, &error)) {
        std::fprintf(stderr, "config_kivo: %s: %s; no offsets to offer\n", cataloguePath.c_str(),
                     error.c_str());
    }
    // Runs after a failed read as well, so the catalogue of the previous language is replaced and
    // does not stay in use beside the new captions.
    catalogue_ = authoring::parseCatalogue(text, cataloguePath);
    for (const std::string& skipped : catalogue_.skipped)
        std::fprintf(stderr, "config_kivo: %s (line skipped)\n", skipped.c_str());
}

void EditorWindow::setLanguage(int language) {
    // Any value but kSpanish is stored as kEnglish, so the settings hold one of the two. They are
    // written before the texts are loaded; if the write fails, the box still has its caption from
    // the old texts, while its buttons already follow the new language.
    settings_.language =
        language == authoring::kSpanish ? authoring::kSpanish : authoring::kEnglish;
    writeSettings();
    loadLanguage();
}

NodeIndex EditorWindow::selectedNode() const {
    const QModelIndexList selected = tree_->selectionModel()->selectedIndexes();
    // The tree allows a single selection, so the first index is the whole selection.
    return selected.isEmpty() ? kNoNode : model_->nodeOf(selected.front());
}

void EditorWindow::selectNode(NodeIndex node) {
    // No node, a number beyond the slots and a removed node all end in an empty selection, so
    // callers can pass on what the editor returned without testing it. The range is tested before
    // doc_.node() is asked for the slot.
    if (node == kNoNode || static_cast<std::size_t>(node) >= doc_.nodeSlots() ||
        doc_.node(node).removed) {
        tree_->selectionModel()->clearSelection();
        return;
    }
    const QModelIndex index = model_->indexOf(node);
    tree_->expand(index.parent());
    tree_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    tree_->scrollTo(index);
}

// One answer of the editor drives both the Edit menu and the popup, so a new edit command needs a
// row here for each menu. Undo and Redo depend on the editor's steps and not on the selected node.
// Every caption in the table must have been added by buildMenus(), because the loop at the end
// uses the map entry directly.
void EditorWindow::updateEditItems() {
    const authoring::EditItems e = editor_.editItems(selectedNode());
    const std::pair<Caption, bool> items[] = {
        {Caption::EditInsertVariable, e.insertVariable},
        {Caption::EditNewVariable, e.newVariable},
        {Caption::EditInsertCommand, e.insertCommand},
        {Caption::EditNewCommand, e.newCommand},
        {Caption::EditDelete, e.remove},
        {Caption::EditCopy, e.copy},
        {Caption::EditPaste, e.paste},
        {Caption::PopupInsertVariable, e.insertVariable},
        {Caption::PopupNewVariable, e.newVariable},
        {Caption::PopupInsertCommand, e.insertCommand},
        {Caption::PopupNewCommand, e.newCommand},
        {Caption::PopupDelete, e.remove},
        {Caption::PopupCopy, e.copy},
        {Caption::PopupPaste, e.paste},
        {Caption::EditUndo, editor_.canUndo()},
        {Caption::EditRedo, editor_.canRedo()},
    };
    for (const auto& [c, on] : items)
        actions_[c]->setEnabled(on);
}

void EditorWindow::updateSaveItem() {
    actions_[Caption::FileSave]->setEnabled(doc_.saveEnabled());
}

// A document that was never saved or opened has the placeholder name "kivo.ssi" but no file:
// the panel and the window title show no name then, so nobody takes it for a file on disk.
void EditorWindow::showFileName() {
    const bool hasFile = doc_.fileName() != authoring::kDefaultFileName;
    const QString path = hasFile ? fromText(doc_.fileName()) : QString();
    fileName_->setText(path);
    setWindowTitle(hasFile ? QFileInfo(path).fileName() + " - Config_KIVO" : "Config_KIVO");
}

void EditorWindow::afterInsert(NodeIndex made) {
    // kNoNode means that nothing was inserted, and then only the menu items are refreshed.
    // Otherwise the model has to learn of the node before it is selected, since selectNode() takes
    // the row from the model's arrays.
    if (made != kNoNode) {
        model_->inserted(made);
        selectNode(made);
    }
    updateSaveItem();
    updateEditItems();
}

// A dialog changed records: the texts and icons of the nodes it touched.
void EditorWindow::afterContentChange() {
    // After a dialog that stored nothing, the last step can be an older one. Its nodes are then
    // merely drawn again, and those removed since are passed over by changed().
    if (const authoring::UndoStep* step = editor_.lastStep()) {
        for (const auto& n : step->change.nodes)
            model_->changed(n.index);
    }
    updateSaveItem();
    updateEditItems();
}

void EditorWindow::newVariable() {
    afterInsert(editor_.newVariable());
}

void EditorWindow::insertVariable() {
    afterInsert(editor_.insertVariable(selectedNode()));
}

void EditorWindow::newCommand(bool fromPopupMenu) {
    afterInsert(editor_.newCommand(selectedNode(), fromPopupMenu));
}

void EditorWindow::insertCommand() {
    afterInsert(editor_.insertCommand(selectedNode()));
}

void EditorWindow::deleteNode() {
    const NodeIndex node = selectedNode();
    if (node == kNoNode) return;
    // The check comes before any change, so a refusal or a "no" leaves document, model and
    // selection as they were.
    switch (editor_.checkRemove(node)) {
        case authoring::DeleteCheck::Refuse:
            prompts_->information(message(kMessageCaption), message(kMessageIfWithElse));
            return;
        case authoring::DeleteCheck::Confirm:
            if (!prompts_->askYesNo(message(kMessageCaption), message(kMessageDelete))) return;
            break;
        case authoring::DeleteCheck::Remove:
            break;
    }
    const NodeIndex next = editor_.remove(node);
    // The model must drop the row before the next node is selected, because the rows after it move
    // up. When row 2 is deleted, the node from row 3 becomes row 2, and until this call indexOf()
    // would still answer 3.
    model_->removed(node);
    selectNode(next);
    updateSaveItem();
    updateEditItems();
}

void EditorWindow::copyNode() {
    editor_.copy(selectedNode());
    // Copying can change whether Paste is offered. The document stays as it is, so the save item
    // needs no update.
    updateEditItems();
}

void EditorWindow::pasteNode() {
    afterInsert(editor_.paste(selectedNode()));
}

void EditorWindow::followStep(const authoring::UndoStep* step, bool undone) {
    // There was no step to undo or redo.
    if (step == nullptr) return;
    using Structure = authoring::UndoStep::Structure;
    if (step->structure != Structure::None) {
        // Undoing an insertion removes the subtree, undoing a removal puts it back.
        const bool nowIn = (step->structure == Structure::Inserted) != undone;
        // An undone insertion gives true != true, so the subtree goes out; an undone removal gives
        // false != true, so it comes back. On redo `undone` is false and the step's own direction
        // holds.
        if (nowIn) {
            model_->inserted(step->root);
        } else {
            model_->removed(step->root);
        }
    }
    // Comes after the structure, because changed() needs the rows that inserted() has just given
    // to nodes put back.
    for (const auto& n : step->change.nodes)
        model_->changed(n.index);
    // Each step carries the selection for both directions. It is set last, when the model agrees
    // with the document again.
    selectNode(undone ? step->selectionBefore : step->selectionAfter);
    updateSaveItem();
    updateEditItems();
}

void EditorWindow::undo() {
    followStep(editor_.undo(), true);
}

void EditorWindow::redo() {
    followStep(editor_.redo(), false);
}

void EditorWindow::popupMenu(const QPoint& at) {
    const QModelIndex index = tree_->indexAt(at);
    // The popup's commands act on selectedNode(), so the selection first moves to the row under
    // the pointer. A click on the empty area clears it, and the commands then run without a node.
    if (index.isValid()) {
        tree_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    } else {
        tree_->selectionModel()->clearSelection();
    }
    // Called directly because selectionChanged is not sent when the clicked row was already
    // selected.
    updateEditItems();
    // The position is relative to the viewport, as indexAt() also takes it, so it is the viewport
    // and not the tree that maps it to the screen.
    popup_->popup(tree_->viewport()->mapToGlobal(at));
}

// Whatever the user does in the dialog, the document counts as modified afterwards.
void EditorWindow::editNode(NodeIndex node) {
    // Return or F2 with nothing selected arrives here as kNoNode.
    if (node == kNoNode || doc_.node(node).removed) return;
    if (doc_.node(node).isVariable) {
        VariableDialog dialog(doc_, node, texts_, catalogue_, *prompts_, this);
        // The variable dialog has no test for an unchanged record: accepting it stores the record
        // in any case.
        if (prompts_->run(dialog) == QDialog::Accepted) {
            editor_.storeVariable(node, dialog.record());
        } else {
            editor_.dialogClosed();
        }
    } else {
        CommandDialog dialog(doc_, node, texts_, this);
        // An accepted dialog that changed nothing is treated like a cancelled one, so no command
        // is stored for it. check() is read only after acceptance, when it holds the result.
        if (prompts_->run(dialog) == QDialog::Accepted && !dialog.check().unchanged) {
            editor_.storeCommand(node, dialog.check().record);
        } else {
            editor_.dialogClosed();
        }
    }
    // Redraws the edited node itself, whether or not a step was stored, since afterContentChange()
    // covers only the nodes of the last step.
    model_->changed(node);
    afterContentChange();
}

void EditorWindow::closeEvent(QCloseEvent* event) {
    // The menu's Exit item calls close() and so passes through here too. A refusal ignores the
    // event, which keeps the window open.
    if (!maySetDocumentAside()) {
        event->ignore();
        return;
    }
    // Closed only once the main window is sure to close, so a refusal above leaves the group list
    // on the screen.
    if (groupList_) groupList_->close();
    event->accept();
}

}  // namespace kivo::config_kivo

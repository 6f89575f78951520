// The editor's commands on the script tree: new and insert variable, new and insert command,
// delete, copy, paste, and storing what the variable and command dialogs accepted. Each command
// is one undo step; the modified flag and "Grabar" follow the edits and the undo stack. Also the
// enabling rules of the edit items and the clipboard (one variable node).
//
// A TreeEditor works on one Document that it does not own; both live in the editor's window and
// are used from its thread only.
#pragma once

#include "authoring/document.h"
#include "authoring/undo_stack.h"

namespace kivo::authoring {

// Which items of the "Editar" menu and of the pop-up menu are enabled.
struct EditItems {
    bool insertVariable = true;
    bool newVariable = true;
    bool insertCommand = true;
    bool newCommand = true;
    bool remove = true;
    bool copy = false;
    bool paste = false;

    bool operator==(const EditItems&) const = default;
};

// What "Eliminar" does with a node.
enum class DeleteCheck {
    Remove,   // at once
    Confirm,  // after "yes" to message 52
    Refuse,   // an IF followed by an ELSE: message 54
};

class TreeEditor {
public:
    explicit TreeEditor(Document& doc) : doc_(doc) {}

    Document& document() { return doc_; }
    const Document& document() const { return doc_; }

    EditItems editItems(NodeIndex selected) const;
    // The clipboard holds a variable node that is still in the tree.
    bool clipboardFull() const;
    NodeIndex clipboard() const { return clipboardFull() ? clipboard_ : kNoNode; }

    // The tree commands. Each returns the node to select afterwards, or kNoNode when it did
    // nothing (the selection then stays).
    NodeIndex newVariable();
    NodeIndex insertVariable(NodeIndex selected);
    // fromPopupMenu: a selected filled IF or ELSE gets the new command inside its block.
    NodeIndex newCommand(NodeIndex selected, bool fromPopupMenu);
    NodeIndex insertCommand(NodeIndex selected);
    DeleteCheck checkRemove(NodeIndex node) const;
    // Removes the node with its subtree (the caller has asked where checkRemove says so).
    // Returns the node to select: the next sibling, else the previous one, else the parent.
    NodeIndex remove(NodeIndex node);
    void copy(NodeIndex node);
    NodeIndex paste(NodeIndex selected);

    // The variable dialog accepted `rec` for `node`: operands that held the node's old number
    // follow a changed number, the record is stored, and the number names and command texts
    // are made anew when the number or the name changed.
    void storeVariable(NodeIndex node, const VariableRecord& rec);
    // The command dialog accepted `rec` for `node`.
    void storeCommand(NodeIndex node, const CommandRecord& rec);
    // A dialog closed without "OK": the document counts as modified all the same.
    void dialogClosed();

    // The lowest number 1..9999 that no filled variable uses, 0 when none is free.
    int lowestFreeNumber() const;

    bool canUndo() const { return undo_.canUndo(); }
    bool canRedo() const { return undo_.canRedo(); }
    const UndoStack& undoStack() const { return undo_; }
    // The step the last tree command or dialog recorded; nullptr when it changed nothing.
    const UndoStep* lastStep() const { return lastRecorded_ ? undo_.nextUndo() : nullptr; }
    // Applies the step and returns it (nullptr when there was none).
    const UndoStep* undo();
    const UndoStep* redo();

    // The document was replaced (New, Open, an import, a compilation): the clipboard and the
    // undo stack are emptied. matchesFile: the document equals its file (opened, new).
    void documentReplaced(bool matchesFile);
    // The document was written to its file.
    void documentSaved();

private:
    void begin();
    NodeIndex commit(UndoStep::Structure structure, NodeIndex root, NodeIndex selectionBefore,
                     NodeIndex selectionAfter);
    void markModified();
    void followUndoStack();
    NodeIndex copySubtree(NodeIndex from, NodeIndex before);

    Document& doc_;
    UndoStack undo_;
    NodeIndex clipboard_ = kNoNode;
    bool clipboardSet_ = false;
    bool lastRecorded_ = false;
};

}  // namespace kivo::authoring

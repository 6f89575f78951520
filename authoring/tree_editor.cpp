/*
 * Carries out edits on the script tree and keeps the undo stack, the clipboard and the modified
 * flag in step with them. An edit first checks its selection, then calls begin() to start
 * recording in the document, changes the tree, and ends with commit(), which closes the recording,
 * pushes it as one undo step and marks the document modified. Undo and redo go through the stack
 * instead and take the modified flag from its clean position. The clipboard is only a node index;
 * the copying happens at paste time.
 */
#include "authoring/tree_editor.h"

#include <cstdlib>
#include <utility>
#include <vector>

#include "core/codes.h"

namespace kivo::authoring {

namespace {

bool isFilled(const Document& doc, NodeIndex i) {
    return doc.node(i).isVariable ? doc.variable(i).filled != 0 : doc.command(i).filled != 0;
}

VariableRecord unfilledVariable() {
    VariableRecord v;
    v.filled = 0;
    return v;
}

CommandRecord unfilledCommand() {
    CommandRecord c;
    c.filled = 0;
    return c;
}

}  // namespace

// Worked out anew at each call, because undo or redo can take the copied node out of the tree
// without passing through remove(). The bounds test has to precede doc_.node().
bool TreeEditor::clipboardFull() const {
    return clipboardSet_ && clipboard_ != kNoNode &&
           static_cast<std::size_t>(clipboard_) < doc_.nodeSlots() &&
           !doc_.node(clipboard_).removed;
}

// Starts from the defaults of EditItems and switches items from there. With nothing selected, both
// variable items stay enabled. An unfilled variable disables newCommand, which matches the refusal
// in newCommand() below. A selected command leaves copy and paste off, since only variables go
// through the clipboard.
EditItems TreeEditor::editItems(NodeIndex selected) const {
    EditItems e;
    if (selected == kNoNode || doc_.node(selected).removed) {
        e.insertCommand = e.newCommand = e.remove = false;
        e.paste = clipboardFull();
    } else if (doc_.node(selected).isVariable) {
        e.insertCommand = false;
        e.copy = true;
        e.paste = clipboardFull();
        if (!doc_.variable(selected).filled) e.newCommand = false;
    } else {
        e.insertVariable = false;
    }
    return e;
}

void TreeEditor::begin() {
    doc_.beginChange();
}

// Closes the recording opened by begin(), so the two must come in pairs with no early return
// between them. Whether the change is empty is read before std::move gives the step away. An empty
// change adds no step, and lastStep() then returns nullptr, but the document is marked modified
// all the same. The returned node is simply selectionAfter, so callers can return the call
// directly.
NodeIndex TreeEditor::commit(UndoStep::Structure structure, NodeIndex root,
                             NodeIndex selectionBefore, NodeIndex selectionAfter) {
    UndoStep step;
    step.change = doc_.endChange();
    step.structure = structure;
    step.root = root;
    step.selectionBefore = selectionBefore;
    step.selectionAfter = selectionAfter;
    lastRecorded_ = !step.change.empty();
    if (lastRecorded_) undo_.push(std::move(step));
    markModified();
    return selectionAfter;
}

void TreeEditor::markModified() {
    doc_.setModified(true);
    doc_.setSaveEnabled(true);
}

// Undoing back to the saved position turns the modified flag and saving off again, and a further
// undo or a redo away from it turns them on.
void TreeEditor::followUndoStack() {
    const bool modified = !undo_.isClean();
    doc_.setModified(modified);
    doc_.setSaveEnabled(modified);
}

NodeIndex TreeEditor::newVariable() {
    begin();
    const NodeIndex n = doc_.appendVariable(unfilledVariable());
    return commit(UndoStep::Structure::Inserted, n, kNoNode, n);
}

// Only a selected command is refused, as variables are the top-level nodes. No selection is let
// through, with kNoNode as the place to insert before.
NodeIndex TreeEditor::insertVariable(NodeIndex selected) {
    if (selected != kNoNode && !doc_.node(selected).isVariable) return kNoNode;
    begin();
    const NodeIndex n = doc_.insertVariableBefore(selected, unfilledVariable());
    return commit(UndoStep::Structure::Inserted, n, selected, n);
}

// The selection decides the parent. A filled variable takes the command as its own child, and an
// unfilled one refuses it. A filled IF or ELSE takes it into its block only from the pop-up menu;
// in the other cases the command joins the selected command's siblings under the same parent.
NodeIndex TreeEditor::newCommand(NodeIndex selected, bool fromPopupMenu) {
    if (selected == kNoNode) return kNoNode;
    const DocumentNode& s = doc_.node(selected);
    NodeIndex parent = kNoNode;
    if (s.isVariable) {
        if (!doc_.variable(selected).filled) return kNoNode;
        parent = selected;
    } else if (fromPopupMenu && (isFilledCommand(doc_, selected, CommandKind::If) ||
                                 isFilledCommand(doc_, selected, CommandKind::Else))) {
        parent = selected;
    } else {
        parent = s.parent;
    }
    begin();
    const NodeIndex n = doc_.appendCommand(parent, unfilledCommand());
    return commit(UndoStep::Structure::Inserted, n, selected, n);
}

NodeIndex TreeEditor::insertCommand(NodeIndex selected) {
    if (selected == kNoNode || doc_.node(selected).isVariable) return kNoNode;
    // An ELSE must stay right after its IF.
    if (doc_.command(selected).commandKind == static_cast<int32_t>(CommandKind::Else)) {
        return kNoNode;
    }
    begin();
    const NodeIndex n = doc_.insertCommandBefore(selected, unfilledCommand());
    return commit(UndoStep::Structure::Inserted, n, selected, n);
}

// The order of the tests matters: an unfilled node goes at once whatever its kind, and a filled
// variable asks even when it holds no commands. An IF with a filled ELSE behind it is refused
// before its children are looked at, because removing it would leave the ELSE without its IF. An
// ELSE itself may go, with a question if its block has commands.
DeleteCheck TreeEditor::checkRemove(NodeIndex node) const {
    const DocumentNode& n = doc_.node(node);
    if (!isFilled(doc_, node)) return DeleteCheck::Remove;
    if (n.isVariable) return DeleteCheck::Confirm;
    const bool opensBlock = isFilledCommand(doc_, node, CommandKind::If) ||
                            isFilledCommand(doc_, node, CommandKind::Else);
    if (!opensBlock) return DeleteCheck::Remove;
    if (isFilledCommand(doc_, node, CommandKind::If) &&
        isFilledCommand(doc_, n.nextSibling, CommandKind::Else)) {
        return DeleteCheck::Refuse;
    }
    return n.firstChild != kNoNode ? DeleteCheck::Confirm : DeleteCheck::Remove;
}

NodeIndex TreeEditor::remove(NodeIndex node) {
    // What is needed from the node (neighbours, kind, filled state) is read before doc_.remove()
    // changes the tree. No question is asked here; checkRemove() is for the caller.
    const DocumentNode& n = doc_.node(node);
    if (n.removed) return kNoNode;
    const NodeIndex after = n.nextSibling != kNoNode       ? n.nextSibling
                            : n.previousSibling != kNoNode ? n.previousSibling
                                                           : n.parent;
    const bool variable = n.isVariable;
    const bool filledVariable = variable && doc_.variable(node).filled;
    begin();
    doc_.remove(node);
    if (filledVariable) doc_.rebuildNumberNames();  // its number loses its name
    // Removing any variable empties the clipboard, not just removing the copied one, and undo does
    // not fill it again.
    if (variable) clipboardSet_ = false;
    return commit(UndoStep::Structure::Removed, node, node, after);
}

// Stores the index, not the contents, so changes made to the variable between copy and paste show
// up in the pasted node.
void TreeEditor::copy(NodeIndex node) {
    if (node == kNoNode || !doc_.node(node).isVariable) return;
    clipboard_ = node;
    clipboardSet_ = true;
}

// Marks the numbers in use, then returns the first gap: with 1, -2 and 4 taken the result is 3.
// The sign is dropped because static variables store their number negative. The search starts at
// 1, which leaves 0 free to mean that no number was found.
int TreeEditor::lowestFreeNumber() const {
    std::vector<bool> used(kVariableCount, false);
    for (NodeIndex i = doc_.firstTopLevel(); i != kNoNode; i = doc_.node(i).nextSibling) {
        const VariableRecord& v = doc_.variable(i);
        const int number = std::abs(v.number);
        if (v.filled && number < kVariableCount) used[static_cast<std::size_t>(number)] = true;
    }
    for (int n = 1; n < kVariableCount; ++n) {
        if (!used[static_cast<std::size_t>(n)]) return n;
    }
    return 0;
}

// Copies the variable in front of `before` and then its commands. A filled copy gets a new number
// but keeps the sign, so a static variable stays static; an unfilled one has no number to keep
// unique and is copied as it is. It records into the change the caller has begun.
NodeIndex TreeEditor::copySubtree(NodeIndex from, NodeIndex before) {
    VariableRecord v = std::as_const(doc_).variable(from);
    if (v.filled) {
        const int number = lowestFreeNumber();
        v.number = v.number < 0 ? -number : number;
        v.name.clear();  // names are unique
    }
    const NodeIndex top = doc_.insertVariableBefore(before, v);
    // Commands keep their records, texts and icons; they still refer to the same variables.
    std::vector<std::pair<NodeIndex, NodeIndex>> pending{{from, top}};
    // An explicit stack replaces recursion. The children of one source node are appended in
    // sibling order in a single pass, so their order holds even though the stack takes the last
    // pushed block first.
    while (!pending.empty()) {
        const auto [source, target] = pending.back();
        pending.pop_back();
        for (NodeIndex c = doc_.node(source).firstChild; c != kNoNode;
             c = doc_.node(c).nextSibling) {
            const CommandRecord rec = std::as_const(doc_).command(c);
            const NodeIndex made = doc_.appendCommand(target, rec, false);
            doc_.setText(made, std::string(doc_.node(c).text));
            if (doc_.node(c).firstChild != kNoNode) pending.emplace_back(c, made);
        }
    }
    return top;
}

NodeIndex TreeEditor::paste(NodeIndex selected) {
    if (!clipboardFull()) return kNoNode;
    if (selected != kNoNode && !doc_.node(selected).isVariable) return kNoNode;
    begin();
    const NodeIndex copy = copySubtree(clipboard_, selected);
    return commit(UndoStep::Structure::Inserted, copy, selected, copy);
}

// Stores the record and renumbers the operands within one begin/commit pair, so a single undo
// restores both. Numbers are compared without sign: going from 5 to -5 changes only the static
// state and leaves the operands alone, while going from 5 to 12 turns each variable operand of
// value 5 into 12.
void TreeEditor::storeVariable(NodeIndex node, const VariableRecord& rec) {
    // A copy, because the old number and name are still compared after setVariableRecord has
    // replaced the record.
    const VariableRecord old = std::as_const(doc_).variable(node);
    const int oldNumber = std::abs(old.number);
    const int newNumber = std::abs(rec.number);
    begin();
    if (old.filled && oldNumber != newNumber) {
        // Every operand that named the old number, in any of the four slots, follows.
        for (NodeIndex i = doc_.firstInPreOrder(); i != kNoNode; i = doc_.nextInPreOrder(i)) {
            if (doc_.node(i).isVariable) continue;
            CommandRecord c = std::as_const(doc_).command(i);
            bool changed = false;
            for (int k = 0; k < 4; ++k) {
                if (c.operandKind[k] == static_cast<int32_t>(OperandKind::Variable) &&
                    c.operandValue[k] == oldNumber) {
                    c.operandValue[k] = newNumber;
                    changed = true;
                }
            }
            if (changed) doc_.setCommandRecord(i, c);
        }
    }
    doc_.setVariableRecord(node, rec);
    // Also runs when the variable is filled for the first time. The command texts are refreshed
    // last, when operands, record and number names already hold the new state.
    if (!old.filled || oldNumber != newNumber || old.name != rec.name) {
        doc_.rebuildNumberNames();
        doc_.refreshCommandTexts();
    }
    commit(UndoStep::Structure::None, kNoNode, node, node);
}

void TreeEditor::storeCommand(NodeIndex node, const CommandRecord& rec) {
    begin();
    doc_.setCommandRecord(node, rec);
    commit(UndoStep::Structure::None, kNoNode, node, node);
}

void TreeEditor::dialogClosed() {
    // Without this, lastStep() would still offer the step of an earlier edit as if this dialog had
    // recorded it.
    lastRecorded_ = false;
    markModified();
}

// The returned step belongs to the stack, so the pointer must not be kept past a later push or
// clear. When no step was applied, the modified flag stays as it is.
const UndoStep* TreeEditor::undo() {
    lastRecorded_ = false;
    const UndoStep* step = undo_.undo(doc_);
    if (step) followUndoStack();
    return step;
}

const UndoStep* TreeEditor::redo() {
    lastRecorded_ = false;
    const UndoStep* step = undo_.redo(doc_);
    if (step) followUndoStack();
    return step;
}

// Node indices and steps refer to the former contents, so both are dropped. The document's own
// modified flag is not touched here, nor in documentSaved().
void TreeEditor::documentReplaced(bool matchesFile) {
    lastRecorded_ = false;
    undo_.clear(matchesFile);
    clipboardSet_ = false;
    clipboard_ = kNoNode;
}

void TreeEditor::documentSaved() {
    undo_.setClean();
}

}  // namespace kivo::authoring

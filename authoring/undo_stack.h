// The editor's undo stack: one step per tree command and per accepted dialog, each holding the
// recorded document change (document.h), so that undo and redo restore the exact earlier and
// later document. A step also names the one subtree it put into or took out of the tree, so a
// view can follow without being rebuilt.
//
// Owned by the editor's TreeEditor, used from the window's thread only.
#pragma once

#include <cstddef>
#include <deque>

#include "authoring/document.h"

namespace kivo::authoring {

struct UndoStep {
    enum class Structure { None, Inserted, Removed };

    DocumentChange change;
    Structure structure = Structure::None;
    NodeIndex root = kNoNode;  // the subtree inserted or removed
    NodeIndex selectionBefore = kNoNode;
    NodeIndex selectionAfter = kNoNode;
};

class UndoStack {
public:
    static constexpr std::size_t kDefaultLimit = 500;
    explicit UndoStack(std::size_t limit = kDefaultLimit) : limit_(limit == 0 ? 1 : limit) {}

    // Adds a done step; the steps that were undone are dropped, and the oldest one beyond the
    // limit.
    void push(UndoStep step);

    bool canUndo() const { return index_ > 0; }
    bool canRedo() const { return index_ < steps_.size(); }
    const UndoStep* nextUndo() const { return canUndo() ? &steps_[index_ - 1] : nullptr; }
    const UndoStep* nextRedo() const { return canRedo() ? &steps_[index_] : nullptr; }

    // Applies the next step backwards or forwards and returns it; nullptr when there is none or
    // it belongs to other document contents (the stack is then emptied).
    const UndoStep* undo(Document& doc);
    const UndoStep* redo(Document& doc);

    // Forgets every step. `clean`: the document now equals its file.
    void clear(bool clean);
    // The document now equals its file (saved).
    void setClean() { clean_ = static_cast<long long>(index_); }
    bool isClean() const { return clean_ == static_cast<long long>(index_); }
    std::size_t size() const { return steps_.size(); }

private:
    std::deque<UndoStep> steps_;
    std::size_t index_ = 0;  // steps_[0..index_) are done
    long long clean_ = 0;    // the index at which the document equals its file; -1 for none
    std::size_t limit_;
};

}  // namespace kivo::authoring

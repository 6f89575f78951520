/*
 * Keeps the steps in a deque with an index between done and undone ones; undo and redo apply the
 * neighbouring step and then move the index.
 */
#include "authoring/undo_stack.h"

namespace kivo::authoring {

void UndoStack::push(UndoStep step) {
    steps_.erase(steps_.begin() + static_cast<std::ptrdiff_t>(index_), steps_.end());
    // A clean state among the dropped steps can no longer be reached.
    if (clean_ > static_cast<long long>(index_)) clean_ = -1;
    steps_.push_back(std::move(step));
    ++index_;
    if (steps_.size() > limit_) {
        steps_.pop_front();
        --index_;
        // The saved position shifts with the dropped front step: 3 becomes 2, and 0 becomes -1,
        // since that state can't be reached any more.
        if (clean_ >= 0) --clean_;
    }
}

const UndoStep* UndoStack::undo(Document& doc) {
    if (!canUndo()) return nullptr;
    const UndoStep& step = steps_[index_ - 1];
    // The index moves only after the change was applied.
    if (!doc.applyChange(step.change, false)) {
        clear(false);
        return nullptr;
    }
    --index_;
    return &step;
}

const UndoStep* UndoStack::redo(Document& doc) {
    if (!canRedo()) return nullptr;
    const UndoStep& step = steps_[index_];
    if (!doc.applyChange(step.change, true)) {
        clear(false);
        return nullptr;
    }
    ++index_;
    return &step;
}

void UndoStack::clear(bool clean) {
    steps_.clear();
    index_ = 0;
    clean_ = clean ? 0 : -1;
}

}  // namespace kivo::authoring

/*
 * Builds and wires the in-memory model that a loaded script runs from. Creating a node copies its
 * record into storage the Script owns; appending then hangs a command under its parent, and
 * binding ties a variable's slot to its definition node. Binding and appending both refresh what
 * the slot caches about that node, so commands may arrive before or after the slot is bound.
 */
#include "core/script.h"

#include <cstdlib>

#include "core/executor.h"

namespace kivo {

namespace {
// Decoded assignments per block of Script::fastBlocks_. Each block ends in kFastAheadSlots spare
// slots that stay empty, so that a run may fetch the slot that far ahead of the one it runs into
// the cache without leaving the block.
constexpr std::size_t kFastBlockSize = 256;
}  // namespace

// random_ borrows ownRandom_, so ownRandom_ has to stay declared before it in the class: members
// initialise in declaration order.
Script::Script()
    : runSlots_(std::make_unique<RunSlot[]>(kMaxPropagationDepth + 1)),
      ownRandom_(std::make_unique<ClockSeededRandom>()),
      random_(ownRandom_.get()) {
    for (int n = 0; n < kVariableCount; ++n) {
        TVariable& v = variables_[static_cast<std::size_t>(n)];
        v.number = n;
        v.numberText = std::to_string(n);
    }
}

// Defined here because deleting the RunSlot and FastAssignment arrays needs their complete types,
// which the header only forward-declares.
Script::~Script() = default;

std::vector<std::string> Script::variableNames() const {
    std::vector<std::string> names(kVariableCount);
    for (const TVariable& v : variables_) {
        if (v.definition != nullptr) names[static_cast<std::size_t>(v.number)] = v.definition->name;
    }
    return names;
}

Tnodo* Script::newVariableNode(int32_t nodeId, const VariableRecord& rec) {
    // The node keeps a pointer to this copy; push_back on a deque leaves earlier elements where
    // they are, which a vector would not.
    variableRecords_.push_back(rec);
    auto node = std::make_unique<Tnodo>();
    node->kind = 0;
    node->nodeId = nodeId;
    node->variable = &variableRecords_.back();
    nodes_.push_back(std::move(node));
    return nodes_.back().get();
}

Tnodo* Script::newCommandNode(int32_t nodeId, const CommandRecord& rec, bool decode) {
    commandRecords_.push_back(rec);
    auto node = std::make_unique<Tnodo>();
    node->kind = 1;
    node->nodeId = nodeId;
    node->command = &commandRecords_.back();
    if (auto fast = decode ? Executor::decodeAssignment(*this, *node->command) : nullptr) {
        // With 256 slots in use, the 257th decoded command opens a new block at index 0; earlier
        // blocks stay put.
        if (fastBlocks_.empty() || fastBlockUsed_ == kFastBlockSize) {
            fastBlocks_.push_back(std::make_unique<FastAssignment[]>(
                kFastBlockSize + static_cast<std::size_t>(kFastAheadSlots)));
            fastBlockUsed_ = 0;
        }
        FastAssignment& kept = fastBlocks_.back()[fastBlockUsed_++];
        kept = *fast;
        // Set after the copy above, which overwrites the whole slot.
        kept.node = node.get();
        node->fast = &kept;
    }
    nodes_.push_back(std::move(node));
    return nodes_.back().get();
}

void Script::appendChild(Tnodo& parent, Tnodo& child) {
    // The commands of a variable node run with the variable of its number (the loader binds
    // only numbers in range, the builder their magnitude).
    TVariable* running = parent.kind == 0 && parent.variable != nullptr
                             ? variable(std::abs(parent.variable->number))
                             : nullptr;
    if (parent.lastChild == nullptr) {
        parent.firstChild = &child;
        // The first child decides the flag and later ones can only clear it: decoded, decoded, IF
        // gives true, true, false.
        parent.onlyDecodedChildren = child.fast != nullptr;
        if (child.fast != nullptr && running != nullptr) {
            Executor::takeRunningValue(*child.fast, *running);
        }
    } else {
        parent.onlyDecodedChildren = parent.onlyDecodedChildren && child.fast != nullptr;
        Tnodo& previous = *parent.lastChild;
        previous.nextSibling = &child;
        if (previous.fast != nullptr && child.fast != nullptr) {
            Executor::chainAssignments(*previous.fast, *child.fast);
        }
    }
    parent.lastChild = &child;
    // The slot's cached flags depend on the child list, so they are recomputed after each append,
    // but only while this node is the one bound.
    if (running != nullptr && running->node == &parent) bindNode(*running, &parent);
}

void Script::bindNode(TVariable& v, Tnodo* node) {
    v.node = node;
    const bool hasOutput = v.definition != nullptr && v.definition->linkKind != 0;
    v.hasLinkOutput = hasOutput ? 1 : 0;
    const bool hasCommands = node != nullptr && node->firstChild != nullptr;
    // With used set and link kind 0, this is 0 for an empty node and becomes 1 once its first
    // command is appended.
    v.hasOutputOrCommands = v.used != 0 && (hasOutput || hasCommands) ? 1 : 0;
    v.decodedRun = node != nullptr && node->onlyDecodedChildren && node->firstChild != nullptr
                       ? node->firstChild->fast
                       : nullptr;
}

}  // namespace kivo

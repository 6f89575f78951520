#include "core/script.h"

#include "core/executor.h"

namespace kivo {

Script::Script() : ownRandom_(std::make_unique<ClockSeededRandom>()), random_(ownRandom_.get()) {
    for (int n = 0; n < kVariableCount; ++n) {
        TVariable& v = variables_[static_cast<std::size_t>(n)];
        v.number = n;
        v.numberText = std::to_string(n);
    }
}

Script::~Script() = default;

Tnodo* Script::newVariableNode(int32_t nodeId, const VariableRecord& rec) {
    variableRecords_.push_back(rec);
    auto node = std::make_unique<Tnodo>();
    node->kind = 0;
    node->nodeId = nodeId;
    node->variable = &variableRecords_.back();
    nodes_.push_back(std::move(node));
    return nodes_.back().get();
}

Tnodo* Script::newCommandNode(int32_t nodeId, const CommandRecord& rec) {
    commandRecords_.push_back(rec);
    auto node = std::make_unique<Tnodo>();
    node->kind = 1;
    node->nodeId = nodeId;
    node->command = &commandRecords_.back();
    if (auto fast = Executor::decodeAssignment(*this, *node->command)) {
        node->fast = fast.get();
        fastAssignments_.push_back(std::move(fast));
    }
    nodes_.push_back(std::move(node));
    return nodes_.back().get();
}

}  // namespace kivo

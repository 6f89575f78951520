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

std::vector<std::string> Script::variableNames() const {
    std::vector<std::string> names(kVariableCount);
    for (const TVariable& v : variables_) {
        if (v.definition != nullptr) names[static_cast<std::size_t>(v.number)] = v.definition->name;
    }
    return names;
}

Tnodo* Script::newVariableNode(int32_t nodeId, const VariableRecord& rec) {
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
        fast->node = node.get();
        node->fast = fast.get();
        fastAssignments_.push_back(std::move(fast));
    }
    nodes_.push_back(std::move(node));
    return nodes_.back().get();
}

void Script::appendChild(Tnodo& parent, Tnodo& child) {
    if (parent.lastChild == nullptr) {
        parent.firstChild = &child;
        parent.onlyDecodedChildren = child.fast != nullptr;
    } else {
        parent.onlyDecodedChildren = parent.onlyDecodedChildren && child.fast != nullptr;
        Tnodo& previous = *parent.lastChild;
        previous.nextSibling = &child;
        if (previous.fast != nullptr && child.fast != nullptr) {
            Executor::chainAssignments(*previous.fast, *child.fast);
        }
    }
    parent.lastChild = &child;
}

}  // namespace kivo

#include "authoring/document.h"

#include <algorithm>

namespace kivo::authoring {

Document::Document() : names_(std::make_unique<NumberNames>()) {}

void Document::clear() {
    nodes_.clear();
    variables_.clear();
    commands_.clear();
    firstTop_ = lastTop_ = kNoNode;
    liveNodes_ = 0;
    names_->clear();
    fileName_ = std::string(kDefaultFileName);
    modified_ = false;
    saveEnabled_ = false;
}

void Document::reserve(std::size_t nodes) {
    constexpr std::size_t kMaxHint = std::size_t{1} << 20;
    nodes = std::min(nodes, kMaxHint);
    nodes_.reserve(nodes_.size() + nodes);
    commands_.reserve(commands_.size() + nodes);
    variables_.reserve(variables_.size() + std::min<std::size_t>(nodes, kVariableCount));
}

NodeIndex Document::newNode(const VariableRecord* variable, const CommandRecord* command) {
    DocumentNode& n = nodes_.emplace_back();
    n.isVariable = variable != nullptr;
    if (variable != nullptr) {
        n.record = static_cast<int32_t>(variables_.size());
        variables_.push_back(*variable);
    } else {
        n.record = static_cast<int32_t>(commands_.size());
        commands_.push_back(*command);
    }
    ++liveNodes_;
    return static_cast<NodeIndex>(nodes_.size() - 1);
}

void Document::linkLast(NodeIndex parent, NodeIndex child) {
    DocumentNode& c = nodes_[static_cast<std::size_t>(child)];
    c.parent = parent;
    NodeIndex& first =
        parent == kNoNode ? firstTop_ : nodes_[static_cast<std::size_t>(parent)].firstChild;
    NodeIndex& last =
        parent == kNoNode ? lastTop_ : nodes_[static_cast<std::size_t>(parent)].lastChild;
    c.previousSibling = last;
    c.nextSibling = kNoNode;
    if (last != kNoNode) {
        nodes_[static_cast<std::size_t>(last)].nextSibling = child;
    } else {
        first = child;
    }
    last = child;
}

void Document::linkBefore(NodeIndex sibling, NodeIndex child) {
    DocumentNode& s = nodes_[static_cast<std::size_t>(sibling)];
    DocumentNode& c = nodes_[static_cast<std::size_t>(child)];
    c.parent = s.parent;
    c.nextSibling = sibling;
    c.previousSibling = s.previousSibling;
    if (s.previousSibling != kNoNode) {
        nodes_[static_cast<std::size_t>(s.previousSibling)].nextSibling = child;
    } else if (s.parent == kNoNode) {
        firstTop_ = child;
    } else {
        nodes_[static_cast<std::size_t>(s.parent)].firstChild = child;
    }
    s.previousSibling = child;
}

NodeIndex Document::appendVariable(const VariableRecord& rec) {
    NodeIndex i = newNode(&rec, nullptr);
    linkLast(kNoNode, i);
    refreshNode(i);
    return i;
}

NodeIndex Document::appendCommand(NodeIndex parent, const CommandRecord& rec, bool makeText) {
    NodeIndex i = newNode(nullptr, &rec);
    linkLast(parent, i);
    DocumentNode& n = nodes_[static_cast<std::size_t>(i)];
    n.icon = commandIcon(rec);
    if (makeText) n.text = commandText(rec, *names_);
    return i;
}

NodeIndex Document::insertVariableBefore(NodeIndex sibling, const VariableRecord& rec) {
    if (sibling == kNoNode) return appendVariable(rec);
    NodeIndex i = newNode(&rec, nullptr);
    linkBefore(sibling, i);
    refreshNode(i);
    return i;
}

NodeIndex Document::insertCommandBefore(NodeIndex sibling, const CommandRecord& rec) {
    NodeIndex i = newNode(nullptr, &rec);
    linkBefore(sibling, i);
    refreshNode(i);
    return i;
}

void Document::remove(NodeIndex i) {
    DocumentNode& n = nodes_[static_cast<std::size_t>(i)];
    if (n.removed) return;
    if (n.previousSibling != kNoNode) {
        nodes_[static_cast<std::size_t>(n.previousSibling)].nextSibling = n.nextSibling;
    } else if (n.parent == kNoNode) {
        firstTop_ = n.nextSibling;
    } else {
        nodes_[static_cast<std::size_t>(n.parent)].firstChild = n.nextSibling;
    }
    if (n.nextSibling != kNoNode) {
        nodes_[static_cast<std::size_t>(n.nextSibling)].previousSibling = n.previousSibling;
    } else if (n.parent == kNoNode) {
        lastTop_ = n.previousSibling;
    } else {
        nodes_[static_cast<std::size_t>(n.parent)].lastChild = n.previousSibling;
    }
    // Mark the subtree removed; walk it before the links are cleared.
    std::vector<NodeIndex> pending{i};
    while (!pending.empty()) {
        NodeIndex k = pending.back();
        pending.pop_back();
        DocumentNode& d = nodes_[static_cast<std::size_t>(k)];
        for (NodeIndex c = d.firstChild; c != kNoNode;
             c = nodes_[static_cast<std::size_t>(c)].nextSibling) {
            pending.push_back(c);
        }
        d.removed = true;
        --liveNodes_;
    }
    n.previousSibling = n.nextSibling = kNoNode;
}

void Document::setVariableRecord(NodeIndex i, const VariableRecord& rec) {
    variables_[recordOf(i)] = rec;
    refreshNode(i);
}

void Document::setCommandRecord(NodeIndex i, const CommandRecord& rec) {
    commands_[recordOf(i)] = rec;
    refreshNode(i);
}

void Document::refreshNode(NodeIndex i) {
    DocumentNode& n = nodes_[static_cast<std::size_t>(i)];
    if (n.isVariable) {
        const VariableRecord& r = variables_[recordOf(i)];
        n.icon = variableIcon(r);
        n.text = r.filled ? variableText(r) : std::string();
    } else {
        const CommandRecord& r = commands_[recordOf(i)];
        n.icon = commandIcon(r);
        n.text = r.filled ? commandText(r, *names_) : std::string();
    }
}

void Document::refreshCommandTexts() {
    for (NodeIndex i = firstInPreOrder(); i != kNoNode; i = nextInPreOrder(i)) {
        if (!node(i).isVariable) refreshNode(i);
    }
}

NodeIndex Document::nextInPreOrder(NodeIndex i) const {
    const DocumentNode* n = &nodes_[static_cast<std::size_t>(i)];
    if (n->firstChild != kNoNode) return n->firstChild;
    while (true) {
        if (n->nextSibling != kNoNode) return n->nextSibling;
        if (n->parent == kNoNode) return kNoNode;
        n = &nodes_[static_cast<std::size_t>(n->parent)];
    }
}

void Document::rebuildNumberNames() {
    names_->clear();
    for (NodeIndex i = firstTop_; i != kNoNode; i = node(i).nextSibling) {
        const VariableRecord& r = variable(i);
        if (r.filled && !r.name.empty()) names_->set(r.number < 0 ? -r.number : r.number, r.name);
    }
}

std::string Document::sourceText() const {
    std::string out;
    NodeIndex i = firstInPreOrder();
    while (i != kNoNode) {
        const DocumentNode& n = node(i);
        out += n.text;
        out += '\n';
        if (n.firstChild != kNoNode) {
            out += "{\n";
            i = n.firstChild;
            continue;
        }
        // Close every block this node ends.
        const DocumentNode* cur = &n;
        while (cur->nextSibling == kNoNode && cur->parent != kNoNode) {
            out += "}\n";
            cur = &node(cur->parent);
        }
        i = cur->nextSibling;
    }
    return out;
}

}  // namespace kivo::authoring

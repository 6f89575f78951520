/*
 * Keeps a script as a tree of nodes linked by index, with variable and command records in two
 * separate arrays that a node refers to by position. Adding goes through newNode(), then
 * linkLast() or linkBefore(), then the node's icon and text. Removal unlinks and marks nodes but
 * keeps their slots, so indices stay valid until clear(). Between beginChange() and endChange()
 * the editing functions save a slot's earlier state before writing to it; applyChange() later
 * copies the earlier or later states back for undo or redo. sourceText() walks the tree and writes
 * it out as script lines with braces.
 */
#include "authoring/document.h"

#include <algorithm>
#include <atomic>
#include <utility>

namespace kivo::authoring {

namespace {

// Every document contents (each clear() starts new ones) gets its own number, so that a recorded
// change is never applied to other contents.
std::uint64_t newGeneration() {
    // One counter serves all documents and is atomic, so documents created on different threads
    // still get different numbers.
    static std::atomic<std::uint64_t> next{1};
    return next++;
}

}  // namespace

// The state of a recording: which slots have their earlier state saved, and the number names
// before the change (compared at its end, as the table is rebuilt as a whole).
struct Document::Journal {
    DocumentChange change;
    // Indexed by node slot, variable record and command record. A set flag means the earlier state
    // is already saved, so a later write in the same change cannot replace it with a half-changed
    // one.
    std::vector<bool> nodeSeen, variableSeen, commandSeen;
    NumberNames namesBefore;
};

Document::Document() : names_(std::make_unique<NumberNames>()), generation_(newGeneration()) {}
// Defaulted here, below the definition of Journal, because destroying the pointer to it needs the
// complete type.
Document::~Document() = default;
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;

void Document::clear() {
    journal_.reset();
    // Changes recorded before this point no longer match, so applyChange() refuses them instead of
    // writing to slots that are gone.
    generation_ = newGeneration();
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
    // A larger hint is cut to 1,048,576 nodes, so a huge line count does not claim memory up
    // front; the arrays can still grow past it.
    constexpr std::size_t kMaxHint = std::size_t{1} << 20;
    nodes = std::min(nodes, kMaxHint);
    nodes_.reserve(nodes_.size() + nodes);
    commands_.reserve(commands_.size() + nodes);
    variables_.reserve(variables_.size() + std::min<std::size_t>(nodes, kVariableCount));
}

// The caller passes exactly one non-null record and must link the returned node itself. Node and
// record positions differ: with two variables and two commands present, the next command becomes
// node 4 with record 2.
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
    const auto i = static_cast<NodeIndex>(nodes_.size() - 1);
    if (journal_) {
        // Before the change the slot was an unlinked, removed node.
        DocumentNode before;
        before.isVariable = n.isVariable;
        before.removed = true;
        before.record = n.record;
        journal_->change.nodes.push_back({i, std::move(before), {}});
        journal_->nodeSeen.resize(nodes_.size(), false);
        // Marked as seen so that the touch() in the linking functions does not save the slot a
        // second time. Undo then leaves a removed node in the array rather than shrinking it,
        // which keeps later indices valid for redo.
        journal_->nodeSeen[static_cast<std::size_t>(i)] = true;
        touchRecord(i);
    }
    return i;
}

// Adds the child at the end of the parent's list, or of the top-level list when parent is kNoNode.
// The child must not be linked elsewhere.
void Document::linkLast(NodeIndex parent, NodeIndex child) {
    if (journal_) {
        touch(child);
        if (parent != kNoNode) touch(parent);
        const NodeIndex last =
            parent == kNoNode ? lastTop_ : nodes_[static_cast<std::size_t>(parent)].lastChild;
        if (last != kNoNode) touch(last);
    }
    DocumentNode& c = nodes_[static_cast<std::size_t>(child)];
    c.parent = parent;
    // These references let the same code update either the document's ends or the parent's. The
    // old value of last has to be read before it is overwritten below: appending C after A and B
    // links B and C to each other, then moves last to C.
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

// The child takes over the parent of sibling, which must already be linked. The parent's lastChild
// cannot change here, as sibling still follows the child.
void Document::linkBefore(NodeIndex sibling, NodeIndex child) {
    if (journal_) {
        const DocumentNode& sib = nodes_[static_cast<std::size_t>(sibling)];
        touch(child);
        touch(sibling);
        if (sib.previousSibling != kNoNode) touch(sib.previousSibling);
        if (sib.parent != kNoNode) touch(sib.parent);
    }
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
    // Done last, because the steps above still read the old predecessor from this field.
    s.previousSibling = child;
}

NodeIndex Document::appendVariable(const VariableRecord& rec) {
    NodeIndex i = newNode(&rec, nullptr);
    linkLast(kNoNode, i);
    refreshNode(i);
    return i;
}

// With makeText false the text stays empty until a later refreshNode(); the compiler does this
// because names are not resolved yet.
NodeIndex Document::appendCommand(NodeIndex parent, const CommandRecord& rec, bool makeText) {
    NodeIndex i = newNode(nullptr, &rec);
    linkLast(parent, i);
    DocumentNode& n = nodes_[static_cast<std::size_t>(i)];
    // No touch() is needed before these writes, since newNode() has already saved the slot's
    // earlier state.
    n.icon = commandIcon(rec);
    if (makeText) n.text = commandText(rec, *names_);
    return i;
}

NodeIndex Document::insertVariableBefore(NodeIndex sibling, const VariableRecord& rec) {
    // Without a sibling the variable goes to the end of the top level. insertCommandBefore() has
    // no such fallback and needs a real node.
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
    // A second removal would relink the neighbours from cleared links and lower liveNodes_ twice.
    if (nodes_[static_cast<std::size_t>(i)].removed) return;
    // Only the neighbours and the parent are saved here; the node itself is saved in the loop
    // below, before its own fields change.
    if (journal_) {
        const DocumentNode& r = nodes_[static_cast<std::size_t>(i)];
        if (r.previousSibling != kNoNode) touch(r.previousSibling);
        if (r.nextSibling != kNoNode) touch(r.nextSibling);
        if (r.parent != kNoNode) touch(r.parent);
    }
    DocumentNode& n = nodes_[static_cast<std::size_t>(i)];
    // Removing B from A, B, C makes A point forward to C and C point back to A. At either end of
    // the list the parent's or the document's end moves instead.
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
        touch(k);
        DocumentNode& d = nodes_[static_cast<std::size_t>(k)];
        for (NodeIndex c = d.firstChild; c != kNoNode;
             c = nodes_[static_cast<std::size_t>(c)].nextSibling) {
            pending.push_back(c);
        }
        d.removed = true;
        --liveNodes_;
    }
    // Just the root of the subtree loses its sibling links. The links below it stay.
    n.previousSibling = n.nextSibling = kNoNode;
}

// Updates this node alone. After a change of name or number, command texts follow only once
// rebuildNumberNames() and then refreshCommandTexts() have run.
void Document::setVariableRecord(NodeIndex i, const VariableRecord& rec) {
    touchRecord(i);
    variables_[recordOf(i)] = rec;
    refreshNode(i);
}

void Document::setCommandRecord(NodeIndex i, const CommandRecord& rec) {
    touchRecord(i);
    commands_[recordOf(i)] = rec;
    refreshNode(i);
}

// An unfilled record gives an empty text but still gets its icon.
void Document::refreshNode(NodeIndex i) {
    const DocumentNode& n = nodes_[static_cast<std::size_t>(i)];
    int icon = 0;
    std::string text;
    if (n.isVariable) {
        const VariableRecord& r = variables_[recordOf(i)];
        icon = variableIcon(r);
        if (r.filled) text = variableText(r);
    } else {
        const CommandRecord& r = commands_[recordOf(i)];
        icon = commandIcon(r);
        if (r.filled) text = commandText(r, *names_);
    }
    // Only a real change counts: remaking every command text records just the ones that differ.
    if (icon == n.icon && text == n.text) return;
    // Must come after the comparison and before the writes, so that the recording holds the old
    // icon and text.
    touch(i);
    DocumentNode& m = nodes_[static_cast<std::size_t>(i)];
    m.icon = icon;
    m.text = std::move(text);
}

void Document::refreshCommandTexts() {
    for (NodeIndex i = firstInPreOrder(); i != kNoNode; i = nextInPreOrder(i)) {
        if (!node(i).isVariable) refreshNode(i);
    }
}

// Goes to the first child, else the next sibling, else climbs until an ancestor has a next
// sibling. For A holding B holding C, followed by D, the node after C is D. kNoNode marks the end.
NodeIndex Document::nextInPreOrder(NodeIndex i) const {
    const DocumentNode* n = &nodes_[static_cast<std::size_t>(i)];
    if (n->firstChild != kNoNode) return n->firstChild;
    while (true) {
        if (n->nextSibling != kNoNode) return n->nextSibling;
        if (n->parent == kNoNode) return kNoNode;
        n = &nodes_[static_cast<std::size_t>(n->parent)];
    }
}

// Walks only the top level, where each node must be a variable. A negative number is entered under
// its absolute value, so -5 names number 5.
void Document::rebuildNumberNames() {
    names_->clear();
    for (NodeIndex i = firstTop_; i != kNoNode; i = node(i).nextSibling) {
        const VariableRecord& r = std::as_const(*this).variable(i);
        if (r.filled && !r.name.empty()) names_->set(r.number < 0 ? -r.number : r.number, r.name);
    }
}

void Document::recordNode(NodeIndex i) {
    const auto k = static_cast<std::size_t>(i);
    if (journal_->nodeSeen.size() <= k) journal_->nodeSeen.resize(nodes_.size(), false);
    if (journal_->nodeSeen[k]) return;
    journal_->nodeSeen[k] = true;
    journal_->change.nodes.push_back({i, nodes_[k], {}});
}

void Document::touchRecord(NodeIndex i) {
    if (!journal_) return;
    const DocumentNode& n = nodes_[static_cast<std::size_t>(i)];
    const auto r = static_cast<std::size_t>(n.record);
    std::vector<bool>& seen = n.isVariable ? journal_->variableSeen : journal_->commandSeen;
    // Records may have been added since the flags were last sized, so they grow to the current
    // array size on demand.
    if (seen.size() <= r) seen.resize(n.isVariable ? variables_.size() : commands_.size(), false);
    if (seen[r]) return;
    seen[r] = true;
    if (n.isVariable) {
        journal_->change.variables.push_back({r, variables_[r], {}});
    } else {
        journal_->change.commands.push_back({r, commands_[r], {}});
    }
}

// Recordings do not nest: a second call drops the one still open.
void Document::beginChange() {
    journal_ = std::make_unique<Journal>();
    journal_->change.generation = generation_;
    journal_->change.firstTopBefore = firstTop_;
    journal_->change.lastTopBefore = lastTop_;
    journal_->change.liveBefore = liveNodes_;
    journal_->namesBefore = *names_;
}

// The later states are read only here, so a slot written many times yields one pair: its state
// before the first write and its final state. Without an open recording the result is an empty
// change.
DocumentChange Document::endChange() {
    if (!journal_) return {};
    DocumentChange change = std::move(journal_->change);
    for (auto& n : change.nodes)
        n.after = nodes_[static_cast<std::size_t>(n.index)];
    for (auto& v : change.variables)
        v.after = variables_[v.record];
    for (auto& c : change.commands)
        c.after = commands_[c.record];
    for (int number = 0; number < kVariableCount; ++number) {
        const std::string_view before = journal_->namesBefore.name(number);
        const std::string_view after = names_->name(number);
        if (before != after)
            change.names.push_back({number, std::string(before), std::string(after)});
    }
    change.firstTopAfter = firstTop_;
    change.lastTopAfter = lastTop_;
    change.liveAfter = liveNodes_;
    journal_.reset();
    return change;
}

// Copies whole slots without checking that the document is in the state the change expects.
// Callers must therefore undo in reverse order and redo in the original order: after changes 1 and
// 2, undo 2, then 1. It refuses while a recording is open.
bool Document::applyChange(const DocumentChange& change, bool redo) {
    if (change.generation != generation_ || journal_) return false;
    for (const auto& n : change.nodes)
        nodes_[static_cast<std::size_t>(n.index)] = redo ? n.after : n.before;
    for (const auto& v : change.variables)
        variables_[v.record] = redo ? v.after : v.before;
    for (const auto& c : change.commands)
        commands_[c.record] = redo ? c.after : c.before;
    for (const auto& name : change.names)
        names_->set(name.number, redo ? name.after : name.before);
    firstTop_ = redo ? change.firstTopAfter : change.firstTopBefore;
    lastTop_ = redo ? change.lastTopAfter : change.lastTopBefore;
    liveNodes_ = redo ? change.liveAfter : change.liveBefore;
    return true;
}

bool isFilledCommand(const Document& doc, NodeIndex i, CommandKind kind) {
    // Variables are ruled out before command(i) is read, because their record position refers to
    // the other array.
    if (i == kNoNode || doc.node(i).isVariable) return false;
    const CommandRecord& c = doc.command(i);
    return c.filled && c.commandKind == static_cast<int32_t>(kind);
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
        // An IF or ELSE without commands keeps its empty block: the compiler wants a block
        // after each of them.
        if (!n.isVariable) {
            const int32_t kind = command(i).commandKind;
            if (kind == static_cast<int32_t>(CommandKind::If) ||
                kind == static_cast<int32_t>(CommandKind::Else)) {
                out += "{\n}\n";
            }
        }
        // Close every block this node ends.
        const DocumentNode* cur = &n;
        // The last command of an IF that is itself last in its variable writes two closing lines,
        // one for the IF and one for the variable; the walk then goes on with the next variable.
        while (cur->nextSibling == kNoNode && cur->parent != kNoNode) {
            out += "}\n";
            cur = &node(cur->parent);
        }
        i = cur->nextSibling;
    }
    return out;
}

}  // namespace kivo::authoring

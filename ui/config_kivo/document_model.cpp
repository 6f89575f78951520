/*
 * Answers the view from arrays of its own: the top-level list, the children of each node, and each
 * node's parent and row. A model index carries the node number as its internal id, and kNoNode and
 * the invalid index stand for each other as the root. The arrays are filled by walking the
 * document's child and sibling links, for the whole tree in reset() and for one subtree in
 * inserted(), while removed() works from the arrays alone. The document must already be changed
 * when one of these is called.
 */
#include "ui/config_kivo/document_model.h"

#include "ui/config_kivo/editor_prompts.h"
#include "ui/config_kivo/pictures.h"

namespace kivo::config_kivo {

using authoring::kNoNode;
using authoring::NodeIndex;

DocumentModel::DocumentModel(const authoring::Document& doc, QObject* parent)
    : QAbstractItemModel(parent), doc_(doc) {
    reset();
}

// Lengthens the arrays for slots added since the last call and keeps what they hold. The resize
// can move the inner lists, so inserted() calls this before it takes a reference from
// childrenOf().
void DocumentModel::grow() {
    const std::size_t count = doc_.nodeSlots();
    if (children_.size() < count) {
        children_.resize(count);
        parent_.resize(count, kNoNode);
        row_.resize(count, 0);
    }
}

std::vector<NodeIndex>& DocumentModel::childrenOf(NodeIndex node) {
    return node == kNoNode ? top_ : children_[static_cast<std::size_t>(node)];
}

const std::vector<NodeIndex>& DocumentModel::childrenOf(NodeIndex node) const {
    return node == kNoNode ? top_ : children_[static_cast<std::size_t>(node)];
}

// Only entries from `from` on have shifted. With X put between A (row 0) and B (row 1), from = 1
// numbers X as 1 and B as 2.
void DocumentModel::numberRows(std::vector<NodeIndex>& list, std::size_t from) {
    for (std::size_t r = from; r < list.size(); ++r)
        row_[static_cast<std::size_t>(list[r])] = static_cast<int>(r);
}

// Copies the shape of the document below `root` (root's own place is set by the caller).
void DocumentModel::shapeSubtree(NodeIndex root) {
    // A list of pending nodes replaces recursion, so deep nesting does not use up the call stack.
    // The order of taking them out does not matter, as each node numbers its own children.
    std::vector<NodeIndex> pending{root};
    while (!pending.empty()) {
        const NodeIndex n = pending.back();
        pending.pop_back();
        std::vector<NodeIndex>& list = childrenOf(n);
        list.clear();
        const NodeIndex first = n == kNoNode ? doc_.firstTopLevel() : doc_.node(n).firstChild;
        for (NodeIndex c = first; c != kNoNode; c = doc_.node(c).nextSibling) {
            row_[static_cast<std::size_t>(c)] = static_cast<int>(list.size());
            parent_[static_cast<std::size_t>(c)] = n;
            list.push_back(c);
            if (doc_.node(c).firstChild != kNoNode) {
                pending.push_back(c);
            } else {
                // A leaf is not put in the pending list, so a child list left from an earlier
                // shape of this slot has to be emptied here.
                children_[static_cast<std::size_t>(c)].clear();
            }
        }
    }
}

void DocumentModel::reset() {
    beginResetModel();
    children_.assign(doc_.nodeSlots(), {});
    parent_.assign(doc_.nodeSlots(), kNoNode);
    row_.assign(doc_.nodeSlots(), 0);
    // top_ is not among the arrays assigned above; this call clears and refills it, because
    // childrenOf(kNoNode) is top_.
    shapeSubtree(kNoNode);
    endResetModel();
}

void DocumentModel::inserted(NodeIndex root) {
    grow();
    const authoring::DocumentNode& n = doc_.node(root);
    const NodeIndex parent = n.parent;
    std::vector<NodeIndex>& list = childrenOf(parent);
    // The previous sibling was already in the model, so its row is known: a sibling at row 3 gives
    // row 4 here, before anything is moved.
    const int row =
        n.previousSibling == kNoNode ? 0 : row_[static_cast<std::size_t>(n.previousSibling)] + 1;
    beginInsertRows(indexOf(parent), row, row);
    list.insert(list.begin() + row, root);
    parent_[static_cast<std::size_t>(root)] = parent;
    numberRows(list, static_cast<std::size_t>(row));
    // The subtree must be complete before endInsertRows(), since the view may ask for its rows as
    // soon as that signal arrives.
    shapeSubtree(root);
    endInsertRows();
}

void DocumentModel::removed(NodeIndex root) {
    const NodeIndex parent = parent_[static_cast<std::size_t>(root)];
    std::vector<NodeIndex>& list = childrenOf(parent);
    const int row = row_[static_cast<std::size_t>(root)];
    // A repeated call for the same root stops here, because its old row now holds another node or
    // lies past the end.
    if (row >= static_cast<int>(list.size()) || list[static_cast<std::size_t>(row)] != root) return;
    beginRemoveRows(indexOf(parent), row, row);
    list.erase(list.begin() + row);
    numberRows(list, static_cast<std::size_t>(row));
    endRemoveRows();
}

void DocumentModel::changed(NodeIndex node) {
    if (node == kNoNode || static_cast<std::size_t>(node) >= children_.size() ||
        doc_.node(node).removed) {
        return;
    }
    const QModelIndex i = indexOf(node);
    emit dataChanged(i, i);
}

QModelIndex DocumentModel::indexOf(NodeIndex node) const {
    if (node == kNoNode || static_cast<std::size_t>(node) >= row_.size()) return {};
    return createIndex(row_[static_cast<std::size_t>(node)], 0, static_cast<quintptr>(node));
}

NodeIndex DocumentModel::nodeOf(const QModelIndex& index) const {
    return index.isValid() ? static_cast<NodeIndex>(index.internalId()) : kNoNode;
}

QModelIndex DocumentModel::index(int row, int column, const QModelIndex& parent) const {
    const std::vector<NodeIndex>& list = childrenOf(nodeOf(parent));
    if (column != 0 || row < 0 || row >= static_cast<int>(list.size())) return {};
    return createIndex(row, 0, static_cast<quintptr>(list[static_cast<std::size_t>(row)]));
}

QModelIndex DocumentModel::parent(const QModelIndex& child) const {
    return indexOf(parent_[static_cast<std::size_t>(nodeOf(child))]);
}

int DocumentModel::rowCount(const QModelIndex& parent) const {
    // By Qt's convention for tree models only column 0 has children.
    if (parent.column() > 0) return 0;
    return static_cast<int>(childrenOf(nodeOf(parent)).size());
}

int DocumentModel::columnCount(const QModelIndex&) const {
    return 1;
}

QVariant DocumentModel::data(const QModelIndex& index, int role) const {
    const NodeIndex n = nodeOf(index);
    if (n == kNoNode || static_cast<std::size_t>(n) >= doc_.nodeSlots()) return {};
    if (role == Qt::DisplayRole) return fromText(doc_.node(n).text);
    if (role == Qt::DecorationRole) return nodeIcon(doc_.node(n).icon);
    return {};
}

Qt::ItemFlags DocumentModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

}  // namespace kivo::config_kivo

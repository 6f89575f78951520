// The script tree as a Qt item model over the editor's Document: one column, the node's text and
// icon. The model answers from its own copy of the tree's shape (children and rows per node),
// which it changes only between the begin and end signals, so the window edits the document
// first and then tells the model what changed: one inserted or removed subtree, a node whose
// text changed, or everything (a new document). A million-line document is shown without
// making an item per node.
//
// Lives on the GUI thread with the document it shows (the window owns both).
#pragma once

#include <QAbstractItemModel>
#include <vector>

#include "authoring/document.h"

namespace kivo::config_kivo {

class DocumentModel : public QAbstractItemModel {
public:
    explicit DocumentModel(const authoring::Document& doc, QObject* parent = nullptr);

    // The document was replaced or changed as a whole.
    void reset();
    // `root` and its subtree are now in the document.
    void inserted(authoring::NodeIndex root);
    // `root` and its subtree were taken out of the document.
    void removed(authoring::NodeIndex root);
    // The node's text or icon changed.
    void changed(authoring::NodeIndex node);

    QModelIndex indexOf(authoring::NodeIndex node) const;
    authoring::NodeIndex nodeOf(const QModelIndex& index) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    std::vector<authoring::NodeIndex>& childrenOf(authoring::NodeIndex node);
    const std::vector<authoring::NodeIndex>& childrenOf(authoring::NodeIndex node) const;
    void grow();
    void shapeSubtree(authoring::NodeIndex root);
    void numberRows(std::vector<authoring::NodeIndex>& list, std::size_t from);

    const authoring::Document& doc_;
    std::vector<authoring::NodeIndex> top_;
    std::vector<std::vector<authoring::NodeIndex>> children_;  // per node slot
    std::vector<authoring::NodeIndex> parent_;
    std::vector<int> row_;
};

}  // namespace kivo::config_kivo

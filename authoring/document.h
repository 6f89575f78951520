// The editor's document: an ordered tree whose top-level nodes are variables and whose other
// nodes are commands. Every node carries its record (the data the compiled file stores for it),
// its display text and its icon number. The compiler builds documents through the append
// operations; the editor's commands use the insert and remove operations.
//
// A Document is owned by one window or one compilation and used from one thread. Nodes are
// addressed by index; indices stay valid until clear(), removed nodes are only unlinked.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "authoring/node_text.h"
#include "core/records.h"

namespace kivo::authoring {

using NodeIndex = int32_t;
inline constexpr NodeIndex kNoNode = -1;

inline constexpr std::string_view kDefaultFileName = "kivo.ssi";

struct DocumentNode {
    bool isVariable = true;
    bool removed = false;
    NodeIndex parent = kNoNode;  // kNoNode for a top-level (variable) node
    NodeIndex firstChild = kNoNode;
    NodeIndex lastChild = kNoNode;
    NodeIndex previousSibling = kNoNode;
    NodeIndex nextSibling = kNoNode;
    int32_t record = 0;  // index into the variable or the command records
    int icon = 0;
    std::string text;
};

class Document {
public:
    Document();

    // "Nuevo" without the question: no nodes, file name "kivo.ssi", not modified, "Grabar" off.
    void clear();
    // Room for about `nodes` more nodes (a hint; bounded so a huge hint reserves little).
    void reserve(std::size_t nodes);

    // Appends a variable at the end of the top level; its text and icon are made from the record.
    NodeIndex appendVariable(const VariableRecord& rec);
    // Appends a command as the last child of `parent`. With makeText false the text stays empty
    // (the compiler makes command texts once names are resolved).
    NodeIndex appendCommand(NodeIndex parent, const CommandRecord& rec, bool makeText = true);
    // Inserts before `sibling` (a node of the wanted level); kNoNode appends at the top level.
    NodeIndex insertVariableBefore(NodeIndex sibling, const VariableRecord& rec);
    NodeIndex insertCommandBefore(NodeIndex sibling, const CommandRecord& rec);
    // Unlinks the node and its whole subtree.
    void remove(NodeIndex node);

    std::size_t nodeSlots() const { return nodes_.size(); }  // including removed nodes
    const DocumentNode& node(NodeIndex i) const { return nodes_[static_cast<std::size_t>(i)]; }
    NodeIndex firstTopLevel() const { return firstTop_; }
    NodeIndex lastTopLevel() const { return lastTop_; }

    VariableRecord& variable(NodeIndex i) { return variables_[recordOf(i)]; }
    const VariableRecord& variable(NodeIndex i) const { return variables_[recordOf(i)]; }
    CommandRecord& command(NodeIndex i) { return commands_[recordOf(i)]; }
    const CommandRecord& command(NodeIndex i) const { return commands_[recordOf(i)]; }

    // Replace a node's record; icon and text are made anew.
    void setVariableRecord(NodeIndex i, const VariableRecord& rec);
    void setCommandRecord(NodeIndex i, const CommandRecord& rec);
    // Makes the text and icon of one node, or of every command node, from the records.
    void refreshNode(NodeIndex i);
    void refreshCommandTexts();
    void setText(NodeIndex i, std::string text) {
        nodes_[static_cast<std::size_t>(i)].text = std::move(text);
    }

    // Next node in pre-order (parent before children, children in order), kNoNode at the end.
    NodeIndex nextInPreOrder(NodeIndex i) const;
    NodeIndex firstInPreOrder() const { return firstTop_; }
    std::size_t nodeCount() const { return liveNodes_; }

    // The number-to-name table, rebuilt from the top-level nodes.
    void rebuildNumberNames();
    const NumberNames& numberNames() const { return *names_; }

    const std::string& fileName() const { return fileName_; }
    void setFileName(std::string name) { fileName_ = std::move(name); }
    bool modified() const { return modified_; }
    void setModified(bool m) { modified_ = m; }
    bool saveEnabled() const { return saveEnabled_; }
    void setSaveEnabled(bool e) { saveEnabled_ = e; }

    // Pre-order list of every node's display text with "{" and "}" lines around each non-empty
    // block: a source text that compiles back to the same document.
    std::string sourceText() const;

private:
    std::size_t recordOf(NodeIndex i) const {
        return static_cast<std::size_t>(nodes_[static_cast<std::size_t>(i)].record);
    }
    NodeIndex newNode(const VariableRecord* variable, const CommandRecord* command);
    void linkLast(NodeIndex parent, NodeIndex child);
    void linkBefore(NodeIndex sibling, NodeIndex child);

    std::vector<DocumentNode> nodes_;
    std::vector<VariableRecord> variables_;
    std::vector<CommandRecord> commands_;
    NodeIndex firstTop_ = kNoNode;
    NodeIndex lastTop_ = kNoNode;
    std::size_t liveNodes_ = 0;
    std::unique_ptr<NumberNames> names_;
    std::string fileName_{kDefaultFileName};
    bool modified_ = false;
    bool saveEnabled_ = false;
};

}  // namespace kivo::authoring

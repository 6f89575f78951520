// The editor's document: an ordered tree whose top-level nodes are variables and whose other
// nodes are commands. Every node carries its record (the data the compiled file stores for it),
// its display text and its icon number. The compiler builds documents through the append
// operations; the editor's commands use the insert and remove operations.
//
// A Document is owned by one window or one compilation and used from one thread. Nodes are
// addressed by index; indices stay valid until clear(), removed nodes are only unlinked.
//
// Undo and redo: between beginChange() and endChange() the document remembers the earlier state
// of every node, record and number name it changes; applyChange() puts either state back exactly.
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

// One recorded change: the earlier and the later state of every node slot, record and number
// name it touched, and of the top-level ends. Slots made by the change are "removed" before it.
struct DocumentChange {
    struct NodeState {
        NodeIndex index = kNoNode;
        DocumentNode before, after;
    };
    struct VariableState {
        std::size_t record = 0;
        VariableRecord before, after;
    };
    struct CommandState {
        std::size_t record = 0;
        CommandRecord before, after;
    };
    struct NameState {
        int number = 0;
        std::string before, after;
    };
    std::uint64_t generation = 0;  // the document contents it belongs to (see Document::clear)
    std::vector<NodeState> nodes;
    std::vector<VariableState> variables;
    std::vector<CommandState> commands;
    std::vector<NameState> names;
    NodeIndex firstTopBefore = kNoNode, lastTopBefore = kNoNode;
    NodeIndex firstTopAfter = kNoNode, lastTopAfter = kNoNode;
    std::size_t liveBefore = 0, liveAfter = 0;

    bool empty() const {
        return nodes.empty() && variables.empty() && commands.empty() && names.empty();
    }
};

class Document {
public:
    Document();
    ~Document();
    Document(Document&&) noexcept;
    Document& operator=(Document&&) noexcept;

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

    // The mutable accessors count as a change of the record while a change is recorded.
    VariableRecord& variable(NodeIndex i) {
        if (journal_) touchRecord(i);
        return variables_[recordOf(i)];
    }
    const VariableRecord& variable(NodeIndex i) const { return variables_[recordOf(i)]; }
    CommandRecord& command(NodeIndex i) {
        if (journal_) touchRecord(i);
        return commands_[recordOf(i)];
    }
    const CommandRecord& command(NodeIndex i) const { return commands_[recordOf(i)]; }

    // Replace a node's record; icon and text are made anew.
    void setVariableRecord(NodeIndex i, const VariableRecord& rec);
    void setCommandRecord(NodeIndex i, const CommandRecord& rec);
    // Makes the text and icon of one node, or of every command node, from the records.
    void refreshNode(NodeIndex i);
    void refreshCommandTexts();
    void setText(NodeIndex i, std::string text) {
        touch(i);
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

    // Undo and redo (see the opening comment). clear() ends a recording and makes earlier
    // changes inapplicable: applyChange() ignores a change of other contents and returns false.
    void beginChange();
    DocumentChange endChange();
    bool recording() const { return journal_ != nullptr; }
    bool applyChange(const DocumentChange& change, bool redo);

    // Pre-order list of every node's display text with "{" and "}" lines around each non-empty
    // block, and an empty block after an IF or ELSE without commands: a source text that
    // compiles back to the same document.
    std::string sourceText() const;

private:
    std::size_t recordOf(NodeIndex i) const {
        return static_cast<std::size_t>(nodes_[static_cast<std::size_t>(i)].record);
    }
    NodeIndex newNode(const VariableRecord* variable, const CommandRecord* command);
    void linkLast(NodeIndex parent, NodeIndex child);
    void linkBefore(NodeIndex sibling, NodeIndex child);
    void touch(NodeIndex i) {
        if (journal_) recordNode(i);
    }
    void touchRecord(NodeIndex i);
    void recordNode(NodeIndex i);
    struct Journal;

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
    std::uint64_t generation_ = 0;
    std::unique_ptr<Journal> journal_;
};

// True when `i` is a filled command of `kind` (false for kNoNode and for variables).
bool isFilledCommand(const Document& doc, NodeIndex i, CommandKind kind);

}  // namespace kivo::authoring

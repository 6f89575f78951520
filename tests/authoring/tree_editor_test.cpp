/*
 * Runs the tree editor on a small compiled script and checks its commands, its undo history, its
 * clipboard and the rules for which menu items are enabled. A test compiles the script into a
 * Document and gives it to a TreeEditor, which changes that same document, so results are read
 * from the document directly. Undo is judged by comparing snapshots taken before and after a
 * command. Nodes are found by their pre-order position or variable number, so a change to the
 * script can shift the positions that the tests use.
 */
#include "authoring/tree_editor.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "authoring/document_file.h"
#include "authoring/variable_form.h"
#include "authoring_test_support.h"
#include "core/record_codec.h"

namespace kivo::authoring {
namespace {

using test::compile;

// In pre-order Var 0001 is node 0, its IF 1, the ELSE 3, the empty IF 5 and the last assignment 6.
// The CALL is 8, and the two commands of Var 0005 are 11 and 12. Number 4 is left out on purpose
// for the paste test, which expects it as the first free one.
constexpr const char* kScript = R"(Var 0001, name FLAPS, Link FSUIPC_IN, Offset $0BE0, Length 4
{
    IF V0001 > 10
    {
        V0002 = 1
    }
    ELSE
    {
        V0002 = 0
    }
    IF C0
    {
    }
    L0 = V0001 + 1
}
Var 0002, static, Value 3
{
    CALL V0003, 5
}
Var 0003, name SUB, Link SUBRUTINE
Var 0005
{
    V0005 = V0005 + V0005
    V0002 = TIMER 1, 2, V0005
}
)";

// Everything that saving writes, and what the tree shows of the unsaved nodes as well.
struct Snapshot {
    std::vector<std::uint8_t> bytes;
    std::string texts;
    // Compares both fields, so a difference in the saved bytes or in the displayed texts is enough
    // to make two snapshots unequal.
    bool operator==(const Snapshot&) const = default;
};

Snapshot snapshot(const Document& doc) {
    Snapshot s;
    s.bytes = encodeCompiledFile(documentRecords(doc), FileVariant::Plain);
    for (NodeIndex i = doc.firstInPreOrder(); i != kNoNode; i = doc.nextInPreOrder(i)) {
        // The icon is recorded with the text, so a node that comes back from undo with the same
        // words but another icon is noticed.
        s.texts += std::to_string(doc.node(i).icon) + " " + doc.node(i).text + "\n";
    }
    // The names kept for the numbers are a separate table beside the nodes. Recording them catches
    // an undo that restores the tree but leaves a name behind or loses one.
    for (int n = 0; n < kVariableCount; ++n) {
        if (!doc.numberNames().name(n).empty()) {
            s.texts += std::to_string(n) + "=" + std::string(doc.numberNames().name(n)) + "\n";
        }
    }
    return s;
}

// The n-th node in pre-order.
NodeIndex nth(const Document& doc, int n) {
    NodeIndex i = doc.firstInPreOrder();
    while (n-- > 0)
        i = doc.nextInPreOrder(i);
    return i;
}

NodeIndex variableNumbered(const Document& doc, int number) {
    // A static variable has a negative number in its record, for example -2 for Var 0002, so the
    // sign is dropped before comparing. The result is kNoNode when no variable has the number.
    for (NodeIndex i = doc.firstTopLevel(); i != kNoNode; i = doc.node(i).nextSibling)
        if (std::abs(doc.variable(i).number) == number) return i;
    return kNoNode;
}

// Goes through the form and its check, as an edit in the dialog would, and returns the accepted
// record. The document is only read here; storeVariable makes the change.
VariableRecord renumbered(const Document& doc, NodeIndex node, int number) {
    VariableForm form = variableFormFromRecord(doc.variable(node));
    form[VariableField::Number] = std::to_string(number);
    VariableCheck check = checkVariableForm(doc, node, form);
    EXPECT_TRUE(check.accepted) << check.refusal.field << " " << check.refusal.message;
    return check.record;
}

TEST(TreeEditor, UndoOfEveryCommandRestoresTheExactDocumentAndRedoRepeatsIt) {
    using Command = std::function<void(TreeEditor&)>;
    // Each entry works on a fresh document, so the positions given to nth are those of the
    // unchanged script. Node 3 is the ELSE, 6 the last assignment of Var 0001 and 8 the CALL in
    // Var 0002.
    const std::vector<std::pair<const char*, Command>> commands = {
        {"new variable", [](TreeEditor& e) { e.newVariable(); }},
        {"insert variable", [](TreeEditor& e) { e.insertVariable(e.document().firstTopLevel()); }},
        {"new command", [](TreeEditor& e) { e.newCommand(e.document().firstTopLevel(), false); }},
        {"new command in an IF", [](TreeEditor& e) { e.newCommand(nth(e.document(), 1), true); }},
        {"insert command", [](TreeEditor& e) { e.insertCommand(nth(e.document(), 2)); }},
        {"delete a variable", [](TreeEditor& e) { e.remove(e.document().firstTopLevel()); }},
        {"delete an ELSE block", [](TreeEditor& e) { e.remove(nth(e.document(), 3)); }},
        {"delete a command", [](TreeEditor& e) { e.remove(nth(e.document(), 6)); }},
        {"paste",
         [](TreeEditor& e) {
             e.copy(e.document().firstTopLevel());
             // The copy is placed at Var 0003 in the middle of the list, so undo has to close the
             // gap between neighbours again.
             e.paste(variableNumbered(e.document(), 3));
         }},
        {"renumber in the dialog",
         [](TreeEditor& e) {
             const NodeIndex v5 = variableNumbered(e.document(), 5);
             e.storeVariable(v5, renumbered(e.document(), v5, 7));
         }},
        {"rename in the dialog",
         [](TreeEditor& e) {
             const NodeIndex v1 = e.document().firstTopLevel();
             VariableRecord r = e.document().variable(v1);
             r.name = "SLATS";
             e.storeVariable(v1, r);
         }},
        {"command dialog",
         [](TreeEditor& e) {
             const NodeIndex cmd = nth(e.document(), 8);
             CommandRecord r = e.document().command(cmd);
             r.comment = "changed";
             e.storeCommand(cmd, r);
         }},
    };
    for (const auto& [name, command] : commands) {
        Document doc;
        ASSERT_FALSE(compile(kScript, doc).failed);
        TreeEditor editor(doc);
        // From here the loaded script counts as the clean state, which is why undoing the single
        // command must clear the modified flag.
        editor.documentReplaced(true);
        const Snapshot before = snapshot(doc);
        command(editor);
        const Snapshot after = snapshot(doc);
        // Without a visible change the comparisons after undo and redo would succeed for a command
        // that did nothing.
        EXPECT_NE(after, before) << name;
        EXPECT_TRUE(doc.modified()) << name;
        ASSERT_NE(editor.undo(), nullptr) << name;
        EXPECT_EQ(snapshot(doc), before) << name;
        EXPECT_FALSE(doc.modified()) << name;
        ASSERT_NE(editor.redo(), nullptr) << name;
        EXPECT_EQ(snapshot(doc), after) << name;
        EXPECT_TRUE(doc.modified()) << name;
    }
}

TEST(TreeEditor, SeveralStepsUndoInReverseOrderAndSavingMovesTheCleanPoint) {
    Document doc;
    ASSERT_FALSE(compile(kScript, doc).failed);
    TreeEditor editor(doc);
    editor.documentReplaced(true);
    const Snapshot original = snapshot(doc);
    editor.copy(doc.firstTopLevel());
    // This is the first of three steps; the removal and the new command follow. The copy before it
    // changes nothing in the document and adds no step.
    const NodeIndex pasted = editor.paste(kNoNode);
    editor.remove(doc.firstTopLevel());
    const NodeIndex cmd = editor.newCommand(pasted, false);
    // Moves the clean point to the state after the third step. One undo therefore sets the
    // modified flag, and one redo clears it again.
    editor.documentSaved();
    EXPECT_NE(cmd, kNoNode);
    const Snapshot saved = snapshot(doc);
    ASSERT_NE(editor.undo(), nullptr);
    EXPECT_TRUE(doc.modified());
    ASSERT_NE(editor.redo(), nullptr);
    EXPECT_FALSE(doc.modified());
    EXPECT_EQ(snapshot(doc), saved);
    // Takes back all three steps. The content is the original again, but the document still counts
    // as modified, because clean now means the saved state.
    while (editor.canUndo())
        editor.undo();
    EXPECT_EQ(snapshot(doc), original);
    EXPECT_TRUE(doc.modified());  // the saved state is three steps ahead
    // Nothing to undo: the flag stays as it is.
    editor.dialogClosed();
    EXPECT_EQ(editor.undo(), nullptr);
    EXPECT_TRUE(doc.modified());
}

TEST(TreeEditor, EnablingRulesOfTheEditItems) {
    Document doc;
    ASSERT_FALSE(compile(kScript, doc).failed);
    TreeEditor editor(doc);
    const NodeIndex filled = doc.firstTopLevel();
    const NodeIndex unfilled = editor.newVariable();
    const NodeIndex command = doc.node(filled).firstChild;
    // The flags are given by position, so their order must follow the fields of EditItems. This is
    // the set without a selection and with an empty clipboard.
    EditItems none{true, true, false, false, false, false, false};
    EXPECT_EQ(editor.editItems(kNoNode), none);
    EXPECT_EQ(editor.editItems(filled), (EditItems{true, true, false, true, true, true, false}));
    // Differs from the filled variable only in the fourth flag.
    EXPECT_EQ(editor.editItems(unfilled), (EditItems{true, true, false, false, true, true, false}));
    EXPECT_EQ(editor.editItems(command), (EditItems{false, true, true, true, true, false, false}));
    editor.copy(filled);
    // A full clipboard changes just this flag when nothing is selected. A selected variable also
    // allows a paste, but a selected command does not.
    none.paste = true;
    EXPECT_EQ(editor.editItems(kNoNode), none);
    EXPECT_TRUE(editor.editItems(filled).paste);
    EXPECT_FALSE(editor.editItems(command).paste);
}

TEST(TreeEditor, DeletingAnyVariableEmptiesTheClipboard) {
    Document doc;
    ASSERT_FALSE(compile(kScript, doc).failed);
    TreeEditor editor(doc);
    editor.copy(variableNumbered(doc, 2));
    ASSERT_TRUE(editor.clipboardFull());
    editor.remove(editor.newVariable());  // an unfilled one, elsewhere
    EXPECT_FALSE(editor.clipboardFull());
    EXPECT_FALSE(editor.editItems(kNoNode).paste);
    // The call itself refuses as well, so a paste that gets past a disabled menu item adds
    // nothing.
    EXPECT_EQ(editor.paste(kNoNode), kNoNode);
    // Deleting a command keeps it.
    editor.copy(variableNumbered(doc, 2));
    // Node 2 is the assignment inside the IF of Var 0001, so the copied Var 0002 is not touched.
    editor.remove(nth(doc, 2));
    EXPECT_TRUE(editor.clipboardFull());
    // Undoing the copied variable's creation leaves nothing to paste.
    editor.copy(editor.newVariable());
    editor.undo();
    EXPECT_FALSE(editor.clipboardFull());
}

TEST(TreeEditor, TwoPastesGiveTwoFreeNumbersEmptyNamesAndTheWholeSubtree) {
    Document doc;
    ASSERT_FALSE(compile(kScript, doc).failed);
    TreeEditor editor(doc);
    editor.copy(doc.firstTopLevel());  // FLAPS with its IF/ELSE blocks
    const NodeIndex first = editor.paste(kNoNode);
    const NodeIndex second = editor.paste(first);
    EXPECT_EQ(doc.variable(first).number, 4);  // 1, 2, 3 and 5 are used
    EXPECT_EQ(doc.variable(second).number, 6);
    EXPECT_TRUE(doc.variable(first).name.empty());
    EXPECT_EQ(doc.node(second).nextSibling, first);  // inserted before the selection
    // The name is gone from the text and the number is new, while the link, offset and length come
    // over unchanged.
    EXPECT_EQ(doc.node(first).text, "Var 0004, Link FSUIPC_IN, Offset $0BE0, Length 4");
    // The commands are copied with their texts; they still refer to the same variables.
    Document reference;
    // A second, untouched compilation supplies the expected texts, so no edit in doc can influence
    // both sides of the comparison.
    ASSERT_FALSE(compile(kScript, reference).failed);
    std::string copied, original;
    // Walks the commands under the copy and stops at the next variable. If the copy is the last
    // one, nextSibling is kNoNode, which is also where the pre-order walk ends.
    for (NodeIndex i = doc.nextInPreOrder(first); i != doc.node(first).nextSibling;
         i = doc.nextInPreOrder(i))
        copied += doc.node(i).text + "\n";
    // Stops at Var 0002. There is no test for the end of the document, so another variable has to
    // follow the first one in the script.
    for (NodeIndex i = reference.nextInPreOrder(reference.firstTopLevel());
         !reference.node(i).isVariable; i = reference.nextInPreOrder(i))
        original += reference.node(i).text + "\n";
    EXPECT_EQ(copied, original);
    // A static variable's copy is static.
    editor.copy(variableNumbered(doc, 2));
    // The two pastes took 4 and 6, so 7 is the next free number, and the minus sign marks the copy
    // as static.
    EXPECT_EQ(doc.variable(editor.paste(kNoNode)).number, -7);
}

TEST(TreeEditor, DeleteChecks) {
    Document doc;
    ASSERT_FALSE(compile(kScript, doc).failed);
    TreeEditor editor(doc);
    const NodeIndex var1 = doc.firstTopLevel();
    const NodeIndex ifWithElse = nth(doc, 1);
    const NodeIndex elseNode = nth(doc, 3);
    const NodeIndex emptyIf = nth(doc, 5);
    const NodeIndex assignment = nth(doc, 6);
    EXPECT_EQ(editor.checkRemove(var1), DeleteCheck::Confirm);
    // An IF can't be removed while its ELSE exists. Confirm is given where commands would
    // disappear along with the node, and Remove where nothing lies below it.
    EXPECT_EQ(editor.checkRemove(ifWithElse), DeleteCheck::Refuse);
    EXPECT_EQ(editor.checkRemove(elseNode), DeleteCheck::Confirm);
    EXPECT_EQ(editor.checkRemove(emptyIf), DeleteCheck::Remove);
    EXPECT_EQ(editor.checkRemove(assignment), DeleteCheck::Remove);
    EXPECT_EQ(editor.checkRemove(editor.newVariable()), DeleteCheck::Remove);
    // Without its ELSE the IF with commands asks first; the number loses its name.
    editor.remove(elseNode);
    // The IF still holds its one assignment, so it changes from refused to a question and not to
    // an immediate removal.
    EXPECT_EQ(editor.checkRemove(ifWithElse), DeleteCheck::Confirm);
    editor.remove(var1);
    // The name FLAPS belonged to number 1 and must go with the variable, so that remaining
    // commands that use V0001 find no name for it.
    EXPECT_TRUE(doc.numberNames().name(1).empty());
}

TEST(TreeEditor, NewAndInsertCommandFollowTheMenuRules) {
    Document doc;
    ASSERT_FALSE(compile(kScript, doc).failed);
    TreeEditor editor(doc);
    const NodeIndex var1 = doc.firstTopLevel();
    const NodeIndex ifNode = nth(doc, 1);
    const NodeIndex elseNode = nth(doc, 3);
    // The main menu adds at the IF's own level, the pop-up menu inside its block.
    const NodeIndex atLevel = editor.newCommand(ifNode, false);
    EXPECT_EQ(doc.node(atLevel).parent, var1);
    // The new command goes to the end of the variable's list, behind the last assignment, and not
    // directly behind the selected IF.
    EXPECT_EQ(doc.node(var1).lastChild, atLevel);
    EXPECT_EQ(doc.node(atLevel).icon, 6);
    const NodeIndex inside = editor.newCommand(ifNode, true);
    EXPECT_EQ(doc.node(inside).parent, ifNode);
    EXPECT_EQ(doc.node(editor.newCommand(elseNode, true)).parent, elseNode);
    // An unfilled command holds no block.
    EXPECT_EQ(doc.node(editor.newCommand(inside, true)).parent, ifNode);
    // A variable that has not been filled in takes no commands, and without a selection there is
    // nowhere to put one.
    EXPECT_EQ(editor.newCommand(editor.newVariable(), false), kNoNode);
    EXPECT_EQ(editor.newCommand(kNoNode, false), kNoNode);
    // Nothing goes between an IF and its ELSE.
    EXPECT_EQ(editor.insertCommand(elseNode), kNoNode);
    const NodeIndex before = editor.insertCommand(ifNode);
    EXPECT_EQ(doc.node(before).nextSibling, ifNode);
    // A variable can be inserted before another variable only, so a selected command is refused.
    EXPECT_EQ(editor.insertVariable(ifNode), kNoNode);
    const NodeIndex newVar = editor.insertVariable(var1);
    EXPECT_EQ(doc.firstTopLevel(), newVar);
    EXPECT_EQ(doc.node(newVar).icon, 5);
    // Without a selection the new variable goes to the end of the list, hence no sibling after it.
    EXPECT_EQ(doc.node(editor.insertVariable(kNoNode)).nextSibling, kNoNode);
}

TEST(TreeEditor, RenumberingFollowsInAllFourOperandSlots) {
    Document doc;
    ASSERT_FALSE(compile(kScript, doc).failed);
    TreeEditor editor(doc);
    const NodeIndex v5 = variableNumbered(doc, 5);
    editor.storeVariable(v5, renumbered(doc, v5, 7));
    EXPECT_EQ(doc.node(v5).text, "Var 0007");
    const NodeIndex sum = doc.node(v5).firstChild;
    // The target and both operands of the sum change together. The TIMER line covers the remaining
    // slot, its last argument.
    EXPECT_EQ(doc.node(sum).text, "V0007 = V0007 + V0007");
    EXPECT_EQ(doc.node(doc.node(sum).nextSibling).text, "V0002 = TIMER 1 ,2 ,V0007");
    // Only the old number moves: V0002 stays, and the saved file compiles back the same.
    Document again;
    // Compiling the text again and comparing it with itself shows that the renumbered references
    // are in the records as well as on the screen, and that 7 is declared.
    ASSERT_FALSE(compile(doc.sourceText(), again).failed) << doc.sourceText();
    EXPECT_EQ(again.sourceText(), doc.sourceText());
    // A name given in the dialog shows in every command that refers to the number.
    VariableRecord named = doc.variable(v5);
    named.name = "GEAR";
    editor.storeVariable(v5, named);
    // Storing the name rewrites the texts of commands that were not edited themselves. The
    // reference now appears as &GEAR in place of V0007.
    EXPECT_EQ(doc.node(sum).text, "&GEAR = &GEAR + &GEAR");
}

}  // namespace
}  // namespace kivo::authoring

// config_kivo's windows under the offscreen platform, driven with QTest: building a script through
// the menus and dialogs gives the compiler's bytes, the editing edge cases, undo, the language
// switch and the settings file, and files that are not what they claim to be.
#include <QComboBox>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QTableWidget>
#include <QTreeWidget>
#include <map>
#include <optional>

#include <sys/stat.h>

#include "authoring/document_file.h"
#include "authoring/editor_messages.h"
#include "config_kivo_test_support.h"
#include "core/file_io.h"
#include "core/record_codec.h"
#include "ui/config_kivo/command_dialog.h"
#include "ui/config_kivo/link_windows.h"
#include "ui/config_kivo/small_windows.h"
#include "ui/config_kivo/variable_dialog.h"

// The font configuration library keeps a cache for the process's life, which LeakSanitizer
// reports at exit; it is not this program's memory.
extern "C" const char* __lsan_default_suppressions() {
    // LeakSanitizer calls this hook by its fixed name and reads one rule per line. A leak rule
    // matches part of a function, source file or module name in the allocation's stack, so a leak
    // with no libfontconfig frame in its stack is still reported.
    return "leak:libfontconfig\n";
}

namespace kivo::config_kivo::test {
namespace {

using authoring::Caption;
using authoring::kNoNode;
using authoring::NodeIndex;
using F = authoring::VariableField;
using CF = authoring::CommandField;
using Handler = std::function<void(QDialog&)>;

// The window tests share this fixture because a widget can only be created once a QApplication
// exists. The command line tests further down use another suite name and need none in this
// process, since they start config_kivo as a child.
class ConfigKivoWindow : public ::testing::Test {
protected:
    // googletest runs this once before the suite's first test, and startApplication keeps an
    // instance that already exists. All the window tests therefore run under one application.
    static void SetUpTestSuite() { startApplication(); }
};

// Fires a menu action as a user could. The enabled check matters because QAction::trigger does
// nothing on a disabled action, and the test would then fail later in a confusing place. A failed
// ASSERT leaves only this helper, and the calling test goes on.
void trigger(EditorWindow& w, Caption c) {
    QAction* a = w.action(c);
    ASSERT_NE(a, nullptr);
    ASSERT_TRUE(a->isEnabled()) << a->text().toStdString();
    a->trigger();
}

// The rectangle is read after scrollTo, since scrolling moves the rows. It is in viewport
// coordinates, which is why the mouse events below go to the viewport and not to the tree itself.
QPoint centreOf(EditorWindow& w, NodeIndex n) {
    const QModelIndex i = w.model()->indexOf(n);
    w.tree()->scrollTo(i);
    return w.tree()->visualRect(i).center();
}

// Checks the selection as well, so that a click which lands on a neighbouring row is reported here
// and not as an odd result of the next command.
void click(EditorWindow& w, NodeIndex n) {
    QTest::mouseClick(w.tree()->viewport(), Qt::LeftButton, {}, centreOf(w, n));
    ASSERT_EQ(w.selectedNode(), n);
}

// An item view takes a double-click only on the item that was pressed last, so a plain click on
// the same point comes first. Handlers have to be queued before this call: the dialog opens and
// its handler runs inside the second mouse event. With an empty queue the dialog is closed as
// rejected.
void doubleClick(EditorWindow& w, NodeIndex n) {
    const QPoint at = centreOf(w, n);
    QTest::mouseClick(w.tree()->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(w.tree()->viewport(), Qt::LeftButton, {}, at);
}

// Clears first because typed keys are inserted at the cursor. Sending key events, unlike setText,
// goes through the field's validator and its textEdited signal. A disabled field ignores them, so
// whatever enables the field must happen before.
void type(QLineEdit* edit, const QString& text) {
    edit->clear();
    QTest::keyClicks(edit, text);
}

// Makes a handler that fills the variable dialog in three stages: number and name, then the link,
// then the remaining fields, which may be disabled until a link is chosen. linkEntry only says
// whether to open the links window (zero or more) and does not pick the entry. The caller queues
// chooseLinkEntry right after this handler for that.
Handler fillVariable(std::vector<std::pair<F, QString>> fields, bool clickOk = true,
                     int linkEntry = -1) {
    // Captures by value because the handler runs long after this function has returned.
    return [=](QDialog& d) {
        // The cast to a reference throws std::bad_cast when another window opened, so a queue that
        // is out of step with the windows cannot go unnoticed.
        auto& v = dynamic_cast<VariableDialog&>(d);
        for (const auto& [f, text] : fields) {
            if (f == F::Number || f == F::Name) type(v.field(f), text);
        }
        // Opens the links window and returns when it has closed. ScriptedPrompts::run has already
        // taken the current handler off the queue, so the nested window gets the one behind it.
        if (linkEntry >= 0) QTest::mouseClick(v.linkPanel(), Qt::LeftButton);
        for (const auto& [f, text] : fields) {
            if (f != F::Number && f != F::Name) type(v.field(f), text);
        }
        if (clickOk) QTest::mouseClick(v.okButton(), Qt::LeftButton);
    };
}

// Picks by the entry number that entryItem takes, not by a row of the tree. There is no scrolling
// before the clicks, so the entry must lie within the visible part of the tree.
Handler chooseLinkEntry(int entry) {
    return [entry](QDialog& d) {
        auto& links = dynamic_cast<LinksWindow&>(d);
        // The ASSERT below needs a function that returns void, which this lambda is. On failure it
        // ends the handler, and run() then closes the window as rejected.
        QTreeWidgetItem* item = links.entryItem(entry);
        ASSERT_NE(item, nullptr);
        const QPoint at = links.tree()->visualItemRect(item).center();
        QTest::mouseClick(links.tree()->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(links.tree()->viewport(), Qt::LeftButton, {}, at);
    };
}

// Choices for the command dialog as positions in its lists. The tests fill it by member order, so
// the order of the members matters: {3, 0, operands, 0, 3} means type 3, function 0, assign
// operator 0 and condition operator 3.
struct CommandInput {
    // Positions as the tests below use them: 1 an assignment, 2 a function, 3 an IF, 4 an ELSE.
    int type = 0;
    // Position in the function list; with type 2, position 1 gives ROUND.
    int function = 0;
    std::vector<std::pair<CF, QString>> operands;
    int assignOperator = 0;
    // Position 3 gives ">" and 5 gives "=", as the IF commands built below show.
    int conditionOperator = 0;
};

// Sets the type first and types the operands last, so that the text goes into the dialog as the
// chosen type has arranged it. The operator lists are set whatever the type is; callers that don't
// need them leave them at 0.
Handler fillCommand(CommandInput in, bool clickOk = true) {
    return [in = std::move(in), clickOk](QDialog& d) {
        auto& c = dynamic_cast<CommandDialog&>(d);
        c.typeList()->setCurrentIndex(in.type);
        c.functionList()->setCurrentIndex(in.function);
        c.list(CF::AssignOperator)->setCurrentIndex(in.assignOperator);
        c.list(CF::ConditionOperator)->setCurrentIndex(in.conditionOperator);
        // Operands are typed into the line edit of their combo box. A combo box has one only when
        // it is editable, so an operand must name such a field.
        for (const auto& [f, text] : in.operands)
            type(c.list(f)->lineEdit(), text);
        if (clickOk) QTest::mouseClick(c.okButton(), Qt::LeftButton);
    };
}

// For windows whose content a test doesn't look at, such as the log of a compile that is expected
// to work.
Handler accept() {
    return [](QDialog& d) { d.accept(); };
}

// What the tree shows, in pre-order.
std::vector<std::string> treeTexts(EditorWindow& w) {
    // Reads the model and not the view, so collapsed nodes are included and the result doesn't
    // depend on what is expanded or scrolled.
    std::vector<std::string> out;
    // A std::function, because a lambda held in an auto variable could not call itself by name.
    std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& parent) {
        for (int r = 0; r < w.model()->rowCount(parent); ++r) {
            const QModelIndex i = w.model()->index(r, 0, parent);
            out.push_back(i.data().toString().toStdString());
            walk(i);
        }
    };
    // An invalid index stands for the root, whose children are the top-level nodes.
    walk({});
    return out;
}

// Encodes the document in memory in the form the tests compare with saved files. No file is
// written, so the undo test can take a snapshot after each step without saving.
std::vector<std::uint8_t> savedBytes(const authoring::Document& doc) {
    return encodeCompiledFile(authoring::documentRecords(doc), FileVariant::Plain);
}

// The equivalent of what BuildsAScriptThroughTheWindows makes.
constexpr const char* kEquivalentSource =
    "Var 0001, name GEAR, Link FSUIPC_IN, Offset $0BE8, Length 4     "
    "// GEAR LEVER, 0 UP, 16383 DOWN\n"
    "{\n"
    "IF V0001 > 8000\n"
    "{\n"
    "V0002 = 1\n"
    "IF V0002 = 1\n"
    "{\n"
    "L0 = ROUND 2.5\n"
    "}\n"
    "}\n"
    "ELSE\n"
    "{\n"
    "V0002 = 0\n"
    "}\n"
    "}\n"
    "Var 0002, name LAMP, Link ZELCARD_OUT, Output 12\n";

// Builds kEquivalentSource by mouse and keyboard, saves it and compares the file with what
// kivo_compiler makes of the text. The script is built with names such as &GEAR where the text has
// V0001, and both must come out as the same bytes.
TEST_F(ConfigKivoWindow, BuildsAScriptThroughTheWindowsThatSavesTheCompilersBytes) {
    ProgramFolder folder;
    Editor e(folder);
    EditorWindow& w = *e.window;
    ScriptedPrompts& p = *e.prompts;
    authoring::Document& doc = w.document();

    // Variable 1 from the offsets window: the code, the description and the length come with it.
    trigger(w, Caption::EditNewVariable);
    // A new node is selected at once, and the tests rely on this to learn its index.
    const NodeIndex gear = w.selectedNode();
    // An empty variable has icon 5. Once its dialog has been accepted with a link it is 7, checked
    // below.
    EXPECT_EQ(doc.node(gear).icon, 5);
    // Three windows nest here, so the handlers are queued in opening order: this one for the
    // variable, then the links window opened by the panel, then the offsets window opened from the
    // Offset field.
    p.handlers.push_back([](QDialog& d) {
        auto& v = dynamic_cast<VariableDialog&>(d);
        type(v.field(F::Number), "1");
        type(v.field(F::Name), "GEAR");
        // Without a link the Offset field is disabled. Choosing FSUIPC_IN enables it, while
        // Device, which this link doesn't use, stays disabled.
        EXPECT_FALSE(v.field(F::Offset)->isEnabled());
        QTest::mouseClick(v.linkPanel(), Qt::LeftButton);
        EXPECT_TRUE(v.field(F::Offset)->isEnabled());
        EXPECT_FALSE(v.field(F::Device)->isEnabled());
        // Opens the offsets window. The row chosen there fills Offset with $0BE8 and Length with
        // 4, and its description ends up as the comment at the end of the variable's text.
        QTest::mouseDClick(v.field(F::Offset), Qt::LeftButton);
        EXPECT_EQ(v.field(F::Offset)->text(), "$0BE8");
        EXPECT_EQ(v.field(F::Length)->text(), "4");
        QTest::mouseClick(v.okButton(), Qt::LeftButton);
    });
    p.handlers.push_back(chooseLinkEntry(4));  // FSUIPC_IN
    p.handlers.push_back([](QDialog& d) {
        auto& offsets = dynamic_cast<OffsetsWindow&>(d);
        // findChild searches below a widget and never returns the widget itself. The second
        // attempt covers a tab whose page is the table.
        auto* grid = offsets.tabs()->widget(5)->findChild<QTableWidget*>();
        if (grid == nullptr) grid = qobject_cast<QTableWidget*>(offsets.tabs()->widget(5));
        ASSERT_NE(grid, nullptr);
        for (int r = 0; r < grid->rowCount(); ++r) {
            if (grid->item(r, 0)->text() != "$0BE8") continue;
            // A row outside the visible part has no point that can be clicked, so it is scrolled
            // into view before its rectangle is read.
            grid->scrollToItem(grid->item(r, 1));
            const QPoint at = grid->visualItemRect(grid->item(r, 1)).center();
            QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, at);
            QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, at);
        }
    });
    doubleClick(w, gear);
    // An empty queue shows that all three windows really opened. A handler left over would be
    // taken by the next dialog and blur the cause.
    ASSERT_TRUE(p.handlers.empty());
    EXPECT_EQ(doc.node(gear).text,
              "Var 0001, name GEAR, Link FSUIPC_IN, Offset $0BE8, Length 4     "
              "// GEAR LEVER, 0 UP, 16383 DOWN");
    EXPECT_EQ(doc.node(gear).icon, 7);

    trigger(w, Caption::EditNewVariable);
    const NodeIndex lamp = w.selectedNode();
    p.handlers.push_back(
        fillVariable({{F::Number, "2"}, {F::Name, "LAMP"}, {F::IoNumber, "12"}}, true, 10));
    p.handlers.push_back(chooseLinkEntry(10));  // ZELCARD_OUT
    doubleClick(w, lamp);

    // IF from the main menu under the variable; inside it from the pop-up menu.
    click(w, gear);
    // With a variable selected, the main menu puts the new command inside it. With an IF selected
    // it adds a sibling instead, as the ELSE below does.
    trigger(w, Caption::EditNewCommand);
    const NodeIndex ifNode = w.selectedNode();
    p.handlers.push_back(
        fillCommand({3, 0, {{CF::ConditionLeft, "&GEAR"}, {CF::ConditionRight, "8000"}}, 0, 3}));
    doubleClick(w, ifNode);
    EXPECT_EQ(doc.node(ifNode).text, "IF &GEAR > 8000");

    // The pop-up command puts the new node inside the selected IF, which the parent check
    // confirms.
    trigger(w, Caption::PopupNewCommand);
    const NodeIndex on = w.selectedNode();
    EXPECT_EQ(doc.node(on).parent, ifNode);
    p.handlers.push_back(
        fillCommand({1, 0, {{CF::AssignDestination, "&LAMP"}, {CF::AssignSource1, "1"}}}));
    doubleClick(w, on);

    // The assignment just added is still selected, so the IF is selected again to make the nested
    // IF its second child.
    click(w, ifNode);
    trigger(w, Caption::PopupNewCommand);
    const NodeIndex nestedIf = w.selectedNode();
    p.handlers.push_back(
        fillCommand({3, 0, {{CF::ConditionLeft, "V0002"}, {CF::ConditionRight, "1"}}, 0, 5}));
    doubleClick(w, nestedIf);
    trigger(w, Caption::PopupNewCommand);
    const NodeIndex round = w.selectedNode();
    EXPECT_EQ(doc.node(round).parent, nestedIf);
    // Type 2 with function 1 and these operands gives "L0 = ROUND 2.5", the innermost line of the
    // equivalent source.
    p.handlers.push_back(
        fillCommand({2, 1, {{CF::FunctionDestination, "L0"}, {CF::Argument1, "2.5"}}}));
    doubleClick(w, round);

    // The ELSE from the main menu, at the IF's level.
    click(w, ifNode);
    trigger(w, Caption::EditNewCommand);
    const NodeIndex elseNode = w.selectedNode();
    // The ELSE must follow its IF as the next sibling. The command dialog refuses one anywhere
    // else, which EditingEdgeCases covers.
    EXPECT_EQ(doc.node(ifNode).nextSibling, elseNode);
    p.handlers.push_back(fillCommand({4, 0, {}}));
    doubleClick(w, elseNode);
    trigger(w, Caption::PopupNewCommand);
    p.handlers.push_back(
        fillCommand({1, 0, {{CF::AssignDestination, "&LAMP"}, {CF::AssignSource1, "0"}}}));
    doubleClick(w, w.selectedNode());
    ASSERT_TRUE(p.handlers.empty());
    EXPECT_TRUE(p.errors.empty());

    // "Grabar" on the new document asks for a name.
    EXPECT_TRUE(w.action(Caption::FileSave)->isEnabled());
    // The name is given without an extension. The editor adds ".ssi", as the next check shows.
    p.files.push_back(folder.qfile("built"));
    trigger(w, Caption::FileSave);
    EXPECT_EQ(doc.fileName(), folder.file("built.ssi"));
    EXPECT_FALSE(doc.modified());
    EXPECT_FALSE(w.action(Caption::FileSave)->isEnabled());
    EXPECT_EQ(w.fileName()->text(), folder.qfile("built.ssi"));

    folder.write("same.txt", kEquivalentSource);
    // The arguments are source, output and log. execute waits for the program and gives a negative
    // value if it can't start or crashes, so 0 means a finished compile.
    ASSERT_EQ(QProcess::execute(
                  KIVO_BIN_DIR "/kivo_compiler",
                  {folder.qfile("same.txt"), folder.qfile("same.ssi"), folder.qfile("same.log")}),
              0);
    const auto built = readFileBytes(folder.file("built.ssi"));
    ASSERT_TRUE(built.has_value());
    EXPECT_EQ(*built, readFileBytes(folder.file("same.ssi")));

    // Reopened it shows the same tree.
    const std::vector<std::string> shown = treeTexts(w);
    // Two variables, the IF with its assignment, the nested IF with its ROUND, and the ELSE with
    // its assignment: 2 + 2 + 2 + 2 = 8. Braces are not nodes.
    EXPECT_EQ(shown.size(), 8u);
    // The document was just saved, so neither this nor the opening below may ask about changes.
    // The last check of the test relies on that.
    trigger(w, Caption::FileNew);
    EXPECT_TRUE(treeTexts(w).empty());
    p.files.push_back(folder.qfile("built.ssi"));
    trigger(w, Caption::FileOpen);
    EXPECT_EQ(treeTexts(w), shown);
    EXPECT_TRUE(p.questions.empty());  // nothing unsaved was ever in the way
}

// Takes a snapshot of bytes and tree after each step, then walks the snapshots backwards with undo
// and forwards with redo. Comparing both catches an undo that repairs the saved data but not the
// view, or the other way round.
TEST_F(ConfigKivoWindow, UndoOfEveryTreeCommandRestoresTheExactBytesAndTheTree) {
    ProgramFolder folder;
    folder.write("start.txt", kEquivalentSource);
    ASSERT_EQ(QProcess::execute(KIVO_BIN_DIR "/kivo_compiler",
                                {folder.qfile("start.txt"), folder.qfile("start.ssi"),
                                 folder.qfile("start.log")}),
              0);
    Editor e(folder);
    EditorWindow& w = *e.window;
    ScriptedPrompts& p = *e.prompts;
    authoring::Document& doc = w.document();
    // Opens the file without a file dialog, so nothing has to be queued in prompts.files.
    w.openStartupArgument({folder.qfile("start.ssi")});
    w.tree()->expandAll();
    // These indices are taken once and used by several steps. That works only because a node keeps
    // its index while others are inserted or removed around it, and click() would report it
    // otherwise.
    const NodeIndex gear = doc.firstTopLevel();
    const NodeIndex ifNode = doc.node(gear).firstChild;
    const NodeIndex elseNode = doc.node(ifNode).nextSibling;

    struct Step {
        const char* what;
        std::function<void()> run;
    };
    // The order is part of the test. The ELSE has to go before the variable that contains it, and
    // later steps work on the tree the earlier ones leave. Each step must make exactly one undo
    // entry; copying makes none, so copy and paste count as one.
    const Step steps[] = {
        {"new variable", [&] { trigger(w, Caption::EditNewVariable); }},
        {"insert variable", [&] { click(w, gear), trigger(w, Caption::EditInsertVariable); }},
        {"insert command", [&] { click(w, ifNode), trigger(w, Caption::EditInsertCommand); }},
        {"new command", [&] { click(w, gear), trigger(w, Caption::EditNewCommand); }},
        {"delete ELSE block",
         [&] { click(w, elseNode), p.answers.push_back(true), trigger(w, Caption::EditDelete); }},
        {"copy and paste",
         [&] { click(w, gear), trigger(w, Caption::EditCopy), trigger(w, Caption::EditPaste); }},
        {"delete variable",
         [&] { click(w, gear), p.answers.push_back(true), trigger(w, Caption::EditDelete); }},
        {"variable dialog",
         [&] {
             p.handlers.push_back(fillVariable({{F::Number, "7"}}));
             // The step before has deleted gear, so this one asks for whatever variable is first
             // now.
             doubleClick(w, doc.firstTopLevel());
         }},
    };
    // Entry 0 is the opened file and entry k the state after k steps, so eight steps give nine
    // snapshots.
    std::vector<std::vector<std::uint8_t>> bytes{savedBytes(doc)};
    std::vector<std::vector<std::string>> trees{treeTexts(w)};
    for (const Step& s : steps) {
        s.run();
        bytes.push_back(savedBytes(doc));
        trees.push_back(treeTexts(w));
        // A step that changed nothing would pass the undo checks without testing anything, so each
        // one must alter the tree.
        EXPECT_NE(trees.back(), trees[trees.size() - 2]) << s.what;
    }
    // Ctrl+Z back to the opened file, Ctrl+Y forward again.
    for (std::size_t k = std::size(steps); k > 0; --k) {
        // Sent as keys to the tree to cover the shortcut too. The first round has k = 8 and undoes
        // the variable dialog, which must bring back snapshot 7.
        QTest::keyClick(w.tree(), Qt::Key_Z, Qt::ControlModifier);
        EXPECT_EQ(savedBytes(doc), bytes[k - 1]) << steps[k - 1].what;
        EXPECT_EQ(treeTexts(w), trees[k - 1]) << steps[k - 1].what;
    }
    // Back at the opened state the document counts as unmodified and undo has run out, so eight
    // steps made eight undo entries.
    EXPECT_FALSE(doc.modified());
    EXPECT_FALSE(w.action(Caption::EditUndo)->isEnabled());
    for (std::size_t k = 1; k <= std::size(steps); ++k) {
        // Redo k must reach snapshot k. The messages name steps[k - 1], because step numbers start
        // at 0 and snapshot 0 comes before the first step.
        QTest::keyClick(w.tree(), Qt::Key_Y, Qt::ControlModifier);
        EXPECT_EQ(savedBytes(doc), bytes[k]) << steps[k - 1].what;
        EXPECT_EQ(treeTexts(w), trees[k]) << steps[k - 1].what;
    }
    EXPECT_TRUE(doc.modified());
}

// One document goes through the cases in turn, so each part starts from what the part before left,
// and handlers, answers and files are queued just before the action that uses them.
TEST_F(ConfigKivoWindow, EditingEdgeCases) {
    ProgramFolder folder;
    folder.write("five.txt",
                 "Var 0001\n"
                 "Var 0003\n"
                 "Var 0005\n"
                 "{\n"
                 "V0005 = V0005 + V0005\n"
                 "V0003 = TIMER 1, 2, V0005\n"
                 "}\n");
    Editor e(folder);
    EditorWindow& w = *e.window;
    ScriptedPrompts& p = *e.prompts;
    authoring::Document& doc = w.document();
    p.handlers.push_back(accept());  // the compile log
    w.openStartupArgument({folder.qfile("five.txt")});
    // Opening a text file compiles it and shows the log. The windows are known by their object
    // names, which don't change with the language.
    ASSERT_EQ(p.windows.back(), "Log");
    // Three variables and the two commands of the third.
    EXPECT_EQ(doc.nodeCount(), 5u);
    const NodeIndex v1 = doc.firstTopLevel();
    const NodeIndex v3 = doc.node(v1).nextSibling;
    const NodeIndex v5 = doc.node(v3).nextSibling;

    // Renumbering 5 to 7 in the dialog follows in all four operand slots.
    p.handlers.push_back(fillVariable({{F::Number, "7"}}));
    doubleClick(w, v5);
    w.tree()->expandAll();
    // Three of the slots are in the assignment (its destination and both sources) and the fourth
    // is the last argument of TIMER. The variable keeps its place in the tree although its number
    // has changed.
    EXPECT_EQ(treeTexts(w),
              (std::vector<std::string>{"Var 0001", "Var 0003", "Var 0007", "V0007 = V0007 + V0007",
                                        "V0003 = TIMER 1 ,2 ,V0007"}));

    // Two pastes give two free numbers and no names; deleting the copied variable empties the
    // clipboard.
    click(w, v1);
    trigger(w, Caption::EditCopy);
    trigger(w, Caption::EditPaste);
    const NodeIndex first = w.selectedNode();
    trigger(w, Caption::EditPaste);
    const NodeIndex second = w.selectedNode();
    // The numbers in use are 1, 3 and 7, so the first paste takes 2. The second finds 1, 2 and 3
    // taken and gets 4.
    EXPECT_EQ(doc.node(first).text, "Var 0002");
    EXPECT_EQ(doc.node(second).text, "Var 0004");
    click(w, v1);
    p.answers.push_back(true);
    trigger(w, Caption::EditDelete);
    EXPECT_EQ(p.questions.back(), w.texts().text(52).data());
    w.selectNode(kNoNode);
    // Emits the signal without opening the menu, so that whatever updates the actions before the
    // menu shows runs now. The enabled states below are read after it.
    w.menu(Caption::MenuEdit)->aboutToShow();
    EXPECT_FALSE(w.action(Caption::EditPaste)->isEnabled());
    EXPECT_FALSE(w.action(Caption::PopupPaste)->isEnabled());

    // A stepper on output 4 is refused: the dialog stays open and marks the field.
    trigger(w, Caption::EditNewVariable);
    const NodeIndex stepper = w.selectedNode();
    // Enters an output outside the allowed range, presses OK, looks at the refusal, corrects that
    // one field and presses OK again. The second handler, queued below, answers the link panel.
    p.handlers.push_back([](QDialog& d) {
        auto& v = dynamic_cast<VariableDialog&>(d);
        type(v.field(F::Number), "20");
        QTest::mouseClick(v.linkPanel(), Qt::LeftButton);
        EXPECT_TRUE(v.positionNote(0)->isVisible());  // "Speed"
        type(v.field(F::IoNumber), "4");
        type(v.field(F::PosL), "10");
        type(v.field(F::PosC), "2000");
        type(v.field(F::PosR), "30");
        QTest::mouseClick(v.okButton(), Qt::LeftButton);
        // run() sets the result to Rejected before it shows the dialog, so this alone only says
        // that OK did not accept. The visibility check adds that the dialog was not closed either.
        EXPECT_EQ(d.result(), QDialog::Rejected);
        EXPECT_TRUE(d.isVisible());
        EXPECT_TRUE(v.field(F::IoNumber)->styleSheet().contains("border"));
        // The tip tells the user the allowed range. Output 4 is just above it, and 3, typed next,
        // is its upper end.
        EXPECT_TRUE(v.field(F::IoNumber)->toolTip().contains("1..3"));
        type(v.field(F::IoNumber), "3");
        QTest::mouseClick(v.okButton(), Qt::LeftButton);
        EXPECT_EQ(d.result(), QDialog::Accepted);
        // The mark must go once the value is accepted.
        EXPECT_TRUE(v.field(F::IoNumber)->styleSheet().isEmpty());
    });
    p.handlers.push_back(chooseLinkEntry(20));  // USB_STEPPER
    doubleClick(w, stepper);
    // The number is padded to four digits, and a variable without a name has no name part.
    EXPECT_EQ(doc.node(stepper).text,
              "Var 0020, Link USB_STEPPER, Output 3, PosL 10, PosC 2000, "
              "PosR 30");

    // An ELSE only right after an IF.
    trigger(w, Caption::EditNewCommand);
    const NodeIndex command = w.selectedNode();
    // The new command has no IF before it, so choosing type 4, the ELSE, must be refused. The
    // reason appears as the type list's tip, and the dialog has to be closed with reject().
    p.handlers.push_back([](QDialog& d) {
        auto& c = dynamic_cast<CommandDialog&>(d);
        c.typeList()->setCurrentIndex(4);
        QTest::mouseClick(c.okButton(), Qt::LeftButton);
        EXPECT_EQ(d.result(), QDialog::Rejected);
        EXPECT_FALSE(c.typeList()->toolTip().isEmpty());
        d.reject();
    });
    doubleClick(w, command);
    // A refused command is not partly stored: the node is still blank.
    EXPECT_EQ(doc.command(command).filled, 0);

    // A dialog closed without "OK" still marks the document modified.
    p.files.push_back(folder.qfile("saved.ssi"));
    trigger(w, Caption::FileSaveAs);
    ASSERT_FALSE(doc.modified());
    EXPECT_FALSE(w.action(Caption::FileSave)->isEnabled());
    p.handlers.push_back([](QDialog& d) { d.reject(); });
    doubleClick(w, doc.node(v5).firstChild);
    EXPECT_TRUE(doc.modified());
    EXPECT_TRUE(w.action(Caption::FileSave)->isEnabled());

    // An IF followed by an ELSE is not deleted (message 54).
    folder.write("ifelse.txt", "Var 0001\n{\nIF C0\n{\n}\nELSE\n{\n}\n}\n");
    p.answers.push_back(false);  // do not save the changes
    // The import takes three queued items in turn: the answer to the save question, this file
    // name, and the handler that closes the compile log.
    p.files.push_back(folder.qfile("ifelse.txt"));
    p.handlers.push_back(accept());
    trigger(w, Caption::FileImportText);
    EXPECT_EQ(p.questions.back(), w.texts().text(57).data());
    // An imported text becomes a document with the default name. It counts as modified, yet Save
    // stays disabled.
    EXPECT_EQ(doc.fileName(), "kivo.ssi");
    EXPECT_TRUE(doc.modified());
    EXPECT_FALSE(w.action(Caption::FileSave)->isEnabled());
    w.tree()->expandAll();
    click(w, doc.node(doc.firstTopLevel()).firstChild);
    // No answer is queued because this must show an information and not a question. The three
    // nodes left are the variable, the IF and the ELSE.
    trigger(w, Caption::EditDelete);
    EXPECT_EQ(p.informations.back(), w.texts().text(54).data());
    EXPECT_EQ(doc.nodeCount(), 3u);
}

// Every caption from its language line, as the files give them.
std::map<std::string, QString> windowCaptions(EditorWindow& w, ScriptedPrompts& p) {
    // Collects captions under keys that don't depend on the language, so two maps can be compared
    // entry by entry. The loop at the end undoes everything undo can reach, so call this only on a
    // document without edits worth keeping.
    std::map<std::string, QString> out;
    // Walks all caption values. Those that belong to neither an action nor a menu give a null
    // pointer and are skipped.
    for (int c = 0; c < static_cast<int>(Caption::Count); ++c) {
        if (QAction* a = w.action(static_cast<Caption>(c)))
            out["action" + std::to_string(c)] = a->text();
        if (QMenu* m = w.menu(static_cast<Caption>(c)))
            out["menu" + std::to_string(c)] = m->title();
    }
    out["fileLabel"] = w.fileLabel()->text();
    out["compiler"] = w.compilerButton()->text();
    out["encoding"] = w.progressWindow(true)->windowTitle();
    out["compiling"] = w.progressWindow(false)->windowTitle();
    // The dialogs, captured while they run.
    auto labels = [&out](QDialog& d, const std::string& prefix) {
        out[prefix + "title"] = d.windowTitle();
        // The counter runs on from the labels into the group boxes, so boxes that share an object
        // name still get keys of their own.
        int k = 0;
        for (QLabel* l : d.findChildren<QLabel*>())
            out[prefix + "label" + std::to_string(k++)] = l->text();
        for (QGroupBox* g : d.findChildren<QGroupBox*>())
            out[prefix + "group" + g->objectName().toStdString() + std::to_string(k++)] =
                g->title();
        for (QComboBox* c : d.findChildren<QComboBox*>())
            for (int i = 0; i < c->count() && c->objectName() == "type"; ++i)
                out[prefix + "type" + std::to_string(i)] = c->itemText(i);
    };
    w.selectNode(kNoNode);
    trigger(w, Caption::EditNewVariable);
    const NodeIndex v = w.selectedNode();
    // Three nested windows again: the variable, its links and its offsets. Capturing local
    // variables by reference works here because the handlers run inside the doubleClick below,
    // before this function returns.
    p.handlers.push_back([&](QDialog& d) {
        auto& variable = dynamic_cast<VariableDialog&>(d);
        labels(d, "variable");
        // A link has to be chosen first, because the Offset field is disabled without one and the
        // double-click on it would open nothing.
        QTest::mouseClick(variable.linkPanel(), Qt::LeftButton);
        QTest::mouseDClick(variable.field(F::Offset), Qt::LeftButton);
        // A plain variable, so that it takes commands.
        variable.setLinkKind(0);
        type(variable.field(F::Number), "90");
        QTest::mouseClick(variable.okButton(), Qt::LeftButton);
    });
    p.handlers.push_back([&](QDialog& d) {
        auto& links = dynamic_cast<LinksWindow&>(d);
        for (int i = 0; i < authoring::kLinkEntryCount; ++i)
            out["link" + std::to_string(i)] = links.entryItem(i)->text(0);
        // Calls the ready-made handler directly on this window once the captions are read, rather
        // than queueing it for another one.
        chooseLinkEntry(3)(d);
    });
    p.handlers.push_back([&](QDialog& d) {
        auto* grid = qobject_cast<QTableWidget*>(dynamic_cast<OffsetsWindow&>(d).tabs()->widget(0));
        for (int c = 0; c < 3; ++c)
            out["offsets" + std::to_string(c)] = grid->horizontalHeaderItem(c)->text();
        out["tab"] = dynamic_cast<OffsetsWindow&>(d).tabs()->tabText(0);
        d.reject();
    });
    doubleClick(w, v);
    trigger(w, Caption::EditNewCommand);
    p.handlers.push_back([&](QDialog& d) {
        labels(d, "command");
        d.reject();
    });
    doubleClick(w, w.selectedNode());
    // The Files window has no node of its own; the menu action opens it and this handler reads and
    // rejects it.
    p.handlers.push_back([&](QDialog& d) {
        labels(d, "files");
        d.reject();
    });
    trigger(w, Caption::CompilerFiles);
    // Leave the document as it was.
    while (w.action(Caption::EditUndo)->isEnabled())
        trigger(w, Caption::EditUndo);
    return out;
}

TEST_F(ConfigKivoWindow, EveryCaptionFollowsTheLanguageAndTheSettingsKeepTheGroupList) {
    // The first line of the settings chooses the language, 1 for Spanish and 2 for English. The
    // lines after it are the group list.
    ProgramFolder folder("1\n/scripts/panel one.txt\n/scripts/overhead.txt\n");
    Editor e(folder);
    EditorWindow& w = *e.window;
    ScriptedPrompts& p = *e.prompts;
    EXPECT_EQ(w.language(), authoring::kSpanish);
    EXPECT_EQ(w.menu(Caption::MenuFiles)->title(), "Ficheros");
    EXPECT_TRUE(w.action(Caption::LanguageSpanish)->isChecked());
    const auto spanish = windowCaptions(w, p);

    trigger(w, Caption::LanguageEnglish);
    // Switching writes the settings at once. Only the first line changes, and the group list must
    // come through untouched.
    EXPECT_EQ(folder.read("Config_kivo.ini"), "2\n/scripts/panel one.txt\n/scripts/overhead.txt\n");
    EXPECT_EQ(w.menu(Caption::MenuFiles)->title(), "Files");
    EXPECT_EQ(w.compilerButton()->text(), "Compiler");
    EXPECT_TRUE(w.action(Caption::LanguageEnglish)->isChecked());
    const auto english = windowCaptions(w, p);
    // Checked before the loop below, where at() would throw for a key that the Spanish map lacks.
    ASSERT_EQ(english.size(), spanish.size());
    authoring::LanguageTexts spa, eng;
    spa.load(folder.file("Config_kivo_spa.lng"));
    eng.load(folder.file("Config_kivo_eng.lng"));
    int changed = 0;
    for (const auto& [key, text] : english) {
        if (text != spanish.at(key)) ++changed;
    }
    // Only captions whose two language lines read the same stay ("Offset", "Static", ...).
    int sameLines = 0;
    for (int c = 0; c < static_cast<int>(Caption::Count); ++c) {
        const auto caption = static_cast<Caption>(c);
        if (QAction* a = w.action(caption)) {
            // Ties each action's text to its own line in the language file, so two captions that
            // were swapped would show up even though both are English.
            EXPECT_EQ(a->text().toStdString(), authoring::captionText(eng, caption));
            if (authoring::captionText(eng, caption) == authoring::captionText(spa, caption))
                ++sameLines;
        }
    }
    // No action caption reads the same in both files, so an action that failed to switch can't
    // hide behind equal texts.
    EXPECT_EQ(sameLines, 0);
    // A lower bound and not an exact count, so adding a caption doesn't break the test while a
    // whole window left untranslated may.
    EXPECT_GT(changed, 100);
    EXPECT_EQ(english.at("variabletitle"), "Parameters");
    EXPECT_EQ(english.at("link24"), "USB_DCMOTOR: DC motor card");
    EXPECT_EQ(english.at("offsets1"), "Description");
    EXPECT_EQ(english.at("tab"), "FLIGHT INSTRUMENTS");
    EXPECT_EQ(spanish.at("tab"), "INSTRUMENTOS DE VUELO");
    EXPECT_EQ(english.at("filestitle"), "Files");
    EXPECT_EQ(english.at("encoding"), "KIVO Export");
    EXPECT_EQ(english.at("compiling"), "KIVO Compiler");

    trigger(w, Caption::LanguageSpanish);
    EXPECT_EQ(folder.read("Config_kivo.ini"), "1\n/scripts/panel one.txt\n/scripts/overhead.txt\n");
    // The whole map must match the first Spanish one, which finds captions that switch in one
    // direction only.
    EXPECT_EQ(windowCaptions(w, p), spanish);

    // The group list window edits the list; closing it writes the settings file.
    trigger(w, Caption::BatchFiles);
    GroupListWindow* group = w.groupListWindow();
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->list().size(), 2u);
    // Typing starts at the very end. The expected settings show the typed path on a line of its
    // own, so the text there already ends with a line break.
    group->text()->moveCursor(QTextCursor::End);
    QTest::keyClicks(group->text(), "/scripts/pedestal.txt");
    group->close();
    EXPECT_EQ(folder.read("Config_kivo.ini"),
              "1\n/scripts/panel one.txt\n/scripts/overhead.txt\n/scripts/pedestal.txt\n");
}

// Runs `act` on the next message box that opens, from the event loop the box runs.
void whenBoxShows(std::function<void(QMessageBox*)> act) {
    // A real message box blocks its caller until it closes, so the test can't act on it
    // afterwards. A timer set beforehand runs in the box's own event loop, looks every 20 ms, and
    // goes on until a box shows.
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        // The cast gives null both when no modal window is open and when the modal window is
        // something other than a message box. In either case the timer simply tries again.
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr || !box->isVisible()) return;
        // Stopped before act runs, because act may process events and the timer would then fire
        // again on the same box. deleteLater is used because the timer is still delivering its own
        // signal.
        timer->stop();
        timer->deleteLater();
        act(box);
    });
    timer->start(20);
}

// What a real message box said and offered, and the box closed with its "No" or its only button.
struct SeenBox {
    QString text;
    QStringList buttons;
};
void answerNextBox(SeenBox& seen) {
    // Keeps a reference to seen, so the caller's variable has to live until the box has been
    // answered.
    whenBoxShows([&seen](QMessageBox* box) {
        seen.text = box->text();
        for (QAbstractButton* b : box->buttons())
            seen.buttons.push_back(b->text());
        // Sorted because the order of the buttons can differ between styles and platforms. The
        // expected lists are written in sorted order.
        seen.buttons.sort();
        // Prefers "No", so a delete question changes nothing. An error box has no such button and
        // is closed by its first one.
        QAbstractButton* no = box->button(QMessageBox::No);
        (no ? no : box->buttons().first())->click();
    });
}

// config_kivo starts in English unless Config_kivo.ini chooses Spanish ("1"): without the file,
// with the shipped one and with any other first line it is English; in either language the
// captions, the messages and the buttons of its real message boxes are all of that language.
TEST_F(ConfigKivoWindow, StartsInEnglishUnlessItsSettingsChooseSpanish) {
    std::string shipped;
    {
        // Read from the source tree, because ProgramFolder writes its own Config_kivo.ini and
        // doesn't copy the shipped one.
        std::ifstream in(KIVO_SOURCE_DIR "/data/Config_kivo.ini", std::ios::binary);
        shipped.assign(std::istreambuf_iterator<char>(in), {});
    }
    // What each language shows.
    struct Case {
        QString files, language, compiler, deleteQuestion, wrongVersion, cannotOpen, noFile;
        QStringList questionButtons, errorButtons;
    };
    const Case english{"Files",
                       "Language",
                       "Compiler",
                       "Delete this node",
                       "Wrong file version",
                       "Cannot open",
                       "no such file",
                       {"No", "Yes"},
                       {"OK"}};
    const Case spanish{"Ficheros",
                       "Idioma",
                       "Compilador",
                       "Eliminar este nodo",
                       "Version de fichero incorrecta",
                       "No se puede abrir",
                       "no existe",
                       {"No", "Sí"},
                       {"Aceptar"}};
    // Config_kivo.ini's text (nullopt: no file) and the language it gives.
    const std::vector<std::pair<std::string, std::optional<std::string>>> settings = {
        {"no settings file", std::nullopt},
        {"shipped settings file", shipped},
        {"English", "2\n"},
        {"empty first line", "\n/scripts/a.txt\n"},
        {"Spanish", "1\n/scripts/a.txt\n"}};
    for (const auto& [name, text] : settings) {
        SCOPED_TRACE(name);
        // A reference and not a copy, since the language check below compares addresses to tell
        // which case was chosen.
        const Case& c = name == "Spanish" ? spanish : english;
        // Made anew in each round and declared before the window, so the window is destroyed first
        // and its folder removed after it.
        ProgramFolder folder;
        if (text) {
            folder.write("Config_kivo.ini", *text);
        } else {
            // The ProgramFolder constructor has already written a settings file with "2", so the
            // case without one has to remove it.
            std::filesystem::remove(folder.file("Config_kivo.ini"));
        }
        folder.write("good.txt", "Var 0001\n{\nV0001 = 2\n}\n");
        ASSERT_EQ(QProcess::execute(KIVO_BIN_DIR "/kivo_compiler",
                                    {folder.qfile("good.txt"), folder.qfile("good.ssi"),
                                     folder.qfile("good.log")}),
                  0);
        // A file filled with this one byte is refused with the "wrong file version" message, which
        // is the error box checked below.
        folder.write("old.ssi", std::string(376, '\3'));

        // The window with its real message boxes.
        EditorWindow w(folder.locations(), "test", nullptr);
        w.show();
        EXPECT_EQ(w.menu(Caption::MenuFiles)->title(), c.files);
        EXPECT_EQ(w.menu(Caption::MenuLanguage)->title(), c.language);
        EXPECT_EQ(w.compilerButton()->text(), c.compiler);
        EXPECT_EQ(w.language() == authoring::kSpanish, &c == &spanish);

        w.openStartupArgument({folder.qfile("good.ssi")});
        w.selectNode(w.document().firstTopLevel());
        SeenBox question;
        // Set up before the trigger, because trigger does not return until the box has been
        // closed.
        answerNextBox(question);
        trigger(w, Caption::EditDelete);
        EXPECT_TRUE(question.text.startsWith(c.deleteQuestion)) << question.text.toStdString();
        EXPECT_EQ(question.buttons, c.questionButtons);
        // The variable and its command are both still there.
        EXPECT_EQ(treeTexts(w).size(), 2u);  // answered "No"

        SeenBox error;
        answerNextBox(error);
        w.openStartupArgument({folder.qfile("old.ssi")});
        EXPECT_TRUE(error.text.startsWith(c.wrongVersion)) << error.text.toStdString();
        EXPECT_EQ(error.buttons, c.errorButtons);

        SeenBox missing;
        answerNextBox(missing);
        w.openStartupArgument({folder.qfile("missing.ssi")});
        // Compared in full, so the order of the message, the path and the reason is fixed in both
        // languages.
        EXPECT_EQ(missing.text, c.cannotOpen + " " + folder.qfile("missing.ssi") + ": " + c.noFile);
        EXPECT_EQ(missing.buttons, c.errorButtons);
    }
}

// A failed compile shows its log and leaves the output as it was: an older good script stays
// byte for byte, and where there was none, none is made.
TEST_F(ConfigKivoWindow, AFailedCompileLeavesTheOutputAsItWas) {
    ProgramFolder folder;
    folder.write("panel.txt", "Var 0001, name A\n{\nV0001 = 1\n}\n");
    Editor e(folder);
    EditorWindow& w = *e.window;
    ScriptedPrompts& p = *e.prompts;
    // No files are chosen yet, so the first press of the button opens the Files window and
    // compiles nothing. Each path is queued right before the click that asks for it.
    p.handlers.push_back([&](QDialog& d) {
        auto& files = dynamic_cast<FilesWindow&>(d);
        p.files.push_back(folder.qfile("panel.txt"));
        QTest::mouseClick(files.inputButton(), Qt::LeftButton);
        p.files.push_back(folder.qfile("panel.ssi"));
        QTest::mouseClick(files.outputButton(), Qt::LeftButton);
        d.accept();
    });
    QTest::mouseClick(w.compilerButton(), Qt::LeftButton);
    // Compiles the chosen pair again and checks the log's verdict. The empty queue afterwards
    // shows that a log did appear, since otherwise its handler and its checks would never have
    // run.
    auto compile = [&](bool fails) {
        p.handlers.push_back([fails](QDialog& d) {
            EXPECT_EQ(d.objectName(), "Log");
            EXPECT_EQ(dynamic_cast<LogWindow&>(d).showsFailure(), fails);
            d.accept();
        });
        QTest::mouseClick(w.compilerButton(), Qt::LeftButton);
        EXPECT_TRUE(p.handlers.empty());
    };
    compile(false);
    // The bytes of the good compile, kept as the reference for the failed one.
    const auto older = readFileBytes(folder.file("panel.ssi"));
    ASSERT_TRUE(older.has_value());

    // The same file now has an unknown word in its second line, so the next compile fails on a
    // path that already has a good output.
    folder.write("panel.txt", "Var 0001, name A\nNOSUCHWORD 12\n");
    compile(true);
    EXPECT_EQ(readFileBytes(folder.file("panel.ssi")), older);
    // The second half of the rule: with no earlier output, the failed compile must not leave a
    // partial or empty file.
    std::filesystem::remove(folder.file("panel.ssi"));
    compile(true);
    EXPECT_FALSE(std::filesystem::exists(folder.file("panel.ssi")));
}

TEST_F(ConfigKivoWindow, CompilerFilesBatchCompileHelpAndVersions) {
    ProgramFolder folder;
    folder.write("panel.txt", "Var 0001, name A\n{\nV0001 = 1\n}\n");
    folder.write("overhead.txt", "Var 0001, name B\n{\nV0001 = 2\n}\n");
    Editor e(folder);
    EditorWindow& w = *e.window;
    ScriptedPrompts& p = *e.prompts;
    authoring::Document& doc = w.document();

    // The "Compiler" button without files opens "Files"; its folder pictures choose them.
    p.handlers.push_back([&](QDialog& d) {
        auto& files = dynamic_cast<FilesWindow&>(d);
        p.files.push_back(folder.qfile("panel.txt"));
        QTest::mouseClick(files.inputButton(), Qt::LeftButton);
        p.files.push_back(folder.qfile("panel.ssi"));
        QTest::mouseClick(files.outputButton(), Qt::LeftButton);
        d.accept();
    });
    // The first press only chooses the files. The second press below does the compile and loads
    // the result as the current document.
    QTest::mouseClick(w.compilerButton(), Qt::LeftButton);
    EXPECT_EQ(w.compileInput(), folder.qfile("panel.txt"));
    p.handlers.push_back([](QDialog& d) {
        EXPECT_EQ(d.objectName(), "Log");
        EXPECT_FALSE(dynamic_cast<LogWindow&>(d).showsFailure());
        d.accept();
    });
    QTest::mouseClick(w.compilerButton(), Qt::LeftButton);
    EXPECT_EQ(doc.fileName(), folder.file("panel.ssi"));
    EXPECT_FALSE(doc.modified());
    // Reads the output into a separate document and compares the source texts, so the window and
    // the file must hold the same script.
    authoring::Document reopened;
    ASSERT_TRUE(authoring::openDocument(reopened, folder.file("panel.ssi")).ok());
    EXPECT_EQ(reopened.sourceText(), doc.sourceText());

    // An existing output: "no" to the overwrite question empties the path.
    p.handlers.push_back([&](QDialog& d) {
        p.files.push_back(folder.qfile("panel.ssi"));
        // Queued for the overwrite question. Without it ScriptedPrompts would answer yes, and the
        // path would be kept.
        p.answers.push_back(false);
        QTest::mouseClick(dynamic_cast<FilesWindow&>(d).outputButton(), Qt::LeftButton);
        d.accept();
    });
    trigger(w, Caption::CompilerFiles);
    EXPECT_TRUE(w.compileOutput().isEmpty());

    // "Lotes": both files as one script, the second one's variable renumbered.
    trigger(w, Caption::BatchFiles);
    w.groupListWindow()->text()->setPlainText(folder.qfile("panel.txt") + "\n" +
                                              folder.qfile("overhead.txt") + "\n");
    // Closed before compiling, so the edited list has been taken over by the time the batch
    // starts.
    w.groupListWindow()->close();
    p.handlers.push_back(accept());
    trigger(w, Caption::BatchCompile);
    w.tree()->expandAll();
    // Both files define variable 1, so the second becomes 2. Its command still refers to B by name
    // and so follows the new number.
    EXPECT_EQ(treeTexts(w), (std::vector<std::string>{"Var 0001, name A", "&A = 1    ",
                                                      "Var 0002, name B", "&B = 2    "}));
    EXPECT_TRUE(doc.modified());
    EXPECT_FALSE(w.action(Caption::FileSave)->isEnabled());

    // Help in the language of the settings, and the version conversion's messages.
    trigger(w, Caption::HelpHelp);
    EXPECT_FALSE(p.errors.empty());  // the scratch folder has no help pages
    // The name of the page carries the language, "eng" here because the folder's settings start
    // with 2. openPage only records the path, so no browser starts.
    folder.write("help/config_kivoeng.html", "<html></html>");
    trigger(w, Caption::HelpHelp);
    EXPECT_EQ(p.pages.back(), folder.qfile("help/config_kivoeng.html"));
    p.files.push_back(folder.qfile("panel.ssi"));
    // The file just compiled is not one the conversion accepts, so it must end with message 56.
    trigger(w, Caption::UtilitiesVersions);
    EXPECT_TRUE(p.errors.back().startsWith(w.texts().text(56).data()));
    p.handlers.push_back([](QDialog& d) {
        EXPECT_EQ(d.objectName(), "About");
        d.accept();
    });
    trigger(w, Caption::HelpAbout);
}

TEST_F(ConfigKivoWindow, DamagedFilesLeaveTheDocumentAloneAndShortLanguageFilesKeepCaptions) {
    ProgramFolder folder;
    // A language file of ten lines and a catalogue with a malformed line.
    folder.write("Config_kivo_eng.lng",
                 "Files\nEdit\nView\nLanguage\nHelp\nNew\nOpen\nSave\n"
                 "Save as\nExit\n");
    // The three good lines make one group and two offsets; the malformed line must be skipped
    // without losing the line after it.
    folder.write("Config_kivo_eng.cat",
                 "0|1|Gauges|\n1|$0BC0|flaps|2|\nbroken line\n"
                 "1|$02BC|airspeed|4|\n");
    Editor e(folder);
    EditorWindow& w = *e.window;
    ScriptedPrompts& p = *e.prompts;
    // "New" is the sixth line of the short file. "Delete" is not among its ten lines and has to
    // come from the built-in texts.
    EXPECT_EQ(w.action(Caption::FileNew)->text(), "New");
    EXPECT_EQ(w.action(Caption::EditDelete)->text(), "Delete");  // built in, in English
    EXPECT_EQ(w.compilerButton()->text(), "Compiler");

    folder.write("good.txt", "Var 0001\n{\nV0001 = 2\n}\n");
    ASSERT_EQ(QProcess::execute(
                  KIVO_BIN_DIR "/kivo_compiler",
                  {folder.qfile("good.txt"), folder.qfile("good.ssi"), folder.qfile("good.log")}),
              0);
    w.openStartupArgument({folder.qfile("good.ssi")});
    const std::vector<std::string> good = treeTexts(w);
    ASSERT_EQ(good.size(), 2u);
    const auto bytes = *readFileBytes(folder.file("good.ssi"));
    // Drops just the last byte, the smallest cut that leaves a file incomplete.
    folder.write("cut.ssi", std::string(bytes.begin(), bytes.end() - 1));
    folder.write("garbage.ssi", "\x04 this is no compiled script");
    folder.write("old.ssi", std::string(376, '\3'));
    // The order matters: old.ssi comes last so that the newest error after the loop is the version
    // message checked there.
    for (const char* name : {"cut.ssi", "garbage.ssi", "old.ssi"}) {
        p.files.push_back(folder.qfile(name));
        trigger(w, Caption::FileOpen);
        ASSERT_FALSE(p.errors.empty()) << name;
        // Only the newest error is looked at. It must name this round's file, so an error left
        // from an earlier round doesn't count.
        EXPECT_TRUE(p.errors.back().contains(name)) << p.errors.back().toStdString();
        EXPECT_EQ(treeTexts(w), good) << name;
        EXPECT_EQ(w.document().fileName(), folder.file("good.ssi"));
    }
    // Messages the file lacks come from the built-in texts.
    EXPECT_TRUE(p.errors.back().startsWith("Wrong file version")) << p.errors.back().toStdString();

    // The offsets window shows the good lines.
    trigger(w, Caption::EditNewVariable);
    p.handlers.push_back([](QDialog& d) {
        auto& v = dynamic_cast<VariableDialog&>(d);
        QTest::mouseClick(v.linkPanel(), Qt::LeftButton);
        QTest::mouseDClick(v.field(F::Offset), Qt::LeftButton);
        d.reject();
    });
    p.handlers.push_back(chooseLinkEntry(3));
    p.handlers.push_back([](QDialog& d) {
        auto& offsets = dynamic_cast<OffsetsWindow&>(d);
        // Two offsets remain of the three lines that follow the group. The tab shows the group's
        // name in capitals, and $02BC is listed first although it stands last in the file.
        EXPECT_EQ(offsets.tabs()->count(), 1);
        EXPECT_EQ(offsets.tabs()->tabText(0), "GAUGES");
        auto* grid = qobject_cast<QTableWidget*>(offsets.tabs()->widget(0));
        ASSERT_EQ(grid->rowCount(), 2);
        EXPECT_EQ(grid->item(0, 0)->text(), "$02BC");
        d.reject();
    });
    doubleClick(w, w.selectedNode());
    EXPECT_TRUE(p.handlers.empty());
}

// The window as the README shows it: an example script, expanded, a node selected, and the
// variable dialog of that node, in English; and a Spanish window's delete question. Saved as PNG
// files where KIVO_SCREENSHOT_DIR points.
TEST_F(ConfigKivoWindow, Screenshot) {
    ProgramFolder folder("2\n");
    Editor e(folder);
    EditorWindow& w = *e.window;
    e.prompts->handlers.push_back(accept());
    w.openStartupArgument({QString(KIVO_SOURCE_DIR "/data/examples/gear_warning.txt")});
    w.tree()->expandAll();
    const NodeIndex check = w.document().node(w.document().firstTopLevel()).nextSibling;
    w.selectNode(w.document().node(w.document().node(check).nextSibling).firstChild);
    // Lets pending layout and paint events finish, so the picture shows the expanded tree with its
    // selection.
    QApplication::processEvents();
    const QImage window = w.grab().toImage();
    EXPECT_FALSE(window.isNull());
    QImage dialog;
    e.prompts->handlers.push_back([&](QDialog& d) {
        // The dialog has only just been shown, so its events are processed before it is drawn into
        // the image.
        QApplication::processEvents();
        dialog = d.grab().toImage();
        d.reject();
    });
    w.editNode(check);
    // The image stays null if the handler never ran, so this also shows that the dialog opened.
    EXPECT_FALSE(dialog.isNull());

    ProgramFolder spanishFolder("1\n");
    // Given no prompts, the window uses its real message boxes, and one of those is what has to be
    // pictured.
    EditorWindow spanish(spanishFolder.locations(), "test", nullptr);
    spanish.show();
    // Compiled beforehand so that a finished script is opened. Opening the text would show the
    // compile log, and there is no scripted prompt here to close it.
    ASSERT_EQ(QProcess::execute(KIVO_BIN_DIR "/kivo_compiler",
                                {KIVO_SOURCE_DIR "/data/examples/gear_warning.txt",
                                 spanishFolder.qfile("gear_warning.ssi"),
                                 spanishFolder.qfile("gear_warning.log")}),
              0);
    spanish.openStartupArgument({spanishFolder.qfile("gear_warning.ssi")});
    QImage box;
    whenBoxShows([&box](QMessageBox* b) {
        QApplication::processEvents();
        box = b->grab().toImage();
        // Answering "No" ends the box, so that trigger returns and nothing is deleted.
        b->button(QMessageBox::No)->click();
    });
    spanish.selectNode(spanish.document().firstTopLevel());
    trigger(spanish, Caption::EditDelete);
    EXPECT_FALSE(box.isNull());

    const QString dir = qEnvironmentVariable("KIVO_SCREENSHOT_DIR");
    // Without the variable the test still makes all three images and checks them, but writes
    // nothing. With it the folder must exist, because save() does not create one.
    if (!dir.isEmpty()) {
        EXPECT_TRUE(window.save(dir + "/config_kivo.png"));
        EXPECT_TRUE(dialog.save(dir + "/config_kivo_variable.png"));
        EXPECT_TRUE(box.save(dir + "/config_kivo_question_spanish.png"));
    }
}

// Checks two round trips that must give back the same bytes: through the ASCII form with
// config_kivo alone, and through the script text with kivo_compiler making the script again.
TEST(ConfigKivoProgram, ExportsAndImportsWithoutAWindow) {
    ProgramFolder folder;
    folder.write("a.txt", kEquivalentSource);
    ASSERT_EQ(
        QProcess::execute(KIVO_BIN_DIR "/kivo_compiler",
                          {folder.qfile("a.txt"), folder.qfile("a.ssi"), folder.qfile("a.log")}),
        0);
    // Gives the exit code, or -1 when the program didn't start, didn't finish in two minutes or
    // crashed, so these can't be taken for one of its own results.
    auto run = [](const QStringList& args, QString* err = nullptr) {
        QProcess p;
        p.start(KIVO_BIN_DIR "/config_kivo", args);
        if (!p.waitForFinished(120000)) return -1;
        if (err) *err = QString::fromUtf8(p.readAllStandardError());
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    };
    EXPECT_EQ(run({"--export-ascii", folder.qfile("a.ssi"), folder.qfile("a.asc")}), 0);
    EXPECT_EQ(run({"--import-ascii", folder.qfile("a.asc"), folder.qfile("b.ssi")}), 0);
    EXPECT_EQ(readFileBytes(folder.file("b.ssi")), readFileBytes(folder.file("a.ssi")));
    EXPECT_EQ(run({"--export-txt", folder.qfile("a.ssi"), folder.qfile("c.txt")}), 0);
    // Only the exit code is checked for the encoded export; the comparison after it concerns the
    // text.
    EXPECT_EQ(run({"--export-encoded", folder.qfile("a.ssi"), folder.qfile("c.ssc")}), 0);
    EXPECT_EQ(
        QProcess::execute(KIVO_BIN_DIR "/kivo_compiler",
                          {folder.qfile("c.txt"), folder.qfile("c.ssi"), folder.qfile("c.log")}),
        0);
    EXPECT_EQ(readFileBytes(folder.file("c.ssi")), readFileBytes(folder.file("a.ssi")));

    folder.write("old.ssi", std::string(376, '\3'));
    QString err;
    // A script that can't be read gives exit code 1, a message naming it and no output file. Code
    // 2, below, is for a call with the output argument left out.
    EXPECT_EQ(run({"--export-txt", folder.qfile("old.ssi"), folder.qfile("d.txt")}, &err), 1);
    EXPECT_TRUE(err.contains("old.ssi")) << err.toStdString();
    EXPECT_FALSE(QFileInfo::exists(folder.qfile("d.txt")));
    EXPECT_EQ(run({"--export-txt", folder.qfile("a.ssi")}, &err), 2);
    EXPECT_EQ(run({"--version"}, &err), 0);
}

// The exports read their script whole: a named pipe (which nobody writes), a device without an
// end or a folder is refused at once with a message naming it, and nothing is written.
TEST(ConfigKivoProgram, ExportOfAPipeOrADeviceEndsWithAnErrorInsteadOfWaiting) {
    ProgramFolder folder;
    // Opening a named pipe for reading normally waits until somebody opens it for writing, which
    // nobody does here.
    ASSERT_EQ(::mkfifo(folder.file("pipe.ssi").c_str(), 0600), 0);
    std::filesystem::create_directory(folder.file("folder.ssi"));
    const struct {
        std::string in;
        const char* reason;
    } cases[] = {
        {folder.file("pipe.ssi"), "not a regular file (a named pipe)"},
        {"/dev/zero", "not a regular file (a device)"},
        {folder.file("folder.ssi"), "Is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Set for the child directly, because this test doesn't use the fixture and so can't count
        // on startApplication having set it.
        env.insert("QT_QPA_PLATFORM", "offscreen");
        p.setProcessEnvironment(env);
        p.start(KIVO_BIN_DIR "/config_kivo",
                {"--export-txt", QString::fromStdString(c.in), folder.qfile("out.txt")});
        // A refusal takes no time; a program that waits on the pipe is ended after the bound.
        if (!p.waitForFinished(20000)) {
            // The child is ended and waited for, so that none is left running. ADD_FAILURE doesn't
            // stop the test, and the loop goes on to the other inputs.
            p.kill();
            p.waitForFinished();
            ADD_FAILURE() << "config_kivo --export-txt did not return";
            continue;
        }
        const std::string err = p.readAllStandardError().toStdString();
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 1) << err;
        // Looks for the path and the reason together, so an error about some other file or with
        // another cause doesn't pass.
        EXPECT_NE(err.find(c.in + ": " + c.reason), std::string::npos) << err;
        EXPECT_FALSE(QFileInfo::exists(folder.qfile("out.txt")));
    }
}

}  // namespace
}  // namespace kivo::config_kivo::test

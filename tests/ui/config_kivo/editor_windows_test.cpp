// What config_kivo's windows show the user beyond their rules: operand boxes that show whole
// names, refusals that say why (and go when their field is switched off), a file that cannot be
// opened, and "Compiler" as one step that compiles, saves on success and shows the result.
#include <QComboBox>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTreeWidget>

#include "authoring/editor_messages.h"
#include "config_kivo_test_support.h"
#include "core/file_io.h"
#include "ui/config_kivo/command_dialog.h"
#include "ui/config_kivo/link_windows.h"
#include "ui/config_kivo/small_windows.h"
#include "ui/config_kivo/variable_dialog.h"

namespace kivo::config_kivo::test {
namespace {

using authoring::NodeIndex;
using F = authoring::VariableField;
using CF = authoring::CommandField;

class EditorWindows : public ::testing::Test {
protected:
    static void SetUpTestSuite() { startApplication(); }
};

// Saves a picture for the documentation where KIVO_SCREENSHOT_DIR points.
void screenshot(QWidget& w, const char* name) {
    const QString dir = qEnvironmentVariable("KIVO_SCREENSHOT_DIR");
    if (!dir.isEmpty()) {
        EXPECT_TRUE(w.grab().save(dir + "/" + name));
    }
}

// True when the editable `box` shows all of its text: the text fits the box's edit field (the box
// minus its frame and arrow) and the field's margins.
bool showsWholeText(const QComboBox* box) {
    QStyleOptionComboBox option;
    option.initFrom(box);
    option.editable = true;
    const QRect field = box->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                     QStyle::SC_ComboBoxEditField, box);
    const QLineEdit* edit = box->lineEdit();
    const QMargins m = edit->textMargins();
    const int room = std::min(field.width(), edit->contentsRect().width()) - m.left() - m.right() -
                     4;  // 2 px each side
    return QFontMetrics(edit->font()).horizontalAdvance(edit->text()) <= room;
}

// A script whose names are as long as a name can be (14 characters).
constexpr const char* kLongNames =
    "Var 0001, name LDG_LIGHT_SIM\n"
    "Var 0002, name GEAR_LEVER_POS\n"
    "{\n"
    "&LDG_LIGHT_SIM = &GEAR_LEVER_POS + 1\n"
    "IF &GEAR_LEVER_POS = &LDG_LIGHT_SIM\n"
    "{\n"
    "}\n"
    "}\n";

// The operand of `box`'s list that needs the most room.
QString widestItem(const QComboBox* box) {
    const QFontMetrics metrics(box->font());
    QString widest;
    for (int i = 0; i < box->count(); ++i) {
        if (metrics.horizontalAdvance(box->itemText(i)) > metrics.horizontalAdvance(widest))
            widest = box->itemText(i);
    }
    return widest;
}

TEST_F(EditorWindows, CommandDialogShowsWholeOperandNames) {
    ProgramFolder folder;
    folder.write("long.txt", kLongNames);
    Editor e(folder);
    EditorWindow& w = *e.window;
    e.prompts->handlers.push_back([](QDialog& d) {  // the compile log
        EXPECT_FALSE(dynamic_cast<LogWindow&>(d).showsFailure());
        d.accept();
    });
    w.openStartupArgument({folder.qfile("long.txt")});
    const authoring::Document& doc = w.document();
    const NodeIndex second = doc.node(doc.firstTopLevel()).nextSibling;
    const NodeIndex assignment = doc.node(second).firstChild;
    const NodeIndex condition = doc.node(assignment).nextSibling;
    for (NodeIndex node : {assignment, condition}) {
        bool ran = false;
        e.prompts->handlers.push_back([&](QDialog& d) {
            ran = true;
            QApplication::processEvents();
            auto& c = dynamic_cast<CommandDialog&>(d);
            if (node == assignment) screenshot(d, "config_kivo_command.png");
            int filled = 0;
            for (int i = 0; i < authoring::kCommandFieldCount; ++i) {
                QComboBox* box = c.list(static_cast<CF>(i));
                if (box == nullptr || !box->isEditable()) continue;
                QLineEdit* edit = box->lineEdit();
                if (!edit->text().trimmed().isEmpty()) ++filled;
                EXPECT_TRUE(showsWholeText(box)) << edit->text().toStdString();
                EXPECT_NE(edit->text(), "&searching");  // the names were resolved
                // Every box has room for the widest operand the document offers.
                edit->setText(widestItem(box));
                EXPECT_EQ(edit->text().size(), 15);
                EXPECT_TRUE(showsWholeText(box)) << box->objectName().toStdString();
            }
            EXPECT_EQ(filled, node == assignment ? 3 : 2);
            d.reject();
        });
        w.editNode(node);
        EXPECT_TRUE(ran);
    }
}

// A refusal says why beside the dialog's buttons and in the field's tooltip, names the variable
// that already has the name or number, and goes when the link kind switches its field off.
TEST_F(EditorWindows, VariableDialogSaysWhyAndDropsTheMarkOfAFieldSwitchedOff) {
    ProgramFolder folder;
    folder.write("two.txt", "Var 0007, name GEAR\nVar 0008\n");
    Editor e(folder);
    EditorWindow& w = *e.window;
    ScriptedPrompts& p = *e.prompts;
    p.handlers.push_back([](QDialog& d) { d.accept(); });  // the compile log
    w.openStartupArgument({folder.qfile("two.txt")});
    const NodeIndex second = w.document().node(w.document().firstTopLevel()).nextSibling;

    p.handlers.push_back([&](QDialog& d) {
        auto& v = dynamic_cast<VariableDialog&>(d);
        EXPECT_TRUE(v.reason()->text().isEmpty());
        struct Case {
            const char* name;
            const char* says;  // part of the reason line
        };
        const Case cases[] = {
            {"gear", "V0007"},
            {"A B", "letters A-Z, digits 0-9 and _"},
        };
        for (const Case& c : cases) {
            v.field(F::Name)->setText(c.name);
            QTest::mouseClick(v.okButton(), Qt::LeftButton);
            EXPECT_TRUE(d.isVisible()) << c.name;
            const QString reason = v.reason()->text();
            EXPECT_TRUE(reason.contains(c.says)) << reason.toStdString();
            EXPECT_TRUE(reason.startsWith("Name")) << reason.toStdString();
            EXPECT_TRUE(v.reason()->isVisible());
            EXPECT_EQ(v.field(F::Name)->toolTip(), reason.mid(reason.indexOf(':') + 2));
            EXPECT_FALSE(v.field(F::Name)->styleSheet().isEmpty());
        }
        v.field(F::Name)->setText("FLAPS");
        v.setLinkKind(static_cast<int32_t>(LinkKind::FsuipcIn));
        v.field(F::Offset)->setText("0BC0");
        QTest::mouseClick(v.okButton(), Qt::LeftButton);
        EXPECT_FALSE(v.field(F::Offset)->styleSheet().isEmpty());
        EXPECT_FALSE(v.reason()->text().isEmpty());
        // Back to no link: the offset is off, without the frame, and nothing is said any more.
        v.setLinkKind(0);
        EXPECT_FALSE(v.field(F::Offset)->isEnabled());
        EXPECT_TRUE(v.field(F::Offset)->styleSheet().isEmpty());
        EXPECT_TRUE(v.reason()->text().isEmpty());
        d.reject();
    });
    w.editNode(second);
    EXPECT_TRUE(p.handlers.empty());
}

TEST_F(EditorWindows, AStartupFileThatIsMissingIsReportedAndNoFileIsShown) {
    ProgramFolder folder("1\n");
    Editor e(folder);
    EditorWindow& w = *e.window;
    for (const char* name : {"gone.ssi", "gone.txt", "help"}) {
        e.prompts->errors.clear();
        w.openStartupArgument({folder.qfile(name)});
        ASSERT_EQ(e.prompts->errors.size(), 1u) << name;
        EXPECT_TRUE(e.prompts->errors[0].contains(folder.qfile(name)))
            << e.prompts->errors[0].toStdString();
        EXPECT_TRUE(e.prompts->windows.empty()) << name;  // no compile log of a missing text
        EXPECT_FALSE(w.windowTitle().contains("kivo.ssi")) << w.windowTitle().toStdString();
        EXPECT_FALSE(w.fileName()->text().contains("kivo.ssi"));
        EXPECT_EQ(w.document().nodeCount(), 0u);
    }
    // An opened file is named in the title.
    folder.write("real.txt", "Var 0001\n");
    folder.write("real.ssi", "");
    e.prompts->handlers.push_back([&](QDialog& d) {
        auto& files = dynamic_cast<FilesWindow&>(d);
        e.prompts->files = {folder.qfile("real.txt"), folder.qfile("real.ssi")};
        QTest::mouseClick(files.inputButton(), Qt::LeftButton);
        QTest::mouseClick(files.outputButton(), Qt::LeftButton);
        QTest::mouseClick(files.compileButton(), Qt::LeftButton);
    });
    e.prompts->handlers.push_back([](QDialog& d) { d.accept(); });
    QTest::mouseClick(w.compilerButton(), Qt::LeftButton);
    EXPECT_EQ(w.windowTitle(), "real.ssi - Config_KIVO");
}

// "Compiler" in one step: the "Files" window's own "Compiler" button compiles, the output is
// saved before the log is shown, and the log ends with what happened to the output.
TEST_F(EditorWindows, CompilerSavesAGoodScriptBeforeTheLogAndNothingOfABadOne) {
    ProgramFolder folder;
    folder.write("panel.txt", "Var 0001, name A\n{\nV0001 = 1\n}\n");
    Editor e(folder);
    EditorWindow& w = *e.window;
    ScriptedPrompts& p = *e.prompts;
    const std::string output = folder.file("panel.ssi");

    p.handlers.push_back([&](QDialog& d) {
        auto& files = dynamic_cast<FilesWindow&>(d);
        // Paths are chosen with the folder pictures only, and their fields look it.
        for (QLineEdit* path : {files.inputField(), files.outputField()}) {
            EXPECT_TRUE(path->isReadOnly());
            EXPECT_EQ(path->palette().color(QPalette::Base),
                      path->palette().color(QPalette::Window));
        }
        EXPECT_FALSE(files.compileButton()->isEnabled());
        p.files = {folder.qfile("panel.txt"), folder.qfile("panel.ssi")};
        QTest::mouseClick(files.inputButton(), Qt::LeftButton);
        EXPECT_FALSE(files.compileButton()->isEnabled());
        QTest::mouseClick(files.outputButton(), Qt::LeftButton);
        ASSERT_TRUE(files.compileButton()->isEnabled());
        EXPECT_EQ(files.compileButton()->text(), w.compilerButton()->text());
        QTest::mouseClick(files.compileButton(), Qt::LeftButton);
    });
    p.handlers.push_back([&](QDialog& d) {
        auto& log = dynamic_cast<LogWindow&>(d);
        EXPECT_FALSE(log.showsFailure());
        EXPECT_TRUE(std::filesystem::exists(output));  // already saved while the log shows
        EXPECT_TRUE(log.text()->toPlainText().contains("Saved: " + QString::fromStdString(output)))
            << log.text()->toPlainText().toStdString();
        screenshot(d, "config_kivo_compiled.png");
        d.accept();
    });
    QTest::mouseClick(w.compilerButton(), Qt::LeftButton);
    EXPECT_TRUE(p.handlers.empty());
    EXPECT_EQ(w.document().fileName(), output);
    EXPECT_FALSE(w.document().modified());
    const auto good = readFileBytes(output);
    ASSERT_TRUE(good.has_value());

    // A bad script: the errors with their lines, and the older output stays byte for byte.
    folder.write("panel.txt", "Var 0001, name A\n{\nV0001 = 1\nNOSUCHWORD 12\n}\n");
    p.handlers.push_back([&](QDialog& d) {
        auto& log = dynamic_cast<LogWindow&>(d);
        EXPECT_TRUE(log.showsFailure());
        const QString text = log.text()->toPlainText();
        EXPECT_TRUE(text.contains("Line: 4 NOSUCHWORD")) << text.toStdString();
        EXPECT_TRUE(text.contains("Not saved: " + QString::fromStdString(output)))
            << text.toStdString();
        EXPECT_EQ(readFileBytes(output), good);
        d.accept();
    });
    QTest::mouseClick(w.compilerButton(), Qt::LeftButton);
    EXPECT_TRUE(p.handlers.empty());
    EXPECT_EQ(readFileBytes(output), good);

    // "Cancel" in "Files" keeps the paths that were set.
    p.handlers.push_back([&](QDialog& d) {
        auto& files = dynamic_cast<FilesWindow&>(d);
        p.files = {folder.qfile("other.txt")};
        QTest::mouseClick(files.inputButton(), Qt::LeftButton);
        d.reject();
    });
    w.action(authoring::Caption::CompilerFiles)->trigger();
    EXPECT_EQ(w.compileInput(), folder.qfile("panel.txt"));
}

}  // namespace
}  // namespace kivo::config_kivo::test

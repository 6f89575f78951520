// Export to TXT, ASCII and encoded files and import from ASCII: the shipped examples survive each
// round trip, and the documented losses and faults behave as the file formats promise.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "authoring/document_file.h"
#include "authoring/export_ascii.h"
#include "authoring/export_encoded.h"
#include "authoring/export_text.h"
#include "authoring/import_ascii.h"
#include "authoring_test_support.h"
#include "core/record_codec.h"
#include "core/script.h"
#include "core/script_loader.h"

namespace kivo::authoring {
namespace {

// Sorted because directory_iterator gives no fixed order; the progress test at the end takes
// front() and so gets the same example on each run. That test also needs at least one .txt in the
// folder. A missing folder makes the iterator throw.
std::vector<std::string> exampleFiles() {
    std::vector<std::string> files;
    for (const auto& e :
         std::filesystem::directory_iterator(std::string(KIVO_SOURCE_DIR) + "/data/examples"))
        if (e.path().extension() == ".txt") files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

// Documents are compared through their records in the Plain variant, so two of them count as equal
// when the compiled file would be the same, byte for byte.
std::vector<std::uint8_t> plainBytes(const Document& doc) {
    return encodeCompiledFile(documentRecords(doc), FileVariant::Plain);
}

// Returns void because ASSERT_FALSE may only be used in a function without a result. A failed
// compile ends this helper but not the calling test, which goes on with whatever the document then
// holds.
void compileExample(const std::string& path, Document& doc) {
    doc.clear();
    const CompileResult r = compileFile(path, doc, test::englishTexts(), test::quietOptions());
    ASSERT_FALSE(r.failed) << test::firstErrorLine(r);
}

const TextExportHeader kHeader{"Config_KIVO ver 5.2", "panel.txt", "2026-12-15"};

// The text after the header (five lines and two empty ones).
std::string bodyOf(const std::string& text) {
    std::size_t pos = 0;
    // Seven newlines end the five header lines and the two empty ones, so the body starts right
    // after the seventh. The text must hold that many: find() would otherwise give npos, and npos
    // + 1 wraps to 0, which restarts the search at the top.
    for (int i = 0; i < 7; ++i)
        pos = text.find('\n', pos) + 1;
    return text.substr(pos);
}

TEST(TextExport, HeaderAndEmptyDocument) {
    Document doc;
    // The date line's own newline and the two after it close the header; bodyOf() relies on this
    // count.
    EXPECT_EQ(exportText(doc, kHeader),
              "// *****************************************************************************\n"
              "// * Config_KIVO ver 5.2\n"
              "// *****************************************************************************\n"
              "// * FileName : panel.txt\n"
              "// * Date : 2026-12-15\n"
              "\n\n");
}

TEST(TextExport, IndentsBlocksAndGivesAnEmptyIfItsBracesEvenWhenLast) {
    Document doc;
    // Covers three places for an empty block: an IF in the middle of a variable, an ELSE after a
    // filled IF, and an IF that is the last node of the whole document, with nothing after it to
    // trigger the closing brace.
    ASSERT_FALSE(test::compile("Var 0001\n{\nIF V0001 = 1\n{\n}\nL0 = 1\nIF L0 = 1\n{\nL1 = 2\n}\n"
                               "ELSE\n{\n}\n}\nVar 0002\n{\nIF V0002 = 1\n{\n}\n}\n",
                               doc)
                     .failed);
    // The comparison is exact. Each variable is preceded by an empty line, each level adds two
    // spaces, and an assignment keeps the four spaces that end its node text, while IF and ELSE
    // lines have none.
    EXPECT_EQ(bodyOf(exportText(doc, kHeader)),
              "\n"
              "Var 0001\n"
              "{\n"
              "  IF V0001 = 1\n"
              "  {\n"
              "  }\n"
              "  L0 = 1    \n"
              "  IF L0 = 1\n"
              "  {\n"
              "    L1 = 2    \n"
              "  }\n"
              "  ELSE\n"
              "  {\n"
              "  }\n"
              "}\n"
              "\n"
              "Var 0002\n"
              "{\n"
              "  IF V0002 = 1\n"
              "  {\n"
              "  }\n"
              "}\n");
    // The header goes through the compiler too, so its lines must stay comments in the script
    // language; indentation and trailing spaces must not change the compiled bytes either.
    Document again;
    const CompileResult r = test::compile(exportText(doc, kHeader), again);
    ASSERT_FALSE(r.failed) << test::firstErrorLine(r);
    EXPECT_EQ(plainBytes(doc), plainBytes(again));
}

TEST(TextExport, EveryExampleCompilesBackToTheSameBytes) {
    for (const std::string& path : exampleFiles()) {
        SCOPED_TRACE(path);
        Document doc;
        compileExample(path, doc);
        const std::string text = exportText(doc, kHeader);
        Document again;
        const CompileResult r = test::compile(text, again);
        ASSERT_FALSE(r.failed) << test::firstErrorLine(r) << "\n" << text;
        EXPECT_EQ(plainBytes(doc), plainBytes(again));
    }
}

TEST(TextExport, WritesTheFileWithItsNameInTheHeader) {
    test::ScratchFolder dir;
    Document doc;
    ASSERT_FALSE(test::compile("Var 0001\n", doc).failed);
    ASSERT_TRUE(exportTextFile(doc, dir.file("out.txt"), "T"));
    const std::string text = test::readText(dir.file("out.txt"));
    // The header shows the bare file name, without the folder passed in the path.
    EXPECT_NE(text.find("// * FileName : out.txt\n"), std::string::npos);
    EXPECT_NE(text.find("\nVar 0001\n"), std::string::npos);
    std::string error;
    // The folder no/such does not exist in the scratch folder. The export has to report this
    // through its result and the error text instead of creating the folders.
    EXPECT_FALSE(exportTextFile(doc, dir.file("no/such/out.txt"), "T", &error));
    EXPECT_FALSE(error.empty());
}

// --- ASCII -----------------------------------------------------------------------------------

TEST(AsciiExport, EmptyDocumentIsTheVersionLineOnly) {
    EXPECT_EQ(exportAscii(Document()), "000\"4\"\n");
}

// Builds the records by hand instead of compiling a script, so that each value can be found again
// under its field code, including a negative number, quotes, spaces and an offset text one
// character too long.
TEST(AsciiExport, FieldOrderEscapingAndOffsetCut) {
    Document doc;
    VariableRecord v;
    v.number = -7;
    v.name = "FLAPS";
    v.linkKind = 3;
    v.offsetText = "1234567";
    v.description = "say \"hi\" now";
    v.hasInitialValue = 1;
    v.initialValue = 5;
    const NodeIndex var = doc.appendVariable(v);
    CommandRecord c;
    c.commandKind = 1;
    c.operandKind[0] = 3;
    c.operandValue[0] = 7;
    c.operandKind[1] = 4;
    c.operandValue[1] = 2.5;
    c.comment = "a b";
    doc.appendCommand(var, c);
    // Taken before the export because escaping must work on a copy: a description rewritten in
    // place would end up in the next compiled file.
    const std::string before = doc.variable(var).description;

    const std::string text = exportAscii(doc);
    EXPECT_EQ(doc.variable(var).description, before);  // the document is not changed
    const std::string node1 =
        "001\"0\"002\"" + escapeAsciiText(doc.node(var).text) + "\"003\"0\"\n";
    // 7 is the length of the version line: three digits, the quoted 4 and the newline. The first
    // node has to follow directly, with its text in field 002 and its position 0 in field 003.
    EXPECT_EQ(text.substr(0, 7 + node1.size()), "000\"4\"\n" + node1);
    // Fields are not in numeric order: 117 stands between 104 and 105. In the description each
    // space becomes % and each quote !, so say "hi" now turns into say%!hi!%now, and the offset
    // 1234567 is cut to 123456.
    EXPECT_NE(text.find("100\"0\"101\"-7\"102\"3\"103\"5\"104\"0\"117\"0\"105\"0\"106\"0\"107\"0\""
                        "108\"0\"109\"0\"110\"0\"111\"0\"112\"say%!hi!%now\"113\"123456\"114\"\""
                        "115\"1\"116\"FLAPS\"004\"0\"\n"),
              std::string::npos)
        << text;
    // The command sits at position 1 and names its parent, position 0, in field 200. Operand kinds
    // 3 and 4 are in 203 and 204, the comment in 208, and the values 7 and 2.5 only after it, in
    // 209 and 210.
    EXPECT_NE(text.find("003\"1\"\n200\"0\"201\"1\"202\"0\"203\"3\"204\"4\"205\"0\"206\"0\"207\"0\""
                        "208\"a%b\"209\"7\"210\"2.5\"211\"0\"212\"0\"004\"1\"\n"),
              std::string::npos)
        << text;
}

TEST(AsciiImport, EveryExampleComesBackAsTheSameDocument) {
    for (const std::string& path : exampleFiles()) {
        SCOPED_TRACE(path);
        Document doc;
        compileExample(path, doc);
        Document back;
        const AsciiImportResult r = importAscii(back, exportAscii(doc));
        ASSERT_TRUE(r.ok()) << r.error;
        // Checked apart from the bytes so that a lost command is reported as such and not just as
        // a difference in a long byte list.
        EXPECT_EQ(r.skippedCommands, 0u);
        EXPECT_EQ(plainBytes(doc), plainBytes(back));
        // An import leaves the document marked as modified while saveEnabled() stays false; the
        // two flags are independent here.
        EXPECT_TRUE(back.modified());
        EXPECT_FALSE(back.saveEnabled());
    }
}

TEST(AsciiImport, DocumentedLossesQuoteAndLongOffset) {
    Document doc;
    VariableRecord v;
    v.number = 1;
    v.linkKind = 3;
    v.offsetText = "1234567";
    // Exported as say%!hi!%%100%. Both spaces in the middle survive as two % signs, but the final
    // % was already in the text and cannot be told from an escaped space on the way back.
    v.description = "say \"hi\"  100%";
    doc.appendVariable(v);
    Document back;
    ASSERT_TRUE(importAscii(back, exportAscii(doc)).ok());
    const VariableRecord& r = back.variable(back.firstTopLevel());
    EXPECT_EQ(r.description, "say !hi!  100 ");  // "%" written in a text comes back as a space
    EXPECT_EQ(r.offsetText, "123456");
}

TEST(AsciiImport, KeepsNodePositionsAcrossAnUnconfirmedNode) {
    Document doc;
    ASSERT_FALSE(
        test::compile("Var 0001\n{\nIF V0001 = 1\n{\nL0 = 1\n}\n}\nVar 0002\n", doc).failed);
    VariableRecord unfilled;
    // filled = 0 marks a variable that was inserted but not confirmed. The export leaves it out,
    // yet it still takes position 0, so Var 0001 is written as position 1 and its IF as position
    // 2.
    unfilled.filled = 0;
    doc.insertVariableBefore(doc.firstTopLevel(), unfilled);
    Document back;
    ASSERT_TRUE(importAscii(back, exportAscii(doc)).ok());
    // Four of the five nodes come back. Commands name their parent by position, so the import must
    // keep the positions from the file; counting from 0 again would hang the IF on the wrong node.
    EXPECT_EQ(back.nodeCount(), 4u);
    EXPECT_EQ(back.variable(back.firstTopLevel()).nodeId, 1);  // position 0 was the gap
    EXPECT_EQ(back.sourceText(), "Var 0001\n{\nIF V0001 = 1\n{\nL0 = 1    \n}\n}\nVar 0002\n");
}

TEST(AsciiImport, AcceptsCommaAsDecimalSeparatorAndSpacesAnywhere) {
    Document doc;
    // The first code is split by a space, and the command gives only some of its fields: the
    // others may be absent.
    const AsciiImportResult r =
        importAscii(doc,
                    "0 00\"4\"\n001\"0\"003\"0\"\n101\"1\"004\"0\"\n001\"1\"003\"1\"\n"
                    "200\"0\"201\"1\"203\"1\"204\"4\"209\"2\"210\"1,5\"004\"1\"\n");
    ASSERT_TRUE(r.ok()) << r.error;
    const NodeIndex cmd = doc.node(doc.firstTopLevel()).firstChild;
    ASSERT_NE(cmd, kNoNode);
    EXPECT_EQ(doc.command(cmd).operandValue[1], 1.5);
    // Field 200 gives position 0 for the parent, yet parentId is expected to be 1, so the two must
    // not be compared directly.
    EXPECT_EQ(doc.command(cmd).parentId, 1);
}

TEST(AsciiImport, DamagedFilesGiveMessage70AndKeepTheDocument) {
    const struct {
        const char* text;
        const char* fault;
    } cases[] = {
        {"000\"4\"x", "line 1: a field code expected"},
        {"0a0\"4\"", "a field code expected"},
        {"00999\"4\"", "field code too long"},
        {"000\"4", "ends inside a field"},
        {"000\"4\"\n101\"twelve\"", "line 2: field 101 holds no whole number"},
        {"000\"4\"\n209\"1.2.3\"", "field 209 holds no number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Document doc;
        // Starting with one variable makes the last check meaningful: a document cleared before
        // the fault was found would have no nodes. The last two cases fail only after a valid
        // version field.
        ASSERT_FALSE(test::compile("Var 0009\n", doc).failed);
        const AsciiImportResult r = importAscii(doc, c.text, "x.txt");
        EXPECT_EQ(r.status, AsciiImportStatus::Damaged);
        EXPECT_EQ(r.messageNumber(), 70);
        EXPECT_NE(r.error.find(c.fault), std::string::npos) << r.error;
        EXPECT_NE(r.error.find("x.txt"), std::string::npos);
        EXPECT_EQ(doc.nodeCount(), 1u);
    }
}

TEST(AsciiImport, WrongVersionGivesMessage71AndKeepsTheNodes) {
    Document doc;
    const AsciiImportResult r = importAscii(doc, "000\"3\"\n001\"0\"003\"0\"\n101\"5\"004\"0\"\n");
    EXPECT_EQ(r.status, AsciiImportStatus::WrongVersion);
    EXPECT_EQ(r.messageNumber(), 71);
    // Unlike a damaged file, a wrong version does not stop the nodes from being taken over, so a
    // caller cannot read this status as "document unchanged".
    EXPECT_EQ(doc.nodeCount(), 1u);
    EXPECT_EQ(doc.variable(doc.firstTopLevel()).number, 5);
}

TEST(AsciiImport, CommandsWithoutAPlaceAreSkippedWithALogLine) {
    Document doc;
    // Node 1 names parent position 9 (no such node); node 3 names node 2, an assignment.
    const AsciiImportResult r = importAscii(doc,
                                            "000\"4\"001\"0\"003\"0\"101\"1\"004\"0\"\n"
                                            "001\"1\"003\"1\"200\"9\"201\"1\"004\"1\"\n"
                                            "001\"1\"003\"2\"200\"0\"201\"1\"004\"1\"\n"
                                            "001\"1\"003\"3\"200\"2\"201\"1\"004\"1\"\n",
                                            "in.txt");
    ASSERT_TRUE(r.ok()) << r.error;
    // Positions 1 and 3 are skipped, one for a parent that does not exist and one for a parent
    // that cannot hold commands. The variable and the command at position 2 remain, hence two
    // nodes at the end.
    EXPECT_EQ(r.skippedCommands, 2u);
    ASSERT_EQ(r.log.size(), 2u);
    EXPECT_NE(r.log[0].find("in.txt line 2"), std::string::npos) << r.log[0];
    EXPECT_NE(r.log[0].find("position 9"), std::string::npos);
    EXPECT_EQ(doc.nodeCount(), 2u);
}

TEST(AsciiImport, NodesBeforeTheVersionFieldHoldNoCommandsAndTheImportReadsBack) {
    // The variable at position 0 comes before field 000, so it has no record; the command naming
    // it is skipped, as it would be when the exported file is read again.
    Document doc;
    // Only the nodes after field 000 get records: the command at position 1 names position 0 and
    // is skipped, while the one at position 3 names the variable at position 2 and stays.
    const AsciiImportResult r = importAscii(doc,
                                            "001\"0\"003\"0\"101\"1\"004\"0\"\n"
                                            "000\"4\"\n"
                                            "001\"1\"003\"1\"200\"0\"201\"1\"004\"1\"\n"
                                            "001\"0\"003\"2\"101\"2\"004\"0\"\n"
                                            "001\"1\"003\"3\"200\"2\"201\"1\"004\"1\"\n",
                                            "in.txt");
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.skippedCommands, 1u);
    ASSERT_EQ(r.log.size(), 1u);
    EXPECT_NE(r.log[0].find("in.txt line 3"), std::string::npos) << r.log[0];
    EXPECT_EQ(r.commands, 1u);

    // Exporting the result and reading it again must skip nothing, which shows that the rejected
    // command left no trace and that the remaining parent position still fits.
    Document back;
    const AsciiImportResult again = importAscii(back, exportAscii(doc));
    ASSERT_TRUE(again.ok()) << again.error;
    EXPECT_EQ(again.skippedCommands, 0u);
    EXPECT_EQ(again.commands, 1u);
}

TEST(AsciiImport, MissingFileIsAFileError) {
    Document doc;
    const AsciiImportResult r = importAsciiFile(doc, "/no/such/file.txt");
    EXPECT_EQ(r.status, AsciiImportStatus::FileError);
    EXPECT_NE(r.error.find("/no/such/file.txt"), std::string::npos);
}

// --- encoded ---------------------------------------------------------------------------------

// The loaded script as text: every node in tree order with the fields an encoded file keeps.
std::string describe(const Script& s) {
    std::string out;
    // The lambda gets itself as its first argument because it cannot name itself inside its own
    // body. Siblings are walked by the loop and only children by recursion; depth becomes leading
    // spaces, so a command under another parent gives a different text.
    auto command = [&](auto&& self, const Tnodo* n, int depth) -> void {
        for (; n != nullptr; n = n->nextSibling) {
            const CommandRecord& c = *n->command;
            out += std::string(static_cast<std::size_t>(depth), ' ') + "C" +
                   std::to_string(c.commandKind) + "/" + std::to_string(c.functionCode) + "/" +
                   std::to_string(c.op);
            for (int k = 0; k < 4; ++k)
                out += " " + std::to_string(c.operandKind[k]) + ":" +
                       formatOperandValue(c.operandValue[k]);
            out += "\n";
            self(self, n->firstChild, depth + 1);
        }
    };
    for (const Tnodo* v = s.list().first; v != nullptr; v = v->nextSibling) {
        // Descriptions and command comments are not written out, so a difference in them does not
        // fail the comparison.
        const VariableRecord& r = *v->variable;
        out += "V" + std::to_string(r.number) + " " + r.name + " " + std::to_string(r.linkKind) +
               " " + r.offsetText + " " + std::to_string(r.initialValue) + "/" +
               std::to_string(r.hasInitialValue) + " " + std::to_string(r.length) + " " +
               std::to_string(r.device) + " " + std::to_string(r.ioNumber) + " " + r.typeText +
               " " + std::to_string(r.firstDigit) + " " + std::to_string(r.digitCount) + " " +
               std::to_string(r.acceleration) + " " + std::to_string(r.posL) + " " +
               std::to_string(r.posC) + " " + std::to_string(r.posR) + "\n";
        command(command, v->firstChild, 1);
    }
    return out;
}

std::string loadedAs(const std::vector<std::uint8_t>& bytes, const std::string& name) {
    Script script;
    const LoadResult r = loadScriptBytes(script, bytes, name, nullptr, nullptr);
    // EXPECT instead of ASSERT because the function returns a string. The dropped count is checked
    // here since a command lost from both files would leave the two texts equal.
    EXPECT_TRUE(r.ok()) << name << ": " << r.error;
    EXPECT_EQ(r.droppedCommands, 0u);
    return describe(script);
}

TEST(EncodedExport, LoadsAsThePlainFileForEveryExampleAndWithAGapInNodeIds) {
    std::vector<std::string> files = exampleFiles();
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        Document doc;
        compileExample(path, doc);
        // An inserted but never confirmed node in front: every following id moves by one.
        for (bool gap : {false, true}) {
            // The second pass reuses the same document. The unconfirmed variable goes before the
            // second top-level node, so the first variable's block keeps its ids and the ids
            // behind it move.
            if (gap) {
                VariableRecord unfilled;
                unfilled.filled = 0;
                doc.insertVariableBefore(doc.node(doc.firstTopLevel()).nextSibling, unfilled);
            }
            const std::string plain = loadedAs(plainBytes(doc), "x.ssi");
            // Without this, two scripts that both loaded as nothing would compare equal.
            EXPECT_FALSE(plain.empty());
            EXPECT_EQ(loadedAs(encodedFileBytes(doc), "x.ssc"), plain);
        }
    }
}

TEST(EncodedExport, EachVariableHasItsOwnKeyAndItsCommandsUseIt) {
    Document doc;
    ASSERT_FALSE(test::compile("Var 0001, name A\n{\nV0002 = 1\n}\nVar 0002, name A2\n{\n"
                               "V0001 = 1\n}\n",
                               doc)
                     .failed);
    const std::vector<std::uint8_t> bytes = encodedFileBytes(doc);
    // Two variables with one command each give records 0 to 3 in tree order; the file is just
    // these records, with no header. Variables are therefore at 0 and 2, and their commands at 1
    // and 3.
    ASSERT_EQ(bytes.size(), 4 * kEncodedRecordSize);
    // Decoding with the position keys gives the names back; the same name text enciphered with
    // the first key differs from the second record's cipher text.
    const DecodedFile file = decodeCompiledFile(bytes, FileVariant::Encoded);
    ASSERT_TRUE(file.ok()) << file.error;
    EXPECT_EQ(file.records[0].variable.name, "A");
    EXPECT_EQ(file.records[2].variable.name, "A2");
    // Operand 0 is the number of the variable assigned to: 2 in the first block, 1 in the second.
    EXPECT_EQ(file.records[1].command.operandValue[0], 2);
    EXPECT_EQ(file.records[3].command.operandValue[0], 1);
    EXPECT_NE(encipherField(recordKey(0), "1"), encipherField(recordKey(2), "1"));
    // A command read with the other variable's key does not come back.
    RecordCursor wrong;
    // Record 3 belongs to the variable at record 2, so it needs recordKey(2); the cursor is given
    // the key of record 0 on purpose.
    wrong.position = 3;
    wrong.key = recordKey(0);
    const auto r =
        decodeRecord(std::span(bytes).subspan(3 * kEncodedRecordSize, kEncodedRecordSize),
                     FileVariant::Encoded, wrong);
    // A wrong key may make decoding fail or give some other number. Both are accepted; only
    // getting the original 1 back counts as an error.
    EXPECT_FALSE(r.ok() && r.record.command.operandValue[0] == 1);
}

TEST(EncodedExport, WritesTheFileAndStepsProgress) {
    test::ScratchFolder dir;
    Document doc;
    compileExample(exampleFiles().front(), doc);
    std::vector<std::size_t> steps;
    ASSERT_TRUE(exportEncodedFile(doc, dir.file("x.ssc"), nullptr,
                                  [&](std::size_t done, std::size_t total) {
                                      EXPECT_EQ(total, doc.nodeCount());
                                      steps.push_back(done);
                                  }));
    // Holds because a freshly compiled example has no unconfirmed node: each node gives one record
    // of fixed size.
    EXPECT_EQ(test::readText(dir.file("x.ssc")).size(), doc.nodeCount() * kEncodedRecordSize);
    // Must stop the test here, as back() on an empty vector is undefined.
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.back(), doc.nodeCount());
    // Progress may repeat a value but must not go back.
    EXPECT_TRUE(std::is_sorted(steps.begin(), steps.end()));
}

}  // namespace
}  // namespace kivo::authoring

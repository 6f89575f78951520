#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "authoring/document_file.h"
#include "authoring/node_text.h"
#include "authoring_test_support.h"
#include "core/file_io.h"
#include "core/record_codec.h"

namespace kivo::authoring {
namespace {

using test::compile;

std::vector<std::uint8_t> compiledBytes(const Document& doc) {
    return encodeCompiledFile(documentRecords(doc), FileVariant::Plain);
}

// Every link kind, every function and every command form, written as a cockpit builder might.
const std::string kEveryForm =
    std::string("// every form of the language\n") + test::kEveryLinkKind + R"(Var 0023, name Lamp
{
    L0 = V0001 + 1.5     // half a step
    L1 = L0 - 2
    L2 = L1 * -3
    &Lamp = L2 / 4
    V0005 = V0005 AND 1
    V0005 = V0005 OR 2
    C0 = V0001 > 10
    C1 = V0001 < 1234567
    C2 = V0001 = 3
    C0 = V0001 <> 0.001
    C1 = V0001 >= 1e-7
    C2 = V0001 <= 3
    C0 = C1 AND C2
    C1 = C0 OR C2
    C2 = C1
    C0 = NOT C0
    IF C0
    {
        V0005 = ROUND 2.5
        V0005 = SETBIT 3
        V0005 = CLEARBIT L0
        V0005 = TOGGLE V0001
        V0005 = TIMER 10, 0, 5
        V0005 = ABS -4
        L0 = TRUNC 2.7
        C1 = TESTBIT V0001, 2
        L1 = TOBCD 12
        L2 = FROMBCD 18
    }
    ELSE     // otherwise
    {
        IF V0001 = 1
        {
        }
        V0005 = ROTATE 1, 10, 1
        V0005 = CHANGEBIT 1, 0
        V0005 = CHANGEBITN 2, 1
        V0005 = LIMIT 0, 100, 10
        V0005 = DIV -7, 2
        V0005 = MOD -7, 2
        V0005 = DELAY 1, 100
        L0 = LOGN 10
        V0005 = RANDOM 0, 6
        L1 = POWER 2, 0.5
        L2 = COS 0
        L2 = SIN 90
        L0 = SETSOUND 1, -1, 50
        L1 = ARCT 1
    }
    CALL &SUB
    CALL &SUB, 0
    CALL V0012, L0
    CALL V0012 12345678.25     // parameter with many digits
}
)";

// Compiles source, then the document's source text: the text compiles, to the same bytes, and
// gives the same text again.
void expectSourceTextRoundTrips(const std::string& source) {
    Document first;
    CompileResult r1 = compile(source, first);
    ASSERT_FALSE(r1.failed) << test::firstErrorLine(r1);
    const std::string text = first.sourceText();
    Document second;
    CompileResult r2 = compile(text, second);
    ASSERT_FALSE(r2.failed) << test::firstErrorLine(r2) << "\n" << text;
    EXPECT_EQ(compiledBytes(first), compiledBytes(second)) << text;
    EXPECT_EQ(second.sourceText(), text);
}

TEST(NodeText, EveryFormRoundTripsThroughItsText) {
    expectSourceTextRoundTrips(kEveryForm);
}

// An IF or ELSE whose block is empty keeps "{" and "}" in the source text, anywhere in the tree:
// without them the text would not compile again (found by the compiler's fuzz target).
TEST(NodeText, EmptyIfAndElseBlocksKeepTheirBraces) {
    const char* source = R"(Var 0040, name BUTTON
{
    IF V0040 = 1
    {
    }
    ELSE
    {
    }
    IF V0040 = 2
    {
        IF V0040 = 3
        {
        }
    }
}
Var 0041
{
    IF V0041 = 1
    {
    }
}
)";
    expectSourceTextRoundTrips(source);
}

// A description that ends in carriage returns (a comment with stray CR characters) is stored
// without them: in the variable's text they would be read as the line's end, and each round of
// text and compile would lose one (found by the compiler's fuzz target).
TEST(NodeText, ADescriptionEndingInCarriageReturnsRoundTrips) {
    Document first;
    CompileResult r1 = compile("Var 0041, name LAMP     // gear\r\r\r\n", first);
    ASSERT_FALSE(r1.failed) << test::firstErrorLine(r1);
    const std::string text = first.sourceText();
    Document second;
    CompileResult r2 = compile(text, second);
    ASSERT_FALSE(r2.failed) << test::firstErrorLine(r2) << "\n" << text;
    EXPECT_EQ(second.sourceText(), text);
    EXPECT_EQ(text.find('\r'), std::string::npos) << text;
}

TEST(NodeText, ShowsTheRecordsInTheCanonicalShape) {
    Document doc;
    ASSERT_FALSE(compile(kEveryForm, doc).failed);
    std::vector<std::string> lines;
    for (NodeIndex i = doc.firstInPreOrder(); i != kNoNode; i = doc.nextInPreOrder(i)) {
        lines.push_back(doc.node(i).text);
    }
    const char* expected[] = {
        "Var 0000",
        "Var 0001, name FLAPS, static, Link FSUIPC_IN, Offset $0BE0, Length 4     // flaps lever",
        "Var 0002, Link FSUIPC_OUT, Offset $0BC0, Length 8, Numbers 2, Value -5",
        "Var 0003, Link FSUIPC_INOUT, Offset $0BC0, Length 2, Type 1",
        "Var 0100, Link ZELP, Offset 215, Device 1, Value 7",
        "Var 0004, Link ZELCARD_SW, Device 3, Input 12, Type P",
    };
    for (std::size_t i = 0; i < std::size(expected); ++i)
        EXPECT_EQ(lines[i], expected[i]);
    auto has = [&](const std::string& s) {
        return std::find(lines.begin(), lines.end(), s) != lines.end();
    };
    EXPECT_TRUE(
        has("Var 0008, Link ZELCARD_ANALOGIC, Device 2, Input #2, PosL 10, PosC 500, PosR 1000"));
    EXPECT_TRUE(
        has("Var 0014, Link USB_STEPPER, Device 6, Output 1, PosL 10, PosC 2000, PosR 30, Type H"));
    EXPECT_TRUE(has("L0 = &FLAPS + 1.5     // half a step"));
    EXPECT_TRUE(has("C1 = &FLAPS < 1234567"));
    EXPECT_TRUE(has("C0 = &FLAPS <> 0.001"));
    EXPECT_TRUE(has("C1 = &FLAPS >= 1e-07"));
    EXPECT_TRUE(has("IF C0    "));
    EXPECT_TRUE(has("V0005 = TIMER 10 ,0 ,5"));
    EXPECT_TRUE(has("CALL &SUB"));
    EXPECT_TRUE(has("CALL &SUB, 0"));
    EXPECT_TRUE(has("CALL &SUB, L0"));
    EXPECT_TRUE(has("CALL &SUB, 12345678.25     // parameter with many digits"));
}

TEST(NodeText, ConstantsAndIcons) {
    EXPECT_EQ(formatConstant(5), "5");
    EXPECT_EQ(formatConstant(-0.5), "-0.5");
    EXPECT_EQ(formatConstant(1e6), "1e+06");
    EXPECT_EQ(formatConstant(1234567), "1234567");  // "%g" would lose the last digit
    EXPECT_EQ(formatConstant(0.1), "0.1");
    VariableRecord v;
    v.linkKind = 20;
    EXPECT_EQ(variableIcon(v), 23);
    v.filled = 0;
    EXPECT_EQ(variableIcon(v), 5);
    CommandRecord c;
    c.commandKind = 5;
    EXPECT_EQ(commandIcon(c), 12);
    NumberNames names;
    std::string text;
    appendOperandText(text, 3, -1, names);
    EXPECT_EQ(text, "&searching");
}

TEST(Document, InsertAndRemoveKeepTheTreeConsistent) {
    Document doc;
    ASSERT_FALSE(
        compile("Var 0001\n{\nIF C0\n{\nV0001 = 1\n}\nV0001 = 2\n}\nVar 0002\n", doc).failed);
    const NodeIndex var1 = doc.firstTopLevel();
    const NodeIndex ifNode = doc.node(var1).firstChild;
    CommandRecord call;
    call.commandKind = 5;
    call.operandKind[0] = 3;
    call.operandValue[0] = 2;
    doc.insertCommandBefore(ifNode, call);
    EXPECT_EQ(
        doc.sourceText(),
        "Var 0001\n{\nCALL V0002\nIF C0    \n{\nV0001 = 1    \n}\nV0001 = 2    \n}\nVar 0002\n");
    doc.remove(ifNode);  // the IF goes with its block
    EXPECT_EQ(doc.sourceText(), "Var 0001\n{\nCALL V0002\nV0001 = 2    \n}\nVar 0002\n");
    EXPECT_EQ(doc.nodeCount(), 4u);
    doc.remove(var1);
    EXPECT_EQ(doc.sourceText(), "Var 0002\n");
    EXPECT_EQ(documentRecords(doc).size(), 1u);
}

TEST(DocumentFile, SaveAndOpenRebuildTheSameTreeAndSkipUnfilledNodes) {
    test::ScratchFolder dir;
    Document doc;
    ASSERT_FALSE(compile(kEveryForm, doc).failed);
    // An inserted but never confirmed node uses up its id and is not saved.
    VariableRecord unfilled;
    unfilled.filled = 0;
    doc.insertVariableBefore(doc.firstTopLevel(), unfilled);
    const std::string path = dir.file("every.ssi");
    std::string error;
    ASSERT_TRUE(saveDocument(doc, path, &error)) << error;
    EXPECT_EQ(doc.fileName(), path);

    auto records = documentRecords(doc);
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.front().nodeId, 1);  // id 0 went to the unfilled node

    Document opened;
    OpenResult r = openDocument(opened, path);
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.droppedCommands, 0u);
    EXPECT_EQ(opened.nodeCount(), doc.nodeCount() - 1);
    // The ids keep the gap, so the reopened tree writes the same records.
    Document reference;
    compile(kEveryForm, reference);
    EXPECT_EQ(opened.sourceText(), reference.sourceText());

    // Stored display texts are never read back.
    auto bytes = readFileBytes(path);
    ASSERT_TRUE(bytes.has_value());
    (*bytes)[9] = 'X';
    Document patched;
    ASSERT_TRUE(openDocumentBytes(patched, *bytes, path).ok());
    EXPECT_EQ(patched.node(patched.firstTopLevel()).text, "Var 0000");
}

// A save writes the records a piece at a time; a file of many pieces (whose size is no
// multiple of a record) holds the same bytes as the document encoded in one go.
TEST(DocumentFile, ASaveOfManyPiecesWritesTheDocumentWhole) {
    test::ScratchFolder dir;
    std::string source;
    for (int n = 1; n <= 400; ++n) {
        const std::string number = std::to_string(1000 + n);
        source += "Var " + number + ", name N" + number + "\n{\n    L0 = &N" + number +
                  " + 1\n    V" + number + " = L0\n}\n";
    }
    Document doc;
    ASSERT_FALSE(compile(source, doc).failed);
    const FileBuffer whole = encodeDocument(doc);
    ASSERT_GT(whole.size(), 3 * kReplacePieceBytes);
    const std::string path = dir.file("many.ssi");
    std::string error;
    ASSERT_TRUE(saveDocument(doc, path, &error)) << error;
    const auto bytes = readFileBytes(path);
    ASSERT_TRUE(bytes.has_value());
    EXPECT_TRUE(
        std::equal(bytes->begin(), bytes->end(), whole.bytes().begin(), whole.bytes().end()));
}

TEST(DocumentFile, WrongVersionLeavesTheDocumentAlone) {
    test::ScratchFolder dir;
    Document doc;
    ASSERT_FALSE(compile("Var 0007\n", doc).failed);
    const std::string path = dir.file("old.ssi");
    test::writeText(path, std::string(376, '\3'));
    EXPECT_EQ(openDocument(doc, path).status, OpenStatus::WrongVersion);
    EXPECT_EQ(openDocument(doc, dir.file("missing.ssi")).status, OpenStatus::FileError);
    EXPECT_EQ(doc.nodeCount(), 1u);
    EXPECT_EQ(doc.node(0).text, "Var 0007");
}

// A version-3 file: the record layout before the device field existed.
std::vector<std::uint8_t> version3File() {
    std::vector<std::uint8_t> file(2 * kVersion3RecordSize, 0);
    auto put32 = [&](std::size_t at, int32_t v) {
        for (int i = 0; i < 4; ++i)
            file[at + i] = static_cast<std::uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
    };
    auto putText = [&](std::size_t at, std::string_view s) {
        file[at] = static_cast<std::uint8_t>(s.size());
        std::copy(s.begin(), s.end(), file.begin() + static_cast<long>(at) + 1);
    };
    // Record 0: variable 12, FSUIPC_IN $0BC0, length 2, ioNumber 0, posR 7.
    file[0] = 3;
    putText(8, "old text");
    file[129] = 0;
    const std::size_t v = 132;
    file[v] = 1;
    put32(v + 8, 12);
    putText(v + 12, "OLD");
    put32(v + 28, 2);
    putText(v + 81, "$0BC0");
    put32(v + 88, 2);
    put32(v + 120, 7);
    // Record 1: command V0012 = 5 under node 0.
    const std::size_t r = kVersion3RecordSize;
    file[r] = 3;
    put32(r + 4, 1);
    file[r + 129] = 1;
    const std::size_t c = r + 256;
    file[c] = 1;
    put32(c + 4, 0);
    put32(c + 8, 1);
    const double dest = 12, five = 5;
    std::memcpy(&file[c + 64], &dest, 8);
    std::memcpy(&file[c + 72], &five, 8);
    put32(c + 96, 3);
    put32(c + 100, 4);
    return file;
}

TEST(DocumentFile, ConvertsVersion3FilesInPlace) {
    test::ScratchFolder dir;
    const std::string path = dir.file("panel.ssi");
    const auto old = version3File();
    ASSERT_TRUE(writeFileBytes(path, old));
    test::writeText(path + ".bak", "older backup");

    Document doc;
    EXPECT_EQ(openDocument(doc, path).status, OpenStatus::WrongVersion);
    ConvertResult result = convertVersion3File(path);
    ASSERT_EQ(result.status, ConvertStatus::Converted) << result.error;
    EXPECT_EQ(result.messageNumber(), 113);
    EXPECT_EQ(readFileBytes(path + ".bak"), old);
    EXPECT_FALSE(std::filesystem::exists(path + "2"));

    ASSERT_TRUE(openDocument(doc, path).ok());
    ASSERT_EQ(doc.nodeCount(), 2u);
    const VariableRecord& var = doc.variable(doc.firstTopLevel());
    EXPECT_EQ(var.number, 12);
    EXPECT_EQ(var.name, "OLD");
    EXPECT_EQ(var.offsetText, "$0BC0");
    EXPECT_EQ(var.length, 2);
    EXPECT_EQ(var.device, 0);
    EXPECT_EQ(var.posR, 7);
    EXPECT_EQ(doc.node(1).text, "&OLD = 5    ");

    // A current file is no version-3 file.
    EXPECT_EQ(convertVersion3File(path).messageNumber(), 56);
}

}  // namespace
}  // namespace kivo::authoring

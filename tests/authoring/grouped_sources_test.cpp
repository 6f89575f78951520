// Grouped sources: renumbering across files, static variables, the merged variable-0 block and
// the renumbered lines, checked on the grouped text and by compiling it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "authoring/grouped_sources.h"
#include "authoring_test_support.h"

namespace kivo::authoring {
namespace {

constexpr std::string_view kHeader =
    "//*************************\n"
    "//**  GROUPED KIVO FILES **\n"
    "//*************************\n"
    "\n";

GroupedSource group(std::vector<GroupFile> files) {
    return buildGroupedSource(files);
}

std::string body(const GroupedSource& g) {
    EXPECT_EQ(g.text.substr(0, kHeader.size()), kHeader);
    return g.text.substr(kHeader.size());
}

TEST(GroupedSources, EmptyListGivesTheHeaderOnlyAndCompiles) {
    const GroupedSource g = group({});
    EXPECT_EQ(g.text, kHeader);
    Document doc;
    EXPECT_FALSE(test::compile(g.text, doc).failed);
    EXPECT_EQ(doc.nodeCount(), 0u);
}

TEST(GroupedSources, TwoFilesDeclaringVar0001GetNumbers1And2AndTheirReferencesFollow) {
    // Both files use the old number 1. Files are taken in order, so a.txt keeps 1 and b.txt gets
    // 2, and the lower-case v0001 is rewritten as V0002 like the upper-case one.
    const GroupedSource g = group({{"a.txt", "Var 0001, name A\n{\nV0001 = 1\n}\n"},
                                   {"b.txt", "Var 0001\n{\nv0001 = V0001 + 1\n}\n"}});
    EXPECT_EQ(body(g),
              "Var 0001 name A\n{\n  V0001 = 1\n}\n"
              "Var 0002\n{\n  V0002 =  V0002 + 1\n}\n");
    // The tables are indexed by file and then by old number, and the entry is the new number: old
    // 1 of the second file is 2.
    EXPECT_EQ(g.tables[0][1], 1);
    EXPECT_EQ(g.tables[1][1], 2);
    Document doc;
    const CompileResult r = test::compile(g.text, doc);
    EXPECT_FALSE(r.failed) << test::firstErrorLine(r) << g.text;
}

TEST(GroupedSources, VariableZeroBlocksMergeInFileOrder) {
    // Variable 0 is shared, so its blocks are joined under one header, which says Value 0 although
    // a.txt has Value 3. It uses up no other number: the two Var 0004 become 1 and 2, and V0000
    // inside the second stays as it is.
    const GroupedSource g =
        group({{"a.txt",
                "// panel A\nVar 0000, Value 3\n{\n  L0 = 1\n  IF L0 = 1\n  {\n"
                "    L1 = 2\n  }\n}\nVar 0004\n"},
               {"b.txt", "Var 0000\n// its block\n{\n  L2 = 3\n}\nVar 0004\n{\n  V0000 = 1\n}\n"}});
    EXPECT_TRUE(g.hasVariableZero);
    EXPECT_EQ(body(g),
              "Var 0000, Value 0\n{\n"
              " L0 = 1\n IF L0 = 1\n  {\n L1 = 2\n  }\n"  // file a's block
              " L2 = 3\n"                                 // then file b's (separators are not kept)
              "}\n\n"
              "// panel A\nVar 0001\n"
              "Var 0002\n{\n  V0000 = 1\n}\n");
    Document doc;
    const CompileResult r = test::compile(g.text, doc);
    EXPECT_FALSE(r.failed) << test::firstErrorLine(r) << g.text;
}

TEST(GroupedSources, StaticVariableTakesItsNumberAndMovesTheEarlierOwner) {
    const GroupedSource g =
        group({{"a.txt", "Var 0001\nVar 0002\nVar 0003\nVar 0004\nVar 0009\n{\nV0009 = 1\n}\n"},
               {"b.txt", "Var 0005, static\n{\nV0005 = 2\n}\n"},
               {"c.txt", "Var 0005, static\nVar 0001\n"}});
    // a's 9 got new number 5; b's static 5 keeps 5 and moves it to 6; c shares the static 5.
    EXPECT_EQ(g.tables[0][9], 6);
    EXPECT_EQ(g.tables[1][5], 5);
    EXPECT_EQ(g.tables[2][5], 5);
    // Numbers 1 to 4 belong to a.txt, 5 is the static variable and 6 the moved one, so c's own
    // variable 1 gets 7.
    EXPECT_EQ(g.tables[2][1], 7);
    // The move is caused by b.txt but changes lines of a.txt, so the header and the reference
    // there must both show the final 6 and not the 5 given first.
    EXPECT_NE(g.text.find("Var 0006\n{\n  V0006 = 1\n}\n"), std::string::npos) << g.text;
    EXPECT_NE(g.text.find("Var 0005 static\n{\n  V0005 = 2\n}\n"), std::string::npos);
}

TEST(GroupedSources, RenumberedLines) {
    // One entry for each old number from 0 to 9999, with -1 for a number that the file does not
    // declare.
    RenumberTable table(10000, -1);
    table[0] = 0;
    table[10] = 3;
    table[11] = 4;
    // The -1 of an undeclared number is written out, so V0012 turns into V00-1, which the compiler
    // refuses. A comment behind an assignment is renumbered with it, but one behind a Var header
    // is not, nor is a line that is wholly a comment.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"V0010 = V0011 // copy V0010", "  V0003 =  V0004 // copy  V0003"},
        {"IF (V0010, v0011)", " IF  V0003  V0004"},
        {"Var 0010, name X, Link ZELP     // V0011", "Var 0003 name X Link ZELP // V0011"},
        {"Var 0000, Value 1", "Var 0000, Value 1"},  // variable 0 kept as it stands
        {"VAR X, name Y", "##VAR X, name Y"},        // no number: the compiler rejects it
        {"L0 = V0012", " L0 =  V00-1"},              // undeclared in this file
        {"CALL V0000", " CALL  V0000"},
        {"// V0010 comment line", "// V0010 comment line"},
        {"  {", "  {"},
        {"Vx1 = V", " Vx1 = V"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(renumberLine(c.in, table), c.out) << c.in;
}

TEST(GroupedSources, UndeclaredReferenceIsRejectedByTheCompilerWithItsLine) {
    const GroupedSource g = group({{"a.txt", "Var 0001\n{\nV0001 = V0007\n}\n"}});
    Document doc;
    const CompileResult r = test::compile(g.text, doc);
    EXPECT_TRUE(r.failed);
    EXPECT_NE(g.text.find("V00-1"), std::string::npos);
}

TEST(GroupedSources, CompileGroupWritesTheGroupedFileAndNamesAMissingFile) {
    test::ScratchFolder dir;
    test::writeText(dir.file("a.txt"), "Var 0001\n");
    test::writeText(dir.file("b.txt"), "Var 0001\n");
    Document doc;
    CompileResult r =
        compileGroup({dir.file("a.txt"), dir.file("b.txt")}, "p.lst", dir.path().string(), doc,
                     test::englishTexts(), test::quietOptions());
    EXPECT_FALSE(r.failed) << test::firstErrorLine(r);
    EXPECT_EQ(doc.nodeCount(), 2u);
    EXPECT_TRUE(doc.modified());
    EXPECT_NE(test::readText(dir.file("config_kivo.tmp")).find("Var 0002"), std::string::npos);

    r = compileGroup({dir.file("a.txt"), dir.file("gone.txt")}, "p.lst", dir.path().string(), doc,
                     test::englishTexts(), test::quietOptions());
    EXPECT_TRUE(r.failed);
    ASSERT_FALSE(r.log.empty());
    EXPECT_NE(r.log.back().find("gone.txt"), std::string::npos) << r.log.back();
    EXPECT_NE(r.log.back().find("entry 2"), std::string::npos);
}

TEST(GroupedSources, ListEntriesResolveAgainstTheListFolder) {
    // The second argument is the folder that holds the list, so ../d.txt leads to /lists/d.txt.
    // Blank lines and outer spaces are dropped, backslashes become slashes, and an absolute path
    // is kept.
    EXPECT_EQ(parseGroupList("a.txt\r\n\n  sub\\b.txt  \n/abs/c.txt\n../d.txt\n", "/lists/x"),
              (std::vector<std::string>{"/lists/x/a.txt", "/lists/x/sub/b.txt", "/abs/c.txt",
                                        "/lists/d.txt"}));
}

TEST(GroupedSources, RunningOutOfNumbersIsAWarningNotACrash) {
    std::string text;
    for (int i = 1; i <= 9999; ++i)
        text += "Var " + std::to_string(i) + "\n";
    // a.txt uses up 1 to 9999, so b's Var 0001 finds nothing free, and 12345 lies beyond the
    // table. Each gives one warning with its file and line, and a result still comes back.
    const GroupedSource g = group({{"a.txt", text}, {"b.txt", "Var 0001\nVar 12345\n"}});
    ASSERT_EQ(g.warnings.size(), 2u);
    EXPECT_NE(g.warnings[0].find("b.txt line 1: no free variable number"), std::string::npos);
    EXPECT_NE(g.warnings[1].find("b.txt line 2"), std::string::npos);
}

}  // namespace
}  // namespace kivo::authoring

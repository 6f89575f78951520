// The editor's data: offset catalogues, captions from the language files, and opening files that
// are not what they claim to be.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "authoring/catalogue.h"
#include "authoring/document_file.h"
#include "authoring/editor_captions.h"
#include "authoring/editor_files.h"
#include "authoring_test_support.h"
#include "core/file_io.h"

namespace kivo::authoring {
namespace {

TEST(Catalogue, FieldsEndWithABarAndGroupsAreSortedByOffset) {
    const Catalogue cat = parseCatalogue(
        "; a comment\n"
        "\n"
        "0|2|Radios|\n"
        "0|11|Ignored|\n"
        "1|$3000|later|4|\n"
        "1|$0bc0|Flaps|2\n"
        "1|$2000|Middle|2|extra|\n"
        "2|$034E|Com1|2|\n"
        "x|$0000|bad group|1|\n"
        "3|$0001|\n"
        "12|$0002|group twelve|1|\n"
        "1|$0123456789ABCDEF|long code|1|\n",
        "test.cat");
    const CatalogueGroup& g1 = cat.groups[0];
    ASSERT_EQ(g1.entries.size(), 4u);
    // The order is that of the text and not of the hexadecimal value: the long code comes first
    // because "1" sorts before "B" in the third character, although as a number it would be the
    // largest of the four.
    EXPECT_EQ(g1.entries[0].offset, "$0123456789ABCD");  // 15 characters
    EXPECT_EQ(g1.entries[1].offset, "$0BC0");
    EXPECT_EQ(g1.entries[1].description, "FLAPS");  // read in upper case
    EXPECT_EQ(g1.entries[1].length(), "");          // "2" has no closing bar
    EXPECT_EQ(g1.entries[2].offset, "$2000");
    EXPECT_EQ(g1.entries[2].length(), "2");
    // The extras are the fields after the description, here "2" and "extra", so the length is
    // counted among them.
    EXPECT_EQ(g1.entries[2].extras.size(), 2u);
    EXPECT_EQ(g1.entries[3].offset, "$3000");
    // Tabs count from 1 and the array from 0, so the heading for tab 2 lands in groups[1]. The tab
    // count stays at 2 because the refused line of group 3 opens no tab.
    EXPECT_EQ(cat.groups[1].caption, "RADIOS");
    EXPECT_EQ(cat.tabCount(), 2);
    ASSERT_EQ(cat.skipped.size(), 4u);
    EXPECT_EQ(cat.skipped[0], "test.cat:4: a heading's tab is not a number 1 to 10");
    EXPECT_EQ(cat.skipped[1].rfind("test.cat:9: ", 0), 0u);
}

// Descriptions are in two languages, so the files are compared by group, offset and length alone.
// A line added to one file, moved to another tab or given another length needs the same change in
// the other file, or the final comparison fails.
TEST(Catalogue, ShippedCataloguesOfferTheSameOffsetsInBothLanguages) {
    std::vector<std::set<std::string>> offsets;
    for (int language : {kSpanish, kEnglish}) {
        const std::string path =
            std::string(KIVO_SOURCE_DIR) + "/data/" + catalogueFileName(language);
        std::string text;
        ASSERT_TRUE(readTextFile(path, text)) << path;
        const Catalogue cat = parseCatalogue(text, path);
        // The streamed text is evaluated on failure alone, so front() is not called on an empty
        // list when the check holds.
        EXPECT_TRUE(cat.skipped.empty()) << cat.skipped.front();
        EXPECT_EQ(cat.tabCount(), Catalogue::kGroupCount);
        std::set<std::string> all;
        std::size_t entries = 0;
        int group = 0;
        for (const CatalogueGroup& g : cat.groups) {
            ++group;
            EXPECT_FALSE(g.caption.empty());
            EXPECT_GE(g.entries.size(), 5u) << g.caption;
            for (const CatalogueEntry& e : g.entries) {
                ++entries;
                EXPECT_EQ(e.offset.size(), 5u) << e.offset;
                EXPECT_EQ(e.offset[0], '$') << e.offset;
                EXPECT_TRUE(e.length() == "1" || e.length() == "2" || e.length() == "4" ||
                            e.length() == "8")
                    << e.offset;
                EXPECT_LE(e.description.size(), 40u) << e.description;
                // Group 1, offset $0BC0 and length 2 give the key "1$0BC0/2". A set makes the
                // order of the lines irrelevant to the comparison, while the entries counter
                // counts lines as they were read.
                all.insert(std::to_string(group) + e.offset + "/" + e.length());
            }
        }
        EXPECT_GE(entries, 150u) << path;
        offsets.push_back(all);
    }
    EXPECT_EQ(offsets[0], offsets[1]);
}

TEST(Captions, ShippedFilesCaptionEverythingAndAShortFileKeepsTheBuiltInCaptions) {
    for (int language : {kSpanish, kEnglish}) {
        LanguageTexts texts;
        ASSERT_TRUE(
            texts.load(std::string(KIVO_SOURCE_DIR) + "/data/" + languageFileName(language)));
        EXPECT_TRUE(missingCaptionLines(texts).empty()) << language;
    }
    LanguageTexts english;
    english.load(std::string(KIVO_SOURCE_DIR) + "/data/Config_kivo_eng.lng");
    EXPECT_EQ(captionText(english, Caption::MenuFiles), "Files");
    EXPECT_EQ(captionText(english, Caption::CompilerButton), "Compiler");  // "&" dropped
    EXPECT_EQ(captionText(english, Caption::MenuCompiler), "&Compiler");
    EXPECT_EQ(captionText(english, Caption::FilesCaption), "Files");
    EXPECT_EQ(linkEntryText(english, 16), "ZELCARD_KEYS");  // entries 16, 17 keep their texts
    EXPECT_EQ(linkEntryText(english, 24), "USB_DCMOTOR: DC motor card");

    LanguageTexts shortFile;
    shortFile.loadFromText("Files\nEdit\n");
    EXPECT_EQ(captionText(shortFile, Caption::MenuEdit), "Edit");
    // No language was set on this object, so its gaps show the Spanish captions.
    EXPECT_EQ(captionText(shortFile, Caption::MenuView), "Ver");
    EXPECT_EQ(captionText(shortFile, Caption::VariableDescription), "Descripción :");
    EXPECT_EQ(captionText(shortFile, Caption::CompilerButton), "Compiler");
    const std::vector<int> missing = missingCaptionLines(shortFile);
    EXPECT_EQ(missing.front(), 3);
    EXPECT_EQ(missing.back(), 172);

    // Headings choose nothing; every link kind has one entry.
    std::set<int> kinds;
    for (const LinkEntry& e : linkEntries()) {
        if (e.linkKind >= 0) {
            // insert() reports false for a kind that is already in the set, so a second entry for
            // the same link kind fails here. The size check after the loop catches a kind that has
            // no entry.
            EXPECT_TRUE(kinds.insert(e.linkKind).second) << e.linkKind;
        }
    }
    EXPECT_EQ(kinds.size(), 23u);
    EXPECT_EQ(linkEntries()[2].linkKind, -1);
    // An entry's position is not its link kind: kind 22 sits at entry 17 and kind 20 at entry 24.
    // Code that holds one of the two numbers has to convert it before using it as the other.
    EXPECT_EQ(linkEntryOfKind(22), 17);
    EXPECT_EQ(linkEntryOfKind(20), 24);
}

// A language file that lacks lines never mixes the languages: the gaps of an English file show
// English built-in captions, which read as the shipped English file does, while a Spanish file
// (and the editor before it chooses a language) keeps the Spanish ones.
TEST(Captions, TheGapsOfALanguageFileShowBuiltInCaptionsOfItsLanguage) {
    LanguageTexts shipped;
    shipped.setLanguage(kEnglish);
    ASSERT_TRUE(shipped.load(std::string(KIVO_SOURCE_DIR) + "/data/Config_kivo_eng.lng"));
    LanguageTexts missing;
    missing.setLanguage(kEnglish);
    EXPECT_FALSE(missing.load(std::string(KIVO_SOURCE_DIR) + "/data/no_such_file.lng"));
    EXPECT_EQ(missing.language(), kEnglish);  // loading keeps the language
    // Nothing was loaded into "missing", so its texts are all built-in ones. A caption reworded in
    // the shipped English file therefore needs the same change in the built-in English text. The
    // loop relies on the captions being numbered from 0 to Count without gaps.
    for (int c = 0; c < static_cast<int>(Caption::Count); ++c) {
        const auto caption = static_cast<Caption>(c);
        EXPECT_EQ(captionText(missing, caption), captionText(shipped, caption)) << c;
    }
    for (int entry = 0; entry < kLinkEntryCount; ++entry)
        EXPECT_EQ(linkEntryText(missing, entry), linkEntryText(shipped, entry)) << entry;

    struct Case {
        int language;
        std::string view, description, link26;
    };
    // Both cases load the same two lines. "Edit" comes from the file even when Spanish is set,
    // while the other three texts lie beyond the file's end and follow the language.
    for (const Case& c : {Case{kEnglish, "View", "Description :", "SOUND: sound"},
                          Case{kSpanish, "Ver", "Descripción :", "SOUND: sonido"}}) {
        LanguageTexts shortFile;
        shortFile.setLanguage(c.language);
        shortFile.loadFromText("Files\nEdit\n");
        EXPECT_EQ(captionText(shortFile, Caption::MenuEdit), "Edit");
        EXPECT_EQ(captionText(shortFile, Caption::MenuView), c.view);
        EXPECT_EQ(captionText(shortFile, Caption::VariableDescription), c.description);
        EXPECT_EQ(linkEntryText(shortFile, 26), c.link26);
    }
}

// The damaged copies are made from a file of three records: variable 1, its command and variable
// 2. The document opens the good file before the damaged one, so a refused open that had already
// cleared or renamed it would show in the file name or the source text.
TEST(EditorFiles, ACutShortGarbageOrOldFileLeavesTheDocumentAlone) {
    test::ScratchFolder dir;
    Document good;
    ASSERT_FALSE(test::compile("Var 0001\n{\nV0001 = 2\n}\nVar 0002\n", good).failed);
    const std::string path = dir.file("good.ssi");
    ASSERT_TRUE(saveDocument(good, path));
    const std::vector<std::uint8_t> bytes = *readFileBytes(path);

    // The last record is now ten bytes short, so the file no longer holds a whole number of
    // records.
    std::vector<std::uint8_t> cut(bytes.begin(), bytes.end() - 10);
    std::vector<std::uint8_t> garbage = bytes;
    garbage[kPlainRecordSize] = 0x7F;  // the second record's version byte
    std::vector<std::uint8_t> orphan = bytes;
    // No node of this document has id 9, so the command belongs to nothing. The editor has to
    // refuse the whole file, since opening it without the command would quietly lose part of the
    // program.
    orphan[kPlainRecordSize + 280 + 4] = 9;  // the command's parent id
    std::vector<std::uint8_t> old = bytes;
    old[0] = 3;
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    for (const Case& c : {Case{"cut.ssi", cut}, Case{"garbage.ssi", garbage},
                          Case{"orphan.ssi", orphan}, Case{"old.ssi", old}}) {
        ASSERT_TRUE(writeFileBytes(dir.file(c.name), c.bytes));
        Document doc;
        ASSERT_TRUE(openForEditing(doc, path).ok);
        const EditorOpenResult r = openForEditing(doc, dir.file(c.name));
        EXPECT_FALSE(r.ok) << c.name;
        EXPECT_EQ(r.message, 56) << c.name;
        EXPECT_NE(r.detail.find(c.name), std::string::npos) << r.detail;
        EXPECT_EQ(doc.fileName(), path) << c.name;
        EXPECT_EQ(doc.sourceText(), good.sourceText()) << c.name;
    }
    Document doc;
    const EditorOpenResult missing = openForEditing(doc, dir.file("missing.ssi"));
    EXPECT_FALSE(missing.ok);
    // A file that cannot be read gives message 0, which sets it apart from the 56 of a file that
    // was read and refused.
    EXPECT_EQ(missing.message, 0);
    EXPECT_EQ(doc.nodeCount(), 0u);
}

// The exit codes tell three outcomes apart: 0 when the output was written, 1 when the input was
// refused, with the editor's message in the error stream, and 2 when an argument is lacking.
TEST(EditorFiles, CommandsWithoutAWindowReportTheEditorsMessages) {
    test::ScratchFolder dir;
    Document doc;
    ASSERT_FALSE(test::compile("Var 0001, name A\n{\nV0001 = 2\n}\n", doc).failed);
    const std::string ssi = dir.file("a.ssi");
    ASSERT_TRUE(saveDocument(doc, ssi));
    std::ostringstream err;
    auto run = [&](std::vector<std::string> args) {
        // The stream is emptied before a run, so the searches below see the text of the latest
        // command and not of an earlier one.
        err.str("");
        return runFileCommand(args, test::englishTexts(), "T", err);
    };
    EXPECT_EQ(run({"--export-ascii", ssi, dir.file("a.asc")}), 0) << err.str();
    EXPECT_EQ(run({"--import-ascii", dir.file("a.asc"), dir.file("b.ssi")}), 0) << err.str();
    // Export followed by import has to give back the saved file byte for byte, so the ASCII form
    // may not lose anything the records hold.
    EXPECT_EQ(readFileBytes(dir.file("b.ssi")), readFileBytes(ssi));
    EXPECT_EQ(run({"--export-txt", ssi, dir.file("a.txt")}), 0);
    EXPECT_NE(test::readText(dir.file("a.txt")).find("Var 0001, name A"), std::string::npos);
    EXPECT_EQ(run({"--export-encoded", ssi, dir.file("a.ssc")}), 0);
    // The document has two nodes, the variable and its one command, and the encoded file is
    // exactly two records long, with no room for a header or trailer.
    EXPECT_EQ(readFileBytes(dir.file("a.ssc"))->size(), 2 * kEncodedRecordSize);

    test::writeText(dir.file("old.ssi"), std::string(376, '\3'));
    EXPECT_EQ(run({"--export-txt", dir.file("old.ssi"), dir.file("x.txt")}), 1);
    EXPECT_NE(err.str().find(std::string(test::englishTexts().text(56))), std::string::npos);
    // A refused input may not leave an output file behind, not even an empty one.
    EXPECT_FALSE(std::filesystem::exists(dir.file("x.txt")));
    test::writeText(dir.file("bad.asc"), "000\"4\"001x");
    EXPECT_EQ(run({"--import-ascii", dir.file("bad.asc"), dir.file("x.ssi")}), 1);
    EXPECT_NE(err.str().find(std::string(test::englishTexts().text(70))), std::string::npos);
    EXPECT_EQ(run({"--export-txt", ssi}), 2);
}

}  // namespace
}  // namespace kivo::authoring

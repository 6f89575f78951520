/*
 * Checks how message texts and editor settings are read, both from the shipped files and from
 * short texts made here. The language files are loaded through LanguageTexts, whose limits on line
 * length and line count are tested against the real files and then with input that exceeds them.
 * The settings are written, compared as plain text and read back, which also fixes their layout:
 * the language first, then one script path on each line.
 */
#include <gtest/gtest.h>

#include <string>

#include "authoring/editor_messages.h"
#include "authoring/language_file.h"
#include "authoring_test_support.h"

namespace kivo::authoring {
namespace {

TEST(LanguageFiles, BothShippedFilesGiveEveryLineTheEditorAndCompilerUse) {
    for (int language : {kSpanish, kEnglish}) {
        const std::string path =
            std::string(KIVO_SOURCE_DIR) + "/data/" + languageFileName(language);
        std::string raw;
        ASSERT_TRUE(readTextFile(path, raw)) << path;
        LanguageTexts texts;
        ASSERT_TRUE(texts.load(path));
        EXPECT_LE(texts.lineCount(), LanguageTexts::kMaxLines);
        // Message numbers start at 1, and the constant in the condition is the last one tested. An
        // empty text here would show up as a blank message.
        for (int n = 1; n <= kMessageCannotOpenHelp; ++n)
            EXPECT_FALSE(texts.text(n).empty()) << path << " line " << n;
        // No line is cut: what the file says is what the user reads.
        for (std::string_view line : splitLines(raw)) {
            EXPECT_LE(line.size(), LanguageTexts::kMaxLength) << line;
            // char may be signed, and a byte such as 0xE9 would then be negative and pass the
            // comparison. The cast makes it 233, which fails as intended.
            for (char c : line)
                EXPECT_TRUE(static_cast<unsigned char>(c) < 0x80) << line;
        }
        EXPECT_EQ(texts.text(105).front(), '&');  // the accelerator mark of the menu caption
        EXPECT_EQ(texts.text(106).front(), '&');
    }
    LanguageTexts eng, spa;
    eng.load(std::string(KIVO_SOURCE_DIR) + "/data/Config_kivo_eng.lng");
    spa.load(std::string(KIVO_SOURCE_DIR) + "/data/Config_kivo_spa.lng");
    EXPECT_EQ(eng.text(1), "Files");
    EXPECT_EQ(spa.text(1), "Ficheros");
    EXPECT_NE(eng.text(95), spa.text(95));
}

TEST(LanguageFiles, LinesAreCutAt80CharactersAnd200Lines) {
    std::string text;
    text += std::string(100, 'a') + "\r\n";
    for (int i = 2; i <= 250; ++i)
        text += "line " + std::to_string(i) + "\n";
    LanguageTexts texts;
    texts.loadFromText(text);
    EXPECT_EQ(texts.text(1), std::string(80, 'a'));
    EXPECT_EQ(texts.text(2), "line 2");
    EXPECT_EQ(texts.text(200), "line 200");
    EXPECT_EQ(texts.text(201), "");
    EXPECT_EQ(texts.lineCount(), 200);
    EXPECT_EQ(messageText(LanguageTexts{}, 95).substr(0, 10), "Attributes");  // built-in fallback
}

TEST(EditorSettingsFile, LanguageChoiceAndGroupList) {
    EXPECT_EQ(parseEditorSettings("1\n").language, kSpanish);
    // Only 1 means Spanish. Other numbers, a blank line and an empty file fall back to English.
    for (const char* text : {"2\n", "0\n", "\n", ""})
        EXPECT_EQ(parseEditorSettings(text).language, kEnglish);
    test::ScratchFolder dir;
    const std::string path = dir.file("Config_kivo.ini");
    EditorSettings s;
    s.language = kSpanish;
    s.groupList = {"/scripts/a.txt", "/scripts/b c.txt"};
    ASSERT_TRUE(writeEditorSettings(path, s));
    EXPECT_EQ(test::readText(path), "1\n/scripts/a.txt\n/scripts/b c.txt\n");
    EditorSettings back;
    ASSERT_TRUE(readEditorSettings(path, back));
    EXPECT_EQ(back.language, kSpanish);
    EXPECT_EQ(back.groupList, s.groupList);
    // back still holds Spanish from the read before, so the English below shows that a failed read
    // resets the settings and leaves no old value.
    EXPECT_FALSE(readEditorSettings(dir.file("missing.ini"), back));
    EXPECT_EQ(back.language, kEnglish);
    EXPECT_EQ(languageFileName(kSpanish), "Config_kivo_spa.lng");
    EXPECT_EQ(catalogueFileName(kEnglish), "Config_kivo_eng.cat");
}

}  // namespace
}  // namespace kivo::authoring

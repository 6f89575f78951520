// The editor's settings file (Config_kivo.ini) and its language files (Config_kivo_spa.lng,
// Config_kivo_eng.lng). Line N of a language file is message N; each line is kept up to 80
// characters and at most 200 lines are read.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::authoring {

inline constexpr int kSpanish = 1;
inline constexpr int kEnglish = 2;

class LanguageTexts {
public:
    static constexpr int kMaxLines = 200;
    static constexpr std::size_t kMaxLength = 80;

    // Replaces the table with the file's lines; false (table emptied) when the file cannot be
    // read, with the system's message in *error.
    bool load(const std::string& path, std::string* error = nullptr);
    void loadFromText(std::string_view text);

    // Message n (1-based); empty when the file did not provide it.
    std::string_view text(int n) const;
    int lineCount() const { return lineCount_; }

    // The language of the file (kSpanish or kEnglish): built-in captions of that language fill
    // the lines it lacks. Spanish until the editor chooses; loading keeps it.
    int language() const { return language_; }
    void setLanguage(int language) { language_ = language; }

private:
    std::array<std::string, kMaxLines> lines_{};
    int lineCount_ = 0;
    int language_ = kSpanish;
};

struct EditorSettings {
    int language = kEnglish;             // line 1: "1" Spanish, anything else English
    std::vector<std::string> groupList;  // lines 2 to the end
};

inline constexpr std::string_view kEditorSettingsFileName = "Config_kivo.ini";

EditorSettings parseEditorSettings(std::string_view text);
std::string formatEditorSettings(const EditorSettings& settings);  // language written "1" or "2"
// A missing or unreadable file gives the defaults (English, empty group list) and false.
bool readEditorSettings(const std::string& path, EditorSettings& out, std::string* error = nullptr);
bool writeEditorSettings(const std::string& path, const EditorSettings& settings,
                         std::string* error = nullptr);

std::string languageFileName(int language);   // "Config_kivo_spa.lng" or "Config_kivo_eng.lng"
std::string catalogueFileName(int language);  // "Config_kivo_spa.cat" or "Config_kivo_eng.cat"

// The text without the spaces and tabs around it.
std::string_view trimBlanks(std::string_view text);

// Splits text into lines at "\n", dropping a "\r" before it; a final line without "\n" counts.
std::vector<std::string_view> splitLines(std::string_view text);

// Reads a whole text file; false with the system's message in *error.
bool readTextFile(const std::string& path, std::string& out, std::string* error = nullptr);

}  // namespace kivo::authoring

// The console's settings file zelpconsole.ini and its language files.
//
// zelpconsole.ini holds six lines, read at start and rewritten at exit: the language code (1
// Spanish, anything else English), the window's top, left, height and width, and the path of the
// configuration file last opened or saved. A missing file or a line that is missing or not a
// number keeps that setting's default: the console starts in English until its settings choose
// Spanish.
//
// A language file (zelpconsole_spa.lng, zelpconsole_eng.lng) holds one text of the window per
// line, at most 80 characters used; lines beyond the 35th are ignored, and a missing file or line
// falls back to the English text built into the program.
//
// Plain C++ on texts; the window reads and writes the files.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace kivo::console {

inline constexpr int kSpanish = 1;
inline constexpr int kEnglish = 2;

struct ConsoleSettings {
    int language = kEnglish;
    int top = 200;
    int left = 200;
    int height = 660;
    int width = 1000;
    std::string configurationPath;
};

// Reads the six lines over `defaults` (LF or CR LF line ends).
ConsoleSettings parseSettings(std::string_view text, const ConsoleSettings& defaults);
// The six lines, each ended by LF.
std::string settingsText(const ConsoleSettings& settings);

// The file names of the two languages.
inline constexpr std::string_view kSpanishFile = "zelpconsole_spa.lng";
inline constexpr std::string_view kEnglishFile = "zelpconsole_eng.lng";
inline std::string_view languageFile(int code) {
    return code == kSpanish ? kSpanishFile : kEnglishFile;
}

inline constexpr std::size_t kTextLines = 35;
inline constexpr std::size_t kTextWidth = 80;

// The window's texts by the line numbers of the language files (1 to 35).
enum TextLine : std::size_t {
    kMenuFile = 1,
    kMenuLanguage = 2,
    kMenuAbout = 3,  // also the about box's caption
    kItemOpen = 4,
    kItemSave = 5,
    kItemClose = 6,
    kItemImport = 7,
    kItemExit = 8,
    kItemEnglish = 9,
    kItemSpanish = 10,
    kLabelHost = 11,
    kLabelPort = 12,
    kLabelName = 13,
    kLabelNumber = 14,
    kLabelValue = 15,
    kButtonName = 16,
    kButtonConnect = 17,
    kButtonDisconnect = 18,
    kButtonSend = 19,
    kButtonSelectAll = 20,    // shown while not all are selected
    kButtonUnselectAll = 21,  // shown while all are selected
    kButtonLogStart = 22,     // shown while the log is stopped
    kButtonLogStop = 23,      // shown while it runs
    kLabelFilter = 24,        // the filter box
    kCheckChangedOnly = 25,   // "changed only"
    kLogStopped = 26,
    kLogRunning = 27,
    kHeaderKey = 28,
    kHeaderName = 29,
    kHeaderDecimal = 30,
    kHeaderBinary = 31,
    kMessageNotScript = 32,
    kMessageCaption = 33,
    kMessageNotConfiguration = 34,
    kQuestionOverwrite = 35,
};

class ConsoleTexts {
public:
    // The built-in English texts.
    ConsoleTexts();
    // The lines of a language file over the built-in texts; an empty line keeps the built-in
    // text too (a file without the console's own extra lines still gives every control a text).
    static ConsoleTexts fromFile(std::string_view fileText);

    const std::string& operator[](TextLine line) const { return lines_[line - 1]; }

private:
    std::array<std::string, kTextLines> lines_;
};

}  // namespace kivo::console

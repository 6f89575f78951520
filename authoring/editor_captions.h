// Which line of the editor's language file captions which menu item, label and window, with the
// built-in captions shown where the file lacks the line (an editor with empty menus is unusable):
// the Spanish one until a language is chosen and in Spanish, the English one in English, so that
// a short or missing language file never mixes the two languages. Also the 28 entries of the
// "Links" window.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "authoring/language_file.h"

namespace kivo::authoring {

enum class Caption : int {
    // Menus.
    MenuFiles,
    MenuEdit,
    MenuView,
    MenuLanguage,
    MenuCompiler,
    MenuBatch,
    MenuUtilities,
    MenuHelp,
    // "Ficheros".
    FileNew,
    FileOpen,
    FileSave,
    FileSaveAs,
    FileExportText,
    FileExportAscii,
    FileExportEncoded,
    FileImportText,
    FileImportAscii,
    FileExit,
    // "Editar" and the pop-up menu.
    EditInsertVariable,
    EditNewVariable,
    EditInsertCommand,
    EditNewCommand,
    EditDelete,
    EditCopy,
    EditPaste,
    EditUndo,
    EditRedo,
    PopupInsertVariable,
    PopupNewVariable,
    PopupInsertCommand,
    PopupNewCommand,
    PopupDelete,
    PopupCopy,
    PopupPaste,
    // "Ver", "Language", "Compilador", "Lotes", "Utilidades", "Ayuda".
    ViewExpand,
    ViewCollapse,
    LanguageSpanish,
    LanguageEnglish,
    CompilerFiles,
    CompilerRun,
    BatchFiles,
    BatchCompile,
    UtilitiesVersions,
    HelpHelp,
    HelpAbout,
    // The main window.
    FileLabel,
    CompilerButton,
    // The variable dialog.
    VariableCaption,
    VariableGroupData,
    VariableNumber,
    VariableLink,
    VariableDescription,
    VariableInitialValue,
    VariableGroupLink,
    VariableOffset,
    VariableLength,
    VariableGroupDevice,
    VariableIo,
    VariableType,
    VariableFirstDigit,
    VariableDigits,
    VariableAcceleration,
    VariableDevice,
    VariableStatic,
    VariablePosL,
    VariablePosC,
    VariablePosR,
    VariableName,
    DialogOk,
    DialogCancel,
    // The command dialog.
    CommandCaption,
    CommandGroup,
    CommandGroupAssignment,
    CommandGroupFunction,
    CommandGroupCondition,
    CommandTypeLabel,
    CommandFunctionLabel,
    CommandCommentLabel,
    CommandType1,
    CommandType2,
    CommandType3,
    CommandType4,
    CommandType5,
    // Other windows.
    FilesCaption,
    FilesInput,
    FilesOutput,
    EncodingCaption,
    CompilingCaption,
    OffsetsOffset,
    OffsetsDescription,
    OffsetsLength,
    Count
};

struct CaptionLine {
    int line;                         // language line (1-based)
    std::string_view builtIn;         // shown until a language is applied, and where a Spanish
                                      // file lacks the line
    std::string_view builtInEnglish;  // where an English file lacks the line
    bool dropFirst;                   // the line's first character is a menu accelerator mark
};

const CaptionLine& captionLine(Caption c);
// The caption from the language file, or the built-in one of the texts' language where the file
// does not give the line.
std::string captionText(const LanguageTexts& texts, Caption c);
// The caption lines (and "Links" entry lines) the file lacks, in order, each once.
std::vector<int> missingCaptionLines(const LanguageTexts& texts);

// One entry of the "Links" window: a group heading (linkKind -1) or a link kind.
struct LinkEntry {
    int line;  // 0: the entry keeps its built-in text
    int32_t linkKind;
    std::string_view builtIn;  // Spanish
    std::string_view builtInEnglish;
};
inline constexpr int kLinkEntryCount = 28;
std::span<const LinkEntry> linkEntries();
std::string linkEntryText(const LanguageTexts& texts, int entry);
// The entry that chooses `linkKind` (0 for a kind outside 0..22).
int linkEntryOfKind(int32_t linkKind);

}  // namespace kivo::authoring

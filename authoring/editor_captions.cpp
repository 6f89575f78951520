/*
 * Supplies the words the editor shows for its captions and for the list of link kinds. Two
 * constant tables pair a line number of the language texts with built-in Spanish and English
 * wording; a lookup takes the loaded line if it has text and the built-in wording otherwise.
 * Captions are found by their position in the enumeration, link entries by their position in the
 * list or by a search for the link kind. The tables never change, so the only varying input is the
 * LanguageTexts object passed in.
 */
#include "authoring/editor_captions.h"

#include <algorithm>
#include <array>

namespace kivo::authoring {

namespace {

// Count has to stay the last enumerator, because its value is used as the number of captions and
// so as the table size.
constexpr std::size_t kCaptionCount = static_cast<std::size_t>(Caption::Count);

// In the order of the Caption enumeration.
constexpr std::array<CaptionLine, kCaptionCount> kCaptions = {{
    {1, "Ficheros", "Files", false},
    {2, "Editar", "Edit", false},
    {3, "Ver", "View", false},
    {4, "Language", "Language", false},
    {105, "&Compilador", "&Compiler", false},
    {110, "Lotes", "Batches", false},
    {111, "Utilidades", "Utilities", false},
    {5, "Ayuda", "Help", false},
    {6, "Nuevo", "New", false},
    {7, "Abrir", "Open", false},
    {8, "Grabar", "Save", false},
    {9, "Grabar como", "Save as", false},
    {58, "Exportar a TXT", "Export to TXT", false},
    {68, "Exportar a ASCII", "Export to ASCII", false},
    {118, "Exportar CODIFICADO", "Export ENCODED", false},
    {72, "Importar TXT", "Import TXT", false},
    {69, "Importar desde ASCII", "Import from ASCII", false},
    {10, "Salir", "Exit", false},
    {11, "Insertar Variable", "Insert variable", false},
    {12, "Nueva Variable", "New variable", false},
    {13, "Insertar Comando", "Insert command", false},
    {14, "Nuevo Comando", "New command", false},
    {15, "Eliminar", "Delete", false},
    {66, "Copiar", "Copy", false},
    {67, "Pegar", "Paste", false},
    {171, "Deshacer", "Undo", false},
    {172, "Rehacer", "Redo", false},
    {11, "Inserta Variable", "Insert variable", false},
    {12, "Nueva Variable", "New variable", false},
    {13, "Inserta comando", "Insert command", false},
    {14, "Nuevo comando", "New command", false},
    {15, "Eliminar", "Delete", false},
    {66, "Copiar", "Copy", false},
    {67, "Pegar", "Paste", false},
    {16, "Expandir", "Expand all", false},
    {17, "Ocultar", "Collapse all", false},
    {18, "Spanish", "Spanish", false},
    {19, "English", "English", false},
    {106, "&Ficheros", "&Files", false},
    {107, "Ejecutar", "Compile", false},
    {106, "&Ficheros", "&Files", false},
    {107, "Compilar", "Compile", false},
    {112, "versiones", "Convert version 3 files", false},
    {5, "Ayuda", "Help", false},
    {145, "Acerca de KIVO", "About KIVO", false},
    {20, "Fichero :", "File :", false},
    {105, "Compiler", "Compiler", true},
    {21, "Parámetros", "Parameters", false},
    {22, " DATOS VARIABLE KIVOP   ", " KIVO VARIABLE DATA   ", false},
    {23, "Variable #", "Variable #", false},
    {24, "Unir a :", "Link to :", false},
    {25, "Descripción :", "Description :", false},
    {26, "Valor Inicial :", "Initial value :", false},
    {27, " DATOS DEL ENLACE   ", " LINK DATA   ", false},
    {28, "Variable :", "Variable :", false},
    {29, "Longitud :", "Length :", false},
    {30, " DATOS DEL DISPOSITIVO   ", " DEVICE DATA   ", false},
    {31, "Ent/Salida :", "In/Out :", false},
    {32, "Tipo :", "Type :", false},
    {33, "1er.Digito :", "1st digit :", false},
    {34, "Cifras :", "Digits :", false},
    {35, "Aceleración :", "Acceleration :", false},
    {36, "Dispositivo:", "Device :", false},
    {37, "Static", "Static", false},
    {60, "Pos I :", "Pos L :", false},
    {61, "Pos C :", "Pos C :", false},
    {62, "Pos D :", "Pos R :", false},
    {115, "Nombre :", "Name :", false},
    {38, "OK", "OK", false},
    {39, "Cancelar", "Cancel", false},
    {40, "Parámetros", "Parameters", false},
    {41, " COMANDO   ", " COMMAND   ", false},
    {42, " ASIGNACIÓN   ", " ASSIGNMENT   ", false},
    {43, " FUNCIÓN   ", " FUNCTION   ", false},
    {44, " CONDICIÓN   ", " CONDITION   ", false},
    {45, "Tipo :", "Type :", false},
    {46, "Función :", "Function :", false},
    {47, "Comentarios :", "Comments :", false},
    {48, "ASIGNACIÓN", "ASSIGNMENT", false},
    {49, "FUNCIÓN", "FUNCTION", false},
    {50, "CONDICIÓN  IF", "CONDITION  IF", false},
    {51, "CONDICIÓN  ELSE", "CONDITION  ELSE", false},
    {59, "LLAMADA SUBRUTINA", "SUBROUTINE CALL", false},
    {106, "Ficheros", "Files", true},
    {108, "Fichero de Entrada :", "Input file :", false},
    {109, "Fichero de Salida :", "Output file :", false},
    {119, "Codificando...", "KIVO Export", false},
    {146, "KIVO Export", "KIVO Compiler", false},
    {63, "Offset", "Offset", false},
    {64, "Descripción", "Description", false},
    {65, "Longitud", "Length", false},
}};

// Runs at compile time. If the table has fewer rows than the enumeration has captions, the
// remaining elements have empty texts and are caught here; too many rows do not compile in any
// case. Two rows in swapped places still pass, so a new caption needs its row at the same position
// as its enumerator.
constexpr bool everyCaptionHasALine() {
    for (const CaptionLine& c : kCaptions) {
        if (c.line <= 0 || c.builtIn.empty() || c.builtInEnglish.empty()) return false;
    }
    return true;
}
static_assert(everyCaptionHasALine(), "a caption of the enumeration has no table entry");

// Entry → link kind; headings (entries 2, 6, 8, 18, 25) are -1.
constexpr std::array<LinkEntry, kLinkEntryCount> kLinkEntries = {{
    {120, 0, "Sin enlace (variable interna)", "No link (internal variable)"},
    {121, 11, "SUBRUTINE: subrutina", "SUBRUTINE: subroutine"},
    {122, -1, "Simulador (FSUIPC)", "Simulator (FSUIPC)"},
    {123, 1, "FSUIPC_OUT: escribir en el simulador", "FSUIPC_OUT: write to the simulator"},
    {124, 2, "FSUIPC_IN: leer del simulador", "FSUIPC_IN: read from the simulator"},
    {125, 12, "FSUIPC_INOUT: leer y escribir", "FSUIPC_INOUT: read and write"},
    {126, -1, "Red", "Network"},
    {127, 3, "ZELP: variable de otro servidor KIVO", "ZELP: variable of another KIVO server"},
    {128, -1, "Tarjeta de expansión Zelcards", "Zelcards expansion card"},
    {129, 4, "ZELCARD_SW: interruptor", "ZELCARD_SW: switch"},
    {130, 5, "ZELCARD_OUT: salida", "ZELCARD_OUT: output"},
    {131, 6, "ZELCARD_DISPLAY: display de 7 segmentos", "ZELCARD_DISPLAY: 7-segment display"},
    {132, 7, "ZELCARD_ENCODER: encoder", "ZELCARD_ENCODER: encoder"},
    {133, 8, "ZELCARD_ANALOGIC: entrada analógica", "ZELCARD_ANALOGIC: analogue input"},
    {134, 9, "ZELCARD_SERVO: servo", "ZELCARD_SERVO: servo"},
    {135, 10, "ZELCARD_MOTOR: motor", "ZELCARD_MOTOR: motor"},
    {0, 21, "ZELCARD_KEYS", "ZELCARD_KEYS"},
    {0, 22, "ZELCARD_CONFIG", "ZELCARD_CONFIG"},
    {136, -1, "Tarjetas USB", "USB cards"},
    {137, 13, "USB_KEYS: tarjeta de teclas", "USB_KEYS: keys card"},
    {138, 14, "USB_STEPPER: motor paso a paso", "USB_STEPPER: stepper motor"},
    {139, 15, "USB_SERVOS: tarjeta de servos", "USB_SERVOS: servo card"},
    {140, 19, "USB_ANALOGIC: tarjeta analógica", "USB_ANALOGIC: analogue card"},
    {141, 16, "USB_RELAYS: tarjeta de relés", "USB_RELAYS: relay card"},
    {147, 20, "USB_DCMOTOR: tarjeta de motores DC", "USB_DCMOTOR: DC motor card"},
    {142, -1, "Salidas de este PC", "Outputs of this PC"},
    {143, 17, "SOUND: sonido", "SOUND: sound"},
    {144, 18, "KEYS: secuencia de teclas", "KEYS: key sequence"},
}};

// Chooses between the loaded line and the built-in wording. A line number of 0 is not looked up at
// all and goes straight to the built-in wording. The result is a copy, so it does not depend on
// `texts` afterwards.
std::string lineOr(const LanguageTexts& texts, int line, std::string_view builtIn, bool dropFirst) {
    std::string_view text = line > 0 ? texts.text(line) : std::string_view{};
    // Applied to the loaded text only, as the built-in wording is already written without the
    // extra character: a loaded "&Compiler" becomes "Compiler". The empty test is needed because
    // remove_prefix must not go past the end. A line of just one character becomes empty here and
    // falls back to the built-in wording.
    if (dropFirst && !text.empty()) text.remove_prefix(1);
    return std::string(text.empty() ? builtIn : text);
}

}  // namespace

const CaptionLine& captionLine(Caption c) {
    return kCaptions[static_cast<std::size_t>(c)];
}

std::string captionText(const LanguageTexts& texts, Caption c) {
    const CaptionLine& l = captionLine(c);
    return lineOr(texts, l.line, texts.language() == kEnglish ? l.builtInEnglish : l.builtIn,
                  l.dropFirst);
}

// Reports the lines for which built-in wording has to stand in, in ascending order and each once.
// The loaded text is tested as it is, before a first character is dropped.
std::vector<int> missingCaptionLines(const LanguageTexts& texts) {
    std::vector<int> lines;
    for (const CaptionLine& l : kCaptions) {
        if (texts.text(l.line).empty()) lines.push_back(l.line);
    }
    for (const LinkEntry& e : kLinkEntries) {
        if (e.line > 0 && texts.text(e.line).empty()) lines.push_back(e.line);
    }
    // Sorting must come first, since unique removes only neighbouring duplicates: 106, 107, 106
    // becomes 106, 106, 107 and then 106, 107.
    std::sort(lines.begin(), lines.end());
    lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
    return lines;
}

// The position in this span is the entry number that linkEntryText takes and linkEntryOfKind
// returns, so reordering the table renumbers the entries for all three.
std::span<const LinkEntry> linkEntries() {
    return kLinkEntries;
}

std::string linkEntryText(const LanguageTexts& texts, int entry) {
    // Both ends are tested before the cast, as a negative entry would turn into a huge subscript.
    // Headings are valid entries and have texts too.
    if (entry < 0 || entry >= kLinkEntryCount) return {};
    const LinkEntry& e = kLinkEntries[static_cast<std::size_t>(entry)];
    return lineOr(texts, e.line, texts.language() == kEnglish ? e.builtInEnglish : e.builtIn,
                  false);
}

// Searches because entries are grouped by heading and not sorted by kind: kind 11 is entry 1, kind
// 1 is entry 3 and kind 19 is entry 22. The kinds 0 to 22 each occur once, so the first match is
// the only one. Headings hold -1, which is therefore not a kind to ask for.
int linkEntryOfKind(int32_t linkKind) {
    for (int i = 0; i < kLinkEntryCount; ++i) {
        if (kLinkEntries[static_cast<std::size_t>(i)].linkKind == linkKind) return i;
    }
    // An unknown kind, such as 23, is shown as entry 0, the internal variable without a link, so
    // the result is a valid entry number in every case.
    return 0;
}

}  // namespace kivo::authoring

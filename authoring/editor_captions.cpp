#include "authoring/editor_captions.h"

#include <algorithm>
#include <array>

namespace kivo::authoring {

namespace {

constexpr std::size_t kCaptionCount = static_cast<std::size_t>(Caption::Count);

// In the order of the Caption enumeration.
constexpr std::array<CaptionLine, kCaptionCount> kCaptions = {{
    {1, "Ficheros", false},
    {2, "Editar", false},
    {3, "Ver", false},
    {4, "Language", false},
    {105, "&Compilador", false},
    {110, "Lotes", false},
    {111, "Utilidades", false},
    {5, "Ayuda", false},
    {6, "Nuevo", false},
    {7, "Abrir", false},
    {8, "Grabar", false},
    {9, "Grabar como", false},
    {58, "Exportar a TXT", false},
    {68, "Exportar a ASCII", false},
    {118, "Exportar CODIFICADO", false},
    {72, "Importar TXT", false},
    {69, "Importar desde ASCII", false},
    {10, "Salir", false},
    {11, "Insertar Variable", false},
    {12, "Nueva Variable", false},
    {13, "Insertar Comando", false},
    {14, "Nuevo Comando", false},
    {15, "Eliminar", false},
    {66, "Copiar", false},
    {67, "Pegar", false},
    {171, "Deshacer", false},
    {172, "Rehacer", false},
    {11, "Inserta Variable", false},
    {12, "Nueva Variable", false},
    {13, "Inserta comando", false},
    {14, "Nuevo comando", false},
    {15, "Eliminar", false},
    {66, "Copiar", false},
    {67, "Pegar", false},
    {16, "Expandir", false},
    {17, "Ocultar", false},
    {18, "Spanish", false},
    {19, "English", false},
    {106, "&Ficheros", false},
    {107, "Ejecutar", false},
    {106, "&Ficheros", false},
    {107, "Compilar", false},
    {112, "versiones", false},
    {5, "Ayuda", false},
    {145, "Acerca de KIVO", false},
    {20, "Fichero :", false},
    {105, "Compiler", true},
    {21, "Parámetros", false},
    {22, " DATOS VARIABLE KIVOP   ", false},
    {23, "Variable #", false},
    {24, "Unir a :", false},
    {25, "Descripción :", false},
    {26, "Valor Inicial :", false},
    {27, " DATOS DEL ENLACE   ", false},
    {28, "Variable :", false},
    {29, "Longitud :", false},
    {30, " DATOS DEL DISPOSITIVO   ", false},
    {31, "Ent/Salida :", false},
    {32, "Tipo :", false},
    {33, "1er.Digito :", false},
    {34, "Cifras :", false},
    {35, "Aceleración :", false},
    {36, "Dispositivo:", false},
    {37, "Static", false},
    {60, "Pos I :", false},
    {61, "Pos C :", false},
    {62, "Pos D :", false},
    {115, "Nombre :", false},
    {38, "OK", false},
    {39, "Cancelar", false},
    {40, "Parámetros", false},
    {41, " COMANDO   ", false},
    {42, " ASIGNACIÓN   ", false},
    {43, " FUNCIÓN   ", false},
    {44, " CONDICIÓN   ", false},
    {45, "Tipo :", false},
    {46, "Función :", false},
    {47, "Comentarios :", false},
    {48, "ASIGNACIÓN", false},
    {49, "FUNCIÓN", false},
    {50, "CONDICIÓN  IF", false},
    {51, "CONDICIÓN  ELSE", false},
    {59, "LLAMADA SUBRUTINA", false},
    {106, "Ficheros", true},
    {108, "Fichero de Entrada :", false},
    {109, "Fichero de Salida :", false},
    {119, "Codificando...", false},
    {146, "KIVO Export", false},
    {63, "Offset", false},
    {64, "Descripción", false},
    {65, "Longitud", false},
}};

constexpr bool everyCaptionHasALine() {
    for (const CaptionLine& c : kCaptions) {
        if (c.line <= 0 || c.builtIn.empty()) return false;
    }
    return true;
}
static_assert(everyCaptionHasALine(), "a caption of the enumeration has no table entry");

// Entry → link kind; headings (entries 2, 6, 8, 18, 25) are -1.
constexpr std::array<LinkEntry, kLinkEntryCount> kLinkEntries = {{
    {120, 0, "Sin enlace (variable interna)"},
    {121, 11, "SUBRUTINE: subrutina"},
    {122, -1, "Simulador (FSUIPC)"},
    {123, 1, "FSUIPC_OUT: escribir en el simulador"},
    {124, 2, "FSUIPC_IN: leer del simulador"},
    {125, 12, "FSUIPC_INOUT: leer y escribir"},
    {126, -1, "Red"},
    {127, 3, "ZELP: variable de otro servidor KIVO"},
    {128, -1, "Tarjeta de expansión Zelcards"},
    {129, 4, "ZELCARD_SW: interruptor"},
    {130, 5, "ZELCARD_OUT: salida"},
    {131, 6, "ZELCARD_DISPLAY: display de 7 segmentos"},
    {132, 7, "ZELCARD_ENCODER: encoder"},
    {133, 8, "ZELCARD_ANALOGIC: entrada analógica"},
    {134, 9, "ZELCARD_SERVO: servo"},
    {135, 10, "ZELCARD_MOTOR: motor"},
    {0, 21, "ZELCARD_KEYS"},
    {0, 22, "ZELCARD_CONFIG"},
    {136, -1, "Tarjetas USB"},
    {137, 13, "USB_KEYS: tarjeta de teclas"},
    {138, 14, "USB_STEPPER: motor paso a paso"},
    {139, 15, "USB_SERVOS: tarjeta de servos"},
    {140, 19, "USB_ANALOGIC: tarjeta analógica"},
    {141, 16, "USB_RELAYS: tarjeta de relés"},
    {147, 20, "USB_DCMOTOR: tarjeta de motores DC"},
    {142, -1, "Salidas de este PC"},
    {143, 17, "SOUND: sonido"},
    {144, 18, "KEYS: secuencia de teclas"},
}};

std::string lineOr(const LanguageTexts& texts, int line, std::string_view builtIn, bool dropFirst) {
    std::string_view text = line > 0 ? texts.text(line) : std::string_view{};
    if (dropFirst && !text.empty()) text.remove_prefix(1);
    return std::string(text.empty() ? builtIn : text);
}

}  // namespace

const CaptionLine& captionLine(Caption c) {
    return kCaptions[static_cast<std::size_t>(c)];
}

std::string captionText(const LanguageTexts& texts, Caption c) {
    const CaptionLine& l = captionLine(c);
    return lineOr(texts, l.line, l.builtIn, l.dropFirst);
}

std::vector<int> missingCaptionLines(const LanguageTexts& texts) {
    std::vector<int> lines;
    for (const CaptionLine& l : kCaptions) {
        if (texts.text(l.line).empty()) lines.push_back(l.line);
    }
    for (const LinkEntry& e : kLinkEntries) {
        if (e.line > 0 && texts.text(e.line).empty()) lines.push_back(e.line);
    }
    std::sort(lines.begin(), lines.end());
    lines.erase(std::unique(lines.begin(), lines.end()), lines.end());
    return lines;
}

std::span<const LinkEntry> linkEntries() {
    return kLinkEntries;
}

std::string linkEntryText(const LanguageTexts& texts, int entry) {
    if (entry < 0 || entry >= kLinkEntryCount) return {};
    const LinkEntry& e = kLinkEntries[static_cast<std::size_t>(entry)];
    return lineOr(texts, e.line, e.builtIn, false);
}

int linkEntryOfKind(int32_t linkKind) {
    for (int i = 0; i < kLinkEntryCount; ++i) {
        if (kLinkEntries[static_cast<std::size_t>(i)].linkKind == linkKind) return i;
    }
    return 0;
}

}  // namespace kivo::authoring

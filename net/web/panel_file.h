// Panel files: panels/NAME.panel beside kivo.ini, a text a person edits by hand that places
// widgets on a design surface for the web panel's /panel/NAME page. One line per item:
//
//   # a comment (a whole line, or after the fields of a line)
//   panel   width=800 height=480 background=#1b1f24
//   lamp    id=beacon x=20 y=20 w=120 h=60 var=BEACON text="BEACON" color=#ffb000 blink=yes
//   button  id=reset x=20 y=100 w=120 h=60 var=FLASHES press=0 release=0 text=RESET
//
// The kind comes first, then key=value fields; a value with blanks, "#" or quotes is written in
// double quotes (\" and \\ inside). docs/web.md lists every kind and field.
//
// One codec for the format: parsePanel reads a file into items with every field checked and
// written canonically (defaults left out), each error naming the file, line and field;
// writePanel writes items back keeping the original text of every comment, blank line and
// unchanged item, rewriting a changed item's line in place (its trailing comment kept), leaving
// out deleted ones and appending new ones. The JSON of the page's panel and save messages is
// made and read here too. No files or sockets: the server reads and replaces the file.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kivo::web {

inline constexpr std::size_t kMaxPanelFile = 1024 * 1024;
inline constexpr std::size_t kMaxPanelLine = 4096;
inline constexpr std::size_t kMaxPanelWidgets = 2000;
inline constexpr std::size_t kMaxPanelName = 64;

struct PanelError {
    int line = 0;       // 1-based; 0 for an item that came from a page
    std::string field;  // "" when the error is about the line as a whole
    std::string text;
    std::string item;  // an item from a page: "widget \"beacon\"" or "the panel"
};

struct PanelItem {
    std::string kind;  // "panel" for the surface, else the widget's kind
    // Every field given, canonical text, in the order of the kind's fields; defaults left out.
    std::vector<std::pair<std::string, std::string>> fields;
    std::string comment;  // a trailing "# ..." of its line, kept when the line is rewritten
    int line = 0;         // 1-based line in the file it came from; 0 when new

    // The field's value, or its default ("" when it has none).
    std::string value(std::string_view key) const;
    std::string id() const { return value("id"); }
    bool sameFields(const PanelItem& other) const {
        return kind == other.kind && fields == other.fields;
    }
};

struct Panel {
    std::string fileName;  // as named in errors ("panels/demo.panel")
    PanelItem surface;
    std::vector<PanelItem> widgets;
    std::vector<std::string> lines;  // the file's text, line by line, as read
    std::vector<PanelError> errors;  // in file order

    // "panels/demo.panel:12: field \"x\": ..." for each error (an item from a page:
    // "panels/demo.panel: widget \"beacon\": field \"x\": ...").
    std::vector<std::string> errorTexts() const;
};

Panel parsePanel(std::string_view text, const std::string& fileName);

// Checks one item of a page (kind and fields as text) as parsePanel checks a line; fills
// `item.fields` canonically or adds errors (line 0, named by the widget's id).
bool checkPanelItem(PanelItem& item, std::vector<PanelError>& errors);

// The file's new text: `original`'s lines with the surface and widgets now `surface` and
// `widgets` (matched by id). An empty original (no lines) gives a new file.
std::string writePanel(const Panel& original, const PanelItem& surface,
                       const std::vector<PanelItem>& widgets);

// One line of an item as writePanel writes it ("lamp id=a x=1 ..."), without a newline.
std::string panelLine(const PanelItem& item);

// A version of a file's content that changes whenever its bytes do; "none" for no file.
std::string panelVersion(std::string_view text);

// A panel's name: 1 to 64 letters, digits, "-" and "_" (it names panels/NAME.panel).
bool validPanelName(std::string_view name);

// The kinds of widgets, in the order docs/web.md lists them.
const std::vector<std::string>& panelWidgetKinds();

// The panel message to a page: name, file, version, surface, widgets and errors (typed JSON:
// numbers, booleans, variables as a number or a name).
QJsonObject panelJson(const Panel& panel, std::string_view name, std::string_view version,
                      bool exists);
// A page's surface or widget (typed JSON, as panelJson gives) as an item to check.
std::optional<PanelItem> panelItemFromJson(const QJsonObject& object, std::string_view kind,
                                           std::string* error);

}  // namespace kivo::web

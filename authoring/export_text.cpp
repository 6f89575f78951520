#include "authoring/export_text.h"

#include <ctime>
#include <filesystem>
#include <span>

#include "core/codes.h"
#include "core/file_io.h"

namespace kivo::authoring {

namespace {

constexpr std::string_view kStars =
    "// *****************************************************************************";

void appendLine(std::string& out, int indentLevel, std::string_view text) {
    out.append(static_cast<std::size_t>(indentLevel) * 2, ' ');
    out += text;
    out += '\n';
}

int levelOf(const Document& doc, NodeIndex i) {
    int level = 0;
    for (NodeIndex p = doc.node(i).parent; p != kNoNode; p = doc.node(p).parent)
        ++level;
    return level;
}

bool opensBlock(const Document& doc, NodeIndex i) {
    if (doc.node(i).isVariable) return false;
    const int32_t kind = doc.command(i).commandKind;
    return kind == static_cast<int32_t>(CommandKind::If) ||
           kind == static_cast<int32_t>(CommandKind::Else);
}

}  // namespace

std::string exportText(const Document& doc, const TextExportHeader& header) {
    std::string out;
    appendLine(out, 0, kStars);
    appendLine(out, 0, "// * " + header.title);
    appendLine(out, 0, kStars);
    appendLine(out, 0, "// * FileName : " + header.fileName);
    appendLine(out, 0, "// * Date : " + header.date);
    out += "\n\n";

    int open = 0;     // braces written and not yet closed
    int pending = 0;  // level of the last IF or ELSE seen while it may still get no commands
    for (NodeIndex i = doc.firstInPreOrder(); i != kNoNode; i = doc.nextInPreOrder(i)) {
        const int level = levelOf(doc, i);
        if (pending > 0 && level <= pending) {
            // The IF or ELSE had no commands: its empty block keeps the source well formed.
            appendLine(out, pending, "{");
            appendLine(out, pending, "}");
        }
        while (open < level) {
            appendLine(out, open, "{");
            ++open;
        }
        while (level < open) {
            --open;
            appendLine(out, open, "}");
        }
        if (doc.node(i).isVariable) {
            out += '\n';
            pending = 0;
        } else {
            pending = opensBlock(doc, i) ? level : 0;
        }
        appendLine(out, open, doc.node(i).text);
    }
    // An IF or ELSE as the very last node gets its empty block as well: without it the closing
    // brace would follow the IF line directly, which the compiler rejects.
    if (pending > 0) {
        appendLine(out, pending, "{");
        appendLine(out, pending, "}");
    }
    while (open > 0) {
        --open;
        appendLine(out, open, "}");
    }
    return out;
}

std::string exportDateText() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &local);
    return buf;
}

bool exportTextFile(const Document& doc, const std::string& path, const std::string& title,
                    std::string* error) {
    TextExportHeader header{title, std::filesystem::path(path).filename().string(),
                            exportDateText()};
    const std::string text = exportText(doc, header);
    return replaceFile(path, text, {}, error);
}

}  // namespace kivo::authoring

/*
 * Turns the document into lines of numbered, quoted text fields and writes them to a file.
 * exportAscii() walks the nodes in pre-order, giving each a position, and hands the filled ones to
 * variableLine() or commandLine(). A command refers to its parent by that position, so numbering
 * and writing share one pass. The texts are made quote-safe before field() receives them, since
 * field() copies values unchanged.
 */
#include "authoring/export_ascii.h"

#include <span>
#include <vector>

#include "core/file_io.h"
#include "core/record_codec.h"

namespace kivo::authoring {

namespace {

// Writes the code as exactly three digits, so it must lie in 0..999: code 4 with value 1 becomes
// 004"1". The value must not contain a double quote.
void field(std::string& out, int code, std::string_view value) {
    out += static_cast<char>('0' + code / 100);
    out += static_cast<char>('0' + code / 10 % 10);
    out += static_cast<char>('0' + code % 10);
    out += '"';
    out += value;
    out += '"';
}

void field(std::string& out, int code, int64_t value) {
    field(out, code, std::to_string(value));
}

// Texts that never hold spaces (names, offset and type texts) still cannot hold a double quote,
// which would end the value early and make the whole file unreadable.
std::string quoteSafe(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c == '"') c = '!';
    return out;
}

void variableLine(std::string& out, const VariableRecord& v) {
    field(out, 100, 0);
    field(out, 101, v.number);
    field(out, 102, v.linkKind);
    field(out, 103, v.initialValue);
    field(out, 104, v.length);
    // Field 117 stands between 104 and 105, so the codes on this line do not rise steadily.
    field(out, 117, v.device);
    field(out, 105, v.ioNumber);
    field(out, 106, v.firstDigit);
    field(out, 107, v.digitCount);
    field(out, 108, v.acceleration);
    field(out, 109, v.posL);
    field(out, 110, v.posC);
    field(out, 111, v.posR);
    // The cut comes before the escaping, which swaps one character for one, so the result also
    // holds at most 40.
    field(out, 112, escapeAsciiText(std::string_view(v.description).substr(0, 40)));
    field(out, 113, quoteSafe(std::string_view(v.offsetText).substr(0, kAsciiOffsetTextLimit)));
    field(out, 114, quoteSafe(v.typeText));
    field(out, 115, v.hasInitialValue == 1 ? "1" : "0");
    field(out, 116, quoteSafe(v.name));
    // Field 004 closes the record and repeats the node line's field 001: 0 for a variable, 1 for a
    // command.
    field(out, 4, "0");
}

void commandLine(std::string& out, const CommandRecord& c, int32_t parentPosition) {
    // The parent's position in the pre-order walk, as in its own field 003, not its node index.
    field(out, 200, parentPosition);
    field(out, 201, c.commandKind);
    field(out, 202, c.functionCode);
    for (int k = 0; k < 4; ++k)
        field(out, 203 + k, c.operandKind[k]);
    field(out, 207, c.op);
    field(out, 208, escapeAsciiText(std::string_view(c.comment).substr(0, 40)));
    for (int k = 0; k < 4; ++k)
        field(out, 209 + k, formatOperandValue(c.operandValue[k]));
    field(out, 4, "1");
}

}  // namespace

std::string escapeAsciiText(std::string_view text) {
    std::string out(text);
    // For example, the text A = "B" comes out as A%=%!B!.
    for (char& c : out) {
        if (c == '"') c = '!';
        if (c == ' ') c = '%';
    }
    return out;
}

std::string exportAscii(const Document& doc) {
    std::string out;
    field(out, 0, kAsciiVersion);
    out += '\n';
    // Indexed by node index, which is why it is sized by the slots and not by the number of nodes.
    std::vector<int32_t> positions(doc.nodeSlots(), 0);
    int32_t position = 0;
    for (NodeIndex i = doc.firstInPreOrder(); i != kNoNode; i = doc.nextInPreOrder(i)) {
        const DocumentNode& n = doc.node(i);
        const int32_t here = position++;  // unfilled nodes use up their position too
        // Pre-order reaches a parent before its children, so the parent's position is already
        // stored when a command looks it up.
        positions[static_cast<std::size_t>(i)] = here;
        // The test follows the numbering, so a gap stays visible: if the second of three nodes is
        // unfilled, fields 003 read 0 and 2.
        if (n.isVariable ? !doc.variable(i).filled : !doc.command(i).filled) continue;
        field(out, 1, n.isVariable ? 0 : 1);
        field(out, 2, escapeAsciiText(std::string_view(n.text).substr(0, kAsciiDisplayTextLimit)));
        field(out, 3, here);
        out += '\n';
        if (n.isVariable)
            variableLine(out, doc.variable(i));
        else
            commandLine(out, doc.command(i), positions[static_cast<std::size_t>(n.parent)]);
        out += '\n';
    }
    return out;
}

bool exportAsciiFile(const Document& doc, const std::string& path, std::string* error) {
    const std::string text = exportAscii(doc);
    return replaceFile(path, text, {}, error);
}

}  // namespace kivo::authoring

#include "authoring/import_ascii.h"

#include <charconv>
#include <functional>
#include <optional>
#include <unordered_map>

#include "authoring/language_file.h"
#include "core/codes.h"
#include "core/record_codec.h"

namespace kivo::authoring {

namespace {

struct Field {
    int code = 0;
    std::string_view value;  // raw, spaces still in it (they are dropped when applied)
    std::size_t line = 0;
};

// The reader of ASCII files: works on characters, skips every space and line end wherever it
// stands. A code is two digits, then further digits (a number of at most 200) up to a double
// quote; the value runs to the next double quote. Calls `onField` for every complete field;
// returns the fault text, empty when the whole text reads.
std::string readFields(std::string_view text, const std::function<void(const Field&)>& onField) {
    enum class State { FirstDigit, SecondDigit, Rest, Value };
    State state = State::FirstDigit;
    Field f;
    int rest = 0;
    std::size_t valueStart = 0;
    std::size_t line = 1;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n') ++line;
        if (state == State::Value) {
            if (c == '"') {
                f.value = text.substr(valueStart, i - valueStart);
                f.line = line;
                onField(f);
                state = State::FirstDigit;
            }
            continue;
        }
        if (c == ' ' || c == '\n' || c == '\r') continue;
        const bool digit = c >= '0' && c <= '9';
        switch (state) {
            case State::FirstDigit:
                if (!digit) return "line " + std::to_string(line) + ": a field code expected";
                f.code = (c - '0') * 100;
                state = State::SecondDigit;
                break;
            case State::SecondDigit:
                if (!digit) return "line " + std::to_string(line) + ": a field code expected";
                f.code += (c - '0') * 10;
                rest = 0;
                state = State::Rest;
                break;
            case State::Rest:
                if (c == '"') {
                    f.code += rest;
                    valueStart = i + 1;
                    state = State::Value;
                } else if (!digit) {
                    return "line " + std::to_string(line) + ": a field code expected";
                } else {
                    rest = rest * 10 + (c - '0');
                    if (rest > 200) return "line " + std::to_string(line) + ": field code too long";
                }
                break;
            case State::Value:
                break;
        }
    }
    if (state != State::FirstDigit)
        return "line " + std::to_string(line) + ": the file ends inside a field";
    return {};
}

// The value without spaces and line ends (the writer never puts them there).
std::string cleanValue(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    for (char c : raw)
        if (c != ' ' && c != '\n' && c != '\r') out += c;
    return out;
}

std::string unescape(std::string text, std::size_t capacity) {
    for (char& c : text)
        if (c == '%') c = ' ';
    if (text.size() > capacity) text.resize(capacity);
    return text;
}

std::optional<int32_t> integerValue(std::string_view text) {
    int32_t v = 0;
    const char* end = text.data() + text.size();
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    auto [p, ec] = std::from_chars(text.data(), end, v);
    if (ec != std::errc() || p != end || text.empty()) return std::nullopt;
    return v;
}

bool isIntegerField(int code) {
    return code == 1 || code == 3 || code == 4 || (code >= 100 && code <= 111) || code == 117 ||
           (code >= 200 && code <= 207);
}

bool isOperandField(int code) {
    return code >= 209 && code <= 212;
}

// The check of the validation pass beyond the characters: numbers must read as numbers, so that
// the build pass never makes up a value.
std::string checkValue(const Field& f) {
    const std::string v = cleanValue(f.value);
    if (isIntegerField(f.code) && !integerValue(v))
        return "line " + std::to_string(f.line) + ": field " + std::to_string(f.code) +
               " holds no whole number: \"" + v + "\"";
    if (isOperandField(f.code) && !parseOperandValue(v))
        return "line " + std::to_string(f.line) + ": field " + std::to_string(f.code) +
               " holds no number: \"" + v + "\"";
    return {};
}

// Only a filled variable, IF or ELSE holds commands: a node made before the file's version field
// has no record (as in the editor, which gives an unconfirmed node no commands), and commands
// placed under it would be written with a parent that the file never holds.
bool holdsCommands(const Document& doc, NodeIndex n) {
    if (doc.node(n).isVariable) return doc.variable(n).filled != 0;
    if (!doc.command(n).filled) return false;
    const int32_t kind = doc.command(n).commandKind;
    return kind == static_cast<int32_t>(CommandKind::If) ||
           kind == static_cast<int32_t>(CommandKind::Else);
}

// The build pass: two record buffers that persist from field to field, as the writer left them.
class Builder {
public:
    Builder(Document& doc, AsciiImportResult& result, const std::string& name)
        : doc_(doc), result_(result), name_(name) {
        variable_.filled = 0;
        command_.filled = 0;
    }

    void apply(const Field& f) {
        const std::string v = cleanValue(f.value);
        const int32_t n = integerValue(v).value_or(0);
        switch (f.code) {
            case 0:
                version_ = n;
                variable_.filled = 1;
                command_.filled = 1;
                return;
            case 1:
                kind_ = n;
                return;
            case 2:
                return;  // the display text is made anew from the record
            case 3:
                nodeId_ = n;
                return;
            case 4:
                place(n, f.line);
                return;
            case 100:
                variable_.nodeId = n;
                return;
            case 101:
                variable_.number = n;
                return;
            case 102:
                variable_.linkKind = n;
                return;
            case 103:
                variable_.initialValue = n;
                return;
            case 104:
                variable_.length = n;
                return;
            case 105:
                variable_.ioNumber = n;
                return;
            case 106:
                variable_.firstDigit = n;
                return;
            case 107:
                variable_.digitCount = n;
                return;
            case 108:
                variable_.acceleration = n;
                return;
            case 109:
                variable_.posL = n;
                return;
            case 110:
                variable_.posC = n;
                return;
            case 111:
                variable_.posR = n;
                return;
            case 112:
                variable_.description = unescape(v, kDescriptionCapacity);
                return;
            case 113:
                variable_.offsetText = v.substr(0, kOffsetTextCapacity);
                return;
            case 114:
                variable_.typeText = v.substr(0, kTypeTextCapacity);
                return;
            case 115:
                variable_.hasInitialValue = v == "1" ? 1 : 0;
                return;
            case 116:
                variable_.name = v.substr(0, kNameCapacity);
                return;
            case 117:
                variable_.device = n;
                return;
            case 200:
                parentPosition_ = n;
                return;
            case 201:
                command_.commandKind = n;
                return;
            case 202:
                command_.functionCode = n;
                return;
            case 203:
            case 204:
            case 205:
            case 206:
                command_.operandKind[f.code - 203] = n;
                return;
            case 207:
                command_.op = n;
                return;
            case 208:
                command_.comment = unescape(v, kCommentCapacity);
                return;
            case 209:
            case 210:
            case 211:
            case 212:
                command_.operandValue[f.code - 209] = parseOperandValue(v).value_or(0);
                return;
            default:
                return;  // a code this version does not use
        }
    }

    int version() const { return version_; }

private:
    void place(int32_t kind, std::size_t line) {
        if (kind == 0) {
            VariableRecord rec = variable_;
            rec.nodeId = nodeId_;
            byId_[nodeId_] = doc_.appendVariable(rec);
            ++result_.variables;
            return;
        }
        // The parent is the latest node made with that id: the search from the last node
        // backwards that the writer's pre-order makes unambiguous.
        auto parent = byId_.find(parentPosition_);
        if (parent == byId_.end() || !holdsCommands(doc_, parent->second)) {
            ++result_.skippedCommands;
            result_.log.push_back(name_ + " line " + std::to_string(line) + ": command of node " +
                                  std::to_string(nodeId_) + " skipped: " +
                                  (parent == byId_.end() ? "no earlier node has position "
                                                         : "node cannot hold commands: ") +
                                  std::to_string(parentPosition_));
            return;
        }
        CommandRecord rec = command_;
        rec.parentId = nodeId_;
        byId_[nodeId_] = doc_.appendCommand(parent->second, rec);
        ++result_.commands;
    }

    Document& doc_;
    AsciiImportResult& result_;
    const std::string& name_;
    VariableRecord variable_;
    CommandRecord command_;
    int32_t version_ = 0;
    int32_t kind_ = 0;
    int32_t nodeId_ = 0;
    int32_t parentPosition_ = 0;
    std::unordered_map<int32_t, NodeIndex> byId_;
};

}  // namespace

int AsciiImportResult::messageNumber() const {
    switch (status) {
        case AsciiImportStatus::Damaged:
            return kMessageAsciiDamaged;
        case AsciiImportStatus::WrongVersion:
            return kMessageAsciiWrongVersion;
        default:
            return 0;
    }
}

AsciiImportResult importAscii(Document& doc, std::string_view text, const std::string& name) {
    AsciiImportResult result;
    std::string valueFault;
    std::string fault = readFields(text, [&](const Field& f) {
        if (valueFault.empty()) valueFault = checkValue(f);
    });
    if (fault.empty()) fault = valueFault;
    if (!fault.empty()) {
        result.status = AsciiImportStatus::Damaged;
        result.error = name + " " + fault;
        return result;
    }

    doc.clear();
    Builder builder(doc, result, name);
    readFields(text, [&](const Field& f) { builder.apply(f); });
    doc.rebuildNumberNames();
    doc.refreshCommandTexts();
    doc.setModified(true);
    doc.setSaveEnabled(false);
    if (builder.version() != 4) {
        result.status = AsciiImportStatus::WrongVersion;
        result.error = name + ": version " + std::to_string(builder.version()) + ", not 4";
    }
    return result;
}

AsciiImportResult importAsciiFile(Document& doc, const std::string& path) {
    std::string text;
    AsciiImportResult result;
    if (!readTextFile(path, text, &result.error)) {
        result.status = AsciiImportStatus::FileError;
        result.error = path + ": " + result.error;
        return result;
    }
    return importAscii(doc, text, path);
}

}  // namespace kivo::authoring

/*
 * Turns the bytes of one page message into a typed value and builds the JSON text of the short
 * replies. parseClientMessage checks in a fixed order, size, JSON, type, then the fields of that
 * type, and a failed check comes back as a RefusedMessage whose reason goes to the page. It checks
 * shape and range only: whether a named variable exists or a panel item is valid is left to the
 * server. The writers join text by hand and pass free text through jsonString. A changes message
 * grows over several calls of appendChange, with finishChanges last.
 */
#include "net/web/web_protocol.h"

#include "net/web/panel_file.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <cmath>
#include <cstdio>

namespace kivo::web {

namespace {

RefusedMessage refused(std::string reason) {
    return RefusedMessage{std::move(reason)};
}

// A variable named by a whole number 0 to 9999 or a name of 1 to 14 characters.
std::optional<VariableRef> variableRef(const QJsonValue& v) {
    if (v.isDouble()) {
        const double d = v.toDouble();
        // The range is tested before the cast, because converting a double that does not fit an
        // int is undefined. 12 and 12.0 both give 12; -1, 3.5 and 10000 are refused.
        if (d < 0 || d > 9999 || d != std::floor(d)) return std::nullopt;
        return VariableRef{static_cast<int>(d), {}};
    }
    if (v.isString()) {
        const QString name = v.toString().trimmed().toUpper();
        // Measured after trimming and upper-casing, so " beacon " counts as 6 characters and
        // arrives as BEACON. Number -1 tells the server to look the name up.
        if (name.isEmpty() || name.size() > 14) return std::nullopt;
        return VariableRef{-1, name.toLatin1().toStdString()};
    }
    return std::nullopt;
}

}  // namespace

ClientMessage parseClientMessage(std::span<const std::uint8_t> bytes) {
    // Tested before the JSON is parsed, so an oversized message costs no parsing.
    if (bytes.size() > kMaxClientMessage) return refused("message too long");
    QJsonParseError error{};
    const QJsonDocument doc =
        QJsonDocument::fromJson(QByteArray(reinterpret_cast<const char*>(bytes.data()),
                                           static_cast<qsizetype>(bytes.size())),
                                &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return refused("not a JSON object");
    const QJsonObject o = doc.object();
    const QString type = o.value(QLatin1String("type")).toString();
    if (type == QLatin1String("subscribe")) {
        const QJsonValue vars = o.value(QLatin1String("vars"));
        SubscribeMessage m;
        if (vars.isString() && vars.toString() == QLatin1String("all")) {
            // The list stays empty here: the server works out which variables are in use when it
            // subscribes the client.
            m.all = true;
            return m;
        }
        if (!vars.isArray()) return refused("subscribe needs \"vars\": \"all\" or a list");
        const QJsonArray list = vars.toArray();
        // Compared before the loop, so a list that is too long is refused without looking at its
        // entries. Duplicates are not removed.
        if (static_cast<std::size_t>(list.size()) > kMaxSubscribeEntries)
            return refused("subscribe names more than 10000 variables");
        for (const QJsonValue& v : list) {
            auto ref = variableRef(v);
            // One malformed entry refuses the whole message. A well-formed name that no variable
            // has passes here, and the server reports it singly.
            if (!ref) return refused("subscribe: a variable is no number 0 to 9999 and no name");
            m.variables.push_back(std::move(*ref));
        }
        return m;
    }
    if (type == QLatin1String("set")) {
        auto ref = variableRef(o.value(QLatin1String("var")));
        if (!ref) return refused("set: \"var\" is no number 0 to 9999 and no name");
        const QJsonValue value = o.value(QLatin1String("value"));
        const double d = value.toDouble(std::nan(""));
        // A double holds both limits exactly, so 2147483647 passes and 2147483648 is refused
        // before the cast below could overflow. A missing or non-numeric value fails isDouble.
        if (!value.isDouble() || d != std::floor(d) || d < -2147483648.0 || d > 2147483647.0)
            return refused("set: \"value\" is no whole number of 32 bits");
        return SetMessage{std::move(*ref), static_cast<std::int32_t>(d)};
    }
    if (type == QLatin1String("panels")) return PanelListMessage{};
    if (type == QLatin1String("panel") || type == QLatin1String("save")) {
        const QJsonValue name = o.value(QLatin1String("name"));
        const std::string n = name.toString().toStdString();
        // The name later becomes part of a file path, so it is checked before either message is
        // built. A value that is no string would read as "", hence the separate isString test.
        if (!name.isString() || !validPanelName(n))
            return refused(type.toStdString() +
                           ": \"name\" is no panel name (1 to 64 letters, digits, - and _)");
        if (type == QLatin1String("panel")) return PanelRequestMessage{n};
        const QJsonValue version = o.value(QLatin1String("version"));
        const QJsonValue surface = o.value(QLatin1String("surface"));
        const QJsonValue widgets = o.value(QLatin1String("widgets"));
        if (!version.isString() || version.toString().size() > 64)
            return refused(
                "save: \"version\" is missing (the version of the file the page loaded)");
        if (!surface.isObject() || !widgets.isArray())
            return refused("save needs \"surface\" (an object) and \"widgets\" (a list)");
        if (static_cast<std::size_t>(widgets.toArray().size()) > kMaxPanelWidgets)
            return refused("save: more than 2000 widgets");
        // The surface and the widget list go on as raw JSON; their fields, and whether each list
        // entry is an object at all, are still to be checked by the save.
        return SaveMessage{n, version.toString().toStdString(), surface.toObject(),
                           widgets.toArray()};
    }
    return refused("unknown message type");
}

std::string jsonString(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        // Without the cast a byte such as 0xE9 could be negative and print as ffffffe9 instead of
        // 00e9.
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || u >= 0x7F) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\u%04x", u);
            out += buffer;
        } else {
            out += c;
        }
    }
    out += '"';
    return out;
}

std::string helloMessage(bool readOnly, int refreshHz) {
    return std::string(R"({"type":"hello","readonly":)") + (readOnly ? "true" : "false") +
           ",\"refresh\":" + std::to_string(refreshHz) + "}";
}

// An empty list still gives a complete message with "vars":[], which answers a subscription that
// matched nothing.
std::string snapshotMessage(const std::vector<SnapshotEntry>& entries) {
    std::string out = R"({"type":"snapshot","vars":[)";
    bool first = true;
    for (const SnapshotEntry& e : entries) {
        if (!first) out += ',';
        first = false;
        out += "{\"n\":" + std::to_string(e.number) + ",\"name\":" + jsonString(e.name) +
               ",\"value\":" + std::to_string(e.value) + "}";
    }
    out += "]}";
    return out;
}

// The empty string is the state "not begun": the first call writes the opening, later ones a
// comma. Appending (12,0), then (13,7), then closing gives
// {"type":"changes","values":[[12,0],[13,7]]}.
void appendChange(std::string& message, int number, std::int32_t value) {
    message += message.empty() ? R"({"type":"changes","values":[[)" : ",[";
    message += std::to_string(number);
    message += ',';
    message += std::to_string(value);
    message += ']';
}

std::string finishChanges(std::string message) {
    // With no pair appended there is no opening to close, so the text stays empty.
    if (message.empty()) return message;
    message += "]}";
    return message;
}

std::string errorMessage(std::string_view text) {
    return R"({"type":"error","text":)" + jsonString(text) + "}";
}

// The last argument has two meanings: the new file version when ok is true, the reason for the
// refusal when it is false.
std::string savedMessage(std::string_view name, bool ok, std::string_view versionOrText) {
    return R"({"type":"saved","name":)" + jsonString(name) + ",\"ok\":" + (ok ? "true" : "false") +
           (ok ? ",\"version\":" : ",\"text\":") + jsonString(versionOrText) + "}";
}

}  // namespace kivo::web

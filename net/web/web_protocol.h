// The messages of the web panel's WebSocket, as text (JSON). The page asks, the server answers:
//
//   page   {"type":"subscribe","vars":"all"}            every used variable
//          {"type":"subscribe","vars":[12,"BEACON"]}    variables by number or name
//          {"type":"set","var":12,"value":1}            var: a number or a name
//          {"type":"panel","name":"demo"}               panels/demo.panel, as JSON
//          {"type":"panels"}                            the names of the panel files
//          {"type":"save","name":"demo","version":V,"surface":{...},"widgets":[...]}
//   server {"type":"hello","readonly":false,"refresh":60}
//          {"type":"snapshot","vars":[{"n":12,"name":"BEACON","value":1},...]}
//          {"type":"changes","values":[[12,0],[13,7]]}   the latest value of each changed one
//          {"type":"error","text":"..."}
//          {"type":"panel","name":"demo","version":V,"surface":{...},"widgets":[...],...}
//          {"type":"saved","name":"demo","ok":true,"version":V} or "ok":false with "text"
//
// The parser takes the bytes of one message and never more than kMaxClientMessage of them; the
// writers return the text to send. No sockets here: docs/web.md describes the exchange.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kivo::web {

inline constexpr std::size_t kMaxClientMessage = 64 * 1024;
inline constexpr std::size_t kMaxSubscribeEntries = 10000;

// A variable as the page names it: its number, or its name from the running script.
struct VariableRef {
    int number = -1;   // -1 when named
    std::string name;  // upper-cased
    bool operator==(const VariableRef&) const = default;
};

struct SubscribeMessage {
    bool all = false;
    std::vector<VariableRef> variables;
    bool operator==(const SubscribeMessage&) const = default;
};

struct SetMessage {
    VariableRef variable;
    std::int32_t value = 0;
    bool operator==(const SetMessage&) const = default;
};

// The definition of panels/NAME.panel (panel_file.h).
struct PanelRequestMessage {
    std::string name;
    bool operator==(const PanelRequestMessage&) const = default;
};

// The names of the panels folder's panel files.
struct PanelListMessage {
    bool operator==(const PanelListMessage&) const = default;
};

// A page's edited panel, to be written over panels/NAME.panel when the file is still the
// version the page loaded.
struct SaveMessage {
    std::string name;
    std::string version;
    QJsonObject surface;
    QJsonArray widgets;
    bool operator==(const SaveMessage&) const = default;
};

struct RefusedMessage {
    std::string reason;  // for the error reply
};

using ClientMessage = std::variant<SubscribeMessage, SetMessage, PanelRequestMessage,
                                   PanelListMessage, SaveMessage, RefusedMessage>;

ClientMessage parseClientMessage(std::span<const std::uint8_t> bytes);
inline ClientMessage parseClientMessage(std::string_view text) {
    return parseClientMessage(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

struct SnapshotEntry {
    int number = 0;
    std::string name;
    std::int32_t value = 0;
};

std::string helloMessage(bool readOnly, int refreshHz);
std::string snapshotMessage(const std::vector<SnapshotEntry>& entries);
// Appends one pair to a changes message under construction; finishChanges closes it.
void appendChange(std::string& message, int number, std::int32_t value);
std::string finishChanges(std::string message);
std::string errorMessage(std::string_view text);
std::string savedMessage(std::string_view name, bool ok, std::string_view versionOrText);

// A JSON string literal of text, quotes included; bytes above 0x7F are taken as Latin-1 (names
// and messages of the script are single-byte text).
std::string jsonString(std::string_view text);

}  // namespace kivo::web

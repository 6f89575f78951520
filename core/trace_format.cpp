/*
 * Turns trace events into text, one readable line or one JSON object each, and picks by a filter
 * which of them are written. A batch given to the stream sink goes event by event through the
 * filter and one of the two formatters into a single buffer, which is then handed to the output as
 * a whole. The formatters read the same record fields but choose their wording and keys
 * separately, so a new record kind or source needs a case in both. What carries over between
 * batches is the count of records the output refused, reported ahead of a later batch or by a last
 * call at the end.
 */
#include "core/trace_format.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>

#include "core/codes.h"
#include "core/script.h"

namespace kivo {

namespace {

using Kind = TraceRecord::Kind;
using Source = ChangeSource::Kind;

// Pads the number to four digits, so 7 named GEAR gives "V0007 GEAR" and a variable without a name
// just "V0007". Even the longest 32-bit number, sign included, fits the buffer.
std::string variableText(std::int32_t number, std::string_view name) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "V%04d", static_cast<int>(number));
    std::string out(buffer);
    if (!name.empty()) {
        out += ' ';
        out += name;
    }
    return out;
}

// Gives the variable by number alone: an event carries the name of its own variable, not that of
// the variable whose command caused the change.
std::string nodeOf(std::int32_t variable, std::int32_t node) {
    return "node " + std::to_string(node) + " of " + variableText(variable, {});
}

// The command of a command record: "assignment", "IF", "CALL", or the function's keyword.
std::string_view commandText(const TraceRecord& r) {
    switch (static_cast<CommandKind>(r.a)) {
        case CommandKind::Assignment:
            return "assignment";
        case CommandKind::Function:
            // b is a function code only in this case; for an assignment it holds an operator.
            // Codes count from 1, so the table is indexed without subtracting one, and a code
            // outside 1 to kFunctionCount gets the general word instead of a read past the table.
            return r.b > 0 && r.b <= kFunctionCount ? kFunctionNames[static_cast<std::size_t>(r.b)]
                                                    : std::string_view("function");
        case CommandKind::If:
            return "IF";
        case CommandKind::Else:
            return "ELSE";
        case CommandKind::Call:
            return "CALL";
    }
    // Reached when a holds a number that is none of the command kinds, since the cast above does
    // not check it.
    return "command";
}

// Only for these two kinds does newValue say whether the block runs; both formatters ask here
// before they read it that way.
bool isBlock(const TraceRecord& r) {
    return r.a == static_cast<std::int32_t>(CommandKind::If) ||
           r.a == static_cast<std::int32_t>(CommandKind::Else);
}

std::string cardText(const TraceEvent& e) {
    const TraceRecord& r = *e.record;
    std::string out = "card IDX " + std::to_string(r.a);
    switch (r.source) {
        case Source::CardEncoder:
            out += " encoder at input " + std::to_string(r.b);
            break;
        case Source::CardAnalog:
            out += " analogue input " + std::to_string(r.b);
            break;
        case Source::CardKey:
            out += " key " + std::to_string(r.b);
            break;
        // Plain inputs come here. The caller passes card sources only, so no other source needs a
        // wording.
        default:
            out += " input " + std::to_string(r.b);
            break;
    }
    // The device number is shown for virtual cards only; the JSON form gives it for every card
    // source.
    if (r.virtualCard) {
        out += " (virtual card " + std::to_string(r.c) + ", fed by a datagram peer)";
    }
    return out;
}

// What made a change, as the readable line says it.
std::string sourceText(const TraceEvent& e) {
    const TraceRecord& r = *e.record;
    // For changes that were queued by an earlier command. With a = 5 and b = 12, "TIMER" becomes
    // "by TIMER (node 12 of V0005)"; if either number is negative, the part in brackets is left
    // out.
    const auto origin = [&](std::string_view what) {
        std::string out = "by " + std::string(what);
        if (r.a >= 0 && r.b >= 0) out += " (" + nodeOf(r.a, r.b) + ")";
        return out;
    };
    switch (r.source) {
        case Source::Outside:
            return "from outside";
        case Source::Simulator: {
            char buffer[24];
            // The cast back to unsigned undoes the one made when the source was built, so an
            // offset with the top bit set prints as the same hexadecimal number. Shorter offsets
            // are padded: 0x2BC gives "$02BC".
            std::snprintf(buffer, sizeof buffer, "$%04X", static_cast<unsigned>(r.a));
            return std::string("from simulator offset ") + buffer;
        }
        case Source::CardInput:
        case Source::CardEncoder:
        case Source::CardAnalog:
        case Source::CardKey:
            return "from " + cardText(e);
        case Source::ZelpClient:
            return "from ZELP client " + std::string(e.text);
        case Source::WebClient:
            return "from web client " + std::string(e.text);
        case Source::ClientLink:
            return "from ZELP client link #" + std::to_string(r.a) + " (remote variable " +
                   std::to_string(r.b) + ")";
        case Source::Command:
            return "by " + nodeOf(r.a, r.b);
        case Source::Timer:
            return origin("TIMER");
        case Source::Delay:
            return origin("DELAY");
        case Source::Pulse:
            return origin("the end of a TOGGLE pulse, bit " + std::to_string(r.c));
        case Source::InitialValue:
            return "initial value";
        case Source::InitialRefresh:
            return "initial-value refresh";
    }
    return "from outside";
}

// These words are the values of "kind" in the JSON output, so changing one changes the format for
// whoever reads it.
std::string_view sourceKey(Source s) {
    switch (s) {
        case Source::Outside:
            return "outside";
        case Source::Simulator:
            return "simulator";
        case Source::CardInput:
            return "card_input";
        case Source::CardEncoder:
            return "card_encoder";
        case Source::CardAnalog:
            return "card_analogue";
        case Source::CardKey:
            return "card_key";
        case Source::ZelpClient:
            return "zelp_client";
        case Source::WebClient:
            return "web_client";
        case Source::ClientLink:
            return "client_link";
        case Source::Command:
            return "command";
        case Source::Timer:
            return "timer";
        case Source::Delay:
            return "delay";
        case Source::Pulse:
            return "pulse";
        case Source::InitialValue:
            return "initial_value";
        case Source::InitialRefresh:
            return "initial_refresh";
    }
    return "outside";
}

// How far an event is indented: a change at nesting d by 4d, the commands of its run (recorded
// at d + 1) by 4d + 2, so that a change made by a command sits under that command.
std::size_t indent(const TraceRecord& r) {
    const std::size_t d = r.depth;
    // The test for 0 matters because d is unsigned: 4 * 0 - 2 would wrap to a huge count of
    // blanks. At depth 1 a command is indented by 2 and a change by 4.
    if (r.kind == Kind::Command) return d > 0 ? 4 * d - 2 : 0;
    return 4 * d;
}

void appendJsonString(std::string& out, std::string_view s) {
    out += '"';
    for (char ch : s) {
        // Where char is signed, bytes from 0x80 up are negative; without the cast they would pass
        // the test for control characters and be formatted with their sign extended.
        const auto c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += ch;
        } else if (c < 0x20 || c >= 0x7F) {
            // Script texts are single-byte; bytes beyond ASCII are written as the code points of
            // the same number, so the line stays valid UTF-8.
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
            out += buffer;
        } else {
            out += ch;
        }
    }
    out += '"';
}

// One JSON object appended to a string: the keys are this file's own (plain ASCII, nothing to
// escape), the values are escaped. Appends in place, so that a batch of events is formatted into
// one buffer without a string of its own for each.
class JsonObject {
public:
    // Takes the position before the brace is appended, so start_ is the index of this object's own
    // brace in a string that may already hold earlier events.
    explicit JsonObject(std::string& out) : out_(out), start_(out.size()) { out_ += '{'; }
    JsonObject& number(std::string_view key, long long value) {
        keyPart(key);
        char buffer[24];
        // The error code is not looked at because it cannot be set: the longest 64-bit number has
        // 20 characters with its sign.
        const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
        out_.append(buffer, end);
        return *this;
    }
    JsonObject& text(std::string_view key, std::string_view value) {
        keyPart(key);
        appendJsonString(out_, value);
        return *this;
    }
    JsonObject& boolean(std::string_view key, bool value) {
        keyPart(key);
        out_ += value ? "true" : "false";
        return *this;
    }
    // Opens an object under key; the caller fills it and closes it with done().
    JsonObject object(std::string_view key) {
        keyPart(key);
        return JsonObject(out_);
    }
    // No destructor closes the object. Each one needs exactly one call, inner objects before the
    // outer.
    void done() { out_ += '}'; }

private:
    void keyPart(std::string_view key) {
        // A comma is due once anything follows the brace. With the brace at 10, the size is 11
        // before the first key, so none is written; after a nested object the outer one is longer
        // still and gets its comma.
        if (out_.size() > start_ + 1) out_ += ',';
        out_ += '"';
        out_ += key;
        out_ += "\":";
    }
    // The caller's string, which must outlive this object.
    std::string& out_;
    // An index and not a pointer, because the string may move in memory as it grows.
    std::size_t start_;
};

// Receives the object already opened under its key and closes it, so the caller must not call
// done() on it. Copying it is cheap and harmless: a copy appends to the same string and knows the
// same brace.
void appendSourceJson(JsonObject o, const TraceEvent& e) {
    const TraceRecord& r = *e.record;
    o.text("kind", sourceKey(r.source));
    switch (r.source) {
        case Source::Simulator:
            o.number("offset", r.a);
            break;
        case Source::CardInput:
        case Source::CardEncoder:
        case Source::CardAnalog:
        case Source::CardKey:
            o.number("idx", r.a)
                .number(r.source == Source::CardKey      ? "code"
                        : r.source == Source::CardAnalog ? "channel"
                                                         : "input",
                        r.b)
                .number("device", r.c)
                .boolean("virtual", r.virtualCard);
            break;
        case Source::ZelpClient:
        case Source::WebClient:
            o.text("peer", e.text);
            break;
        case Source::ClientLink:
            o.number("link", r.a).number("remote", r.b);
            break;
        case Source::Command:
        case Source::Timer:
        case Source::Delay:
        case Source::Pulse:
            // Variable and node appear together or not at all, so a reader must not count on them;
            // a pulse still gives its bit when they are absent.
            if (r.a >= 0) o.number("var", r.a).number("node", r.b);
            if (r.source == Source::Pulse) o.number("bit", r.c);
            break;
        // The sources left over carry no details, and their object holds "kind" alone.
        default:
            break;
    }
    o.done();
}

void appendTraceJson(std::string& out, const TraceEvent& event) {
    const TraceRecord& r = *event.record;
    JsonObject o(out);
    // A loss has no variable, and the records built for refused output have no number or time
    // either, so the object is just {"type":"lost","count":12}. Returning here keeps the common
    // keys out of it.
    if (r.kind == Kind::Lost) {
        o.text("type", "lost").number("count", r.a).done();
        return;
    }
    o.number("seq", static_cast<long long>(r.sequence))
        .number("t_us", static_cast<long long>(r.timeUs))
        .number("depth", r.depth);
    switch (r.kind) {
        case Kind::Change:
        case Kind::Store:
            o.text("type", r.kind == Kind::Change ? "change" : "store")
                .number("var", r.variable)
                .text("name", event.name)
                .number("old", r.oldValue)
                .number("new", r.newValue);
            // The inner object is closed inside the call; the done() after the switch closes the
            // event's own.
            appendSourceJson(o.object("source"), event);
            break;
        case Kind::Command:
            o.text("type", "command")
                .number("var", r.variable)
                .text("name", event.name)
                .number("node", r.node)
                .text("command", commandText(r));
            if (isBlock(r)) o.boolean("block_runs", r.newValue != 0);
            break;
        case Kind::Dropped:
            o.text("type", "dropped")
                .number("var", r.variable)
                .text("name", event.name)
                .number("old", r.oldValue)
                .number("new", r.newValue)
                .text("reason", "nesting");
            break;
        case Kind::Fault:
            o.text("type", "fault")
                .number("var", r.variable)
                .text("name", event.name)
                .number("node", r.node);
            break;
        case Kind::Lost:
            break;
    }
    o.done();
}

bool parseNumber(std::string_view s, std::int32_t& out) {
    if (s.empty()) return false;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    // The whole text must be the number, so "12a" fails although its digits were read. In that
    // case out may already have been changed, and callers may use it only after true. The test for
    // negative numbers is needed because from_chars accepts a minus sign.
    return ec == std::errc() && end == s.data() + s.size() && out >= 0 && out < kVariableCount;
}

std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

std::string traceLine(const TraceEvent& event) {
    const TraceRecord& r = *event.record;
    // Exactly large enough: 6 characters before the number, up to 20 digits, 5 after it and the
    // terminator make 32. Lengthening the text needs a larger buffer. Times stay aligned up to ten
    // digits, about 2 hours 46 minutes.
    char time[32];
    std::snprintf(time, sizeof time, "trace %10llu us  ",
                  static_cast<unsigned long long>(r.timeUs));
    std::string out(time);
    out.append(indent(r), ' ');
    const std::string variable = variableText(r.variable, event.name);
    switch (r.kind) {
        case Kind::Change:
            out += variable + " " + std::to_string(r.oldValue) + " -> " +
                   std::to_string(r.newValue) + "  " + sourceText(event);
            break;
        case Kind::Store:
            out += variable + " " + std::to_string(r.oldValue) + " -> " +
                   std::to_string(r.newValue) + "  stored " + sourceText(event) +
                   " (a subroutine's own value: its commands do not run again)";
            break;
        case Kind::Command:
            // No variable is named here; the indentation places the line under the change whose
            // commands are running.
            out += "node " + std::to_string(r.node) + ": " + std::string(commandText(r));
            if (isBlock(r)) out += r.newValue != 0 ? ", block runs" : ", block skipped";
            break;
        case Kind::Dropped:
            out += variable + " store of " + std::to_string(r.newValue) +
                   " DROPPED: changes nested deeper than " + std::to_string(kMaxPropagationDepth) +
                   " levels";
            break;
        case Kind::Fault:
            out += "node " + std::to_string(r.node) +
                   ": FAULT, the destination keeps its value (the log says why)";
            break;
        case Kind::Lost:
            out += "*** " + std::to_string(r.a) +
                   " trace records lost: the trace could not be written fast enough";
            break;
    }
    return out;
}

std::string traceJson(const TraceEvent& event) {
    std::string out;
    appendTraceJson(out, event);
    return out;
}

// Stops at the first bad item and returns no filter at all, rather than one made of the good
// items. The error text is set only then, and only if the caller gave a place for it.
std::optional<TraceFilter> TraceFilter::parse(std::string_view text, std::string* error) {
    TraceFilter filter;
    // Names hold no blanks, so blanks anywhere only separate ("1, 5 - 9" is "1,5-9").
    std::string list(text);
    std::erase_if(list, [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
    std::size_t start = 0;
    // Running up to and including the size gives "1," a last empty item, which is skipped below.
    // After the last item start is size + 1, which ends the loop.
    while (start <= list.size()) {
        std::size_t comma = list.find(',', start);
        if (comma == std::string::npos) comma = list.size();
        // Cut from a view of list, not from the string itself, whose substr would return a
        // temporary and leave item dangling.
        const std::string_view item = std::string_view(list).substr(start, comma - start);
        start = comma + 1;
        if (item.empty()) continue;
        std::int32_t first = 0;
        std::int32_t last = 0;
        const std::size_t dash = item.find('-');
        // Tried before the range: "5-9" fails here because the digits stop at the dash, then
        // splits into 5 and 9. "9-5" fails both, and since it begins with a digit it is not taken
        // for a name but refused. So is "5x".
        if (parseNumber(item, first)) {
            filter.ranges_.emplace_back(first, first);
        } else if (dash != std::string_view::npos && parseNumber(item.substr(0, dash), first) &&
                   parseNumber(item.substr(dash + 1), last) && first <= last) {
            filter.ranges_.emplace_back(first, last);
        } else if (!std::isdigit(static_cast<unsigned char>(item.front())) &&
                   std::all_of(item.begin(), item.end(), [](char c) {
                       return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
                   })) {
            // Kept in capitals, because matches() compares them with the variable's name in
            // capitals; this makes the filter blind to case.
            filter.names_.push_back(upper(item));
        } else {
            if (error != nullptr) {
                *error = "\"" + std::string(item) +
                         "\" is no variable number (0 to 9999), range (5-9) or name";
            }
            return std::nullopt;
        }
    }
    return filter;
}

bool TraceFilter::matches(std::int32_t number, std::string_view name) const {
    if (showsAll()) return true;
    for (const auto& [first, last] : ranges_) {
        if (number >= first && number <= last) return true;
    }
    // A variable without a name can be chosen by number only. Leaving here also spares the copy
    // made by upper() when the filter lists just numbers.
    if (name.empty() || names_.empty()) return false;
    const std::string n = upper(name);
    return std::find(names_.begin(), names_.end(), n) != names_.end();
}

bool TraceFilter::matches(const TraceEvent& event) const {
    // A loss belongs to no variable, its variable field being just the default 0, so it passes
    // every filter.
    return event.record->kind == Kind::Lost || matches(event.record->variable, event.name);
}

std::string traceLostLine(std::size_t count, bool json) {
    TraceRecord lost;
    lost.kind = Kind::Lost;
    // a has 32 bits and a sign, so a larger count is reported as 2147483647 instead of turning
    // negative.
    lost.a = static_cast<std::int32_t>(std::min<std::size_t>(count, 0x7FFFFFFF));
    // Points at the local record, which is fine because the formatters return strings of their
    // own.
    const TraceEvent event{&lost};
    return json ? traceJson(event) : traceLine(event);
}

void StreamTraceSink::write(std::span<const TraceEvent> events) {
    buffer_.clear();
    // Goes ahead of the new events, so that the gap is reported at the place in the output where
    // it occurred.
    if (refusedUnreported_ > 0) {
        buffer_ = traceLostLine(refusedUnreported_, format_ == Format::Json) + '\n';
    }
    const std::size_t lostLineSize = buffer_.size();
    std::uint64_t records = 0;
    for (const TraceEvent& e : events) {
        if (!filter_.matches(e)) continue;
        if (format_ == Format::Text) {
            buffer_ += traceLine(e);
        } else {
            appendTraceJson(buffer_, e);
        }
        buffer_ += '\n';
        ++records;
    }
    // Nothing passed the filter, so nothing is written. A pending loss line is not sent alone
    // either; its count stays and goes out with a later batch or from finish().
    if (buffer_.size() == lostLineSize) return;
    // The output takes or refuses the buffer as a whole. Once taken, the loss line in it has been
    // delivered and the count may start again from 0.
    if (out_(buffer_)) {
        refusedUnreported_ = 0;
    } else {
        // Adds only this batch's records, as the older ones are still counted: after 3 refused and
        // then 5 more, the next loss line says 8. The total is never reset here.
        refusedUnreported_ += records;
        refusedTotal_ += records;
    }
}

// Reports refusals that no later batch came to announce, so it belongs after the last write(). If
// the output refuses this line too, the count is kept and the call can be repeated; once it is
// taken, a further call does nothing.
void StreamTraceSink::finish() {
    if (refusedUnreported_ == 0) return;
    if (out_(traceLostLine(refusedUnreported_, format_ == Format::Json) + '\n')) {
        refusedUnreported_ = 0;
    }
}

}  // namespace kivo

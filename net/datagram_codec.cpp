/*
 * Writes and reads the text datagrams, without any state beyond a constant keyword table. A
 * received text is sorted by its keyword, then the session number is split off where the message
 * has one, and the rest is read as items of one, two or five numbers. The item readers refuse a
 * malformed body as a whole instead of returning the part they understood. The writers use the
 * same delimiters as the readers, so a change to one side needs the same change to the other.
 */
#include "net/datagram_codec.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <limits>

namespace kivo::datagram {

namespace {

struct KeywordEntry {
    Kind kind;
    std::string_view word;
    // True when the text must equal the word; false when it only has to start with it.
    bool whole;
};

// The runtime's test order first; the monitor-only messages after them.
constexpr std::array<KeywordEntry, 27> kKeywords{{
    {Kind::Analogs, "EA:", false},
    {Kind::Pong, "PONG", false},
    {Kind::Ping, "PING", false},
    {Kind::VirtualKivo, "VIRTUALKIVO", false},
    {Kind::Outputs, "SD:", false},
    {Kind::Inputs, "ED:", false},
    {Kind::Digits, "DDP:", false},
    {Kind::Numbers, "DDN:", false},
    {Kind::Relays, "SR:", false},
    {Kind::StepperTarget, "SST:", false},
    {Kind::DcMotors, "SDC:", false},
    {Kind::Servos, "SSR:", false},
    {Kind::StepperConfig, "CST:", false},
    {Kind::DeviceLine, "DEVICES:", false},
    {Kind::DeviceInfo, "DEVICE_INFO:", false},
    {Kind::Reload, "RELOAD", true},
    {Kind::Empty, "EMPTY", true},
    {Kind::Quit, "QUIT", true},
    {Kind::Info, "INFO", true},
    {Kind::ListDevices, "LISTDEVICES", true},
    {Kind::LinkDevice, "LINKDEVICE", false},
    {Kind::StopDevice, "STOPDEVICE", false},
    {Kind::Keys, "SK:", false},
    {Kind::InfoReply, "INFO", false},
    {Kind::DeviceCount, "CDEVICES:", false},
    {Kind::EmulatorLine, "DEVICE:", false},
    {Kind::Announcement, "KIVO - ", false},
}};

// A tag's position is the index of its text: '1' is 0, 'A' is 9, 'C' is 11. infoReplies indexes
// this string up to kInfoReplyCount, which therefore must not exceed its length.
constexpr std::string_view kInfoTags = "123456789ABC";

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// Strips spaces only; a tab stays and makes parseNumber refuse the text.
std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && s.front() == ' ')
        s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ')
        s.remove_suffix(1);
    return s;
}

// Reads items of `fields` numbers each: the first fields-1 end with ",", the last with ";".
template <std::size_t Fields>
std::optional<std::vector<std::array<int32_t, Fields>>> parseItems(std::string_view body) {
    std::vector<std::array<int32_t, Fields>> items;
    // An empty body is valid and gives an empty list, which callers must tell apart from nullopt.
    while (!body.empty()) {
        std::array<int32_t, Fields> item{};
        for (std::size_t f = 0; f < Fields; ++f) {
            const char delimiter = f + 1 == Fields ? ';' : ',';
            const std::size_t end = body.find(delimiter);
            // The closing ";" is required even on the last item: "1,2;3,4" is refused whole,
            // although its first pair is complete.
            if (end == std::string_view::npos) return std::nullopt;
            // A delimiter in the wrong place ends up inside the number text and fails here: for
            // pairs, "1;2,3;" yields "1;2" as its first number.
            const auto n = parseNumber(body.substr(0, end));
            if (!n) return std::nullopt;
            item[f] = *n;
            body.remove_prefix(end + 1);
        }
        items.push_back(item);
    }
    return items;
}

}  // namespace

// The first matching entry wins, so the whole word "INFO" has to stand before the prefix "INFO" in
// the table; otherwise a bare "INFO" would depend on the tag test below.
Kind classify(std::string_view text) {
    for (const KeywordEntry& k : kKeywords) {
        if (k.whole ? text == k.word : startsWith(text, k.word)) {
            if (k.kind == Kind::InfoReply) {
                // "INFO" + one tag + ":" only; anything else starting with "INFO" is unknown.
                if (text.size() < 6 || text[5] != ':' ||
                    kInfoTags.find(text[4]) == std::string_view::npos) {
                    // The length is tested before the characters are read. Since no later word
                    // begins with "INFO", a text such as "INFO5" without its colon runs on to
                    // Unknown.
                    continue;
                }
            }
            return k.kind;
        }
    }
    return Kind::Unknown;
}

// Gives an empty view for a kind that has no table entry, such as Unknown.
std::string_view keyword(Kind kind) {
    for (const KeywordEntry& k : kKeywords) {
        if (k.kind == kind) return k.word;
    }
    return {};
}

// Accepts an optional "-" and decimal digits, nothing else: blanks, "+" and a lone "-" are
// refused, leading zeros are allowed.
std::optional<int32_t> parseNumber(std::string_view text) {
    bool negative = false;
    if (!text.empty() && text.front() == '-') {
        negative = true;
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    int64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
        // Leaves room for 2147483648, which is valid once negated. Stopping here also keeps a long
        // run of digits from overflowing the 64-bit value.
        if (value > int64_t{std::numeric_limits<int32_t>::max()} + 1) return std::nullopt;
    }
    if (negative) value = -value;
    // Refuses 2147483648 without a minus sign, which the looser limit in the loop let through.
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
        return std::nullopt;
    return static_cast<int32_t>(value);
}

// The word includes its own colon: with "SD:", the text "SD:5:1,0;" gives session 5 and body
// "1,0;". The second colon is required even if nothing follows it.
std::optional<SessionMessage> splitSession(std::string_view text, std::string_view word) {
    if (!startsWith(text, word)) return std::nullopt;
    text.remove_prefix(word.size());
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const auto session = parseNumber(text.substr(0, colon));
    if (!session) return std::nullopt;
    return SessionMessage{*session, text.substr(colon + 1)};
}

std::optional<std::vector<Pair>> parsePairs(std::string_view body) {
    auto items = parseItems<2>(body);
    if (!items) return std::nullopt;
    std::vector<Pair> out;
    out.reserve(items->size());
    for (const auto& i : *items)
        out.push_back(Pair{i[0], i[1]});
    return out;
}

std::optional<std::vector<int32_t>> parseKeys(std::string_view body) {
    auto items = parseItems<1>(body);
    if (!items) return std::nullopt;
    std::vector<int32_t> out;
    out.reserve(items->size());
    for (const auto& i : *items)
        out.push_back(i[0]);
    return out;
}

std::optional<std::vector<Quintuple>> parseQuintuples(std::string_view body) {
    auto items = parseItems<5>(body);
    if (!items) return std::nullopt;
    std::vector<Quintuple> out;
    out.reserve(items->size());
    for (const auto& i : *items)
        out.push_back(Quintuple{i[0], i[1], i[2], i[3], i[4]});
    return out;
}

// The form parsePairs reads back: {3,1} and {4,0} become "3,1;4,0;".
std::string pairsBody(const std::vector<Pair>& pairs) {
    std::string s;
    for (const Pair& p : pairs) {
        s += std::to_string(p.a);
        s += ',';
        s += std::to_string(p.b);
        s += ';';
    }
    return s;
}

// The word must already end in its colon, since none is added: "SD:" with session 5 and the pair
// {3,1} gives "SD:5:3,1;".
std::string pairMessage(std::string_view word, int32_t session, const std::vector<Pair>& pairs) {
    std::string s(word);
    s += std::to_string(session);
    s += ':';
    s += pairsBody(pairs);
    return s;
}

std::string keyMessage(int32_t session, const std::vector<int32_t>& keys) {
    std::string s = "SK:" + std::to_string(session) + ":";
    for (int32_t k : keys) {
        s += std::to_string(k);
        s += ';';
    }
    return s;
}

std::string quintupleMessage(int32_t session, const std::vector<Quintuple>& items) {
    std::string s = "CST:" + std::to_string(session) + ":";
    for (const Quintuple& q : items) {
        // The first four numbers end with a comma and the fifth with a semicolon, as parseItems
        // expects.
        for (int32_t v : {q.a, q.b, q.c, q.d}) {
            s += std::to_string(v);
            s += ',';
        }
        s += std::to_string(q.e);
        s += ';';
    }
    return s;
}

std::string ping(int32_t session) {
    return "PING" + std::to_string(session);
}

// Whatever follows "PING" is echoed unchecked, so "PING7" is answered "PONG7:". A text that is no
// ping gives "PONG:", which parsePong refuses for want of a number.
std::string pongFor(std::string_view pingText) {
    std::string s = "PONG";
    if (startsWith(pingText, "PING")) s += pingText.substr(4);
    s += ':';
    return s;
}

std::optional<int32_t> parsePong(std::string_view text) {
    if (!startsWith(text, "PONG")) return std::nullopt;
    text.remove_prefix(4);
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    return parseNumber(text.substr(0, colon));
}

std::string linkDevice(int32_t number) {
    return "LINKDEVICE " + std::to_string(number);
}

std::optional<int32_t> parseLinkDevice(std::string_view text) {
    if (!startsWith(text, "LINKDEVICE")) return std::nullopt;
    // The number runs to the end of the text, so anything after it is refused; the blank before it
    // is optional.
    return parseNumber(trimBlanks(text.substr(10)));
}

std::string stopDevice(int32_t session) {
    return "STOPDEVICE " + std::to_string(session) + ":";
}

std::optional<int32_t> parseStopDevice(std::string_view text) {
    if (!startsWith(text, "STOPDEVICE")) return std::nullopt;
    text.remove_prefix(10);
    // The colon may be missing: find then returns npos and substr takes the whole rest, so
    // "STOPDEVICE 5" and "STOPDEVICE 5:" both give 5.
    return parseNumber(trimBlanks(text.substr(0, text.find(':'))));
}

std::string announcementName(std::string_view name) {
    std::string s;
    for (char c : name) {
        if (c == ' ' || c == '\t') continue;
        // toupper is undefined for negative values, hence the cast for bytes above 0x7F.
        s += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    // The cut comes before "#" is removed, so a "#" among the first 14 characters uses up a place
    // and the result is shorter than 14.
    if (s.size() > 14) s.resize(14);
    std::erase(s, '#');
    return s;
}

std::string announcement(std::string_view name, std::string_view version, int32_t generation) {
    std::string s = "KIVO - ";
    s += name;
    s += " - ";
    s += version;
    s += " #";
    s += std::to_string(generation);
    return s;
}

std::optional<Announcement> parseAnnouncement(std::string_view text) {
    if (!startsWith(text, "KIVO - ")) return std::nullopt;
    text.remove_prefix(7);
    // The name ends at the first " - " and the generation starts after the last " #", so a version
    // may contain either. In "A - 1.0 #3" they lie at 1 and 7, which leaves "1.0" as the version.
    const std::size_t nameEnd = text.find(" - ");
    const std::size_t hash = text.rfind(" #");
    // In "A - #3" both marks share one blank (hash 3, nameEnd 1). Without the last test the
    // unsigned length hash - nameEnd - 3 would wrap around.
    if (nameEnd == std::string_view::npos || hash == std::string_view::npos || hash < nameEnd + 3)
        return std::nullopt;
    const auto generation = parseNumber(text.substr(hash + 2));
    if (!generation) return std::nullopt;
    return Announcement{std::string(text.substr(0, nameEnd)),
                        std::string(text.substr(nameEnd + 3, hash - nameEnd - 3)), *generation};
}

std::vector<std::string> infoReplies(const std::array<std::string, kInfoReplyCount>& texts) {
    std::vector<std::string> out;
    out.reserve(kInfoReplyCount);
    // An empty text still gets its reply, such as "INFO3:", so the result has one entry for each
    // tag in use.
    for (std::size_t i = 0; i < kInfoReplyCount; ++i) {
        std::string s = "INFO";
        s += kInfoTags[i];
        s += ':';
        s += texts[i];
        out.push_back(std::move(s));
    }
    return out;
}

std::optional<std::pair<int, std::string_view>> parseInfoReply(std::string_view text) {
    if (classify(text) != Kind::InfoReply) return std::nullopt;
    // classify has already assured a known tag at 4 and a colon at 5. The returned view points
    // into the given text, which must outlive it.
    return std::pair<int, std::string_view>{static_cast<int>(kInfoTags.find(text[4])),
                                            text.substr(6)};
}

std::string deviceCount(std::string_view version) {
    return "CDEVICES:" + std::string(version);
}

// A negative IDX is written as "*".
std::string deviceLine(int32_t idx, std::string_view name, int32_t number) {
    return "DEVICES:IDX = " + (idx < 0 ? std::string("*") : std::to_string(idx)) + " - " +
           std::string(name) + " - Device = " + std::to_string(number);
}

std::string emulatorLine(int position, int32_t number) {
    char hex[8];
    // Keeps the low 12 bits, so the number fits three hex digits: 4660 (0x1234) is written "$234".
    std::snprintf(hex, sizeof hex, "%03X", static_cast<unsigned>(number) & 0xFFFu);
    return "DEVICE:IDX = " + std::to_string(position) + " - Master Card Emulator - Device = $" +
           hex;
}

// Takes the last "=", so one inside the device name does no harm. The result is 0 if there is no
// readable decimal number, as with the "$" form of emulatorLine.
int32_t deviceLineNumber(std::string_view text) {
    const std::size_t eq = text.rfind('=');
    if (eq == std::string_view::npos) return 0;
    return parseNumber(trimBlanks(text.substr(eq + 1))).value_or(0);
}

std::string deviceInfo(const DeviceInfo& info) {
    std::string s =
        "DEVICE_INFO:" + std::to_string(info.number) + ":" + std::to_string(info.type) + ":";
    for (int32_t c : info.counts) {
        s += std::to_string(c);
        s += ':';
    }
    return s;
}

std::optional<DeviceInfo> parseDeviceInfo(std::string_view text) {
    if (!startsWith(text, "DEVICE_INFO:")) return std::nullopt;
    text.remove_prefix(12);
    std::array<std::string_view, 2 + kDeviceInfoCounts> fields{};
    std::size_t n = 0;
    while (n < fields.size()) {
        const std::size_t colon = text.find(':');
        if (colon == std::string_view::npos) break;
        // Only a field closed by a colon counts: "DEVICE_INFO:5:2" has just one and is refused
        // below, and in "DEVICE_INFO:5:2:8" the 8 is ignored.
        fields[n++] = text.substr(0, colon);
        text.remove_prefix(colon + 1);
    }
    if (n < 2) return std::nullopt;
    const auto number = parseNumber(fields[0]);
    const auto type = parseNumber(fields[1]);
    if (!number || !type) return std::nullopt;
    DeviceInfo info{*number, *type, {}};
    // Counts are optional, unlike number and type: one that is absent or unreadable becomes 0, and
    // fields beyond the last count are not looked at.
    for (std::size_t i = 0; i < kDeviceInfoCounts && i + 2 < n; ++i)
        info.counts[i] = parseNumber(fields[i + 2]).value_or(0);
    return info;
}

}  // namespace kivo::datagram

/*
 * Turns the text of a bridge map into a BridgeMap, or into a list of messages that name the file
 * and, where there is one, the line. loadBridgeMap reads the whole file and hands it to
 * parseBridgeMap, which cuts it into lines, feeds them in order to one Parser and calls finish()
 * once at the end. The Parser gathers settings and items in map_. A bad line adds a message and
 * parsing goes on, so one run shows the problems of many lines, but any message at all means that
 * no map is returned.
 */
#include "net/simbridge/bridge_map.h"

#include <charconv>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

#include "net/sim/offset_spec.h"

namespace kivo::simbridge {

namespace {

// Cuts at runs of blanks and tabs. The words are views into the caller's text, so they are valid
// only as long as that text lives; whatever the map keeps must be copied.
std::vector<std::string_view> splitWords(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (at < line.size()) {
        while (at < line.size() && (line[at] == ' ' || line[at] == '\t'))
            ++at;
        std::size_t end = at;
        while (end < line.size() && line[end] != ' ' && line[end] != '\t')
            ++end;
        // Blanks at the end of a line leave end equal to at; without this test they would add an
        // empty word and upset the field counts.
        if (end > at) words.push_back(line.substr(at, end - at));
        at = end;
    }
    return words;
}

// The whole text must be a number: "1.5x" stops before the end and is refused. from_chars ignores
// the locale, takes no leading "+", but does accept "inf" and "nan", hence the isfinite test.
std::optional<double> parseDouble(std::string_view text) {
    double v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(v))
        return std::nullopt;
    return v;
}

std::optional<Direction> directionFromName(std::string_view name) {
    if (name == "in") return Direction::In;
    if (name == "out") return Direction::Out;
    if (name == "both") return Direction::Both;
    if (name == "cmd") return Direction::Cmd;
    return std::nullopt;
}

// A simulator variable: printable, no blanks, no control characters (it goes into datagrams
// and telnet lines as it stands).
bool isVariableText(std::string_view text) {
    if (text.empty() || text.size() > 400) return false;
    for (unsigned char c : text)
        if (c <= ' ' || c >= 0x7F) return false;
    return true;
}

// Holds the state of one parse. The errors vector belongs to the caller, must outlive the parser
// and should come in empty, because finish() takes any entry in it as a failure.
class Parser {
public:
    Parser(const std::string& fileName, std::vector<std::string>& errors)
        : fileName_(fileName), errors_(errors) {}

    void line(int number, std::string_view text) {
        line_ = number;
        // The cut comes before the line is split, so a "#" starts a comment even inside a word,
        // and a variable name can't contain one.
        if (auto hash = text.find('#'); hash != std::string_view::npos) text = text.substr(0, hash);
        // Lines of a CRLF file still carry their "\r", which would otherwise stick to the last
        // word and spoil a port or an index.
        if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
        auto words = splitWords(text);
        if (words.empty()) return;
        if (words[0] == "sim") return simLine(words);
        if (words[0] == "rate") return rateLine(words);
        if (words[0] == "generic") return genericLine(words);
        // Any other first word counts as an item, so a misspelt keyword is reported as a wrong
        // field count: "rates 10" gives "found 2 fields".
        itemLine(words);
    }

    // Checks what can only be judged after the last line. It moves the map out, so call it once.
    std::optional<BridgeMap> finish() {
        if (!sawSim_) error(0, "no \"sim xplane-udp\" or \"sim fg-generic\" line");
        // "generic" may stand before "sim", so the two are compared only here. Without a valid
        // "sim" line the back end is still the default, which says nothing about the user's
        // choice.
        if (genericLine_ > 0 && sawSim_ && map_.backend != BackendKind::FgGeneric)
            error(genericLine_, "\"generic\" belongs to the fg-generic back end");
        if (map_.items.empty() && sawSim_) error(0, "no items");
        if (!errors_.empty()) return std::nullopt;
        return std::move(map_);
    }

private:
    // Number 0 stands for a problem of the file as a whole; real lines count from 1.
    void error(int number, const std::string& message) {
        if (number > 0)
            errors_.push_back(fileName_ + ", line " + std::to_string(number) + ": " + message);
        else
            errors_.push_back(fileName_ + ": " + message);
    }
    void error(const std::string& message) { error(line_, message); }

    void simLine(const std::vector<std::string_view>& w) {
        if (sawSim_) return error("a second \"sim\" line");
        if (w.size() < 2 || w.size() > 3)
            return error("expected \"sim xplane-udp|fg-generic [HOST:PORT]\"");
        if (w[1] == "xplane-udp") {
            map_.backend = BackendKind::XPlaneUdp;
            // The usual port of the back end goes in first; an address given as third word then
            // replaces it.
            map_.port = kXPlanePort;
        } else if (w[1] == "fg-generic") {
            map_.backend = BackendKind::FgGeneric;
            map_.port = kFlightGearPort;
        } else if (w[1] == "fg-telnet") {
            // FlightGear's telnet server drops what it cannot send at once, so values are now
            // read from its generic output; a map of the telnet-only back end says which
            // change it needs.
            return error(
                "the fg-telnet back end is now fg-generic: write \"sim fg-generic\" and start "
                "fgfs with the options \"kivo_simbridge --map FILE --fg-args\" prints");
        } else {
            return error("unknown back end \"" + std::string(w[1]) +
                         "\" (xplane-udp or fg-generic)");
        }
        // Set before the address is checked, so that a bad HOST:PORT isn't followed by a
        // misleading "no sim line" message.
        sawSim_ = true;
        if (w.size() == 3 && !parseHostPort(w[2], map_.host, map_.port))
            error("\"" + std::string(w[2]) + "\" is not HOST:PORT with a port from 1 to 65535");
    }

    void rateLine(const std::vector<std::string_view>& w) {
        auto rate = w.size() == 2 ? parseDouble(w[1]) : std::nullopt;
        if (!rate || *rate < 1 || *rate > kMaxRate)
            return error("expected \"rate HZ\" with HZ from 1 to 100");
        map_.rate = *rate;
    }

    void genericLine(const std::vector<std::string_view>& w) {
        // Must start at 0: for a number too large for unsigned, from_chars still consumes all
        // digits but leaves port untouched, and the test for 0 below then refuses it.
        unsigned port = 0;
        const bool number =
            w.size() == 2 && std::from_chars(w[1].data(), w[1].data() + w[1].size(), port).ptr ==
                                 w[1].data() + w[1].size();
        if (!number || port == 0 || port > 65535)
            return error("expected \"generic PORT\" with PORT from 1 to 65535");
        map_.genericPort = static_cast<std::uint16_t>(port);
        genericLine_ = line_;
    }

    void itemLine(const std::vector<std::string_view>& w) {
        if (w.size() < 7 || w.size() > 8) {
            return error(
                "expected OFFSET:LEN TYPE DIR SCALE OFFSET ENCODING VARIABLE [INDEX], "
                "found " +
                std::to_string(w.size()) + " fields");
        }
        MapItem item;
        item.line = line_;
        std::string problem;
        auto location = sim::parseGetSpec(w[0], problem);
        if (!location) return error(problem);
        item.offset = location->offset;
        item.length = location->length;

        auto type = offsetTypeFromName(w[1]);
        if (!type)
            return error("unknown type \"" + std::string(w[1]) +
                         "\" (u8 s8 u16 s16 u32 s32 f32 f64)");
        item.format.type = *type;
        // The length is stated twice on the line, in the offset and through the type, and both
        // must agree: u16 fits only a length of 2.
        if (static_cast<std::uint32_t>(typeSize(*type)) != item.length) {
            return error("type " + std::string(w[1]) + " takes " + std::to_string(typeSize(*type)) +
                         " bytes, the offset has " + std::to_string(item.length));
        }
        auto direction = directionFromName(w[2]);
        if (!direction)
            return error("unknown direction \"" + std::string(w[2]) + "\" (in out both cmd)");
        item.direction = *direction;

        // "-" picks the neutral value: scale 1 here, offset 0 below.
        auto scale = w[3] == "-" ? std::optional<double>(1) : parseDouble(w[3]);
        if (!scale || *scale == 0)
            return error("scale \"" + std::string(w[3]) + "\" is not a number other than 0");
        auto bias = w[4] == "-" ? std::optional<double>(0) : parseDouble(w[4]);
        if (!bias) return error("offset \"" + std::string(w[4]) + "\" is not a number");
        item.format.scale = *scale;
        item.format.bias = *bias;

        // Also stores the bit number in item.format.bit for "bit0" to "bit63"; the range check
        // against the type follows below.
        auto encoding = encodingFromName(w[5], item.format.bit);
        if (!encoding) {
            return error("unknown encoding \"" + std::string(w[5]) +
                         "\" (none bcd bool freq-bcd squawk-bcd bit0..bit63)");
        }
        item.format.encoding = *encoding;
        const bool bcd = *encoding == Encoding::Bcd || *encoding == Encoding::SquawkBcd ||
                         *encoding == Encoding::FreqBcd;
        // freq-bcd passes through both checks: with s16 it fails here, with u32 at the next one.
        if (bcd && (!isIntegerType(*type) || isSignedType(*type)))
            return error("encoding " + std::string(w[5]) + " needs an unsigned integer type");
        if (*encoding == Encoding::FreqBcd && *type != OffsetType::U16)
            return error("encoding freq-bcd needs type u16");
        // Bits count from 0, so a u16 takes bit0 to bit15, and bit16 is refused since 16 >= 8 * 2.
        if (*encoding == Encoding::Bit &&
            (!isIntegerType(*type) || item.format.bit >= 8 * typeSize(*type))) {
            return error("bit " + std::to_string(item.format.bit) + " is not a bit of a " +
                         std::string(w[1]) + " offset");
        }

        if (!isVariableText(w[6]))
            return error("bad simulator variable \"" + std::string(w[6]) + "\"");
        item.variable = std::string(w[6]);
        if (w.size() == 8) {
            unsigned index = 0;
            auto [end, ec] = std::from_chars(w[7].data(), w[7].data() + w[7].size(), index);
            if (ec != std::errc() || end != w[7].data() + w[7].size() || index > 9999)
                return error("index \"" + std::string(w[7]) + "\" is not a number from 0 to 9999");
            // The index becomes part of the name: variable "a/b" with index 3 is stored as
            // "a/b[3]".
            item.variable += "[" + std::to_string(index) + "]";
        }
        // Comes last, so only items that passed every check enter the map and later ones are
        // compared with those alone.
        if (!checkOverlap(item)) return;
        map_.items.push_back(std::move(item));
    }

    // Items may share an offset only as bits of one flags word of the same length, each bit
    // once; any other overlap would make two items fight over the same bytes.
    bool checkOverlap(const MapItem& item) {
        for (const MapItem& other : map_.items) {
            // Both ranges are half-open. Offset 0x570 with length 8 ends before 0x578, so an item
            // at 0x574 overlaps it and one at 0x578 doesn't.
            const bool overlaps = item.offset < other.offset + other.length &&
                                  other.offset < item.offset + item.length;
            if (!overlaps) continue;
            const bool bits = item.format.encoding == Encoding::Bit &&
                              other.format.encoding == Encoding::Bit &&
                              item.offset == other.offset && item.length == other.length;
            // Goes on rather than accepting at once, since a later item in the list may already
            // hold the same bit.
            if (bits && item.format.bit != other.format.bit) continue;
            error("offset overlaps the item of line " + std::to_string(other.line));
            return false;
        }
        return true;
    }

    std::string fileName_;
    std::vector<std::string>& errors_;
    BridgeMap map_;
    bool sawSim_ = false;
    int line_ = 0;
    int genericLine_ = 0;  // the line of "generic PORT", checked against the back end at the end
};

}  // namespace

std::string_view backendName(BackendKind kind) {
    return kind == BackendKind::XPlaneUdp ? "xplane-udp" : "fg-generic";
}

// Writes host and port only on success, so on failure the caller's defaults stay. An IPv6 address
// needs brackets: "[::1]:80" gives host "::1" and port 80, whereas "::1:80" is refused because its
// host part still contains a colon.
bool parseHostPort(std::string_view text, std::string& host, std::uint16_t& port) {
    auto colon = text.rfind(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    std::string_view h = text.substr(0, colon);
    if (h.front() == '[') {
        if (h.size() < 3 || h.back() != ']') return false;
        h = h.substr(1, h.size() - 2);
    } else if (h.find(':') != std::string_view::npos) {
        return false;
    }
    std::string_view p = text.substr(colon + 1);
    unsigned value = 0;
    auto [end, ec] = std::from_chars(p.data(), p.data() + p.size(), value);
    if (ec != std::errc() || end != p.data() + p.size() || value == 0 || value > 65535)
        return false;
    host = std::string(h);
    port = static_cast<std::uint16_t>(value);
    return true;
}

std::optional<BridgeMap> parseBridgeMap(std::string_view text, const std::string& fileName,
                                        std::vector<std::string>& errors) {
    Parser parser(fileName, errors);
    int number = 0;
    while (!text.empty()) {
        auto nl = text.find('\n');
        // Without a newline nl is npos and substr takes the rest, so a last line that isn't
        // terminated is parsed too. Blank lines are also counted, which keeps the numbers in
        // messages right.
        parser.line(++number, text.substr(0, nl));
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return parser.finish();
}

std::optional<BridgeMap> loadBridgeMap(const std::filesystem::path& path,
                                       std::vector<std::string>& errors) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        errors.push_back(path.string() + ": cannot be read");
        return std::nullopt;
    }
    std::stringstream text;
    // An empty file inserts nothing; the text stays empty and finish() reports the missing "sim"
    // line.
    text << in.rdbuf();
    return parseBridgeMap(text.str(), path.string(), errors);
}

}  // namespace kivo::simbridge

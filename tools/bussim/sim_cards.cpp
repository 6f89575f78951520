/*
 * Turns text into simulated cards and commands, and bytes back into printable hex. Card and
 * command lines are split by the same fields(); number() and hexByte() then check single words,
 * and parseCard() and parseCommand() build the value or an error text for the user. readCardFile()
 * passes its lines to parseCard(), so both ways of giving a card follow the same rules. Nothing is
 * kept between calls.
 */
#include "tools/bussim/sim_cards.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <fstream>

#include "core/file_io.h"
#include "core/log_text.h"

namespace kivo::bussim {

namespace {

// A run of blanks and commas is one separator, so empty fields do not exist: "258,3,,7" gives
// three fields, and the 7 is read as the net, not the signature. The views point into text, which
// must outlive them.
std::vector<std::string_view> fields(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() &&
               (std::isspace(static_cast<unsigned char>(text[i])) || text[i] == ','))
            ++i;
        const std::size_t start = i;
        while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i])) &&
               text[i] != ',')
            ++i;
        if (i > start) out.push_back(text.substr(start, i - start));
    }
    return out;
}

// from_chars takes no leading blank or plus sign, and p == end refuses trailing characters. out
// can be changed even on failure: "300" with a maximum of 255 leaves 300 in it, so callers must
// not use it then.
bool number(std::string_view text, long max, long& out) {
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc() && p == end && out >= 0 && out <= max;
}

// A "0x" prefix is not understood: parsing stops at the x and the word is refused. Unlike
// number(), this leaves out alone on failure.
bool hexByte(std::string_view text, std::uint8_t& out) {
    unsigned v = 0;
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, v, 16);
    if (ec != std::errc() || p != end || v > 0xFF || text.empty()) return false;
    out = static_cast<std::uint8_t>(v);
    return true;
}

// A word of a command or a card file as an error message quotes it: escaped and cut, since it
// may hold anything a user or a script wrote, control bytes included.
std::string quoted(std::string_view word) {
    return "\"" + logText(word, 40) + "\"";
}

}  // namespace

std::optional<SimCard> parseCard(std::string_view text, int defaultNet,
                                 std::uint16_t defaultSignature, std::string& error) {
    const auto f = fields(text);
    if (f.size() < 2 || f.size() > 4) {
        error = "a card is ADDRESS,KIND[,NET[,SIGNATURE]]";
        return std::nullopt;
    }
    // The defaults go in first and are replaced only by fields that are present: "258,3" with a
    // default net of 100 keeps 100.
    long address = 0, kind = 0, net = defaultNet, signature = defaultSignature;
    if (!number(f[0], 0xFFFF, address)) {
        error = "address " + quoted(f[0]) + " is not a number from 0 to 65535";
        return std::nullopt;
    }
    if (!number(f[1], 0xFF, kind)) {
        error = "kind " + quoted(f[1]) + " is not a number from 0 to 255";
        return std::nullopt;
    }
    if (f.size() > 2 && !number(f[2], 0xFF, net)) {
        error = "net " + quoted(f[2]) + " is not a number from 0 to 255";
        return std::nullopt;
    }
    if (f.size() > 3 && !number(f[3], 0xFFFF, signature)) {
        error = "signature " + quoted(f[3]) + " is not a number from 0 to 65535";
        return std::nullopt;
    }
    SimCard c;
    // The limits passed to number() make these narrowing casts lossless.
    c.address = static_cast<std::uint16_t>(address);
    c.kind = static_cast<std::uint8_t>(kind);
    c.net = static_cast<std::uint8_t>(net);
    c.signature = static_cast<std::uint16_t>(signature);
    return c;
}

// Appends to cards. After an error the cards from earlier lines are still in the vector, so a
// caller that wants to go on has to remove them itself.
bool readCardFile(const std::string& fileName, int defaultNet, std::vector<SimCard>& cards,
                  std::string& error) {
    // A named pipe or a device would hold the start until a writer came, or never end.
    if (auto why = notRegularFileReason(fileName)) {
        error = fileName + ": " + *why;
        return false;
    }
    std::ifstream in(fileName);
    if (!in) {
        error = fileName + ": cannot be opened";
        return false;
    }
    std::string line;
    for (int n = 1; std::getline(in, line); ++n) {
        const std::size_t hash = line.find('#');
        // Cut before the test for an empty line, so a comment may fill a line or follow a card.
        // Skipped lines still count in n, which keeps the reported number equal to the line in the
        // file.
        if (hash != std::string::npos) line.erase(hash);
        if (fields(line).empty()) continue;
        std::string problem;
        auto c =
            parseCard(line, defaultNet, static_cast<std::uint16_t>(0x1000 + cards.size()), problem);
        if (!c) {
            error = fileName + ":" + std::to_string(n) + ": " + problem;
            return false;
        }
        cards.push_back(*c);
    }
    return true;
}

std::optional<SimCommand> parseCommand(std::string_view line, std::string& error) {
    auto f = fields(line);
    SimCommand c;
    // A blank line is no error: it returns the Empty verb, which the simulator ignores. nullopt
    // always comes with a text in error.
    if (f.empty()) return c;
    const std::string_view verb = f[0];
    using V = SimCommand::Verb;
    if (verb == "announce")
        c.verb = V::Announce;
    else if (verb == "list")
        c.verb = V::List;
    else if (verb == "quit" || verb == "exit")
        c.verb = V::Quit;
    else if (verb == "help")
        c.verb = V::Help;
    else if (verb == "input")
        c.verb = V::Input;
    else if (verb == "silent")
        c.verb = V::Silent;
    else if (verb == "wake")
        c.verb = V::Wake;
    else {
        error = "unknown command " + quoted(verb) + " (try help)";
        return std::nullopt;
    }
    if (c.verb == V::Input || c.verb == V::Silent || c.verb == V::Wake) {
        long address = 0;
        if (f.size() < 2 || !number(f[1], 0xFFFF, address)) {
            error = std::string(verb) + " needs a card address from 0 to 65535";
            return std::nullopt;
        }
        c.address = static_cast<std::uint16_t>(address);
    }
    if (c.verb == V::Input) {
        // The bytes may be written "01 02 03" or "010203".
        std::string hex;
        for (std::size_t i = 2; i < f.size(); ++i) {
            std::string_view b = f[i];
            // A word with an odd number of digits gets a leading zero, so "1 FF" becomes "01FF"
            // and "123" becomes "0123".
            if (b.size() % 2 == 1) hex += '0';
            hex += b;
        }
        // Sixteen digits are the eight bytes of c.data; without this check the loop below would
        // write past its end.
        if (hex.size() > 16) {
            error = "input takes at most 8 bytes";
            return std::nullopt;
        }
        // Bytes that were not given keep the 0 from SimCommand: "input 258 1 FF" sets data[0] to
        // 0x01 and data[1] to 0xFF and leaves six zeros.
        for (std::size_t i = 0; i * 2 < hex.size(); ++i) {
            if (!hexByte(std::string_view(hex).substr(i * 2, 2), c.data[i])) {
                error = "input bytes are hexadecimal, for example: input 258 01 00 FF";
                return std::nullopt;
            }
        }
    } else if (f.size() > (c.verb == V::Silent || c.verb == V::Wake ? 2u : 1u)) {
        // silent and wake may have two words, the verbs without an address one, so "list 5" is
        // refused instead of the 5 being dropped.
        error = "too many words for " + std::string(verb);
        return std::nullopt;
    }
    return c;
}

std::string hexBytes(const std::uint8_t* data, std::size_t size) {
    std::string out;
    // Two digits and the terminating zero need three of these characters. The blank goes before
    // each byte but the first, so a size of 0 gives an empty string.
    char buf[4];
    for (std::size_t i = 0; i < size; ++i) {
        std::snprintf(buf, sizeof buf, "%02X", data[i]);
        if (i > 0) out += ' ';
        out += buf;
    }
    return out;
}

}  // namespace kivo::bussim

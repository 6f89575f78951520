/*
 * Turns the text of a board description into a BoardFileResult that holds the settings, the items
 * and the errors found. parseBoardFile cuts the text into lines and hands them in order to one
 * Reader, whose keyword handlers store settings at once and items with their pins still as words.
 * Reader::finish then resolves the pins, since only then is the board's kind settled, and checks
 * pins, numbers and counts across the items. A bad line adds an error and reading goes on, so one
 * pass can report many mistakes. finish must come last and once, because it moves the result out.
 */
#include "devices/boards/board_file.h"

#include <algorithm>
#include <charconv>
#include <map>
#include <optional>

#include "core/log_text.h"

namespace kivo::devices::boards {

namespace {

// Maps ASCII letters only and leaves other bytes as they are, so matching does not depend on the
// locale.
char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Only a is lowered, so b must already be in lower case: "PIN" matches "pin", but nothing matches
// a b of "PIN". The sizes are compared first because std::equal would otherwise read past the end
// of a shorter b.
bool sameWord(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == y; });
}

// The whole word must be a number that is not negative. At most 9 characters are taken, so the
// largest value, 999999999, fits an int. std::from_chars stops at the first foreign character, so
// the test of end refuses "12x"; it accepts a minus sign, so n < 0 is tested as well.
std::optional<int> parseNumber(std::string_view s) {
    if (s.empty() || s.size() > 9) return std::nullopt;
    int n = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (ec != std::errc() || end != s.data() + s.size() || n < 0) return std::nullopt;
    return n;
}

// The pins a set of ranges names, as a reader writes them: "10-15, 50-53, A8-A15".
std::string rangesText(const BoardKind& kind, std::span<const PinRange> ranges) {
    std::string text;
    for (const PinRange& r : ranges) {
        if (!text.empty()) text += ", ";
        text += kind.pinWord(r.first);
        // A range of one pin is written as that pin alone, as in "3, 5-6".
        if (r.last != r.first) text += "-" + kind.pinWord(r.last);
    }
    return text;
}

// Ties an item keyword to its kind and to the text shown when a line has the wrong shape.
struct Form {
    ItemKind kind;
    std::string_view keyword;
    std::string_view pattern;  // what a correct line looks like
};
// Reader::line searches these rows by keyword, which must be in lower case for sameWord. A new
// kind needs a row here and a case in parseItem, and one in BoardItem::pinCount if it has more
// than one pin.
constexpr Form kForms[] = {
    {ItemKind::Switch, "switch", "switch pin P input N"},
    {ItemKind::Encoder, "encoder", "encoder pins A B input N [detent 1|2|4]"},
    {ItemKind::Output, "output", "output pin P output N [inverted]"},
    {ItemKind::Analog, "analog", "analog pin P channel C"},
    {ItemKind::Servo, "servo", "servo pin P servo S [min US max US]"},
    {ItemKind::Display, "display", "display din P clk P cs P chips K digits F[-L] [intensity I]"},
};

// The words of one line and a position in them.
class Words {
public:
    explicit Words(std::vector<std::string_view> words) : words_(std::move(words)) {}
    bool atEnd() const { return at_ >= words_.size(); }
    // Takes the next word when it is `word` (in any case).
    bool take(std::string_view word) {
        // A word that does not match stays where it is. Optional words such as "detent" can thus
        // be tried, and an unexpected one is left over for the atEnd() test in itemLine.
        if (atEnd() || !sameWord(words_[at_], word)) return false;
        ++at_;
        return true;
    }
    std::optional<std::string_view> next() {
        if (atEnd()) return std::nullopt;
        return words_[at_++];
    }

private:
    // Views into the text given to Reader::line, which is why pinWord copies the words that must
    // outlive that call.
    std::vector<std::string_view> words_;
    std::size_t at_ = 1;  // after the keyword
};

// An item as read, with its pins still written as words: an analogue name needs the board's
// kind, which the "board" line may give further down.
struct ReadItem {
    BoardItem item;
    // The first pinCount() entries are filled, in the order of the line: for a display din, clk,
    // cs.
    std::array<std::string, 3> pinWords;
};

// Holds the state of one file while it is read: the result so far, the items that wait for their
// pins, and the lines on which the single settings were seen.
class Reader {
public:
    explicit Reader(const std::string& path) { result_.file.path = path; }

    void line(std::string_view text, int lineNumber) {
        // A '#' starts a comment anywhere, even inside a word: "pin 5#left" reads as "pin 5".
        if (const std::size_t hash = text.find('#'); hash != std::string_view::npos)
            text = text.substr(0, hash);
        std::vector<std::string_view> words;
        std::size_t at = 0;
        while (at < text.size()) {
            // '\r' counts as a blank, so lines that end in "\r\n" give the same words.
            const std::size_t start = text.find_first_not_of(" \t\r", at);
            if (start == std::string_view::npos) break;
            std::size_t end = text.find_first_of(" \t\r", start);
            if (end == std::string_view::npos) end = text.size();
            words.push_back(text.substr(start, end - start));
            at = end;
        }
        if (words.empty()) return;
        // Set before any handler runs, because error() and once() take the current line from here.
        line_ = lineNumber;
        // The view points into text, not into the vector, so it stays valid when words is moved on
        // the next line.
        const std::string_view keyword = words.front();
        Words w(std::move(words));
        if (sameWord(keyword, "board")) return boardLine(w);
        if (sameWord(keyword, "serial")) return serialLine(w);
        if (sameWord(keyword, "baud")) return baudLine(w);
        for (const Form& f : kForms) {
            if (sameWord(keyword, f.keyword)) return itemLine(f, w);
        }
        error("unknown line \"" + logText(keyword, 40) +
              "\" (lines are board, serial, baud, switch, encoder, output, analog, servo, "
              "display)");
    }

    // The order matters: resolvePins fills file.items, and the three checks go through that list.
    // An item with an unresolved pin is left out, so its numbers are neither checked nor counted.
    BoardFileResult finish() {
        BoardFile& f = result_.file;
        // once() sets boardLine_ only for a well-formed line, so a refused board line gets this
        // message besides its own.
        if (boardLine_ == 0) fileError("no \"board mega2560|uno|nano\" line");
        if (serialLine_ == 0) fileError("no \"serial N\" line (the board's serial number)");
        for (ReadItem& r : items_) {
            if (resolvePins(r)) f.items.push_back(r.item);
        }
        // checkPins dereferences the kind; the checks of numbers and counts do not need it and run
        // without a board line too.
        if (f.kind != nullptr) checkPins();
        checkNumbers();
        checkCounts();
        std::stable_sort(
            result_.errors.begin(), result_.errors.end(),
            [](const BoardFileError& a, const BoardFileError& b) { return a.line < b.line; });
        return std::move(result_);
    }

private:
    // A negative line stands for the current one. The checks run by finish() must pass the item's
    // own line, since line_ then still holds the last line that had words.
    void error(std::string message, int line = -1, std::string pin = {}) {
        result_.errors.push_back(BoardFileError{result_.file.path, line < 0 ? line_ : line,
                                                std::move(pin), std::move(message)});
    }
    void fileError(std::string message) { error(std::move(message), 0); }

    // Lets a setting through the first time and reports later ones. Line numbers start at 1, so 0
    // can mean "not seen". The callers validate the value first, so a refused line does not take
    // the place of a correct one further down, and the first correct one wins.
    bool once(int& seenAt, std::string_view what) {
        if (seenAt != 0) {
            error("a second \"" + std::string(what) + "\" line (the first is line " +
                  std::to_string(seenAt) + ")");
            return false;
        }
        seenAt = line_;
        return true;
    }

    void boardLine(Words& w) {
        const auto word = w.next();
        const BoardKind* kind = word ? boardKindByWord(*word) : nullptr;
        // A word left over after the board's name is refused like an unknown name.
        if (kind == nullptr || !w.atEnd()) {
            error("write \"board mega2560\", \"board uno\" or \"board nano\"");
            return;
        }
        if (once(boardLine_, "board")) result_.file.kind = kind;
    }

    void serialLine(Words& w) {
        const auto word = w.next();
        const auto n = word ? parseNumber(*word) : std::nullopt;
        if (!n || *n > kMaxSerial || !w.atEnd()) {
            error("write \"serial N\" with N from 0 to " + std::to_string(kMaxSerial));
            return;
        }
        if (once(serialLine_, "serial")) result_.file.serial = *n;
    }

    void baudLine(Words& w) {
        const auto word = w.next();
        const auto n = word ? parseNumber(*word) : std::nullopt;
        if (!n || (*n != kSlowBaud && *n != kFastBaud) || !w.atEnd()) {
            error("write \"baud 115200\" or \"baud 1000000\"");
            return;
        }
        // finish() asks for board and serial but not for baud, so without this line file.baud
        // keeps its initial value.
        if (once(baudLine_, "baud")) result_.file.baud = *n;
    }

    // A number after its word, checked against its range; reports and returns nullopt when wrong.
    std::optional<int> ranged(std::optional<std::string_view> word, std::string_view what, int low,
                              int high) {
        const auto n = word ? parseNumber(*word) : std::nullopt;
        // Nothing is reported here: a missing word or one that is no number leaves rangeReported_
        // false, and itemLine then shows the pattern of the line.
        if (!n) return std::nullopt;
        if (*n < low || *n > high) {
            error(std::string(what) + " " + std::to_string(*n) + " is out of range (" +
                  std::to_string(low) + " to " + std::to_string(high) + ")");
            // Tells itemLine that the line has its message, so that the pattern is not added as a
            // second one.
            rangeReported_ = true;
            return std::nullopt;
        }
        return n;
    }

    void itemLine(const Form& form, Words& w) {
        // Cleared for each item line; a flag left from an earlier line would silence the message
        // of this one.
        rangeReported_ = false;
        ReadItem r;
        r.item.kind = form.kind;
        r.item.line = line_;
        // The atEnd() test refuses extra words: in "output pin 5 output 3 foo" parseItem succeeds,
        // but "foo" remains and the pattern is reported.
        if (parseItem(form.kind, w, r) && w.atEnd()) {
            items_.push_back(std::move(r));
            return;
        }
        // A value out of range has its own message; anything else is a line of the wrong shape.
        if (!rangeReported_) error("write \"" + std::string(form.pattern) + "\"");
    }

    // Only stores the word; whether it names a pin is decided in resolvePins, once the kind is
    // known.
    bool pinWord(Words& w, ReadItem& r, int index) {
        const auto word = w.next();
        if (!word) return false;
        r.pinWords[static_cast<std::size_t>(index)] = std::string(*word);
        return true;
    }

    // Reads the words after the keyword into r. On false r may be half filled, and itemLine drops
    // it. A false without rangeReported_ set means the line has the wrong shape.
    bool parseItem(ItemKind kind, Words& w, ReadItem& r) {
        BoardItem& it = r.item;
        switch (kind) {
            case ItemKind::Switch: {
                if (!w.take("pin") || !pinWord(w, r, 0) || !w.take("input")) return false;
                const auto n = ranged(w.next(), "input", 0, kMaxInput);
                if (!n) return false;
                it.number = *n;
                return true;
            }
            case ItemKind::Encoder: {
                if (!w.take("pins") || !pinWord(w, r, 0) || !pinWord(w, r, 1) || !w.take("input"))
                    return false;
                // The encoder takes two input numbers: N and N + 1.
                const auto n = ranged(w.next(), "input", 0, kMaxInput - 1);
                if (!n) return false;
                it.number = *n;
                // Optional; without the word the item keeps its initial detent.
                if (w.take("detent")) {
                    const auto d = w.next();
                    const auto v = d ? parseNumber(*d) : std::nullopt;
                    if (!v || (*v != 1 && *v != 2 && *v != 4)) {
                        error("detent is 1, 2 or 4 (transitions of the two pins per detent)");
                        rangeReported_ = true;
                        return false;
                    }
                    it.detent = *v;
                }
                return true;
            }
            case ItemKind::Output: {
                if (!w.take("pin") || !pinWord(w, r, 0) || !w.take("output")) return false;
                const auto n = ranged(w.next(), "output", 0, kMaxOutput);
                if (!n) return false;
                it.number = *n;
                // Any other word here is not taken and makes the atEnd() test in itemLine fail.
                it.inverted = w.take("inverted");
                return true;
            }
            case ItemKind::Analog: {
                if (!w.take("pin") || !pinWord(w, r, 0) || !w.take("channel")) return false;
                const auto n = ranged(w.next(), "channel", 1, kAnalogChannels);
                if (!n) return false;
                it.number = *n;
                return true;
            }
            case ItemKind::Servo: {
                if (!w.take("pin") || !pinWord(w, r, 0) || !w.take("servo")) return false;
                const auto n = ranged(w.next(), "servo", 1, kMaxServo);
                if (!n) return false;
                it.number = *n;
                // The two limits come as a pair: "min" without "max" is a line of the wrong shape,
                // and "max" alone is left over as an extra word.
                if (w.take("min")) {
                    const auto lo = ranged(w.next(), "min", kShortestPulse, kLongestPulse);
                    if (!lo || !w.take("max")) return false;
                    const auto hi = ranged(w.next(), "max", kShortestPulse, kLongestPulse);
                    if (!hi) return false;
                    // Equal limits are refused too, as they leave no span between them.
                    if (*lo >= *hi) {
                        error("min " + std::to_string(*lo) + " us must be below max " +
                              std::to_string(*hi) + " us");
                        rangeReported_ = true;
                        return false;
                    }
                    // Stored after both limits have passed, so the item has either the initial
                    // pair or a checked one.
                    it.shortestUs = *lo;
                    it.longestUs = *hi;
                }
                return true;
            }
            case ItemKind::Display:
                return parseDisplay(w, r);
        }
        return false;
    }

    bool parseDisplay(Words& w, ReadItem& r) {
        BoardItem& it = r.item;
        if (!w.take("din") || !pinWord(w, r, 0) || !w.take("clk") || !pinWord(w, r, 1) ||
            !w.take("cs") || !pinWord(w, r, 2) || !w.take("chips")) {
            return false;
        }
        const auto chips = ranged(w.next(), "chips", 1, kMaxChips);
        if (!chips || !w.take("digits")) return false;
        // chips and number must both be set before lastMappedDigit() is asked below, since the
        // mapped digits start at number and run for the length of the chips.
        it.chips = *chips;
        const auto digits = w.next();
        if (!digits) return false;
        const std::size_t dash = digits->find('-');
        // Without a dash, substr(0, npos) is the whole word, so "8" and "8-15" take the same path.
        // "-8" gives an empty first part, which parseNumber refuses.
        const auto first = ranged(digits->substr(0, dash), "digit", 0, kMaxDigit);
        if (!first) return false;
        it.number = *first;
        // Without "-L" the display shows all the digits its chips map.
        it.lastDigit = it.lastMappedDigit();
        if (dash != std::string_view::npos) {
            const auto last = ranged(digits->substr(dash + 1), "digit", 0, kMaxDigit);
            if (!last) return false;
            // The shown range may end before the chips do, but not before its first digit or past
            // the last digit mapped.
            if (*last < *first || *last > it.lastMappedDigit()) {
                error("digits " + std::string(*digits) + ": " + std::to_string(*chips) +
                      " chips show digits " + std::to_string(*first) + " to " +
                      std::to_string(it.lastMappedDigit()));
                rangeReported_ = true;
                return false;
            }
            it.lastDigit = *last;
        }
        // Tests the mapped digits, not the shown ones: a short "-L" does not help a display whose
        // chips run past kMaxDigit.
        if (it.lastMappedDigit() > kMaxDigit) {
            error("digits " + std::to_string(*first) + " to " +
                  std::to_string(it.lastMappedDigit()) + " of " + std::to_string(*chips) +
                  " chips go past digit " + std::to_string(kMaxDigit) + " (4 modules of 64)");
            rangeReported_ = true;
            return false;
        }
        if (w.take("intensity")) {
            const auto i = ranged(w.next(), "intensity", 0, 15);
            if (!i) return false;
            it.intensity = *i;
        }
        return true;
    }

    // Goes on after a bad pin, so an encoder with two wrong words gets two errors. False keeps the
    // item out of file.items.
    bool resolvePins(ReadItem& r) {
        bool ok = true;
        for (int i = 0; i < r.item.pinCount(); ++i) {
            const std::string& word = r.pinWords[static_cast<std::size_t>(i)];
            const auto pin = parsePin(word, result_.file.kind);
            if (!pin) {
                // Without a board line an analogue name has no number; that line is reported.
                if (result_.file.kind != nullptr || !(word[0] == 'A' || word[0] == 'a')) {
                    // The word is passed as the error's pin as well, since there is no number to
                    // show.
                    error("\"" + logText(word, 20) + "\" is not a pin (a number or A0, A1, ...)",
                          r.item.line, logText(word, 20));
                }
                ok = false;
                continue;
            }
            r.item.pins[static_cast<std::size_t>(i)] = *pin;
        }
        return ok;
    }

    // Needs a known kind. A pin gets at most one error: the tests run from the most basic to the
    // most special, and the first that fails ends them for that pin.
    void checkPins() {
        const BoardKind& k = *result_.file.kind;
        const std::string board = std::string(k.name);
        std::map<int, int> usedAt;  // pin -> line
        for (const BoardItem& it : result_.file.items) {
            for (int i = 0; i < it.pinCount(); ++i) {
                const int pin = it.pins[static_cast<std::size_t>(i)];
                // A pin that does not exist is shown as its plain number, the others as the board
                // kind writes them.
                auto fail = [&](const std::string& why) {
                    error(why, it.line, k.exists(pin) ? k.pinText(pin) : std::to_string(pin));
                };
                if (!k.exists(pin)) {
                    fail("the " + board + " has no such pin (0 to " +
                         std::to_string(k.pinCount - 1) + ")");
                    continue;
                }
                if (BoardKind::isSerial(pin)) {
                    fail("pins 0 and 1 carry the serial line to the runtime");
                    continue;
                }
                // try_emplace keeps the first entry, so a third use also names the first line. The
                // pins of one item are compared too: an encoder with "pins 5 5" is reported
                // against its own line.
                if (const auto [at, fresh] = usedAt.try_emplace(pin, it.line); !fresh) {
                    fail("pin used twice (first on line " + std::to_string(at->second) + ")");
                    continue;
                }
                // An analogue item needs only isAnalog, so the digital tests below are skipped for
                // it.
                if (it.kind == ItemKind::Analog) {
                    if (!k.isAnalog(pin)) {
                        fail("not an analogue input (A0 to A" +
                             std::to_string(k.analogPinCount - 1) + ")");
                    }
                    continue;
                }
                if (!k.isDigital(pin)) {
                    fail("an analogue input only, it has no digital input or output");
                    continue;
                }
                if (it.kind == ItemKind::Servo && !k.isPwm(pin)) {
                    fail("no PWM output; servos need one (" + rangesText(k, k.pwm) + ")");
                } else if (it.kind == ItemKind::Encoder && !k.hasPinChange(pin)) {
                    fail("no pin-change interrupt; encoders need one (" +
                         rangesText(k, k.pinChange) + ")");
                }
            }
        }
    }

    // Inputs, outputs, channels, servos and digits: each number belongs to one item.
    void checkNumbers() {
        // One map for each sort of number, from the number to the line that took it first: input 5
        // and output 5 do not clash, but a switch and an encoder share the inputs.
        std::map<int, int> inputs, outputs, channels, servos, digits;
        // Takes a number for an item. When it is taken already, the first holder stays, the later
        // item's line gets the error, and false lets the caller stop.
        auto claim = [&](std::map<int, int>& used, int number, const BoardItem& it,
                         std::string_view what) {
            if (const auto [at, fresh] = used.try_emplace(number, it.line); !fresh) {
                error(std::string(what) + " " + std::to_string(number) +
                          " is used twice (first on line " + std::to_string(at->second) + ")",
                      it.line);
                return false;
            }
            return true;
        };
        for (const BoardItem& it : result_.file.items) {
            switch (it.kind) {
                case ItemKind::Switch:
                    claim(inputs, it.number, it, "input");
                    break;
                case ItemKind::Encoder:
                    // An encoder at input 4 takes 4 and 5, so a later switch at input 5 is
                    // reported. If 4 is already taken, 5 is not tried, which keeps it to one
                    // message per encoder.
                    if (claim(inputs, it.number, it, "input")) {
                        claim(inputs, it.number + 1, it, "input");
                    }
                    break;
                case ItemKind::Output:
                    claim(outputs, it.number, it, "output");
                    break;
                case ItemKind::Analog:
                    claim(channels, it.number, it, "channel");
                    break;
                case ItemKind::Servo:
                    claim(servos, it.number, it, "servo");
                    break;
                case ItemKind::Display:
                    // The board maps chips × 8 digits, whatever the line shows of them.
                    for (int d = it.number; d <= it.lastMappedDigit(); ++d) {
                        // Stops at the first clash, or two overlapping displays would give a
                        // message for each shared digit. The digits claimed before it stay
                        // claimed.
                        if (!claim(digits, d, it, "digit")) break;
                    }
                    break;
            }
        }
    }

    // The firmware's tables: a line beyond them is named, the ones before it are fine.
    void checkCounts() {
        int encoders = 0, servos = 0, displays = 0;
        for (const BoardItem& it : result_.file.items) {
            auto over = [&](int& count, int most, std::string_view what) {
                // Testing for equality gives one message for each kind of item, on the first line
                // past the limit: with a limit of 4 the fifth is reported and the sixth is not.
                if (++count == most + 1) {
                    error("more than " + std::to_string(most) + " " + std::string(what) +
                              " on one board (the board firmware holds " + std::to_string(most) +
                              ")",
                          it.line);
                }
            };
            if (it.kind == ItemKind::Encoder) over(encoders, kivo_board::kMaxEncoders, "encoders");
            if (it.kind == ItemKind::Servo) over(servos, kivo_board::kMaxServos, "servos");
            if (it.kind == ItemKind::Display) over(displays, kivo_board::kMaxDisplays, "displays");
        }
    }

    // Its path is set in the constructor, because error() copies it into each error.
    BoardFileResult result_;
    // Items whose lines were well formed, in file order; the messages that name a first line rely
    // on that order.
    std::vector<ReadItem> items_;
    // The last line that had words, counted from 1.
    int line_ = 0;
    // This and the next two hold the line where the setting was accepted, 0 until then.
    int boardLine_ = 0;
    int serialLine_ = 0;
    int baudLine_ = 0;
    // True when the current item line already has a message of its own.
    bool rangeReported_ = false;
};

}  // namespace

// How many entries of pins and ReadItem::pinWords are in use. The loops over pins are bounded by
// it, so it must agree with what parseItem stores and not exceed the three places of pinWords.
int BoardItem::pinCount() const {
    switch (kind) {
        case ItemKind::Encoder:
            return 2;
        case ItemKind::Display:
            return 3;
        default:
            return 1;
    }
}

// The smallest number of modules that covers the highest input, output and digit of the items, and
// at least 1, even for a file without items.
int BoardFile::modules() const {
    int modules = 1;
    auto need = [&](int highest, int perModule) {
        // Numbers count from 0, hence the + 1 after the division: with 64 numbers per module, 63
        // needs 1 module and 64 needs 2.
        modules = std::max(modules, highest / perModule + 1);
    };
    for (const BoardItem& it : items) {
        switch (it.kind) {
            case ItemKind::Switch:
                need(it.number, kInputsPerModule);
                break;
            case ItemKind::Encoder:
                // The encoder's second input, N + 1, can fall into the next module.
                need(it.number + 1, kInputsPerModule);
                break;
            case ItemKind::Output:
                need(it.number, kOutputsPerModule);
                break;
            case ItemKind::Display:
                // Counts the digits the chips map, even if the line shows fewer.
                need(it.lastMappedDigit(), kDigitsPerModule);
                break;
            // Analogue channels and servos do not add modules.
            default:
                break;
        }
    }
    return modules;
}

std::string BoardFileError::text() const {
    std::string t = file;
    if (line > 0) t += ", line " + std::to_string(line);
    if (!pin.empty()) t += ", pin " + pin;
    return t + ": " + message;
}

// Empty text hands no line to the reader, but finish() still reports the missing board and serial
// lines.
BoardFileResult parseBoardFile(std::string_view text, const std::string& path) {
    Reader reader(path);
    int lineNumber = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // The last line may lack its '\n'. A '\n' at the very end adds no further line, as start
        // then equals the size.
        if (end == std::string_view::npos) end = text.size();
        // Blank and comment lines are counted too, so the numbers agree with those of an editor.
        reader.line(text.substr(start, end - start), ++lineNumber);
        start = end + 1;
    }
    return reader.finish();
}

}  // namespace kivo::devices::boards

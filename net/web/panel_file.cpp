/*
 * Turns the text of a panel file into checked items, writes edited items back as text, and
 * converts items to and from the page's JSON. One table of kinds and field rules drives this:
 * canonical() brings a value to a single spelling, checkFields() applies a kind's rules, and the
 * same table supplies defaults, error texts and the page's schema. parsePanel() keeps the raw
 * lines beside the items, which lets writePanel() leave unedited lines as they were. Items from
 * panelItemFromJson() are unchecked and have to pass checkPanelItem() before they are used.
 */
#include "net/web/panel_file.h"

#include <QJsonValue>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <set>

namespace kivo::web {

namespace {

// A new type needs a case in canonical() and in typeName(). If its values are numbers it also
// belongs in typedAsNumber(), which decides whether the page receives a JSON number or a string.
enum class Type { Id, Int, OptInt, Number, Text, Colour, Var, Bool, Choice, IntList, Image };

// An empty fallback makes a field optional with no value, which differs from nullptr. min and max
// are applied to Int and OptInt alone; Number and IntList have limits of their own in canonical().
// choices is a list split at "|", read for Choice.
struct FieldRule {
    const char* key;
    Type type;
    const char* fallback;  // nullptr: required
    const char* choices = "";
    long min = -1000000000;
    long max = 1000000000;
};

struct KindRules {
    const char* kind;
    std::vector<FieldRule> fields;
};

// Puts the id and the rectangle in front of a widget's own fields. The id has to stay first,
// because parsePanel() inserts a generated id at the front of the stored fields and relies on that
// being its place in the order.
std::vector<FieldRule> placed(std::vector<FieldRule> own) {
    std::vector<FieldRule> all = {
        {"id", Type::Id, ""},
        {"x", Type::Int, nullptr, "", -10000, 20000},
        {"y", Type::Int, nullptr, "", -10000, 20000},
        {"w", Type::Int, nullptr, "", 1, 10000},
        {"h", Type::Int, nullptr, "", 1, 10000},
    };
    all.insert(all.end(), own.begin(), own.end());
    return all;
}

const std::vector<KindRules>& kinds() {
    // Built on first use and not changed afterwards, so pointers from findKind() and findField()
    // stay valid. Kinds and keys must be lower case here: lookups compare exactly, and names read
    // from a file are lowered first. The order of the fields is the order in which they are stored
    // and written. The lowest 32-bit value is spelled -2147483647L - 1 because 2147483648 does not
    // fit a 32-bit long.
    static const std::vector<KindRules> all = {
        {"panel",
         {{"width", Type::Int, nullptr, "", 1, 10000},
          {"height", Type::Int, nullptr, "", 1, 10000},
          {"background", Type::Colour, "#1b1f24"},
          {"image", Type::Image, ""},
          {"fullscreen", Type::Bool, "no"},
          {"grid", Type::Int, "10", "", 1, 500},
          {"title", Type::Text, ""}}},
        {"lamp", placed({{"var", Type::Var, nullptr},
                         {"text", Type::Text, ""},
                         {"color", Type::Colour, "#ffb000"},
                         {"off", Type::Colour, "#2a2a2a"},
                         {"blink", Type::Bool, "no"}})},
        {"toggle", placed({{"var", Type::Var, nullptr},
                           {"positions", Type::Choice, "2", "2|3"},
                           {"values", Type::IntList, ""},
                           {"labels", Type::Text, ""},
                           {"text", Type::Text, ""}})},
        {"button", placed({{"var", Type::Var, nullptr},
                           {"press", Type::Int, "1", "", -2147483647L - 1, 2147483647L},
                           {"release", Type::Int, "0", "", -2147483647L - 1, 2147483647L},
                           {"text", Type::Text, ""},
                           {"color", Type::Colour, "#3c4450"}})},
        {"knob", placed({{"var", Type::Var, nullptr},
                         {"step", Type::Int, "1", "", -1000000000, 1000000000},
                         {"min", Type::OptInt, ""},
                         {"max", Type::OptInt, ""},
                         {"wrap", Type::Bool, "no"},
                         {"show", Type::Var, ""},
                         {"decimals", Type::Int, "0", "", 0, 9},
                         {"text", Type::Text, ""}})},
        {"display", placed({{"var", Type::Var, nullptr},
                            {"digits", Type::Int, "4", "", 1, 12},
                            {"decimals", Type::Int, "0", "", 0, 9},
                            {"style", Type::Choice, "segment", "segment|plain"},
                            {"color", Type::Colour, "#ff3b1f"},
                            {"text", Type::Text, ""}})},
        {"gauge", placed({{"var", Type::Var, nullptr},
                          {"min", Type::Number, "0"},
                          {"max", Type::Number, "100"},
                          {"ticks", Type::Int, "11", "", 0, 101},
                          {"decimals", Type::Int, "0", "", 0, 9},
                          {"color", Type::Colour, "#f0f0f0"},
                          {"text", Type::Text, ""}})},
        {"lever", placed({{"var", Type::Var, nullptr},
                          {"min", Type::Int, "0"},
                          {"max", Type::Int, "100"},
                          {"step", Type::Int, "1", "", 1, 1000000000},
                          {"orientation", Type::Choice, "auto", "auto|horizontal|vertical"},
                          {"text", Type::Text, ""}})},
        {"label", placed({{"text", Type::Text, nullptr},
                          {"color", Type::Colour, "#dddddd"},
                          {"size", Type::Int, "16", "", 4, 400},
                          {"align", Type::Choice, "center", "left|center|right"}})},
        {"radio", placed({{"active", Type::Var, nullptr},
                          {"standby", Type::Var, nullptr},
                          {"decimals", Type::Int, "2", "", 0, 9},
                          {"step", Type::Int, "5", "", 1, 1000000000},
                          {"coarse", Type::Int, "100", "", 1, 1000000000},
                          {"min", Type::OptInt, ""},
                          {"max", Type::OptInt, ""},
                          {"text", Type::Text, ""}})},
    };
    return all;
}

const KindRules* findKind(std::string_view kind) {
    for (const KindRules& k : kinds()) {
        if (kind == k.kind) return &k;
    }
    return nullptr;
}

// The result points into kind.fields; checkFields() subtracts the start of that vector from it to
// get the field's index.
const FieldRule* findField(const KindRules& kind, std::string_view key) {
    for (const FieldRule& f : kind.fields) {
        if (key == f.key) return &f;
    }
    return nullptr;
}

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// bytes of UTF-8 text are where char is signed.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Neither "." nor "/" passes, which the Image check relies on to keep a name inside one folder.
bool isWord(std::string_view s, std::size_t maxLength) {
    return !s.empty() && s.size() <= maxLength && std::all_of(s.begin(), s.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
    });
}

// std::from_chars takes no leading "+", so one is removed first; a lone "+" then leaves an empty
// text and is refused. The end must be reached, so "12ab" is no number, and a value too large for
// long is reported through ec.
std::optional<long> wholeNumber(std::string_view s) {
    long v = 0;
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

std::string keyList(const KindRules& kind) {
    std::string out;
    for (const FieldRule& f : kind.fields)
        out += (out.empty() ? "" : ", ") + std::string(f.key);
    return out;
}

std::string kindList() {
    std::string out;
    for (const KindRules& k : kinds())
        out += (out.empty() ? "" : ", ") + std::string(k.kind);
    return out;
}

// The canonical text of a value of the field, or an error text.
std::optional<std::string> canonical(const FieldRule& f, std::string_view raw, std::string* error) {
    // Different spellings of one value have to come out as the same text, since checkFields()
    // compares the result with the default to decide whether the field is stored at all. For
    // example "+5" and "005" both become "5".
    switch (f.type) {
        case Type::Id:
            if (isWord(raw, 32)) return std::string(raw);
            *error = "an id is 1 to 32 letters, digits, \"-\" and \"_\"";
            return std::nullopt;
        case Type::Int:
        case Type::OptInt: {
            // An empty OptInt means that no limit is set, which is not the same as 0; callers test
            // for the empty text before converting it.
            if (f.type == Type::OptInt && raw.empty()) return std::string();
            const auto v = wholeNumber(raw);
            if (!v) {
                *error = "not a whole number: \"" + std::string(raw) + "\"";
                return std::nullopt;
            }
            if (*v < f.min || *v > f.max) {
                *error = std::to_string(*v) + " is outside " + std::to_string(f.min) + " to " +
                         std::to_string(f.max);
                return std::nullopt;
            }
            return std::to_string(*v);
        }
        case Type::Number: {
            double v = 0;
            const std::string s(raw);
            const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
            // std::from_chars accepts "inf" and "nan", so finiteness is checked separately. As
            // with whole numbers, text left over after the number refuses the value.
            if (s.empty() || ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v) ||
                std::fabs(v) > 1e12) {
                *error = "not a number: \"" + s + "\"";
                return std::nullopt;
            }
            char buffer[40];
            // Ten significant digits without trailing zeros: "1e3" becomes "1000" and "100.0"
            // becomes "100", which equals the default of a gauge's max and is therefore not
            // stored.
            std::snprintf(buffer, sizeof buffer, "%.10g", v);
            return std::string(buffer);
        }
        case Type::Text:
            // The limit counts bytes, so a letter that takes two bytes in UTF-8 counts twice.
            if (raw.size() > 200) {
                *error = "longer than 200 characters";
                return std::nullopt;
            }
            // An item is one line of the file, so a line break inside a value would split it when
            // written. Tabs are below 0x20 too and are refused as well.
            if (std::any_of(raw.begin(), raw.end(),
                            [](char c) { return static_cast<unsigned char>(c) < 0x20; })) {
                *error = "a control character";
                return std::nullopt;
            }
            return std::string(raw);
        case Type::Colour: {
            const std::string s = lower(raw);
            // The sizes include the "#": 3, 4, 6 or 8 hex digits, the forms with 4 and 8 carrying
            // an alpha value as in CSS.
            const bool hex = s.size() > 1 && s[0] == '#' &&
                             (s.size() == 4 || s.size() == 5 || s.size() == 7 || s.size() == 9) &&
                             std::all_of(s.begin() + 1, s.end(), [](char c) {
                                 return std::isxdigit(static_cast<unsigned char>(c));
                             });
            // A name is not looked up in a list: a word of up to 20 letters passes, whether or not
            // a browser knows it as a colour.
            const bool named =
                !s.empty() && s.size() <= 20 &&
                std::all_of(s.begin(), s.end(), [](char c) { return c >= 'a' && c <= 'z'; });
            if (hex || named) return s;
            *error =
                "not a colour (#rgb, #rrggbb or a name such as red): \"" + std::string(raw) + "\"";
            return std::nullopt;
        }
        case Type::Var: {
            // Only a variable with a fallback may be empty, such as a knob's "show"; its "var" is
            // required.
            if (raw.empty() && f.fallback != nullptr) return std::string();
            // A text that reads as a whole number is judged as one and does not fall through to
            // the name rule, so "12345" is refused for its range. "007" becomes "7", while "+7" is
            // refused although wholeNumber() takes it.
            if (const auto n = wholeNumber(raw)) {
                if (*n >= 0 && *n <= 9999 && raw.front() != '+') return std::to_string(*n);
            } else if (raw.size() <= 14 &&
                       (std::isalpha(static_cast<unsigned char>(raw[0])) || raw[0] == '_') &&
                       std::all_of(raw.begin(), raw.end(), [](char c) {
                           return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
                       })) {
                // Names are stored in upper case, so "flaps" and "FLAPS" are the same variable. A
                // name cannot start with a digit, and itemJson() uses that to tell numbers from
                // names by the first character.
                return upper(raw);
            }
            *error =
                "not a variable (a number 0 to 9999 or a name of up to 14 letters, digits "
                "and \"_\"): \"" +
                std::string(raw) + "\"";
            return std::nullopt;
        }
        case Type::Bool: {
            const std::string s = lower(raw);
            if (s == "yes" || s == "true" || s == "on" || s == "1") return std::string("yes");
            if (s == "no" || s == "false" || s == "off" || s == "0") return std::string("no");
            *error = "not yes or no: \"" + std::string(raw) + "\"";
            return std::nullopt;
        }
        case Type::Choice: {
            const std::string s = lower(raw);
            const std::string choices = f.choices;
            std::size_t at = 0;
            // Walks the parts between the bars. With "2|3" and the value "3", the first part is
            // "2", then at becomes 2, no further bar is found and the rest "3" matches. After the
            // last part at is one past the size, which ends the loop.
            while (at <= choices.size()) {
                std::size_t bar = choices.find('|', at);
                if (bar == std::string::npos) bar = choices.size();
                if (choices.compare(at, bar - at, s) == 0 && bar > at) return s;
                at = bar + 1;
            }
            std::string options = choices;
            std::replace(options.begin(), options.end(), '|', ',');
            *error = "\"" + std::string(raw) + "\" is none of " + options;
            return std::nullopt;
        }
        case Type::IntList: {
            std::string out;
            std::size_t at = 0;
            int count = 0;
            // An empty list is valid and gives an empty text. An empty part is not: "0,,1" and
            // "0," fail because wholeNumber() refuses the text between or after the commas.
            while (at <= raw.size() && !raw.empty()) {
                std::size_t comma = raw.find(',', at);
                if (comma == std::string_view::npos) comma = raw.size();
                const auto v = wholeNumber(raw.substr(at, comma - at));
                // The bounds are those of a 32-bit integer, checked here because the rule's min
                // and max are not used for lists. The count goes up only for a good number, and
                // the fourth one fails.
                if (!v || *v < -2147483647L - 1 || *v > 2147483647L || ++count > 3) {
                    *error = "not a list of up to 3 whole numbers such as 0,1: \"" +
                             std::string(raw) + "\"";
                    return std::nullopt;
                }
                out += (out.empty() ? "" : ",") + std::to_string(*v);
                at = comma + 1;
            }
            return out;
        }
        case Type::Image: {
            if (raw.empty()) return std::string();
            const std::size_t dot = raw.rfind('.');
            const std::string ext = dot == std::string_view::npos ? "" : lower(raw.substr(dot + 1));
            // The part before the last "." must be a plain word, so "../a.png" and "sub/a.png" are
            // refused, and so is "a.b.png". The name is returned with its case kept, since a file
            // system may tell "A.png" from "a.png"; only the extension is compared in lower case.
            if (dot != std::string_view::npos && isWord(raw.substr(0, dot), 64) &&
                (ext == "png" || ext == "jpg" || ext == "jpeg")) {
                return std::string(raw);
            }
            *error =
                "an image is a file of the panels folder named with letters, digits, \"-\" "
                "and \"_\" and ending in .png, .jpg or .jpeg: \"" +
                std::string(raw) + "\"";
            return std::nullopt;
        }
    }
    return std::nullopt;
}

struct RawField {
    std::string key;
    std::string value;
};

// The parts of one line before any rule is applied. When error is set, kind and fields hold only
// what was read up to that point, so error has to be looked at first.
struct RawLine {
    std::string kind;
    std::vector<RawField> fields;
    std::string comment;
    std::string error;
    bool empty = true;  // blank or only a comment
};

// Reads a line as a kind followed by key=value fields and an optional comment. The line lamp
// var=12 text="A B" # left gives the kind "lamp", the fields var and text, and the comment "#
// left". It knows nothing of kinds or keys; those are checkFields()'s concern.
RawLine tokenize(std::string_view line) {
    RawLine out;
    std::size_t i = 0;
    auto blank = [&] { return i < line.size() && (line[i] == ' ' || line[i] == '\t'); };
    auto skip = [&] {
        while (blank())
            ++i;
    };
    skip();
    if (i == line.size() || line[i] == '#') {
        if (i < line.size()) out.comment = std::string(line.substr(i));
        return out;
    }
    out.empty = false;
    // A "#" ends the kind even without a blank before it, so "lamp#x" is the kind "lamp" with the
    // comment "#x".
    while (i < line.size() && !blank() && line[i] != '#')
        out.kind += line[i++];
    while (true) {
        // Remembered before the blanks are skipped, because a field must be set apart from what
        // precedes it. This catches a="1"b=2, where the closing quote is followed directly by the
        // next key. A comment needs no blank.
        const bool sawBlank = blank();
        skip();
        if (i == line.size()) break;
        if (line[i] == '#') {
            out.comment = std::string(line.substr(i));
            break;
        }
        if (!sawBlank) {
            out.error = "a blank is missing before \"" + std::string(line.substr(i, 20)) + "\"";
            return out;
        }
        RawField f;
        while (i < line.size() && line[i] != '=' && !blank() && line[i] != '#')
            f.key += line[i++];
        if (i == line.size() || line[i] != '=') {
            out.error = "\"" + f.key + "\" is no key=value field";
            return out;
        }
        ++i;
        if (i < line.size() && line[i] == '"') {
            ++i;
            bool closed = false;
            while (i < line.size()) {
                const char c = line[i++];
                if (c == '"') {
                    closed = true;
                    break;
                }
                if (c == '\\' && i < line.size()) {
                    f.value += line[i++];
                } else {
                    f.value += c;
                }
            }
            if (!closed) {
                out.error = "field \"" + f.key + "\": the quoted value does not end";
                return out;
            }
        } else {
            // A bare value ends only at a blank, not at "#", so that color=#ff0000 can be written
            // without quotes. A comment after a bare value therefore needs a blank before it.
            while (i < line.size() && !blank())
                f.value += line[i++];
        }
        out.fields.push_back(std::move(f));
    }
    return out;
}

// Checks the fields of an item against its kind; canonical fields in the kind's order.
bool checkFields(const KindRules& rules, const std::vector<RawField>& raw, PanelItem& item,
                 std::vector<PanelError>& errors) {
    // errors may already hold entries of earlier lines, so success is judged by growth and not by
    // emptiness.
    const std::size_t before = errors.size();
    auto fail = [&](std::string field, std::string text) {
        errors.push_back({item.line, std::move(field), std::move(text)});
    };
    std::vector<std::optional<std::string>> values(rules.fields.size());
    std::vector<bool> given(rules.fields.size(), false);  // a bad value is not also "missing"
    for (const RawField& r : raw) {
        // Keys are matched without regard to case, but an unknown one is reported as it was
        // written.
        const FieldRule* f = findField(rules, lower(r.key));
        if (f == nullptr) {
            fail(r.key, std::string("unknown field of a ") + rules.kind +
                            " (its fields: " + keyList(rules) + ")");
            continue;
        }
        // The field's position in the kind indexes values and given, which is what brings the
        // fields into the table's order however they were written.
        const auto index = static_cast<std::size_t>(f - rules.fields.data());
        // The first value stays and the repeat is reported, even if the first one was bad.
        if (given[index]) {
            fail(f->key, "given twice");
            continue;
        }
        given[index] = true;
        std::string error;
        auto v = canonical(*f, r.value, &error);
        if (!v) {
            fail(f->key, error);
            continue;
        }
        values[index] = std::move(*v);
    }
    // The item is rebuilt from here on, so raw must not refer to item.fields; checkPanelItem()
    // passes a copy. When the check fails, the item is left with just the fields that passed.
    item.fields.clear();
    for (std::size_t n = 0; n < rules.fields.size(); ++n) {
        const FieldRule& f = rules.fields[n];
        if (!values[n]) {
            if (f.fallback == nullptr && !given[n]) fail(f.key, "missing");
            continue;
        }
        std::string unused;
        // A value equal to its default is left out, so a lamp with blink=off stores no blink and
        // PanelItem::value() supplies "no" again. An id is stored whenever it is given: its empty
        // fallback is no valid id, so canonical() returns nothing to match.
        if (f.fallback != nullptr && *values[n] == canonical(f, f.fallback, &unused)) continue;
        item.fields.emplace_back(f.key, std::move(*values[n]));
    }
    // The checks below convert with std::stoi, std::stod and std::stol, which throw on text that
    // is no number, so they run only once each field has passed by itself.
    if (errors.size() != before) return false;
    // Fields that depend on each other.
    if (item.kind == "toggle") {
        const std::string positions = item.value("positions");
        const std::string values_ = item.value("values");
        const std::string labels = item.value("labels");
        // Counts entries by their commas: "0,1" has one comma and two entries, which suits a
        // toggle with positions=2. Empty text counts as none, and both callers skip it.
        const auto count = [](const std::string& s) {
            return s.empty() ? 0 : static_cast<int>(std::count(s.begin(), s.end(), ',')) + 1;
        };
        if (!values_.empty() && count(values_) != std::stoi(positions))
            fail("values", "a " + positions + "-position toggle needs " + positions + " values");
        if (!labels.empty() && count(labels) != std::stoi(positions))
            fail("labels", "a " + positions + "-position toggle needs " + positions +
                               " labels, separated by commas");
    }
    if (item.kind == "gauge" || item.kind == "lever") {
        // Both ends have defaults, so value() gives a number even when the file names neither. A
        // gauge with only min=100 fails here, as its max defaults to 100.
        if (std::stod(item.value("min")) >= std::stod(item.value("max")))
            fail("max", "max must be above min");
    }
    // These limits are optional and compared only when both are set; a knob with just a min
    // passes.
    if ((item.kind == "knob" || item.kind == "radio") && !item.value("min").empty() &&
        !item.value("max").empty() && std::stol(item.value("min")) >= std::stol(item.value("max")))
        fail("max", "max must be above min");
    return errors.size() == before;
}

// The inverse of the value reading in tokenize(). An empty value is written as "" in quotes, and a
// text such as a"b as "a\"b". A colour is quoted too because of its "#", although tokenize() would
// also read it bare.
std::string quoted(const std::string& value) {
    const bool plain = !value.empty() && std::none_of(value.begin(), value.end(), [](char c) {
        return c == ' ' || c == '\t' || c == '"' || c == '#' || c == '\\';
    });
    if (plain) return value;
    std::string out = "\"";
    for (char c : value) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

bool typedAsNumber(Type t) {
    return t == Type::Int || t == Type::OptInt || t == Type::Number;
}

}  // namespace

// Since defaults are not stored, other code should read fields through here rather than search
// fields itself. An unknown kind or key gives an empty text, and so does a required field that is
// absent.
std::string PanelItem::value(std::string_view key) const {
    for (const auto& [k, v] : fields) {
        if (k == key) return v;
    }
    const KindRules* rules = findKind(kind);
    if (rules == nullptr) return {};
    const FieldRule* f = findField(*rules, key);
    if (f == nullptr || f->fallback == nullptr) return {};
    std::string unused;
    return canonical(*f, f->fallback, &unused).value_or("");
}

std::vector<std::string> Panel::errorTexts() const {
    std::vector<std::string> out;
    // Builds texts such as left.txt:3: field "w": missing. A line of 0 stands for the file as a
    // whole and leaves the number out.
    for (const PanelError& e : errors) {
        // A panel with no file name holds one error that names its file itself.
        std::string text = fileName.empty()
                               ? ""
                               : fileName + (e.line > 0 ? ":" + std::to_string(e.line) : "") + ": ";
        if (!e.item.empty()) text += e.item + ": ";
        if (!e.field.empty()) text += "field \"" + e.field + "\": ";
        out.push_back(text + e.text);
    }
    return out;
}

// The panel entry is the design surface, not something placed on it, so it is filtered out of this
// list.
const std::vector<std::string>& panelWidgetKinds() {
    static const std::vector<std::string> all = [] {
        std::vector<std::string> out;
        for (const KindRules& k : kinds()) {
            if (std::string_view(k.kind) != "panel") out.emplace_back(k.kind);
        }
        return out;
    }();
    return all;
}

// Checks an item that did not come from parsePanel() and rewrites its fields to canonical form in
// the table's order. The kind must already be in lower case, as it is looked up unchanged. Errors
// are named by widget rather than by field alone, since such an item has no file line to point to.
bool checkPanelItem(PanelItem& item, std::vector<PanelError>& errors) {
    const KindRules* rules = findKind(item.kind);
    // Taken before the check, because checkFields() clears the fields and a refused id would no
    // longer be there to name the widget.
    const std::string name =
        item.kind == "panel" ? std::string("the panel") : "widget \"" + item.id() + "\"";
    if (rules == nullptr) {
        errors.push_back({0, "", "unknown widget \"" + item.kind + "\" (" + kindList() + ")"});
        return false;
    }
    std::vector<RawField> raw;
    for (const auto& [k, v] : item.fields)
        raw.push_back({k, v});
    // Collected apart so that the name is put on this item's errors only, not on those already in
    // errors.
    std::vector<PanelError> own;
    const bool ok = checkFields(*rules, raw, item, own);
    for (PanelError& e : own) {
        e.item = name;
        errors.push_back(std::move(e));
    }
    return ok;
}

// Reads as much as it can: a bad line adds an error and is skipped, and the rest is still parsed.
// The text of such a line stays in panel.lines, so writePanel() gives it back unchanged instead of
// dropping it.
Panel parsePanel(std::string_view text, const std::string& fileName) {
    Panel panel;
    panel.fileName = fileName;
    if (text.size() > kMaxPanelFile) {
        panel.errors.push_back({0, "", "the file is larger than 1 MiB"});
        return panel;
    }
    std::size_t at = 0;
    // A "\n" at the end does not start another, empty line: "a\nb\n" gives two lines. writePanel()
    // ends each line with "\n", which brings back the same text.
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        // Kept with a "\r" before its "\n", so that the writer gives it back as it was.
        panel.lines.emplace_back(text.substr(at, end - at));
        at = end + 1;
    }
    bool haveSurface = false;
    std::set<std::string> ids;
    std::vector<std::size_t> withoutId;
    for (std::size_t n = 0; n < panel.lines.size(); ++n) {
        const int lineNo = static_cast<int>(n) + 1;
        std::string_view line = panel.lines[n];
        // Only the view loses the "\r"; the stored line keeps it. Left in, it would become part of
        // the last bare value or of the comment.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.size() > kMaxPanelLine) {
            panel.errors.push_back({lineNo, "", "the line is longer than 4096 characters"});
            continue;
        }
        RawLine raw = tokenize(line);
        if (raw.empty) continue;
        if (!raw.error.empty()) {
            panel.errors.push_back({lineNo, "", raw.error});
            continue;
        }
        PanelItem item;
        item.kind = lower(raw.kind);
        item.line = lineNo;
        item.comment = raw.comment;
        const KindRules* rules = findKind(item.kind);
        if (rules == nullptr) {
            panel.errors.push_back(
                {lineNo, "", "unknown widget \"" + raw.kind + "\" (" + kindList() + ")"});
            continue;
        }
        if (!checkFields(*rules, raw.fields, item, panel.errors)) continue;
        if (item.kind == "panel") {
            if (haveSurface) {
                panel.errors.push_back({lineNo, "", "a second panel line (there is one)"});
                continue;
            }
            haveSurface = true;
            panel.surface = std::move(item);
            continue;
        }
        if (panel.widgets.size() >= kMaxPanelWidgets) {
            panel.errors.push_back({lineNo, "", "more than 2000 widgets"});
            break;
        }
        const std::string id = item.value("id");
        // Only explicit ids enter the set here. insert() reports a duplicate, and the later widget
        // is the one refused.
        if (!id.empty() && !ids.insert(id).second) {
            panel.errors.push_back({lineNo, "id", "\"" + id + "\" is the id of another widget"});
            continue;
        }
        // Indexes rather than pointers, because panel.widgets may move its elements while it
        // grows.
        if (id.empty()) withoutId.push_back(panel.widgets.size());
        panel.widgets.push_back(std::move(item));
    }
    // A widget written without an id gets its kind and the first free number: the page and a
    // save name it by that id.
    for (std::size_t index : withoutId) {
        PanelItem& w = panel.widgets[index];
        // Runs after the whole file is read so that a generated id cannot take one written further
        // down. If the file names "lamp1", a lamp without an id becomes "lamp2".
        for (int k = 1;; ++k) {
            const std::string id = w.kind + std::to_string(k);
            if (ids.insert(id).second) {
                w.fields.insert(w.fields.begin(), {"id", id});
                break;
            }
        }
    }
    if (!haveSurface) {
        // The error is reported, yet the surface still gets a size so that the page has something
        // to draw on. writePanel() puts a panel line at the top when none was read.
        panel.errors.push_back(
            {0, "", "no panel line (the design surface, e.g. panel width=800 height=480)"});
        panel.surface.kind = "panel";
        panel.surface.fields = {{"width", "800"}, {"height", "480"}};
    }
    return panel;
}

// The kind is padded to 7 characters, the length of "display", so that the fields of different
// widgets line up. Fields come out in their stored order, and defaults are absent because
// checkFields() left them out.
std::string panelLine(const PanelItem& item) {
    std::string out = item.kind;
    out.resize(std::max<std::size_t>(out.size(), 7), ' ');
    for (const auto& [k, v] : item.fields)
        out += " " + k + "=" + quoted(v);
    if (!item.comment.empty()) out += "  " + item.comment;
    return out;
}

// Writes the original lines in their order, replacing only those whose item changed, so comments,
// blank lines and refused lines survive. original must be the parse of the text being replaced,
// since items find their lines by number. A widget with a changed id counts as one deleted and one
// added.
std::string writePanel(const Panel& original, const PanelItem& surface,
                       const std::vector<PanelItem>& widgets) {
    std::string out;
    std::set<std::string> placed;
    auto rewritten = [](const PanelItem& was, const PanelItem& now) {
        // The empty text means "unchanged" and cannot be mistaken for a line, as panelLine() pads
        // to at least 7 characters.
        if (was.sameFields(now)) return std::string();  // keep the original text
        PanelItem line = now;
        // The comment is taken from the original because items built from the page's JSON carry
        // none.
        line.comment = was.comment;
        return panelLine(line);
    };
    bool surfaceWritten = false;
    // Lines written anew end as the file's first line does ("\r\n" or "\n").
    const std::string end =
        !original.lines.empty() && original.lines[0].ends_with('\r') ? "\r\n" : "\n";
    for (std::size_t n = 0; n < original.lines.size(); ++n) {
        const std::string& text = original.lines[n];
        const int lineNo = static_cast<int>(n) + 1;
        std::string line = text;
        // A replaced line keeps its own ending, even in a file that mixes both kinds; the "\n" is
        // added below for replaced and kept lines alike.
        const std::string cr = text.ends_with('\r') ? "\r" : "";
        if (original.surface.line == lineNo) {
            const std::string r = rewritten(original.surface, surface);
            if (!r.empty()) line = r + cr;
            surfaceWritten = true;
        } else {
            auto was = std::find_if(original.widgets.begin(), original.widgets.end(),
                                    [lineNo](const PanelItem& w) { return w.line == lineNo; });
            if (was != original.widgets.end()) {
                auto now = std::find_if(widgets.begin(), widgets.end(),
                                        [&](const PanelItem& w) { return w.id() == was->id(); });
                if (now == widgets.end()) continue;  // deleted
                // Records what has been given a line, so that the last loop appends only the new
                // widgets, in the order they were passed.
                placed.insert(now->id());
                const std::string r = rewritten(*was, *now);
                if (!r.empty()) line = r + cr;
            }
        }
        out += line + "\n";
    }
    if (!surfaceWritten) {
        // A new file, or one whose panel line was missing: the surface goes first.
        out = panelLine(surface) + end + out;
    }
    for (const PanelItem& w : widgets) {
        if (!placed.contains(w.id())) out += panelLine(w) + end;
    }
    return out;
}

// A 64-bit FNV-1a hash of the text followed by its size, so equal texts give equal versions
// without a stored counter. Empty text gives "cbf29ce484222325-0". The multiplication wraps by
// design, which is well defined for unsigned integers.
std::string panelVersion(std::string_view text) {
    std::uint64_t h = 14695981039346656037ull;
    for (char c : text) {
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ull;
    }
    char buffer[40];
    std::snprintf(buffer, sizeof buffer, "%016llx-%zu", static_cast<unsigned long long>(h),
                  text.size());
    return buffer;
}

bool validPanelName(std::string_view name) {
    return isWord(name, kMaxPanelName);
}

namespace {

// The kind must be one from kinds(), as the rules are used without a test; parsePanel() stores
// only such items. Defaults are filled in through value(), so the page gets them without applying
// the schema itself.
QJsonObject itemJson(const PanelItem& item) {
    QJsonObject o;
    const KindRules* rules = findKind(item.kind);
    if (item.kind != "panel") o.insert(QStringLiteral("kind"), QString::fromStdString(item.kind));
    for (const FieldRule& f : rules->fields) {
        const std::string v = item.value(f.key);
        const QString key = QString::fromLatin1(f.key);
        if (typedAsNumber(f.type)) {
            // An unset OptInt is left out of the object; std::stod would throw on the empty text.
            if (!v.empty()) o.insert(key, std::stod(v));
        } else if (f.type == Type::Bool) {
            o.insert(key, v == "yes");
        } else if (f.type == Type::Var) {
            if (v.empty()) continue;
            // A variable given by number goes out as a JSON number and one given by name as a
            // string. panelItemFromJson() turns either back into the text canonical() expects.
            if (std::isdigit(static_cast<unsigned char>(v[0]))) {
                o.insert(key, std::stoi(v));
            } else {
                o.insert(key, QString::fromStdString(v));
            }
        } else {
            o.insert(key, QString::fromUtf8(v.data(), static_cast<qsizetype>(v.size())));
        }
    }
    return o;
}

const char* typeName(Type t) {
    switch (t) {
        case Type::Id:
            return "id";
        case Type::Int:
            return "int";
        case Type::OptInt:
            return "optint";
        case Type::Number:
            return "number";
        case Type::Text:
            return "text";
        case Type::Colour:
            return "colour";
        case Type::Var:
            return "var";
        case Type::Bool:
            return "bool";
        case Type::Choice:
            return "choice";
        case Type::IntList:
            return "list";
        case Type::Image:
            return "image";
    }
    return "text";
}

// Every kind's fields for the page's edit mode: key, type, default, choices, bounds.
QJsonObject schemaJson() {
    // Built once, since the table does not change while the program runs. Defaults are sent as the
    // table's text even for numbers and switches, so a grid's default is the string "10" and not a
    // number.
    static const QJsonObject schema = [] {
        QJsonObject all;
        for (const KindRules& k : kinds()) {
            QJsonArray fields;
            for (const FieldRule& f : k.fields) {
                QJsonObject o;
                o.insert(QStringLiteral("key"), QString::fromLatin1(f.key));
                o.insert(QStringLiteral("type"), QString::fromLatin1(typeName(f.type)));
                o.insert(QStringLiteral("required"), f.fallback == nullptr);
                if (f.fallback != nullptr)
                    o.insert(QStringLiteral("default"), QString::fromLatin1(f.fallback));
                if (f.type == Type::Choice)
                    o.insert(QStringLiteral("choices"),
                             QJsonArray::fromStringList(
                                 QString::fromLatin1(f.choices).split(QLatin1Char('|'))));
                // Bounds are given for Int only. OptInt has its limits enforced in canonical(),
                // but they are not listed here.
                if (f.type == Type::Int) {
                    o.insert(QStringLiteral("min"), static_cast<double>(f.min));
                    o.insert(QStringLiteral("max"), static_cast<double>(f.max));
                }
                fields.append(o);
            }
            all.insert(QString::fromLatin1(k.kind), fields);
        }
        return all;
    }();
    return schema;
}

}  // namespace

// Errors travel with the panel instead of replacing it, so a file with a bad line still shows its
// good widgets. version is passed in rather than computed, because a Panel does not hold the text
// it was read from as one piece.
QJsonObject panelJson(const Panel& panel, std::string_view name, std::string_view version,
                      bool exists) {
    QJsonObject o;
    o.insert(QStringLiteral("type"), QStringLiteral("panel"));
    o.insert(QStringLiteral("name"), QString::fromUtf8(name.data(), qsizetype(name.size())));
    o.insert(QStringLiteral("file"), QString::fromStdString(panel.fileName));
    o.insert(QStringLiteral("version"),
             QString::fromUtf8(version.data(), static_cast<qsizetype>(version.size())));
    o.insert(QStringLiteral("exists"), exists);
    o.insert(QStringLiteral("surface"), itemJson(panel.surface));
    QJsonArray widgets;
    for (const PanelItem& w : panel.widgets)
        widgets.append(itemJson(w));
    o.insert(QStringLiteral("widgets"), widgets);
    QJsonArray errors;
    for (const std::string& e : panel.errorTexts())
        errors.append(QString::fromStdString(e));
    o.insert(QStringLiteral("errors"), errors);
    o.insert(QStringLiteral("schema"), schemaJson());
    return o;
}

// Converts JSON values to the texts a file would hold, without checking keys or ranges. A kind
// passed by the caller wins over the one in the object, which is how a surface is read, as
// itemJson() sends it without a kind. The object's own key order does not matter, since
// checkFields() sorts the fields.
std::optional<PanelItem> panelItemFromJson(const QJsonObject& object, std::string_view kind,
                                           std::string* error) {
    PanelItem item;
    item.kind = std::string(kind);
    if (kind.empty()) item.kind = object.value(QStringLiteral("kind")).toString().toStdString();
    for (auto it = object.begin(); it != object.end(); ++it) {
        const std::string key = it.key().toStdString();
        if (key == "kind") continue;
        const QJsonValue v = it.value();
        std::string text;
        if (v.isBool()) {
            text = v.toBool() ? "yes" : "no";
        } else if (v.isDouble()) {
            const double d = v.toDouble();
            char buffer[40];
            // Whole numbers are written in full, because "%.10g" would turn 12345678901 into
            // "1.23456789e+10", which wholeNumber() refuses. A fraction such as 2.5 stays one, so
            // an Int field rejects it later instead of rounding it.
            if (d == std::floor(d) && std::fabs(d) < 1e15) {
                std::snprintf(buffer, sizeof buffer, "%.0f", d);
            } else {
                std::snprintf(buffer, sizeof buffer, "%.10g", d);
            }
            text = buffer;
        } else if (v.isString()) {
            text = v.toString().toStdString();
        } else if (v.isNull()) {
            // A null counts as a field not given: it falls back to its default, or is reported as
            // missing if it is required.
            continue;
        } else {
            *error = "field \"" + key + "\" is no number, text or yes/no";
            return std::nullopt;
        }
        item.fields.emplace_back(key, std::move(text));
    }
    return item;
}

}  // namespace kivo::web

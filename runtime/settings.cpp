/*
 * Turns the text of a settings file into a Settings object. readSettingsFile loads the text,
 * parseSettings cuts it into lines, and a Reader handles them one by one: a table maps plain keys
 * to members of Settings, while sound lines, device lines and key sequences have parsers of their
 * own. The lines take effect in file order, and some are accepted or skipped by the switches read
 * so far, so their order matters. The first error ends the reading with a message; required keys
 * are checked after the last line.
 */
#include "runtime/settings.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>
#include <type_traits>
#include <variant>

#include "core/file_io.h"
#include "core/log_text.h"

namespace kivo {

namespace {

// ListenPort: a port the runtime listens on itself (0 would be a random port nobody knows);
// Duration: milliseconds, 0 or more.
enum class Kind { Text, RawText, YesNo, Number, Port, ListenPort, Duration, Volume, Name };

using Field = std::variant<std::string Settings::*, bool Settings::*, int Settings::*>;

// One row of the key table. kind selects the parsing and must fit the member in field: the text
// kinds and Name need a string, YesNo a bool, the numeric kinds an int. A row that mixes them
// compiles, but std::get throws when the key is read.
struct KeySpec {
    std::string_view key;
    Kind kind;
    Field field;
    // A key without a default keeps, across a reload, what it held before (empty or zero at the
    // first start).
    bool noDefault = false;
};

constexpr bool kNoDefault = true;

// Every plain setting. Keys are compared after normalisation (upper case, no blanks).
const KeySpec kKeys[] = {
    {"CONFIG_FILE", Kind::RawText, &Settings::configFile},
    {"NAME", Kind::Name, &Settings::name},
    {"MINIMIZED", Kind::YesNo, &Settings::minimized},
    {"TOGGLE_DELAY", Kind::Number, &Settings::toggleDelay},
    {"ZELCARD_DISABLE", Kind::YesNo, &Settings::zelcardDisable},
    {"DIVISOR_AD", Kind::Number, &Settings::divisorAd},
    {"ZELP_PORT", Kind::ListenPort, &Settings::zelpPort, kNoDefault},
    {"ZELP_TIMEOUT", Kind::Duration, &Settings::zelpTimeout, kNoDefault},
    {"MONITOR_DISABLE", Kind::YesNo, &Settings::monitorDisable},
    {"MONITOR_TIME", Kind::Number, &Settings::monitorTime},
    {"MONITOR_HOST", Kind::Text, &Settings::monitorHost},
    {"MONITOR_PORT", Kind::Port, &Settings::monitorPort},
    {"FSUIPCDISABLE", Kind::YesNo, &Settings::fsuipcDisable},
    {"FSUIPCREFRESH", Kind::Number, &Settings::fsuipcRefresh},
    {"ZELPINI_DELAY", Kind::Number, &Settings::zelpIniDelay},
    {"ZELPCLIENT0_DISABLE", Kind::YesNo, &Settings::zelpClient0Disable},
    {"ZELPCLIENT0_HOST", Kind::Text, &Settings::zelpClient0Host},
    {"ZELPCLIENT0_PORT", Kind::Port, &Settings::zelpClient0Port, kNoDefault},
    {"ZELPCLIENT1_DISABLE", Kind::YesNo, &Settings::zelpClient1Disable},
    {"ZELPCLIENT1_HOST", Kind::Text, &Settings::zelpClient1Host},
    {"ZELPCLIENT1_PORT", Kind::Port, &Settings::zelpClient1Port, kNoDefault},
    {"CANBUS_DISABLE", Kind::YesNo, &Settings::canbusDisable},
    {"CANBUS_HOST", Kind::Text, &Settings::canbusHost, kNoDefault},
    {"CANBUS_PORT", Kind::Port, &Settings::canbusPort, kNoDefault},
    {"CANBUS_RPORT", Kind::Port, &Settings::canbusRport, kNoDefault},
    {"CANBUS_NET", Kind::Number, &Settings::canbusNet, kNoDefault},
    {"CANBUS_TIMEOUT", Kind::Number, &Settings::canbusTimeout},
    {"VDEVICES_ENABLE", Kind::YesNo, &Settings::vdevicesEnable},
    {"VDEVICES_WAIT", Kind::Number, &Settings::vdevicesWait},
    {"VDEVICES_SLAVE", Kind::YesNo, &Settings::vdevicesSlave},
    {"VDEVICES_HOST", Kind::Text, &Settings::vdevicesHost},
    {"VDEVICES_PORT", Kind::Port, &Settings::vdevicesPort},
    {"SOUND_DISABLE", Kind::YesNo, &Settings::soundDisable},
    {"VOLUME", Kind::Volume, &Settings::volume},
    {"WINDOW", Kind::RawText, &Settings::window},
    {"SIMSERVER", Kind::RawText, &Settings::simServer},
    {"ZELP_ALLOW", Kind::Text, &Settings::zelpAllow},
    {"WEB_ENABLE", Kind::YesNo, &Settings::webEnable},
    {"WEB_PORT", Kind::ListenPort, &Settings::webPort},
    {"WEB_ALLOW", Kind::Text, &Settings::webAllow},
    {"WEB_READONLY", Kind::YesNo, &Settings::webReadonly},
    {"BOARD_PORTS", Kind::RawText, &Settings::boardPorts},
    {"BOARD_SCAN", Kind::Number, &Settings::boardScan},
};

// Device lines other than MASTER: key and fixed device type.
struct FixedDevice {
    std::string_view key;
    int deviceType;
};
const FixedDevice kFixedDevices[] = {
    {"USBSTEPPER", 90},   {"USBKEYS", 91},   {"USBSERVOS", 92},
    {"USBANALOGIC", 999}, {"USBRELAYS", 93}, {"USBDCMOTOR", 94},
};

// The carriage return counts as a blank, so files with Windows line ends normalise to the same
// text as others.
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

// Converts only if the entire text is a number that fits int: "12A", "" and "99999999999" all give
// nullopt. The leading "+" is removed by hand because from_chars does not accept one.
std::optional<int> parseWhole(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    int value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return value;
}

std::string where(const std::string& file, int line, std::string_view key) {
    return file + ", line " + std::to_string(line) + ", key " + std::string(key) + ": ";
}

std::string quoted(std::string_view v) {
    return "\"" + logText(v) + "\"";
}

// A file name as written in the file, with "\" accepted as a folder separator.
std::string withSlashes(std::string s) {
    std::replace(s.begin(), s.end(), '\\', '/');
    return s;
}

// Empty fields are kept, so the result has at least one part: "" gives one empty part and "1,,3"
// gives three, the middle one empty. The parts are views into s and are valid only as long as its
// text.
std::vector<std::string_view> splitComma(std::string_view s) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        std::size_t comma = s.find(',', start);
        parts.push_back(s.substr(start, comma == std::string_view::npos ? comma : comma - start));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return parts;
}

// Parses comma-separated whole numbers; the error names the first field that does not convert.
bool parseNumbers(std::string_view value, std::size_t wanted, std::vector<int>& out,
                  std::string& problem) {
    auto parts = splitComma(value);
    // Only too few fields are an error; fields beyond the wanted count are not looked at.
    if (parts.size() < wanted) {
        problem =
            quoted(value) + " needs " + std::to_string(wanted) + " comma-separated whole numbers";
        return false;
    }
    out.clear();
    for (std::size_t i = 0; i < wanted; ++i) {
        auto n = parseWhole(parts[i]);
        if (!n) {
            problem = quoted(value) + ": field " + std::to_string(i + 1) + " " + quoted(parts[i]) +
                      " is not a whole number";
            return false;
        }
        out.push_back(*n);
    }
    return true;
}

// Holds the state of one pass over a file. The constructor prepares the result, line() is called
// for each line in order until it returns false, and finish() comes last. After a false from
// either, error holds the message.
class Reader {
public:
    Reader(const std::string& file, const Settings& previous, Settings& out)
        : file_(file), out_(out) {
        // The result is reset before anything is copied from previous, so the two must be
        // different objects; otherwise the values to be carried over would already be gone.
        out_ = Settings{};
        out_.fileName = file;
        for (const KeySpec& keyDef : kKeys) {
            if (!keyDef.noDefault) continue;
            std::visit([&](auto member) { out_.*member = previous.*member; }, keyDef.field);
        }
    }

    // Returns false only for an error that must stop the reading. Lines without "=" and lines with
    // unknown keys return true and change nothing, which lets comments and foreign keys stand in
    // the file.
    bool line(std::string_view raw, int lineNumber) {
        if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
        std::string norm = normaliseSettingsLine(raw);
        std::size_t eq = norm.find('=');
        if (eq == std::string::npos) return true;
        std::string key = norm.substr(0, eq);
        std::string value = norm.substr(eq + 1);
        // The value is cut from the untouched line for the kinds that keep case and blanks.
        // Normalising neither adds nor removes "=", so the find succeeds here. From "Window = My
        // App" the raw value is " My App" with its leading blank, while the normalised one is
        // "MYAPP".
        std::string rawValue(raw.substr(raw.find('=') + 1));

        for (const KeySpec& keyDef : kKeys) {
            if (keyDef.key == key) return setting(keyDef, value, rawValue, lineNumber);
        }
        if (key == "SOUND") return sound(value, lineNumber);
        if (key == "MASTER") return device(key, value, 0, lineNumber);
        for (const FixedDevice& d : kFixedDevices) {
            if (d.key == key) return device(key, value, d.deviceType, lineNumber);
        }
        if (key.size() > 1 && key[0] == '#') keySequence(key, value);
        return true;  // any other line is not the runtime's
    }

    // Must run after the last line, because CANBUS_NET is required or not depending on the final
    // value of CANBUS_DISABLE. A value carried over from the previous settings does not satisfy
    // the check: the key itself must have been seen in this file. The first missing key is the one
    // reported.
    bool finish() {
        struct Required {
            std::string_view key;
            bool needed;
        };
        const Required required[] = {
            {"ZELP_PORT", true},    {"ZELPCLIENT0_PORT", true},          {"ZELPCLIENT1_PORT", true},
            {"CANBUS_RPORT", true}, {"CANBUS_NET", !out_.canbusDisable},
        };
        for (const Required& r : required) {
            if (r.needed && std::find(seen_.begin(), seen_.end(), r.key) == seen_.end()) {
                error = file_ + ": the required key " + std::string(r.key) + " is missing";
                return false;
            }
        }
        return true;
    }

    std::string error;

private:
    bool setting(const KeySpec& keyDef, const std::string& value, const std::string& rawValue,
                 int lineNumber) {
        // Noted before the value is checked; this does no harm, since a bad value ends the reading
        // anyway.
        seen_.push_back(keyDef.key);
        switch (keyDef.kind) {
            case Kind::Text:
                out_.*std::get<std::string Settings::*>(keyDef.field) = value;
                return true;
            case Kind::RawText: {
                std::string v = rawValue;
                if (keyDef.key == "CONFIG_FILE") v = withSlashes(v);
                out_.*std::get<std::string Settings::*>(keyDef.field) = v;
                return true;
            }
            case Kind::Name: {
                // The cut comes before "#" is removed, so the result can be shorter than 14:
                // "MAIN#SYSTEM-LEFT" is cut to "MAIN#SYSTEM-LE" and stored as "MAINSYSTEM-LE", 13
                // characters.
                std::string v = value.substr(0, 14);
                v.erase(std::remove(v.begin(), v.end(), '#'), v.end());
                out_.name = v;
                return true;
            }
            case Kind::YesNo:
                // Anything but YES means no, including an empty value or "1", and none of it is an
                // error. The value is normalised, so "yes" counts too.
                out_.*std::get<bool Settings::*>(keyDef.field) = value == "YES";
                return true;
            case Kind::Number:
            case Kind::Port:
            case Kind::ListenPort:
            case Kind::Duration:
            case Kind::Volume: {
                auto n = parseWhole(value);
                if (!n) {
                    error = where(file_, lineNumber, keyDef.key) + quoted(value) +
                            " is not a whole number";
                    return false;
                }
                // Port 0 passes here, unlike for ListenPort below.
                if (keyDef.kind == Kind::Port && (*n < 0 || *n > 65535)) {
                    error = where(file_, lineNumber, keyDef.key) + quoted(value) +
                            " is not a port number (0 to 65535)";
                    return false;
                }
                if (keyDef.kind == Kind::ListenPort && (*n < 1 || *n > 65535)) {
                    error = where(file_, lineNumber, keyDef.key) + quoted(value) +
                            " is not a port to listen on (1 to 65535)";
                    return false;
                }
                if (keyDef.kind == Kind::Duration && *n < 0) {
                    error = where(file_, lineNumber, keyDef.key) + quoted(value) +
                            " is not a time in milliseconds (0 or more)";
                    return false;
                }
                // A volume out of range is limited, not rejected: 150 is stored as 100 and -5 as
                // 0.
                if (keyDef.kind == Kind::Volume) n = std::clamp(*n, 0, 100);
                out_.*std::get<int Settings::*>(keyDef.field) = *n;
                return true;
            }
        }
        return true;
    }

    // Adds one SOUND line. "*bell.wav,22050,80,0" arrives normalised and gives a looping sound
    // with file BELL.WAV, frequency 22050, volume 80 and pan 0. The three numbers come together or
    // not at all; a comma after the file name makes them required.
    bool sound(const std::string& value, int lineNumber) {
        // This is the switch as read up to this line. It starts as true, so SOUND_DISABLE=NO must
        // stand above the SOUND lines; those before it are skipped without their values being
        // checked.
        if (out_.soundDisable) return true;  // honoured only while sound is on
        SoundLine s;
        s.lineNumber = lineNumber;
        std::string_view v = value;
        if (!v.empty() && v.front() == '*') {
            s.looping = true;
            v.remove_prefix(1);
        }
        std::size_t comma = v.find(',');
        s.file = withSlashes(std::string(v.substr(0, comma)));
        if (comma != std::string_view::npos) {
            std::vector<int> numbers;
            std::string problem;
            if (!parseNumbers(v.substr(comma + 1), 3, numbers, problem)) {
                error = where(file_, lineNumber, "SOUND") + problem;
                return false;
            }
            s.hasAttributes = true;
            s.frequency = numbers[0];
            s.volume = numbers[1];
            s.pan = numbers[2];
        }
        // Taken once, at the first accepted line; a VOLUME line further down changes volume but no
        // longer this value.
        if (out_.sounds.empty()) out_.soundStartVolume = out_.volume;
        s.number = static_cast<int>(out_.sounds.size()) + 1;
        out_.sounds.push_back(std::move(s));
        return true;
    }

    // Adds one device line. MASTER has four fields (idx, type, modules, device number); the other
    // keys have two (idx, device number) and get their type from the table: "USBKEYS=5,1234"
    // becomes idx 5, type 91, 1 module, device number 1234.
    bool device(const std::string& key, const std::string& value, int fixedType, int lineNumber) {
        // Like the sound switch, this depends on file order, but it starts as false: device lines
        // above ZELCARD_DISABLE=YES have already been stored and stay.
        if (out_.zelcardDisable) return true;  // accepted only while the card layer is on
        const bool master = key == "MASTER";
        std::vector<int> n;
        std::string problem;
        if (!parseNumbers(value, master ? 4 : 2, n, problem)) {
            error = where(file_, lineNumber, key) + problem;
            return false;
        }
        // Comes after the conversion, so an IDX that is no number stops the reading, while 128
        // only drops the line.
        if (n[0] < 0 || n[0] > 127) return true;  // IDX out of range: the line is ignored
        DeviceLine d;
        d.idx = n[0];
        d.lineNumber = lineNumber;
        if (master) {
            d.deviceType = n[1];
            d.modules = n[2];
            d.deviceNumber = n[3];
        } else {
            d.deviceType = fixedType;
            d.modules = 1;
            d.deviceNumber = n[1];
        }
        out_.deviceLines.push_back(d);
        return true;
    }

    // Stores one key sequence under the number in its key, so "#12" and "#012" fill the same entry
    // and the later line wins. A key whose number does not convert or lies outside 1 to 400 is
    // ignored without an error. The caller guarantees at least one character after "#", which
    // makes key[1] valid.
    void keySequence(const std::string& key, const std::string& value) {
        auto n = parseWhole(std::string_view(key).substr(1, 3));
        // The sign test is needed because parseWhole would read "+5" as 5.
        if (!n || *n < 1 || *n > kKeySequenceCount || key[1] == '+' || key[1] == '-') return;
        // 15 characters, not bytes: "é" is two bytes of UTF-8 and must not be cut in half.
        std::size_t end = 0;
        // Each pass takes one character: its first byte, then the continuation bytes, whose top
        // two bits are 10. "é" is C3 A9, so end moves by 2 while count grows by 1, and 15 of them
        // keep all 30 bytes.
        for (std::size_t count = 0; end < value.size() && count < kKeySequenceLength; ++count) {
            ++end;
            while (end < value.size() && (static_cast<unsigned char>(value[end]) & 0xc0) == 0x80)
                ++end;
        }
        out_.keySequences[static_cast<std::size_t>(*n)] = value.substr(0, end);
    }

    // A reference, so the caller's file name must outlive the Reader.
    const std::string& file_;
    Settings& out_;
    // Views of the key texts in kKeys, which are literals and stay valid. A key written twice is
    // listed twice, which the search in finish() does not mind.
    std::vector<std::string_view> seen_;
};

}  // namespace

// The key is compared as it is, so it must already be in the table's upper-case form. An empty
// result does not prove that the key has no default: MONITOR_HOST has one, and it is the empty
// text. SOUND, MASTER and the other device keys are not in the table and give nullopt.
std::optional<std::string> settingDefaultText(std::string_view key) {
    static const Settings defaults;
    for (const KeySpec& keyDef : kKeys) {
        if (keyDef.key != key) continue;
        if (keyDef.noDefault) return std::string();
        return std::visit(
            [](auto member) -> std::string {
                const auto& value = defaults.*member;
                using T = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<T, bool>) {
                    return value ? "YES" : "NO";
                } else if constexpr (std::is_same_v<T, int>) {
                    return std::to_string(value);
                } else {
                    return value;
                }
            },
            keyDef.field);
    }
    return std::nullopt;
}

// Blanks inside a value go as well, so "Zelp_Port = 80 80" becomes "ZELP_PORT=8080". Normalising a
// line a second time changes nothing.
std::string normaliseSettingsLine(std::string_view line) {
    std::string out;
    out.reserve(line.size());
    for (char c : line) {
        if (isBlank(c)) continue;
        // ASCII letters only: in a Latin-1 locale toupper() would change the bytes of a UTF-8
        // character ("é" in a key sequence) into other characters.
        out.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    }
    return out;
}

// On failure, out has already been reset and holds whatever the lines before the error set, so it
// should be used only when ok is true.
SettingsReadResult parseSettings(std::string_view text, const std::string& fileName,
                                 const Settings& previous, Settings& out) {
    Reader reader(fileName, previous, out);
    int lineNumber = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // The last line may lack its newline; it then ends with the text. A newline at the very
        // end starts no further line.
        if (end == std::string_view::npos) end = text.size();
        if (!reader.line(text.substr(start, end - start), ++lineNumber)) {
            return {false, reader.error};
        }
        start = end + 1;
    }
    if (!reader.finish()) return {false, reader.error};
    return {true, {}};
}

SettingsReadResult readSettingsFile(const std::string& fileName, const Settings& previous,
                                    Settings& out) {
    // The checks up to the parse leave out untouched, since parseSettings is the first to write to
    // it.
    if (auto why = notRegularFileReason(fileName)) {
        return {false, "Cannot open the settings file " + fileName + ": " + *why};
    }
    // Binary mode passes the bytes on unchanged; carriage returns are dealt with line by line in
    // the Reader.
    std::ifstream in(fileName, std::ios::binary);
    if (!in) {
        // Copied first, because building the message may call functions that change errno.
        int err = errno;
        return {false, "Cannot open the settings file " + fileName + ": " + std::strerror(err)};
    }
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad()) {
        int err = errno;
        return {false, "Cannot read the settings file " + fileName + ": " + std::strerror(err)};
    }
    // An empty file gets this far and then fails in finish() with ZELP_PORT as the missing key.
    return parseSettings(content.str(), fileName, previous, out);
}

// The arguments "/opt/my" and "panel.ini" give "/opt/my panel.ini", so an unquoted path with
// single blanks still works. All arguments go into the name; none is treated as an option.
std::string namedSettingsFile(const std::vector<std::string>& arguments) {
    std::string joined;
    for (const std::string& a : arguments) {
        if (!joined.empty()) joined += ' ';
        joined += a;
    }
    return joined;
}

std::string locateSettingsFile(const std::vector<std::string>& arguments,
                               const std::string& programDirectory) {
    std::string named = namedSettingsFile(arguments);
    // The slash is added here, so programDirectory needs none at its end. Whether the file exists
    // is found out only in readSettingsFile.
    return named.empty() ? programDirectory + "/kivo.ini" : named;
}

}  // namespace kivo

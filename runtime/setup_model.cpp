#include "runtime/setup_model.h"

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

#include "core/file_io.h"
#include "runtime/settings.h"

namespace kivo {

using K = SetupFieldKind;

const std::array<SetupField, kSetupFieldCount> kSetupFields = {{
    {"General", "KIVO Name:", "NAME", "Name", K::Text},
    {"General", "Minimize:", "MINIMIZED", "Minimized", K::CheckEnabling},
    {"General", "Toggle Delay (ms):", "TOGGLE_DELAY", "Toggle_delay", K::Text},
    {"General", "Zelcards enabled:", "ZELCARD_DISABLE", "Zelcard_disable", K::CheckDisabling},
    {"General", "AD Freq Divisor:", "DIVISOR_AD", "Divisor_AD", K::Text},
    {"General", "Script File:", "CONFIG_FILE", "Config_File", K::ScriptFile},
    {"KIVO Server", "Server port:", "ZELP_PORT", "ZELP_port", K::Text},
    {"KIVO Server", "ZELP Timeout (ms):", "ZELP_TIMEOUT", "ZELP_timeout", K::Text},
    // The hosts the server and the datagrams answer; empty answers this PC only.
    {"KIVO Server", "Allowed hosts:", "ZELP_ALLOW", "ZELP_allow", K::Text},
    {"KIVO Server", "Monitor enabled:", "MONITOR_DISABLE", "Monitor_disable", K::CheckDisabling},
    {"KIVO Server", "Monitor pulse (seg):", "MONITOR_TIME", "Monitor_time", K::Text},
    // Where the announcement goes; without a line the runtime uses the LAN broadcast address.
    {"KIVO Server", "Monitor announce to:", "MONITOR_HOST", "Monitor_host", K::Text},
    {"FSuipc", "FSUipc enabled:", "FSUIPCDISABLE", "FSUipcdisable", K::CheckDisabling},
    {"FSuipc", "FSUipc Refresh(ms):", "FSUIPCREFRESH", "FSUipcRefresh", K::Text},
    // Empty means the simulator server's default Unix socket.
    {"FSuipc", "Simulator server:", "SIMSERVER", "SimServer", K::Text},
    {"ZELPClients", "ZELP Ini. delay (ms):", "ZELPINI_DELAY", "ZELPini_delay", K::Text},
    {"ZELPClients", "ZELPClient #0 enabled:", "ZELPCLIENT0_DISABLE", "ZELPclient0_disable",
     K::CheckDisabling},
    {"ZELPClients", "ZELPClient #0 host:", "ZELPCLIENT0_HOST", "ZELPclient0_host", K::Text},
    {"ZELPClients", "ZELPClient #0 port:", "ZELPCLIENT0_PORT", "ZELPclient0_port", K::Text},
    {"ZELPClients", "ZELPClient #1 enabled:", "ZELPCLIENT1_DISABLE", "ZELPclient1_disable",
     K::CheckDisabling},
    {"ZELPClients", "ZELPClient #1 host:", "ZELPCLIENT1_HOST", "ZELPclient1_host", K::Text},
    {"ZELPClients", "ZELPClient #1 port:", "ZELPCLIENT1_PORT", "ZELPclient1_port", K::Text},
    {"CANBus", "CANBus enabled:", "CANBUS_DISABLE", "CANBus_disable", K::CheckDisabling},
    {"CANBus", "CANBus Controller host:", "CANBUS_HOST", "CANBus_host", K::Text},
    {"CANBus", "CANBus Controller port:", "CANBUS_PORT", "CANBus_port", K::Text},
    {"CANBus", "CANBus KIVO port:", "CANBUS_RPORT", "CANBus_Rport", K::Text},
    {"CANBus", "CANBUS TimeOut  (s):", "CANBUS_TIMEOUT", "CANBus_Timeout", K::Text},
    {"CANBus", "CANBus Net:", "CANBUS_NET", "CANBus_Net", K::Text},
    {"VirtualDevices", "Virtual Devices enabled:", "VDEVICES_ENABLE", "Vdevices_enable",
     K::CheckEnabling},
    {"VirtualDevices", "Wait for VDevices (ms):", "VDEVICES_WAIT", "Vdevices_wait", K::Text},
    {"VirtualDevices", "Slave Mode enabled:", "VDEVICES_SLAVE", "Vdevices_slave", K::CheckEnabling},
    {"VirtualDevices", "Sent to  Server host:", "VDEVICES_HOST", "Vdevices_host", K::Text},
    {"VirtualDevices", "Sent to  Server port:", "VDEVICES_PORT", "Vdevices_port", K::Text},
    {"Sound", "Sound enabled:", "SOUND_DISABLE", "Sound_disable", K::CheckDisabling},
    {"Sound", "Master Volume(0-100):", "VOLUME", "Volume", K::Text},
}};

int setupFieldIndex(std::string_view key) {
    for (int i = 0; i < kSetupFieldCount; ++i) {
        if (kSetupFields[static_cast<std::size_t>(i)].key == key) return i;
    }
    return -1;
}

void SetupFile::parse(std::string_view text) {
    lines_.clear();
    finalNewline_ = text.empty() || text.back() == '\n';
    // The end of the first line decides how the dialog's own lines end (a CR before its line
    // feed, or at the end of a file without any line feed): a stray CR elsewhere must not switch
    // the file's line ends at the next save.
    const std::string_view firstLine = text.substr(0, text.find('\n'));
    crlf_ = !firstLine.empty() && firstLine.back() == '\r';
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        SetupLine line;
        line.raw = std::string(text.substr(start, end - start));
        start = end + 1;

        std::string_view raw = line.raw;
        line.crlf = !raw.empty() && raw.back() == '\r';
        if (line.crlf) raw.remove_suffix(1);
        std::string norm = normaliseSettingsLine(raw);
        std::size_t eq = norm.find('=');
        if (eq != std::string::npos) {
            line.field = setupFieldIndex(std::string_view(norm).substr(0, eq));
            if (line.field >= 0) {
                line.value = kSetupFields[static_cast<std::size_t>(line.field)].key == "CONFIG_FILE"
                                 ? std::string(raw.substr(raw.find('=') + 1))
                                 : norm.substr(eq + 1);
            }
        }
        lines_.push_back(std::move(line));
    }
}

bool SetupFile::load(const std::string& fileName, std::string& error) {
    std::ifstream in(fileName, std::ios::binary);
    if (!in) {
        error = "Cannot open " + fileName + ": " + std::strerror(errno);
        return false;
    }
    std::ostringstream content;
    content << in.rdbuf();
    parse(content.str());
    return true;
}

std::optional<std::string> SetupFile::value(int field) const {
    for (const SetupLine& l : lines_) {
        if (l.field == field) return l.value;
    }
    return std::nullopt;
}

void SetupFile::setValue(int field, const std::string& value) {
    for (SetupLine& l : lines_) {
        if (l.field == field) {
            l.value = value;
            return;
        }
    }
    SetupLine line;
    line.field = field;
    line.value = value;
    line.crlf = crlf_;
    lines_.push_back(std::move(line));
}

std::string SetupFile::text() const {
    std::string out;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        const SetupLine& l = lines_[i];
        if (l.field >= 0) {
            out += kSetupFields[static_cast<std::size_t>(l.field)].spelling;
            out += '=';
            out += l.value;
            if (l.crlf) out += '\r';
        } else {
            out += l.raw;
        }
        if (i + 1 < lines_.size() || finalNewline_) out += '\n';
    }
    return out;
}

bool SetupFile::save(const std::string& fileName, bool keepBackup, std::string& error) const {
    ReplaceOptions options;
    options.keepBackup = keepBackup;
    return replaceFile(fileName, text(), options, &error);
}

namespace {

std::optional<long> wholeNumber(const std::string& s) {
    long v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
    return v;
}

// The ticks the runtime reads (a whole number that fits its counter); the dialog converts only
// these, and only milliseconds that give one of them, so that a save is a fixed point.
constexpr long kMinToggleTicks = std::numeric_limits<int32_t>::min();
constexpr long kMaxToggleTicks = std::numeric_limits<int32_t>::max();

}  // namespace

// TOGGLE_DELAY is stored in ticks of 10 ms (what the runtime counts) and shown in milliseconds
// (what the dialog's label says): shown as ticks * 10, saved as milliseconds / 10, rounded, at
// least one tick. Text that is no number, or no number of ticks the runtime can hold, is shown
// as it stands, so the runtime reports it.
//
// A check box shows the runtime's reading of its key: only "YES" is true, so the "... enabled:"
// box of a *_DISABLE key is checked for every value but "YES", and saving writes back what the
// runtime read ("No" for a box that a value such as "0" left checked).
SetupValues SetupValues::fromFile(const SetupFile& file) {
    SetupValues v;
    for (int i = 0; i < kSetupFieldCount; ++i) {
        const SetupField& f = kSetupFields[static_cast<std::size_t>(i)];
        const auto idx = static_cast<std::size_t>(i);
        const std::string value = file.value(i).value_or(settingDefaultText(f.key).value_or(""));
        switch (f.kind) {
            case K::Text:
            case K::ScriptFile:
                v.text[idx] = value;
                if (f.key == "TOGGLE_DELAY") {
                    const auto n = wholeNumber(value);
                    if (n && *n >= kMinToggleTicks && *n <= kMaxToggleTicks)
                        v.text[idx] = std::to_string(*n * 10);
                }
                break;
            case K::CheckDisabling:
                v.checked[idx] = value != "YES";
                break;
            case K::CheckEnabling:
                v.checked[idx] = value == "YES";
                break;
        }
    }
    return v;
}

void SetupValues::applyTo(SetupFile& file, const SetupValues& shown) const {
    for (int i = 0; i < kSetupFieldCount; ++i) {
        const SetupField& f = kSetupFields[static_cast<std::size_t>(i)];
        const auto idx = static_cast<std::size_t>(i);
        const bool changed = text[idx] != shown.text[idx] || checked[idx] != shown.checked[idx];
        if (!changed && !file.value(i)) continue;  // the runtime keeps using its own value
        std::string value;
        switch (f.kind) {
            case K::Text:
            case K::ScriptFile:
                value = text[idx];
                if (f.key == "TOGGLE_DELAY") {
                    if (auto ms = wholeNumber(value); ms && *ms <= kMaxToggleTicks * 10 + 4) {
                        const long ticks = (*ms + 5) / 10;
                        value = std::to_string(ticks < 1 ? 1 : ticks);
                    }
                }
                break;
            case K::CheckDisabling:
                value = checked[idx] ? "No" : "Yes";
                break;
            case K::CheckEnabling:
                value = checked[idx] ? "Yes" : "No";
                break;
        }
        file.setValue(i, value);
    }
}

}  // namespace kivo

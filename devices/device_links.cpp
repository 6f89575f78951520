/*
 * Works out which connected cards satisfy the card variables of a script and turns the result into
 * device lines for the settings file. Card entries come from a snapshot of the device layer, while
 * requirements are merged from the script's variable records. Linking and editing change only the
 * copied entries, and status is worked out from them again on each request, so it follows every
 * change at once. Nothing reaches the settings file until a save, which loads the file afresh,
 * brackets its old device lines and appends new ones.
 */
#include "devices/device_links.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>

#include "core/codes.h"
#include "core/script.h"
#include "devices/cards/card_kinds.h"
#include "devices/device_layer.h"
#include "runtime/device_groups.h"
#include "runtime/list_columns.h"

namespace kivo::devices {

namespace {

// Doubles as the base of the auxiliary group numbers: type minus 89 gives group 1 for type 90.
constexpr int kLastMasterType = 89;
constexpr int kFirstAuxType = 90;
constexpr int kKeysType = 91;
constexpr int kAnalogLineType = 999;  // USBANALOGIC lines
constexpr std::size_t kNameWidth = 16;
constexpr std::size_t kDefinitionWidth = 60;

// The keys of the device lines that the dialog rewrites.
constexpr std::array<std::string_view, 7> kDeviceKeys = {
    "MASTER", "USBSTEPPER", "USBKEYS", "USBSERVOS", "USBANALOGIC", "USBRELAYS", "USBDCMOTOR"};

// The virtual test comes first, so a virtual card takes its list name whatever its other fields
// hold. A card that is neither virtual nor on the bus shows its product string.
std::string cardName(const c_device& d) {
    if (d.isVirtual) return std::string(listName(d.deviceType));
    if (d.busDevice != nullptr) return busListName(d.deviceType);
    return d.productString;
}

}  // namespace

// The analogue test must come first, because an analogue entry keeps the type of the card it was
// copied from. For example, type 92 gives 92 - 89 = 3, but its analogue entry gives the analogue
// group. Types above 94 fall through to the master group.
int c_device2::group() const {
    if (analogEntry) return kAnalogGroup;
    if (deviceType >= kFirstAuxType && deviceType <= kFirstAuxType + 4) {
        return deviceType - kLastMasterType;
    }
    return kMasterGroup;
}

// --- the script's cards -----------------------------------------------------------------------

int ScriptCards::requiredModules(const VariableRecord& v) {
    // Stays 0 for link kinds without a case below, so those need one module.
    int lastModule = 0;
    switch (static_cast<LinkKind>(v.linkKind)) {
        case LinkKind::ZelcardSw:
        case LinkKind::ZelcardEncoder:
            // Integer division gives the module that holds the input: 71 / 72 = 0 needs one
            // module, 72 / 72 = 1 needs two.
            lastModule = v.ioNumber / 72;
            break;
        case LinkKind::ZelcardOut:
            lastModule = v.ioNumber / 64;
            break;
        case LinkKind::ZelcardDisplay:
            // The last digit decides, not the first: 8 digits from digit 60 end at digit 67, and
            // 67 / 64 = 1, so two modules are needed.
            lastModule = (v.firstDigit + v.digitCount - 1) / 64;
            break;
        default:
            break;
    }
    // The number of the last module used counts from 0; the card needs one more module.
    return std::max(1, lastModule + 1);
}

std::string ScriptCards::scriptNameText(const std::string& description) {
    if (description.empty()) return "-no description-";
    // Skips the four characters of the marker; fitTo brings the rest to 14 characters.
    if (description.starts_with("#SC#")) return fitTo(std::string_view(description).substr(4), 14);
    return description;
}

ScriptCards ScriptCards::collect(std::span<const VariableRecord> used) {
    ScriptCards out;
    for (const VariableRecord& v : used) {
        // A negative group marks a link kind that belongs to no card; such variables enter neither
        // list.
        const int group = deviceGroupOfLinkKind(v.linkKind);
        if (group < 0) continue;
        out.variables.push_back(
            {v.device, v.linkKind, v.ioNumber, v.name, scriptNameText(v.description)});
        const int count = requiredModules(v);
        auto it = std::find_if(
            out.requirements.begin(), out.requirements.end(),
            [&](const ScriptRequirement& r) { return r.group == group && r.idx == v.device; });
        if (it != out.requirements.end()) {
            // A pair needs as many modules as its most demanding variable: needs of 1, 3 and 2
            // give 3. The script name stays that of the first variable.
            it->count = std::max(it->count, count);
        } else if (out.requirements.size() < kMaxRequirements) {
            // Once the limit is reached, new pairs are dropped, but their variables are still
            // listed and pairs already present can still grow.
            out.requirements.push_back({group, v.device, count, scriptNameText(v.description)});
        }
    }
    return out;
}

ScriptCards ScriptCards::of(const Script* script) {
    // The records are copied out of the table, so the result holds no pointer into the script.
    std::vector<VariableRecord> used;
    if (script != nullptr) {
        for (int n = 0; n < kVariableCount; ++n) {
            const TVariable* v = script->variable(n);
            if (v->used && v->definition != nullptr) used.push_back(*v->definition);
        }
    }
    return collect(used);
}

// --- the working list -------------------------------------------------------------------------

DeviceLinks::DeviceLinks(std::vector<c_device2> cards, ScriptCards script)
    : cards_(std::move(cards)), script_(std::move(script)) {}

std::vector<c_device2> DeviceLinks::workingList(const DeviceLayer& layer,
                                                const std::vector<DeviceLine>& lines) {
    std::vector<c_device2> out;
    // The callback runs under the device lock, so it only copies fields and must not take the
    // variable lock.
    layer.forEachDevice([&](const c_device& d) {
        c_device2 e;
        e.modules = d.modules;
        e.idx = d.idx;
        e.deviceType = d.deviceType;
        e.usbDevice = d.usbDevice != hid::kNoHidDevice;
        e.busDevice = d.busDevice != nullptr;
        e.deviceNumber = d.deviceNumber;
        e.isVirtual = d.isVirtual;
        e.name = cardName(d);
        out.push_back(e);
        if (d.deviceType >= kFirstAuxType && d.deviceType != kKeysType) {
            // The copy keeps the type, number and name of its card; only the entry flag, module
            // count and IDX differ, so both entries can be linked independently.
            c_device2 analog = e;
            analog.analogEntry = 1;
            analog.modules = 1;
            analog.idx = -1;
            for (const DeviceLine& line : lines) {
                if (line.deviceType == kAnalogLineType && line.deviceNumber == d.deviceNumber) {
                    // No break here: when several lines name the same device number, the last one
                    // wins.
                    analog.idx = line.idx;
                }
            }
            out.push_back(analog);
        }
    });
    return out;
}

// --- list lines -------------------------------------------------------------------------------

std::string DeviceLinks::cardLine(std::size_t card) const {
    const c_device2& e = cards_.at(card);
    std::string name = e.isEmulator() ? "Master Emulator" : e.name;
    // Thirteen characters plus the three of "(A)" fill the same 16 columns as a plain name.
    name = e.analogEntry ? name.substr(0, 13) + "(A)" : name.substr(0, kNameWidth);
    std::string number = std::to_string(e.deviceNumber);
    if (e.isEmulator()) {
        char hex[8];
        // Only the low 12 bits are shown, so 0x1234 appears as $234; this also keeps the text
        // within the buffer.
        std::snprintf(hex, sizeof hex, "$%03X", e.deviceNumber & 0xFFFu);
        number = hex;
    }
    // The entry flag is tested before the type, since an analogue entry carries an auxiliary type
    // and would otherwise show its card's group.
    const std::string_view type = e.analogEntry                     ? "Analogic"
                                  : e.deviceType <= kLastMasterType ? "Master"
                                                                    : deviceGroupWord(e.group());
    std::string line = padTo(name, 18) + padTo("     " + number, 16);
    line += type.substr(0, 6);
    line += e.idx == -1 ? std::string(" ???") : padTo("    " + std::to_string(e.idx), 10);
    return line + " " + std::to_string(e.modules);
}

std::string DeviceLinks::requirementLine(std::size_t requirement) const {
    const ScriptRequirement& r = script_.requirements.at(requirement);
    return padTo(deviceGroupWord(r.group).substr(0, 6), 8) +
           padTo("    " + std::to_string(r.idx), 10) + " " + padTo(std::to_string(r.count), 5) +
           status(requirement) + "  " + r.scriptName;
}

std::string DeviceLinks::variableLine(std::size_t variable) const {
    const ScriptCardVariable& v = script_.variables.at(variable);
    const std::string text = std::string(kLinkKindNames.at(static_cast<std::size_t>(v.linkKind))) +
                             " " + std::to_string(v.io) + " " + v.name + " //" + v.scriptName;
    // The cut applies to the text after the IDX prefix, so the prefix is never shortened.
    return "IDX(" + std::to_string(v.idx) + ")  " + text.substr(0, kDefinitionWidth);
}

std::string DeviceLinks::cardTitles() {
    return "Device Name     USB Device Number Type  Dev.IDX   #Cards";
}

std::string DeviceLinks::requirementTitles() {
    return "Type    Dev.IDX  #Cards Status      Script Name";
}

std::string DeviceLinks::status(std::size_t requirement) const {
    const ScriptRequirement& r = script_.requirements.at(requirement);
    const c_device2* match = nullptr;
    int matches = 0;
    for (const c_device2& e : cards_) {
        // Group and IDX must both match; an analogue entry therefore never satisfies a requirement
        // for the card it belongs to.
        if (e.group() == r.group && e.idx == r.idx) {
            match = &e;
            ++matches;
        }
    }
    // Two cards sharing an IDX are reported before module counts are compared. With a single
    // match, only too few modules count as a mismatch; spare modules still give "*LINKED*".
    if (matches > 1) return "Duplicate";
    if (matches == 1) return match->modules < r.count ? "<>Ncards" : "*LINKED*";
    return "Not Linked";
}

// --- changes ----------------------------------------------------------------------------------

bool DeviceLinks::canLink(std::size_t card, std::size_t requirement) const {
    if (card >= cards_.size() || requirement >= script_.requirements.size()) return false;
    const c_device2& e = cards_[card];
    const ScriptRequirement& r = script_.requirements[requirement];
    // A card that is not an expansion card cannot supply more than one module, so it is refused
    // when the requirement asks for two or more.
    return e.group() == r.group && (e.deviceType == kExpansionType || r.count == 1);
}

void DeviceLinks::link(std::size_t card, std::size_t requirement) {
    // Rechecked here, so a refused pair or an index out of range leaves the list unchanged.
    if (!canLink(card, requirement)) return;
    cards_[card].idx = script_.requirements[requirement].idx;
    cards_[card].modules = script_.requirements[requirement].count;
}

void DeviceLinks::setCard(std::size_t card, int idx, int modules) {
    // Only the index is checked; the IDX and module count are stored as given.
    if (card >= cards_.size()) return;
    cards_[card].idx = idx;
    cards_[card].modules = modules;
}

void DeviceLinks::clearAll() {
    for (c_device2& e : cards_) {
        e.idx = -1;
        e.modules = 1;
    }
}

// --- kivo.ini ---------------------------------------------------------------------------------

SettingsText DeviceLinks::withDeviceLines(const SettingsText& settings, bool defaults,
                                          std::string_view versionText,
                                          std::string_view timeText) const {
    // Works on a copy, so the caller's settings stay as they were.
    SettingsText out = settings;
    for (std::string& line : out.lines) {
        const std::string key = SettingsText::keyOf(line);
        if (std::find(kDeviceKeys.begin(), kDeviceKeys.end(), key) != kDeviceKeys.end()) {
            line = "[" + line + "]";
        }
    }
    out.lines.push_back("[ --- KIVO Autoconfig Devices " + std::string(versionText) + " ==> " +
                        std::string(timeText) + " <== ----]");
    // One flag per group, indexed by group number; writing a card's line clears the flag of its
    // group.
    std::array<bool, kDeviceGroupCount> needsDefault;
    needsDefault.fill(true);
    for (const c_device2& e : cards_) {
        // Unlinked cards get no line and leave their group's default pending.
        if (e.idx < 0) continue;
        const std::string idx = std::to_string(e.idx);
        const std::string number = std::to_string(e.deviceNumber);
        if (e.analogEntry) {
            out.lines.push_back("USBAnalogic=" + idx + "," + number);
        } else if (e.deviceType <= kLastMasterType) {
            // The order is IDX, type, modules, device number: an expansion card of type 4 with IDX
            // 0, two modules and number 1234 gives "MASTER=0,4,2,1234". The other line forms carry
            // no module count.
            out.lines.push_back("MASTER=" + idx + "," + std::to_string(e.deviceType) + "," +
                                std::to_string(e.modules) + "," + number);
        } else {
            out.lines.push_back("USB" + std::string(deviceGroupWord(e.group())) + "=" + idx + "," +
                                number);
        }
        needsDefault[static_cast<std::size_t>(e.group())] = false;
    }
    if (defaults) {
        // The master default has four fields, unlike the two of the other groups, so it is written
        // apart and the loop starts at group 1.
        if (needsDefault[kMasterGroup]) out.lines.push_back("MASTER=0,4,1,0");
        for (int g = 1; g < kDeviceGroupCount; ++g) {
            if (needsDefault[static_cast<std::size_t>(g)]) {
                out.lines.push_back("USB" + std::string(deviceGroupWord(g)) + "=0,0");
            }
        }
    }
    out.lines.emplace_back();
    out.finalNewline = true;
    return out;
}

bool DeviceLinks::save(const std::string& configFile, bool defaults, std::string_view versionText,
                       std::string_view timeText, std::string& error) const {
    SettingsText settings;
    // A failed load returns before anything is written.
    if (!SettingsText::load(configFile, settings, error)) return false;
    return withDeviceLines(settings, defaults, versionText, timeText).save(configFile, error);
}

std::string localDateTimeText() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[64];
    const std::size_t n = std::strftime(text, sizeof text, "%x %X", &local);
    // strftime returns 0 when the text does not fit and then leaves the buffer contents
    // unspecified; using its count gives an empty string in that case.
    return std::string(text, n);
}

}  // namespace kivo::devices

// The data of the "KIVO Config Devices" dialog without any widget: the working list of the cards
// connected now (c_device2), the cards the loaded script asks for (its requirements, one per
// device group and IDX) with their status, the linking of a card to a requirement or to a typed
// IDX and module count, and the rewrite of the device lines of kivo.ini. The dialog and the
// headless commands of kivo both drive this class.
//
// Everything is copied when the model is built (from the device layer, the device lines read
// from kivo.ini and the running script), so the model stays valid while the runtime reloads.
// Used on one thread at a time.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/records.h"
#include "runtime/settings.h"
#include "runtime/settings_text.h"

namespace kivo {
class Script;
}

namespace kivo::devices {

class DeviceLayer;

// c_device2: one entry of the working list. A card with analogue inputs in a companion driver
// (stepper, servos, relays, DC motor card) has a second entry for them (analogEntry 1).
struct c_device2 {
    int modules = 1;
    int32_t idx = -1;
    std::uint16_t deviceType = 0;
    bool usbDevice = false;  // reached over USB
    bool busDevice = false;  // reached over the CAN bus
    std::uint8_t analogEntry = 0;
    std::uint16_t deviceNumber = 0;
    std::uint8_t isVirtual = 0;
    std::string name;  // the card's product string, or the list name of a virtual or bus card

    // 6 for an analogue entry; type - 89 for types 90 to 94; 0 ("Master") for all others.
    int group() const;
    bool isEmulator() const { return deviceType == 0 && !isVirtual && !busDevice && !usbDevice; }
};

// One (device group, IDX) pair that the script uses, with the number of modules it needs.
struct ScriptRequirement {
    int group = 0;
    int idx = 0;
    int count = 1;
    std::string scriptName;  // from the description of the pair's first variable
};

// One variable of the script linked to a card.
struct ScriptCardVariable {
    int idx = 0;
    int32_t linkKind = 0;
    int io = 0;
    std::string name;
    std::string scriptName;
};

// What the dialog reads from the loaded script.
struct ScriptCards {
    static constexpr std::size_t kMaxRequirements = 99;
    std::vector<ScriptRequirement> requirements;  // in order of first appearance, at most 99
    std::vector<ScriptCardVariable> variables;    // in variable order

    // From the variable records of the used variables, in variable order.
    static ScriptCards collect(std::span<const VariableRecord> used);
    // From the running script's table (main thread; nullptr gives none).
    static ScriptCards of(const Script* script);
    // The description as the dialog shows it: "-no description-", or for "#SC#" + script name
    // (what a prepared group writes) the name, cut or padded to 14 characters.
    static std::string scriptNameText(const std::string& description);
    // The modules a variable needs on its card: inputs and encoders count 72 per module,
    // outputs 64, display digits 64; every other card link needs 1.
    static int requiredModules(const VariableRecord& v);
};

class DeviceLinks {
public:
    DeviceLinks(std::vector<c_device2> cards, ScriptCards script);

    // The working list: one entry per device record in list order, and after each auxiliary card
    // but the keys card its analogue entry, whose IDX is that of the last USBANALOGIC line with
    // the card's device number (-1 without one).
    static std::vector<c_device2> workingList(const DeviceLayer& layer,
                                              const std::vector<DeviceLine>& lines);

    const std::vector<c_device2>& cards() const { return cards_; }
    const std::vector<ScriptRequirement>& requirements() const { return script_.requirements; }
    const std::vector<ScriptCardVariable>& variables() const { return script_.variables; }

    // The lines of the three lists, laid out in columns for a monospaced font.
    std::string cardLine(std::size_t card) const;
    std::string requirementLine(std::size_t requirement) const;
    std::string variableLine(std::size_t variable) const;
    // The column titles over the card and requirement lines.
    static std::string cardTitles();
    static std::string requirementTitles();
    // "Duplicate", "<>Ncards", "*LINKED*" or "Not Linked".
    std::string status(std::size_t requirement) const;

    // LINK is possible when both belong to one group and the card is an expansion card or the
    // requirement needs one module.
    bool canLink(std::size_t card, std::size_t requirement) const;
    // The card takes the requirement's IDX and module count.
    void link(std::size_t card, std::size_t requirement);
    // The edit panel's "OK": a typed IDX (-1 unlinks) and module count.
    void setCard(std::size_t card, int idx, int modules);
    // "Clear all IDX": every card IDX -1 and one module.
    void clearAll();

    // The settings with the device lines rewritten: the device lines there were are kept in
    // brackets (which the runtime does not read), a header line with the version and the time,
    // one line per card with an IDX, and with `defaults` a default line for every group that got
    // none; then an empty line.
    SettingsText withDeviceLines(const SettingsText& settings, bool defaults,
                                 std::string_view versionText, std::string_view timeText) const;
    // Reads kivo.ini and writes it back with the new device lines (kivo.ini.bak keeps the
    // previous file); false with the reason, the previous file left as it was.
    bool save(const std::string& configFile, bool defaults, std::string_view versionText,
              std::string_view timeText, std::string& error) const;

private:
    std::vector<c_device2> cards_;
    ScriptCards script_;
};

// The date and time as the system writes them (short date, long time) for the header line.
std::string localDateTimeText();

}  // namespace kivo::devices

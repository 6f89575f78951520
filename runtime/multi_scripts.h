// Multiple scripts: the text scripts of the folder "KIVO_Scripts" beside kivo.ini, the working
// copies the user selects ("KIVO_Scripts/Temp", where their IDX numbers are changed), and the group
// the runtime runs: prepared copies in "KIVO_Scripts/Loaded" whose variable names cannot collide,
// the list file kivo.lst beside kivo.ini, and CONFIG_FILE pointed at it. The "Multiple Scripts"
// dialog and the headless commands of kivo both drive this class; it needs no Qt.
//
// Every file it writes (a copy, kivo.lst, kivo.ini) goes through a temporary file and a rename;
// kivo.lst and kivo.ini keep their previous content as ".bak". A failure leaves the previous file
// in place and is returned as a message naming the file. Names given from outside must name a
// file of the folder: a name with "/" or "\", or "." and "..", is refused.
//
// Used on one thread at a time (the main thread of the dialog, or a command).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace kivo {

// t_lineas: one script line that uses a device of the device table.
struct ScriptDeviceLine {
    int lineNumber = 0;      // from 1
    bool hasDevice = false;  // the line has a DEVICE part
    std::size_t idxPosition = 0;
    std::size_t idxLength = 0;
};

// t_sdevice: one row of the device table, the lines of one script that use one card.
struct ScriptDevice {
    std::string script;  // file name in KIVO_Scripts/Temp
    int kind = 0;        // 0 expansion card, 1 stepper, 2 keys, 3 servos, 4 relays, 6 analogue
    int idx = 0;
    std::vector<ScriptDeviceLine> lines;  // in line order
};

struct AvailableScript {
    std::string name;
    bool loaded = false;  // a copy is in KIVO_Scripts/Temp
};

inline constexpr int kMaxScriptIdx = 255;

class MultiScripts {
public:
    // configFile: kivo.ini; the folders and kivo.lst are beside it.
    explicit MultiScripts(const std::string& configFile);

    const std::string& configFile() const { return configFile_; }
    const std::filesystem::path& folder() const { return folder_; }
    std::filesystem::path scriptsFolder() const { return folder_ / "KIVO_Scripts"; }
    std::filesystem::path tempFolder() const { return scriptsFolder() / "Temp"; }
    std::filesystem::path loadedFolder() const { return scriptsFolder() / "Loaded"; }
    std::filesystem::path listFile() const { return folder_ / "kivo.lst"; }

    // Reads both folders and builds the device table. Missing folders leave the lists empty.
    void open();

    const std::vector<AvailableScript>& available() const { return available_; }
    const std::vector<std::string>& loaded() const { return loaded_; }
    const std::vector<ScriptDevice>& devices() const { return devices_; }
    // What building the device table could not read ("Cannot read ...: ..."), one line each.
    const std::vector<std::string>& problems() const { return problems_; }

    // The list lines as the dialog shows them: "[*]" or "[ ]" + name; the device row as the
    // script name padded or cut to 21, two blanks, the kind name padded or cut to 10, the IDX.
    static std::string availableLine(const AvailableScript& script);
    static std::string deviceLine(const ScriptDevice& row);
    // The column titles over the device rows: "Script File", "Type", "Dev.IDX".
    static std::string deviceTitles();
    static std::string_view kindName(int kind);
    // A kind given by name ("Master", "servos") or number; -1 when it is neither.
    static int kindFromText(const std::string& text);

    // The text of an available script.
    bool readAvailable(const std::string& name, std::string& text, std::string& error) const;

    // Load: copies the script into KIVO_Scripts/Temp (creating the folder); nothing when it is
    // loaded already. Unload: deletes the copy. Both rebuild the lists.
    bool load(const std::string& name, std::string& error);
    bool unload(const std::string& name, std::string& error);

    // Gives the lines of the row (script, kind, oldIdx) the IDX newIdx (0 to 255) in the copy,
    // then rebuilds the device table from the files.
    bool changeIdx(const std::string& script, int kind, int oldIdx, int newIdx, std::string& error);

    // "Save && Exit": prepares the group (KIVO_Scripts/Loaded), writes kivo.lst and points
    // CONFIG_FILE at it. With no script loaded it changes nothing (the running group stays whole).
    bool saveGroup(std::string& error);
    // "Single Script": CONFIG_FILE becomes kivo.ssi beside kivo.ini; nothing when no script is
    // loaded.
    bool singleScript(std::string& error);

    // A name that names a file inside a folder (no "/", "\", "." or "..").
    static bool isPlainFileName(const std::string& name);

private:
    void readFolders();
    void buildDeviceTable();
    bool setConfigFile(const std::string& value, std::string& error);

    std::string configFile_;
    std::filesystem::path folder_;
    std::vector<AvailableScript> available_;
    std::vector<std::string> loaded_;
    std::vector<ScriptDevice> devices_;
    std::vector<std::string> problems_;
};

}  // namespace kivo

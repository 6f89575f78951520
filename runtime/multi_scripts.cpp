/*
 * Scripts pass through three folders: originals are copied to working copies, whose IDX numbers
 * can be edited, and the working copies are turned into the prepared group. The files on disk are
 * the real state and the member lists are only a picture of them, so load(), unload(),
 * changeIdx(), saveGroup() and singleScript() read the folders again before they act. The first
 * three end with open(), which rebuilds the device table. saveGroup() instead writes prepared
 * copies, then the list file, and changes the settings last, so they name the list only once it is
 * complete.
 */
#include "runtime/multi_scripts.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

#include "core/file_io.h"
#include "runtime/list_columns.h"
#include "runtime/script_lines.h"
#include "runtime/settings_text.h"
#include "runtime/text_lines.h"

namespace kivo {

namespace fs = std::filesystem;

namespace {

// The position is the kind number, as compared with scriptDeviceKind(): "Servos" is 3. Reordering
// the names would give the rows wrong labels and make kindFromText() pick other cards.
constexpr std::array<std::string_view, 7> kKindNames = {"Master", "Stepper", "Keys",    "Servos",
                                                        "Relays", "DCmotor", "Analogic"};

// Upper and lower case count as equal, so "A.TXT" passes. The cast to unsigned char is needed
// because tolower() is undefined for negative values, which bytes outside ASCII can have.
bool hasTxtExtension(const fs::path& p) {
    std::string ext = p.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext == ".txt";
}

// The "*.txt" files of a folder (links to files included), sorted by name; none when the folder
// is missing or unreadable.
std::vector<std::string> textFiles(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        // A separate error code, because the loop ends when `ec` is set: an entry whose type
        // cannot be read, such as a dangling link, is skipped and the listing goes on.
        std::error_code typeError;
        if (hasTxtExtension(it->path()) && it->is_regular_file(typeError)) {
            names.push_back(it->path().filename().string());
        }
    }
    // Directory order is unspecified. Sorting fixes the order of the device rows and the number
    // each script gets in saveGroup().
    std::sort(names.begin(), names.end());
    return names;
}

bool readText(const fs::path& file, std::string& text, std::string& error) {
    std::string reason;
    auto bytes = readFileBytes(file.string(), &reason);
    if (!bytes) {
        error = "Cannot read " + file.string() + ": " + reason;
        return false;
    }
    text.assign(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    return true;
}

// Writes a working or prepared copy. A link in the copies' folder is replaced, never followed:
// these folders hold only the program's own copies.
bool writeCopy(const fs::path& file, std::string_view text, std::string& error) {
    std::error_code ec;
    // symlink_status() looks at the link itself, not at its target, and remove() deletes the link
    // and leaves the target alone.
    if (fs::is_symlink(fs::symlink_status(file, ec))) fs::remove(file, ec);
    return replaceFile(file.string(), text, {}, &error);
}

bool makeFolder(const fs::path& folder, std::string& error) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    // The return value is no test here: create_directories() also returns false, without an error,
    // when the folder already exists.
    if (ec) {
        error = "Cannot create the folder " + folder.string() + ": " + ec.message();
        return false;
    }
    return true;
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

MultiScripts::MultiScripts(const std::string& configFile) : configFile_(configFile) {
    std::error_code ec;
    fs::path absolute = fs::absolute(configFile, ec);
    // The folder is fixed here, so a later change of the current directory does not move it.
    // "/a/b/../kivo.ini" gives "/a"; ".." is resolved by text only, without following links.
    folder_ = (ec ? fs::path(configFile) : absolute).lexically_normal().parent_path();
}

void MultiScripts::open() {
    readFolders();
    buildDeviceTable();
}

void MultiScripts::readFolders() {
    loaded_ = textFiles(tempFolder());
    available_.clear();
    for (std::string& name : textFiles(scriptsFolder())) {
        // Looked up before the next line moves the name away. loaded_ must already be filled at
        // this point.
        const bool isLoaded = contains(loaded_, name);
        available_.push_back({std::move(name), isLoaded});
    }
}

void MultiScripts::buildDeviceTable() {
    devices_.clear();
    problems_.clear();
    for (const std::string& script : loaded_) {
        std::string text, error;
        if (!readText(tempFolder() / script, text, error)) {
            problems_.push_back(error);
            continue;
        }
        int lineNumber = 0;
        forEachLine(text, [&](std::string_view line, std::string_view) {
            // Counted before the early return, so lines without a device also advance the number.
            ++lineNumber;
            const ScriptLineScan scan = scanScriptLine(line);
            const int kind = scan.isVar ? scriptDeviceKind(scan.linkKind) : -1;
            if (kind < 0) return;
            // A line without a DEVICE part belongs to card 0 and shares the row of lines that name
            // 0. changeIdx() must apply the same rule, or it would miss lines the row shows.
            const int idx = scan.hasDevice ? scan.idx : 0;
            auto row = std::find_if(devices_.begin(), devices_.end(), [&](const ScriptDevice& d) {
                return d.script == script && d.kind == kind && d.idx == idx;
            });
            if (row == devices_.end())
                row = devices_.insert(devices_.end(), {script, kind, idx, {}});
            row->lines.push_back({lineNumber, scan.hasDevice, scan.idxPosition, scan.idxLength});
        });
    }
}

std::string MultiScripts::availableLine(const AvailableScript& script) {
    return (script.loaded ? "[*]" : "[ ]") + script.name;
}

std::string_view MultiScripts::kindName(int kind) {
    return kind >= 0 && kind < static_cast<int>(kKindNames.size())
               ? kKindNames[static_cast<std::size_t>(kind)]
               : std::string_view{};
}

std::string MultiScripts::deviceLine(const ScriptDevice& row) {
    return fitTo(row.script, 21) + "  " + fitTo(kindName(row.kind), 10) + std::to_string(row.idx);
}

// The widths must match deviceLine(): 21 plus two blanks is the 23 here, then 10, so the IDX
// starts after 33 characters in both.
std::string MultiScripts::deviceTitles() {
    return fitTo("Script File", 23) + fitTo("Type", 10) + "Dev.IDX";
}

int MultiScripts::kindFromText(const std::string& text) {
    for (std::size_t k = 0; k < kKindNames.size(); ++k) {
        const std::string_view name = kKindNames[k];
        if (name.size() == text.size() &&
            std::equal(name.begin(), name.end(), text.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) ==
                       std::tolower(static_cast<unsigned char>(b));
            })) {
            return static_cast<int>(k);
        }
    }
    // from_chars() must use up the whole text: "3" gives 3, while "3x", " 3", an empty text and a
    // number too large for int give -1, as does 7, one past the last kind.
    int kind = -1;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), kind);
    if (ec != std::errc() || end != text.data() + text.size()) return -1;
    return kind >= 0 && kind < static_cast<int>(kKindNames.size()) ? kind : -1;
}

// The explicit length 3 brings the NUL into the set; without it the view would end before it. A
// NUL in a name would cut the path short when it reaches the system.
bool MultiScripts::isPlainFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos;
}

bool MultiScripts::readAvailable(const std::string& name, std::string& text,
                                 std::string& error) const {
    if (!isPlainFileName(name)) {
        error = "Not a script name: \"" + name + "\"";
        return false;
    }
    // Reads the original, so IDX changes made in the working copy do not show.
    return readText(scriptsFolder() / name, text, error);
}

bool MultiScripts::load(const std::string& name, std::string& error) {
    readFolders();
    if (!isPlainFileName(name)) {
        error = "Not a script name: \"" + name + "\"";
        return false;
    }
    auto script = std::find_if(available_.begin(), available_.end(),
                               [&](const AvailableScript& s) { return s.name == name; });
    if (script == available_.end()) {
        error = "No script " + name + " in " + scriptsFolder().string();
        return false;
    }
    // A loaded script is not copied again, since that would overwrite the IDX numbers changed in
    // its copy.
    if (!script->loaded) {
        std::string text;
        if (!readText(scriptsFolder() / name, text, error) || !makeFolder(tempFolder(), error) ||
            !writeCopy(tempFolder() / name, text, error)) {
            return false;
        }
    }
    open();
    return true;
}

bool MultiScripts::unload(const std::string& name, std::string& error) {
    readFolders();
    if (!isPlainFileName(name) || !contains(loaded_, name)) {
        error = "The script \"" + name + "\" is not loaded";
        return false;
    }
    std::error_code ec;
    // A copy that has vanished since the folders were read sets no error, so it counts as
    // unloaded.
    fs::remove(tempFolder() / name, ec);
    if (ec) {
        error = "Cannot delete " + (tempFolder() / name).string() + ": " + ec.message();
        return false;
    }
    open();
    return true;
}

// Changing to an IDX that the script already uses for this kind merges the two rows. With servo
// cards 1 and 2, changing 1 to 2 leaves one row, and changing 2 back to 1 then moves the lines of
// both.
bool MultiScripts::changeIdx(const std::string& script, int kind, int oldIdx, int newIdx,
                             std::string& error) {
    if (newIdx < 0 || newIdx > kMaxScriptIdx) {
        error = "The IDX must be a whole number from 0 to " + std::to_string(kMaxScriptIdx);
        return false;
    }
    readFolders();
    if (!isPlainFileName(script) || !contains(loaded_, script)) {
        error = "The script \"" + script + "\" is not loaded";
        return false;
    }
    const fs::path copy = tempFolder() / script;
    std::string text;
    if (!readText(copy, text, error)) return false;
    int changed = 0;
    const std::string rewritten = mapLines(text, [&](std::string_view line) {
        // The line is scanned afresh rather than found through devices_, whose positions may be
        // older than the file.
        const ScriptLineScan scan = scanScriptLine(line);
        if (!scan.isVar || scriptDeviceKind(scan.linkKind) != kind ||
            (scan.hasDevice ? scan.idx : 0) != oldIdx) {
            return std::string(line);
        }
        ++changed;
        return withLineIdx(line, scan, newIdx);
    });
    if (changed == 0) {
        error = "No line of " + script + " uses a " + std::string(kindName(kind)) +
                " card with IDX " + std::to_string(oldIdx);
        return false;
    }
    const bool written = writeCopy(copy, rewritten, error);
    // The table is read again from the files, so that its positions always match them.
    open();
    return written;
}

bool MultiScripts::saveGroup(std::string& error) {
    readFolders();
    if (loaded_.empty()) return true;
    // Every copy is read before anything is deleted, so that an unreadable one changes nothing.
    std::vector<std::string> texts(loaded_.size());
    for (std::size_t i = 0; i < loaded_.size(); ++i) {
        if (!readText(tempFolder() / loaded_[i], texts[i], error)) return false;
    }
    if (!makeFolder(loadedFolder(), error)) return false;
    // Prepared copies of an earlier group go first, so that scripts unloaded since do not linger
    // in the folder.
    for (const std::string& old : textFiles(loadedFolder())) {
        std::error_code ec;
        fs::remove(loadedFolder() / old, ec);
        if (ec) {
            error = "Cannot delete " + (loadedFolder() / old).string() + ": " + ec.message();
            return false;
        }
    }
    std::string list;
    for (std::size_t n = 0; n < loaded_.size(); ++n) {
        const std::string& name = loaded_[n];
        const std::string prepared = mapLines(texts[n], [&](std::string_view line) {
            // `n` is the position in the sorted list, from 0: with a.txt and b.txt loaded, b.txt
            // gets 1.
            return preparedGroupLine(line, static_cast<int>(n), name);
        });
        if (!writeCopy(loadedFolder() / name, prepared, error)) return false;
        // This path is spelled out apart from loadedFolder(); the two must change together.
        list += "./KIVO_Scripts/Loaded/" + name + "\n";
    }
    ReplaceOptions keepBackup;
    keepBackup.keepBackup = true;
    if (!replaceFile(listFile().string(), list, keepBackup, &error)) return false;
    return setConfigFile((folder_ / "kivo.lst").string(), error);
}

// Only CONFIG_FILE changes; the prepared copies and kivo.lst stay as they are.
bool MultiScripts::singleScript(std::string& error) {
    readFolders();
    if (loaded_.empty()) return true;
    return setConfigFile((folder_ / "kivo.ssi").string(), error);
}

bool MultiScripts::setConfigFile(const std::string& value, std::string& error) {
    SettingsText ini;
    if (!SettingsText::load(configFile_, ini, error)) return false;
    bool found = false;
    // The loop does not stop at the first match: if the key occurs twice, both lines get the value
    // and cannot disagree.
    for (std::string& line : ini.lines) {
        if (SettingsText::keyOf(line) == "CONFIG_FILE") {
            line = "CONFIG_FILE=" + value;
            found = true;
        }
    }
    // Without a line the runtime would go on running its default script, not the group.
    if (!found) ini.lines.push_back("CONFIG_FILE=" + value);
    return ini.save(configFile_, error);
}

}  // namespace kivo

// Where a KIVO program finds the files it reads and keeps the files it writes.
//
// Running from the build tree (build/bin/), every file sits in the program's folder, as the
// programs have always expected. Installed (/usr/bin), the program's folder is read-only and holds
// only binaries, so:
//   - read-only data (language files, catalogues, help, examples, simulator maps, udev rules) is
//     taken from the program's folder when it is there, else from ../share/kivo/ beside it;
//   - files the programs write (settings such as Config_kivo.ini and zelpconsole.ini; kivo.log
//     and other state) go to the program's folder when the program is not installed (no
//     ../share/kivo/ beside it) and that folder is writable, else to $XDG_CONFIG_HOME/kivo/
//     (settings) or $XDG_STATE_HOME/kivo/ (logs and state), created on first use (defaults
//     ~/.config and ~/.local/state). Being installed is decided by the share folder, not by
//     write access, so root running an installed program does not write into /usr/bin.
//
// Plain C++ (standard library and POSIX); a FileLocations is a value, safe to copy between threads.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kivo::files {

class FileLocations {
public:
    // The locations of the running program (its folder from /proc/self/exe, the process
    // environment).
    static FileLocations forThisProgram();
    // An explicit program folder (tests, a runtime told where its programs are) and an
    // environment lookup (the process environment by default).
    using Environment = std::function<std::optional<std::string>(std::string_view)>;
    static Environment processEnvironment();
    explicit FileLocations(std::filesystem::path programFolder,
                           Environment environment = processEnvironment());

    const std::filesystem::path& programFolder() const { return programFolder_; }
    // ../share/kivo/ relative to the program's folder.
    std::filesystem::path sharedDataFolder() const;
    // True when the shared data folder exists: the program runs from an installed tree.
    bool installed() const;

    // A read-only data file by its relative name ("Config_kivo_eng.lng", "help/kivo.html",
    // "simbridge/xplane.map"): the program's folder when the file is there, else the shared data
    // folder when it is there, else the program's folder (so a message names where it was
    // expected first).
    std::filesystem::path dataFile(std::string_view name) const;
    // A part of the program loaded only when it is used (the window, the X keyboard), by its
    // file name ("kivo_window.so"): the program's folder when the file is there (the build
    // tree), else ../lib/kivo/ beside it (an installed tree); nothing when neither has it.
    std::optional<std::filesystem::path> moduleFile(std::string_view name) const;
    // A settings file the program writes: the program's folder when not installed and writable;
    // else $XDG_CONFIG_HOME/kivo/, created.
    std::filesystem::path settingsFile(std::string_view name) const;
    // A settings file to read: settingsFile() when it exists, else the default shipped with the
    // data (dataFile()).
    std::filesystem::path settingsFileToRead(std::string_view name) const;
    // A log or state file: the program's folder when not installed and writable; else
    // $XDG_STATE_HOME/kivo/, created.
    std::filesystem::path stateFile(std::string_view name) const;
    // The per-user folders (not created).
    std::filesystem::path userConfigFolder() const;
    std::filesystem::path userStateFolder() const;

    // The runtime's settings file when none is named on the command line: kivo.ini in the
    // program's folder (only when not installed), else in the current folder, else in
    // $XDG_CONFIG_HOME/kivo/; when none exists, the first of these whose folder is writable.
    std::filesystem::path runtimeSettingsFile(const std::filesystem::path& currentFolder) const;

private:
    std::filesystem::path userFolder(const char* variable, const char* fallback) const;
    std::filesystem::path writableFile(std::string_view name,
                                       const std::filesystem::path& userFolder) const;

    std::filesystem::path programFolder_;
    Environment environment_;
};

// True when the folder exists and this process may create files in it.
bool folderIsWritable(const std::filesystem::path& folder);

}  // namespace kivo::files

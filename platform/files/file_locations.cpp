/*
 * Turns file names into full paths by testing what is on disk at the moment of each call. Nothing
 * is cached, so the same name can resolve differently once a file or folder appears. Lookups for
 * reading try candidate folders in order, while writableFile() picks the target for both
 * settingsFile() and stateFile(), which differ only in the per-user folder they hand it.
 * Environment variables are read only through the injected function.
 */
#include "platform/files/file_locations.h"

#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace kivo::files {

namespace fs = std::filesystem;

namespace {

bool isFile(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

}  // namespace

// Creating an entry in a folder takes write and search permission, hence W_OK together with X_OK.
bool folderIsWritable(const fs::path& folder) {
    std::error_code ec;
    return fs::is_directory(folder, ec) && ::access(folder.c_str(), W_OK | X_OK) == 0;
}

FileLocations::Environment FileLocations::processEnvironment() {
    return [](std::string_view name) -> std::optional<std::string> {
        const char* v = std::getenv(std::string(name).c_str());
        // A variable set to an empty string counts as unset, so callers go on to their fallback.
        if (v == nullptr || *v == '\0') return std::nullopt;
        return std::string(v);
    };
}

FileLocations FileLocations::forThisProgram() {
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return FileLocations(ec ? fs::current_path(ec) : exe.parent_path());
}

FileLocations::FileLocations(fs::path programFolder, Environment environment)
    : programFolder_(std::move(programFolder)), environment_(std::move(environment)) {}

fs::path FileLocations::sharedDataFolder() const {
    // /usr/bin gives /usr/share/kivo. The ".." is resolved as text, so the folder need not exist.
    return (programFolder_ / ".." / "share" / "kivo").lexically_normal();
}

bool FileLocations::installed() const {
    std::error_code ec;
    return fs::is_directory(sharedDataFolder(), ec);
}

fs::path FileLocations::dataFile(std::string_view name) const {
    const fs::path local = programFolder_ / name;
    if (fs::exists(local)) return local;
    const fs::path shared = sharedDataFolder() / name;
    if (fs::exists(shared)) return shared;
    return local;
}

std::optional<fs::path> FileLocations::moduleFile(std::string_view name) const {
    for (const fs::path& candidate :
         {programFolder_ / name,
          (programFolder_ / ".." / "lib" / "kivo" / name).lexically_normal()}) {
        if (isFile(candidate)) return candidate;
    }
    return std::nullopt;
}

fs::path FileLocations::userFolder(const char* variable, const char* fallback) const {
    // The XDG rule: a relative value is invalid and ignored.
    if (auto v = environment_(variable); v && fs::path(*v).is_absolute()) return fs::path(*v);
    const auto home = environment_("HOME");
    // Without HOME the settings base becomes /tmp/.config.
    return fs::path(home ? *home : std::string("/tmp")) / fallback;
}

fs::path FileLocations::userConfigFolder() const {
    return userFolder("XDG_CONFIG_HOME", ".config") / "kivo";
}

fs::path FileLocations::userStateFolder() const {
    return userFolder("XDG_STATE_HOME", ".local/state") / "kivo";
}

fs::path FileLocations::writableFile(std::string_view name, const fs::path& userFolder) const {
    const fs::path local = programFolder_ / name;
    // Tests the folder the file itself would sit in, so a name with a subfolder needs that
    // subfolder to be there and writable.
    if (!installed() && folderIsWritable(local.parent_path())) return local;
    const fs::path user = userFolder / name;
    std::error_code ec;
    // An error is dropped and the path returned all the same; it shows only when the file is
    // opened.
    fs::create_directories(user.parent_path(), ec);
    return user;
}

fs::path FileLocations::settingsFile(std::string_view name) const {
    return writableFile(name, userConfigFolder());
}

fs::path FileLocations::settingsFileToRead(std::string_view name) const {
    const fs::path written = settingsFile(name);
    return isFile(written) ? written : dataFile(name);
}

fs::path FileLocations::stateFile(std::string_view name) const {
    return writableFile(name, userStateFolder());
}

fs::path FileLocations::runtimeSettingsFile(const fs::path& currentFolder) const {
    std::vector<fs::path> candidates;
    if (!installed()) candidates.push_back(programFolder_ / "kivo.ini");
    candidates.push_back(currentFolder / "kivo.ini");
    candidates.push_back(userConfigFolder() / "kivo.ini");
    for (const fs::path& c : candidates) {
        if (isFile(c)) return c;
    }
    for (const fs::path& c : candidates) {
        // A per-user folder that does not exist yet fails this test, yet its path is still the
        // last resort below.
        if (folderIsWritable(c.parent_path())) return c;
    }
    return candidates.back();
}

}  // namespace kivo::files

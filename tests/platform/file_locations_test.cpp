#include "platform/files/file_locations.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "tests/runtime/test_files.h"

namespace kivo::files {
namespace {

namespace fs = std::filesystem;

// A build tree (bin/ with its data) and an installed tree (usr/bin/ beside usr/share/kivo/), with
// a home folder and XDG folders of the test's own.
class FileLocationsTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(root_.path() / "build/bin/help");
        fs::create_directories(root_.path() / "usr/bin");
        fs::create_directories(root_.path() / "usr/share/kivo/help");
        fs::create_directories(root_.path() / "home");
        fs::create_directories(root_.path() / "work");
        environment_["HOME"] = (root_.path() / "home").string();
    }
    FileLocations at(const char* programFolder) const {
        auto environment = environment_;
        return FileLocations(root_.path() / programFolder,
                             [environment](std::string_view name) -> std::optional<std::string> {
                                 auto it = environment.find(std::string(name));
                                 if (it == environment.end()) return std::nullopt;
                                 return it->second;
                             });
    }
    void touch(const char* relative) const { std::ofstream(root_.path() / relative) << "x"; }
    fs::path path(const char* relative) const { return root_.path() / relative; }

    test::TempDir root_;
    std::map<std::string, std::string> environment_;
};

TEST_F(FileLocationsTest, TheBuildTreeKeepsEverythingInTheProgramFolder) {
    touch("build/bin/Config_kivo_eng.lng");
    const FileLocations files = at("build/bin");
    EXPECT_FALSE(files.installed());
    EXPECT_EQ(files.dataFile("Config_kivo_eng.lng"), path("build/bin/Config_kivo_eng.lng"));
    EXPECT_EQ(files.settingsFile("Config_kivo.ini"), path("build/bin/Config_kivo.ini"));
    EXPECT_EQ(files.stateFile("kivo.log"), path("build/bin/kivo.log"));
}

// A loadable part: beside the program (build tree, also when installed: that one wins), else in
// ../lib/kivo/ (installed), else none; a folder of that name is no part.
TEST_F(FileLocationsTest, APartIsFoundBesideTheProgramElseInLibKivo) {
    fs::create_directories(path("usr/lib/kivo/folder.so"));
    touch("build/bin/kivo_window.so");
    touch("usr/lib/kivo/kivo_window.so");
    touch("usr/lib/kivo/kivo_keys_x11.so");
    touch("usr/bin/kivo_keys_x11.so");
    const struct {
        const char* program;
        const char* part;
        std::optional<fs::path> found;
    } cases[] = {
        {"build/bin", "kivo_window.so", path("build/bin/kivo_window.so")},
        {"build/bin", "kivo_keys_x11.so", std::nullopt},
        {"usr/bin", "kivo_window.so", path("usr/lib/kivo/kivo_window.so")},
        {"usr/bin", "kivo_keys_x11.so", path("usr/bin/kivo_keys_x11.so")},
        {"usr/bin", "kivo_audio_openal.so", std::nullopt},
        {"usr/bin", "folder.so", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + c.part);
        EXPECT_EQ(at(c.program).moduleFile(c.part), c.found);
    }
}

TEST_F(FileLocationsTest, AnInstalledProgramReadsShareAndWritesTheXdgFolders) {
    touch("usr/share/kivo/Config_kivo_eng.lng");
    touch("usr/share/kivo/help/kivo.html");
    touch("usr/share/kivo/Config_kivo.ini");
    const FileLocations files = at("usr/bin");
    EXPECT_TRUE(files.installed());
    EXPECT_EQ(files.dataFile("Config_kivo_eng.lng"), path("usr/share/kivo/Config_kivo_eng.lng"));
    EXPECT_EQ(files.dataFile("help/kivo.html"), path("usr/share/kivo/help/kivo.html"));
    // Missing everywhere: named where it was looked for first.
    EXPECT_EQ(files.dataFile("nothing.lng"), path("usr/bin/nothing.lng"));

    // Settings and logs under the defaults of HOME, folders created on first use.
    EXPECT_EQ(files.settingsFile("zelpconsole.ini"), path("home/.config/kivo/zelpconsole.ini"));
    EXPECT_TRUE(fs::is_directory(path("home/.config/kivo")));
    EXPECT_EQ(files.stateFile("kivo.log"), path("home/.local/state/kivo/kivo.log"));
    EXPECT_TRUE(fs::is_directory(path("home/.local/state/kivo")));

    // A settings file to read: the shipped default until the user's own copy exists.
    EXPECT_EQ(files.settingsFileToRead("Config_kivo.ini"), path("usr/share/kivo/Config_kivo.ini"));
    touch("home/.config/kivo/Config_kivo.ini");
    EXPECT_EQ(files.settingsFileToRead("Config_kivo.ini"),
              path("home/.config/kivo/Config_kivo.ini"));
}

TEST_F(FileLocationsTest, XdgVariablesWinOverHomeButOnlyWhenAbsolute) {
    environment_["XDG_CONFIG_HOME"] = path("xdgconfig").string();
    environment_["XDG_STATE_HOME"] = "relative/state";
    const FileLocations files = at("usr/bin");
    EXPECT_EQ(files.settingsFile("kivo.ini"), path("xdgconfig/kivo/kivo.ini"));
    EXPECT_EQ(files.stateFile("kivo.log"), path("home/.local/state/kivo/kivo.log"));
}

TEST_F(FileLocationsTest, TheRuntimeSettingsFileIsLookedForInOrder) {
    environment_["XDG_CONFIG_HOME"] = path("xdgconfig").string();
    fs::create_directories(path("xdgconfig/kivo"));
    const FileLocations installed = at("usr/bin");
    const FileLocations built = at("build/bin");
    // None exists: the first writable place (the program folder only in the build tree).
    EXPECT_EQ(built.runtimeSettingsFile(path("work")), path("build/bin/kivo.ini"));
    EXPECT_EQ(installed.runtimeSettingsFile(path("work")), path("work/kivo.ini"));
    touch("xdgconfig/kivo/kivo.ini");
    EXPECT_EQ(installed.runtimeSettingsFile(path("work")), path("xdgconfig/kivo/kivo.ini"));
    touch("work/kivo.ini");
    EXPECT_EQ(installed.runtimeSettingsFile(path("work")), path("work/kivo.ini"));
    touch("build/bin/kivo.ini");
    EXPECT_EQ(built.runtimeSettingsFile(path("work")), path("build/bin/kivo.ini"));
}

}  // namespace
}  // namespace kivo::files

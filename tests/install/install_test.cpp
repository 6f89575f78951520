// The installed KIVO: the tree `cmake --install` makes in a temporary DESTDIR, and the Debian
// package `cpack -G DEB` makes from this build, unpacked with dpkg-deb -x. A tree must hold every
// program with its manual page, the data, the udev rules, the user units, the desktop entries and
// icons. Its kivo runs the shipped demo from another folder with XDG folders of the test's own:
// it starts the tree's kivo_compiler, reads the tree's language files, writes only to the XDG
// folders and the demo's folder, and the script runs (watched over ZELP on 127.0.0.1).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/net/net_test_support.h"
#include "tests/runtime/child_process.h"
#include "tests/runtime/test_files.h"

namespace kivo::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Environment = std::vector<std::pair<std::string, std::string>>;

const fs::path kBuildDir = KIVO_BUILD_DIR;
const fs::path kBinDir = KIVO_BIN_DIR;
const fs::path kSourceDir = KIVO_SOURCE_DIR;

// Every program of the project; the windowed ones get a desktop entry and an icon. kivo has a
// window only when this build has Qt Widgets.
struct Program {
    const char* name;
    bool windowed;
};
constexpr Program kPrograms[] = {
    {"kivo", KIVO_HAS_WINDOW != 0},
    {"config_kivo", true},
    {"kivo_compiler", false},
    {"kivomonitor", true},
    {"zelpconsole", true},
    {"servodesk", true},
    {"busdesk", true},
    {"kivo_simserver", false},
    {"kivo_simbridge", false},
    {"kivo_bussim", false},
};

bool built(const Program& p) {
    return fs::exists(kBinDir / p.name);
}

// A tool from PATH, or nothing.
std::optional<fs::path> tool(const char* name) {
    const char* path = std::getenv("PATH");
    std::stringstream folders(path ? path : "/usr/bin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');) {
        const fs::path candidate = fs::path(folder) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

struct Result {
    int code;
    std::string output;  // standard output and standard error
};

Result run(const std::vector<std::string>& argv, const Environment& env = {},
           const std::string& workDir = {}) {
    ChildProcess process(argv, workDir, env);
    const int code = process.waitExit(std::chrono::minutes(10));
    return {code, process.output()};
}

std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void appendTo(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::app | std::ios::binary) << text;
}

// Every file under a folder, with its size and time, to see that a run wrote nothing there.
std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> snapshot(
    const fs::path& root) {
    std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> files;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (e.is_regular_file())
            files[fs::relative(e.path(), root).string()] = {e.file_size(), e.last_write_time()};
    }
    return files;
}

// cmake --install of this build into root (DESTDIR) with the prefix /usr.
void installInto(const fs::path& root) {
    const Result installed =
        run({KIVO_CMAKE_COMMAND, "--install", kBuildDir.string(), "--prefix", "/usr"},
            {{"DESTDIR", root.string()}});
    ASSERT_EQ(installed.code, 0) << installed.output;
}

// What a complete installed tree (usr/ of the root) holds.
void expectCompleteTree(const fs::path& usr) {
    bool everyProgramBuilt = true;
    for (const Program& p : kPrograms) {
        if (!built(p)) {
            everyProgramBuilt = false;
            continue;
        }
        SCOPED_TRACE(p.name);
        EXPECT_TRUE(fs::exists(usr / "bin" / p.name));
        EXPECT_EQ(fs::exists(usr / "share/applications" / (std::string(p.name) + ".desktop")),
                  p.windowed);
        EXPECT_EQ(
            fs::exists(usr / "share/icons/hicolor/scalable/apps" / (std::string(p.name) + ".svg")),
            p.windowed);
    }
    // The parts kivo loads only when it uses them: its window, the X keyboard, the sound output.
    if (fs::exists(kBinDir / "kivo")) {
        EXPECT_EQ(fs::exists(usr / "lib/kivo/kivo_window.so"), KIVO_HAS_WINDOW != 0);
        EXPECT_TRUE(fs::exists(usr / "lib/kivo/kivo_keys_x11.so"));
        EXPECT_TRUE(fs::exists(usr / "lib/kivo/kivo_audio_openal.so"));
    }
    // Every installed program has its manual page, also one this table does not know yet.
    for (const auto& e : fs::directory_iterator(usr / "bin")) {
        EXPECT_TRUE(fs::exists(usr / "share/man/man1" / (e.path().filename().string() + ".1.gz")))
            << "no manual page for " << e.path().filename();
    }
    for (const auto& e : fs::directory_iterator(kSourceDir / "data/udev")) {
        EXPECT_TRUE(fs::exists(usr / "lib/udev/rules.d" / e.path().filename()))
            << e.path().filename();
    }
    // The user units, with the installed path of their program.
    for (const char* unit : {"kivo", "kivo_simserver", "kivo_simbridge"}) {
        if (!fs::exists(kBinDir / unit)) continue;
        const std::string text =
            readFile(usr / "lib/systemd/user" / (std::string(unit) + ".service"));
        EXPECT_TRUE(std::regex_search(
            text, std::regex("\nExecStart=/usr/bin/" + std::string(unit) + "[ \n]")))
            << unit << ":\n"
            << text;
    }
    // Read-only data: every file of data/ that is not one of the install files above lands in
    // share/kivo/ at the same place. Programs left out of this build leave their data out.
    if (!everyProgramBuilt) return;
    const fs::path data = kSourceDir / "data";
    const std::set<std::string> installFolders = {"man", "desktop", "icons", "udev", "systemd"};
    for (auto it = fs::recursive_directory_iterator(data); it != fs::end(it); ++it) {
        const fs::path relative = fs::relative(it->path(), data);
        if (it.depth() == 0 && it->is_directory() && installFolders.count(relative.string()) != 0) {
            it.disable_recursion_pending();
            continue;
        }
        if (!it->is_regular_file() || relative == "CMakeLists.txt") continue;
        EXPECT_TRUE(fs::exists(usr / "share/kivo" / relative)) << relative;
    }
}

// The tree's kivo on a copy of the shipped demo, in a folder of its own, with a home and XDG
// folders of the test's own.
void expectInstalledKivoRunsTheDemo(const fs::path& usr) {
    TempDir dir;
    const fs::path home = dir.path() / "home", config = dir.path() / "config",
                   state = dir.path() / "state", work = dir.path() / "cockpit",
                   elsewhere = dir.path() / "elsewhere";
    for (const fs::path& folder : {home, config, state, elsewhere})
        fs::create_directories(folder);
    fs::copy(usr / "share/kivo/demo", work, fs::copy_options::recursive);
    // The demo keeps its traffic on 127.0.0.1; only its ZELP port is the test's (the last line
    // of a key wins).
    const int port = freePort();
    appendTo(work / "kivo.ini", "\nZELP_PORT=" + std::to_string(port) + "\n");
    const Environment env = {{"HOME", home.string()},
                             {"XDG_CONFIG_HOME", config.string()},
                             {"XDG_STATE_HOME", state.string()}};
    const std::string kivo = (usr / "bin/kivo").string();
    const auto before = snapshot(usr);

    {
        ChildProcess runtime({kivo, "--headless", "kivo.ini"}, work.string(), env);
        ASSERT_TRUE(runtime.waitFor("Script started", 90s)) << runtime.output();
        EXPECT_NE(runtime.output().find("File compiled !"), std::string::npos) << runtime.output();
        qtApp();
        std::unique_ptr<LineClient> client;
        for (int i = 0; i < 100 && !client; ++i) {
            client = std::make_unique<LineClient>();
            if (!client->connect(port)) {
                client.reset();
                std::this_thread::sleep_for(100ms);
            }
        }
        ASSERT_TRUE(client) << runtime.output();
        // FLASHES (V0004) counts the beacon's flashes, one a second: two of its changes.
        client->send("Arn.Inicio:4:\r\n");
        EXPECT_EQ(client->line(), "Arn.Vivo:");
        std::vector<std::string> changes;
        while (changes.size() < 2) {
            const auto line = client->line(10000);
            ASSERT_TRUE(line) << "changes seen: " << changes.size() << "\n" << runtime.output();
            if (line->starts_with("Arn.Resp:4=")) changes.push_back(*line);
        }
        EXPECT_NE(changes[0], changes[1]);
        EXPECT_EQ(runtime.stop(SIGTERM), 0) << runtime.output();
    }
    EXPECT_TRUE(fs::exists(work / "demo.ssi"));
    EXPECT_FALSE(fs::exists(state / "kivo/kivo.log")) << "a successful compile leaves no log";

    // A failed compile with Spanish chosen in the user's editor settings: the messages come from
    // the tree's Spanish language file, the compiler's log lands in the user's state folder.
    fs::create_directories(config / "kivo");
    std::ofstream(config / "kivo/Config_kivo.ini") << "1\n";
    std::ofstream(work / "broken.txt") << kFaultyScript;
    appendTo(work / "kivo.ini", "CONFIG_FILE=broken.txt\n");
    {
        ChildProcess runtime({kivo, "--headless", "kivo.ini"}, work.string(), env);
        ASSERT_TRUE(runtime.waitFor("* COMPILATION ERROR*", 90s)) << runtime.output();
        EXPECT_NE(runtime.output().find("Sentencia no valida"), std::string::npos)
            << runtime.output();
        EXPECT_NE(readFile(state / "kivo/kivo.log").find("%FAILED%"), std::string::npos);
        EXPECT_EQ(runtime.stop(SIGTERM), 0) << runtime.output();
    }

    // A named settings file that does not exist ends the program with status 1 and its name,
    // even though the user's kivo.ini would run; without a name, that one is taken.
    fs::copy_file(work / "kivo.ini", config / "kivo/kivo.ini");
    {
        ChildProcess runtime({kivo, "--headless", "missing.ini"}, elsewhere.string(), env);
        EXPECT_EQ(runtime.waitExit(60s), 1) << runtime.output();
        EXPECT_NE(runtime.output().find("kivo: settings file missing.ini does not exist"),
                  std::string::npos)
            << runtime.output();
        EXPECT_EQ(runtime.output().find("Starting KIVO"), std::string::npos) << runtime.output();
    }
    {
        ChildProcess runtime({kivo, "--headless"}, elsewhere.string(), env);
        EXPECT_TRUE(runtime.waitFor(
            "Loading KIVO config .INI :\n" + (config / "kivo/kivo.ini").string(), 60s))
            << runtime.output();
        EXPECT_EQ(runtime.stop(SIGTERM), 0) << runtime.output();
    }

    // With a display (the offscreen platform) the tree's kivo opens its window with the window
    // part of the tree's lib/kivo/.
    if (KIVO_HAS_WINDOW) {
        Environment withDisplay = env;
        withDisplay.emplace_back("QT_QPA_PLATFORM", "offscreen");
        ChildProcess runtime({kivo, "kivo.ini"}, work.string(), withDisplay);
        const std::string part = fs::canonical(usr / "lib/kivo/kivo_window.so").string();
        const fs::path maps = "/proc/" + std::to_string(runtime.pid()) + "/maps";
        bool loaded = false;
        for (int i = 0; i < 600 && !loaded && runtime.running(); ++i) {
            loaded = readFile(maps).find(part) != std::string::npos;
            if (!loaded) std::this_thread::sleep_for(100ms);
        }
        EXPECT_TRUE(loaded) << runtime.output();
        // Its runtime runs: the ZELP server answers (and SIGTERM ends it cleanly).
        std::unique_ptr<LineClient> client;
        for (int i = 0; i < 300 && !client; ++i) {
            client = std::make_unique<LineClient>();
            if (!client->connect(port)) {
                client.reset();
                std::this_thread::sleep_for(100ms);
            }
        }
        EXPECT_TRUE(client) << runtime.output();
        EXPECT_EQ(runtime.stop(SIGTERM), 0) << runtime.output();
    }

    EXPECT_EQ(snapshot(usr), before) << "the installed tree was written to";
}

// One installed tree per test (each test runs in a process of its own).
class InstalledTree : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(kBinDir / "kivo") || !fs::exists(kBinDir / "kivo_compiler"))
            GTEST_SKIP() << "kivo or kivo_compiler is not built";
        installInto(root_.path());
    }
    fs::path usr() const { return root_.path() / "usr"; }

    TempDir root_;
};

TEST_F(InstalledTree, HoldsEveryProgramWithItsPageDataRulesUnitsAndDesktopEntries) {
    expectCompleteTree(usr());
}

TEST_F(InstalledTree, ItsKivoRunsTheDemoFromAnotherFolderAndWritesOnlyToTheUsersFolders) {
    expectInstalledKivoRunsTheDemo(usr());
}

// The manual pages format without a warning, and name every option the program's --help prints.
TEST_F(InstalledTree, ManualPagesFormatCleanlyAndNameEveryOptionOfTheHelp) {
    const auto man = tool("man");
    if (!man) GTEST_SKIP() << "man is not installed";
    const std::regex option("--[a-z][a-z0-9-]*");
    for (const auto& e : fs::directory_iterator(usr() / "share/man/man1")) {
        const std::string program = e.path().stem().stem().string();  // kivo.1.gz
        SCOPED_TRACE(program);
        const Result page = run({man->string(), "--warnings", "-l", e.path().string()},
                                {{"MANWIDTH", "100"}, {"LC_ALL", "C.UTF-8"}});
        EXPECT_EQ(page.code, 0) << page.output;
        EXPECT_EQ(page.output.find("<standard input>:"), std::string::npos) << page.output;
        EXPECT_NE(page.output.find("NAME"), std::string::npos) << page.output;

        std::string source = readFile(kSourceDir / "data/man" / (program + ".1"));
        for (std::size_t at = source.find("\\-"); at != std::string::npos;
             at = source.find("\\-", at))
            source.erase(at, 1);
        const Result help = run({(usr() / "bin" / program).string(), "--help"});
        EXPECT_EQ(help.code, 0) << help.output;
        for (std::sregex_iterator it(help.output.begin(), help.output.end(), option), end;
             it != end; ++it) {
            EXPECT_NE(source.find(it->str()), std::string::npos)
                << it->str() << " of --help is not in the manual page";
        }
    }
}

TEST_F(InstalledTree, DesktopEntriesAreValidAndStartAnInstalledProgramWithItsIcon) {
    const auto validate = tool("desktop-file-validate");
    int entries = 0;
    for (const auto& e : fs::directory_iterator(usr() / "share/applications")) {
        SCOPED_TRACE(e.path().filename().string());
        ++entries;
        if (validate) {
            const Result checked = run({validate->string(), e.path().string()});
            EXPECT_EQ(checked.code, 0) << checked.output;
            EXPECT_EQ(checked.output, "");
        }
        const std::string text = readFile(e.path());
        std::smatch exec, icon;
        ASSERT_TRUE(std::regex_search(text, exec, std::regex("\nExec=([^ \n]+)")));
        ASSERT_TRUE(std::regex_search(text, icon, std::regex("\nIcon=([^\n]+)")));
        EXPECT_TRUE(fs::exists(usr() / "bin" / exec[1].str())) << exec[1];
        EXPECT_TRUE(
            fs::exists(usr() / "share/icons/hicolor/scalable/apps" / (icon[1].str() + ".svg")))
            << icon[1];
    }
    if (!validate) std::printf("desktop-file-validate is not installed: entries not validated\n");
    if (KIVO_HAS_WINDOW) {
        EXPECT_GT(entries, 0);
    }
}

// systemd-analyze verify on the user units, pointed at the installed tree: their programs and
// manual pages must be found there.
TEST_F(InstalledTree, SystemdAnalyzeVerifiesTheUserUnits) {
    const auto analyze = tool("systemd-analyze");
    if (!analyze) GTEST_SKIP() << "systemd is not installed: the units are not verified";
    TempDir dir;
    fs::create_directories(dir.path() / "run");
    std::vector<std::string> command = {analyze->string(), "--user", "verify"};
    for (const auto& e : fs::directory_iterator(usr() / "lib/systemd/user")) {
        // The unit as installed, with /usr/ pointing into the tree.
        std::string text = readFile(e.path());
        text = std::regex_replace(text, std::regex("=/usr/"), "=" + usr().string() + "/");
        const fs::path copy = dir.path() / e.path().filename();
        std::ofstream(copy) << text;
        command.push_back(copy.string());
    }
    ASSERT_GT(command.size(), 3u);
    const Result verified = run(command, {{"XDG_RUNTIME_DIR", (dir.path() / "run").string()},
                                          {"MANPATH", (usr() / "share/man").string()}});
    EXPECT_EQ(verified.code, 0) << verified.output;
    EXPECT_EQ(verified.output, "");  // warnings do not change the status
}

// The Debian package of this build holds the whole install, and its unpacked tree runs.
TEST(Package, TheDebHoldsACompleteTreeWhoseKivoRunsTheDemo) {
    const auto dpkgDeb = tool("dpkg-deb");
    if (!dpkgDeb || !tool("dpkg-shlibdeps"))
        GTEST_SKIP() << "dpkg-deb or dpkg-shlibdeps (dpkg-dev) is not installed";
    if (!fs::exists(kBinDir / "kivo") || !fs::exists(kBinDir / "kivo_compiler"))
        GTEST_SKIP() << "kivo or kivo_compiler is not built";
    TempDir dir;
    const Result packed =
        run({KIVO_CPACK_COMMAND, "-G", "DEB", "--config",
             (kBuildDir / "CPackConfig.cmake").string(), "-B", (dir.path() / "out").string()},
            {}, dir.path().string());
    ASSERT_EQ(packed.code, 0) << packed.output;
    std::vector<fs::path> debs;
    for (const auto& e : fs::directory_iterator(dir.path() / "out")) {
        if (e.path().extension() == ".deb") debs.push_back(e.path());
    }
    ASSERT_EQ(debs.size(), 1u) << packed.output;
    const std::string deb = debs.front().string();

    // Library dependencies computed from the programs, the udev reload after installing.
    const Result depends = run({dpkgDeb->string(), "-f", deb, "Depends"});
    EXPECT_NE(depends.output.find("libc6"), std::string::npos) << depends.output;
    EXPECT_NE(depends.output.find("libqt6core6"), std::string::npos) << depends.output;
    const Result info = run({dpkgDeb->string(), "-I", deb});
    EXPECT_NE(info.output.find("postinst"), std::string::npos) << info.output;

    const fs::path root = dir.path() / "root";
    const Result unpacked = run({dpkgDeb->string(), "-x", deb, root.string()});
    ASSERT_EQ(unpacked.code, 0) << unpacked.output;
    expectCompleteTree(root / "usr");
    expectInstalledKivoRunsTheDemo(root / "usr");
}

}  // namespace
}  // namespace kivo::test

// The parts of the real kivo that a run loads only when it uses them: a headless run, also with an
// X display in reach, maps no GUI library (Qt Gui and Widgets, X11, xcb, fonts, GL, the window
// part, the X keyboard part), and with sound off no sound library (OpenAL Soft, libsndfile,
// libopenmpt, the sound part); with a display the window part is loaded and the main window
// "KIVO" opens on the X server (a private Xvfb). Typing keys and playing sounds through the parts:
// kivo_outputs_test.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "tests/runtime/child_process.h"
#include "tests/runtime/test_files.h"
#include "tests/support/x_server.h"

namespace kivo::test {
namespace {

using namespace std::chrono_literals;

const std::string kKivo = std::string(KIVO_BIN_DIR) + "/kivo";

// The file names of the shared objects a process maps ("libQt6Core.so.6.4.2").
std::set<std::string> mappedLibraries(pid_t pid) {
    std::set<std::string> names;
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    for (std::string line; std::getline(maps, line);) {
        const auto slash = line.rfind('/');
        if (slash == std::string::npos) continue;
        const std::string name = line.substr(slash + 1);
        if (name.find(".so") != std::string::npos) names.insert(name);
    }
    return names;
}

// What a run without a window never needs: libraries by the start of their name.
constexpr const char* kGuiLibraries[] = {
    "libQt6Gui",     "libQt6Widgets",  "libQt6XcbQpa",     "libX11", "libxcb",
    "libXtst",       "libXext",        "libXinerama",      "libxdo", "libxkbcommon",
    "libfontconfig", "libfreetype",    "libharfbuzz",      "libGL",  "libEGL",
    "libOpenGL",     "kivo_window.so", "kivo_keys_x11.so",
};
// What a run with sound off never needs.
constexpr const char* kSoundLibraries[] = {"libopenal", "libsndfile", "libopenmpt",
                                           "kivo_audio_openal.so"};

template <std::size_t N>
std::vector<std::string> namedIn(const std::set<std::string>& libraries,
                                 const char* const (&starts)[N]) {
    std::vector<std::string> found;
    for (const std::string& name : libraries) {
        for (const char* start : starts) {
            if (name.starts_with(start)) found.push_back(name);
        }
    }
    return found;
}

std::string scriptSettings(TempDir& dir) {
    dir.write("parts.txt", "Var 0001, name SWITCH, value 0\nVar 0002, name LAMP, value 1\n");
    return dir.write("kivo.ini", loopbackSettings(dir.file("parts.txt")));
}

// True once the X server shows a window named `title` (Qt names the top-level window's frame
// child or the window itself, so the whole tree is searched).
bool windowShown(const std::string& display, const std::string& title,
                 std::chrono::seconds timeout) {
    Display* d = XOpenDisplay(display.c_str());
    if (d == nullptr) return false;
    const auto find = [&](auto& self, Window w) -> bool {
        XTextProperty name{};
        if (XGetWMName(d, w, &name) && name.value != nullptr) {
            const bool same = title == reinterpret_cast<const char*>(name.value);
            XFree(name.value);
            if (same) return true;
        }
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(d, w, &root, &parent, &children, &count)) return false;
        bool found = false;
        for (unsigned i = 0; i < count && !found; ++i)
            found = self(self, children[i]);
        if (children) XFree(children);
        return found;
    };
    bool shown = false;
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!shown && std::chrono::steady_clock::now() < end) {
        shown = find(find, DefaultRootWindow(d));
        if (!shown) std::this_thread::sleep_for(100ms);
    }
    XCloseDisplay(d);
    return shown;
}

TEST(KivoParts, AHeadlessRunMapsNoGuiLibraryEvenWithADisplayAndNoSoundLibraryWithSoundOff) {
    XServer x;
    TempDir dir;
    const std::string ini = scriptSettings(dir);
    // A display in reach (the private X server, else the offscreen platform the tests run
    // with) must not make a headless run load its window.
    std::vector<std::pair<std::string, std::string>> env{{"QT_QPA_PLATFORM", "offscreen"}};
    if (x.running()) env.emplace_back("DISPLAY", x.display());
    ChildProcess kivo({kKivo, "--headless", ini}, dir.path().string(), env);
    ASSERT_TRUE(kivo.waitFor("Script started", 60s)) << kivo.output();
    const std::set<std::string> libraries = mappedLibraries(kivo.pid());
    ASSERT_FALSE(libraries.empty());
    EXPECT_TRUE(std::any_of(libraries.begin(), libraries.end(), [](const std::string& n) {
        return n.starts_with("libQt6Core");
    })) << "the maps were not read";
    EXPECT_EQ(namedIn(libraries, kGuiLibraries), std::vector<std::string>{});
    EXPECT_EQ(namedIn(libraries, kSoundLibraries), std::vector<std::string>{});
    EXPECT_EQ(kivo.stop(SIGINT), 0) << kivo.output();
}

TEST(KivoParts, WithADisplayTheWindowPartIsLoadedAndTheWindowOpens) {
    if (!std::filesystem::exists(std::string(KIVO_BIN_DIR) + "/kivo_window.so"))
        GTEST_SKIP() << "this build has no window (no Qt Widgets)";
    XServer x;
    if (!x.running()) GTEST_SKIP() << x.problem();
    TempDir dir;
    const std::string ini = scriptSettings(dir);
    ChildProcess kivo({kKivo, ini}, dir.path().string(),
                      {{"DISPLAY", x.display()}, {"QT_QPA_PLATFORM", "xcb"}});
    EXPECT_TRUE(windowShown(x.display(), "KIVO", 60s)) << kivo.output();
    const std::set<std::string> libraries = mappedLibraries(kivo.pid());
    EXPECT_TRUE(libraries.contains("kivo_window.so")) << kivo.output();
    EXPECT_TRUE(std::any_of(libraries.begin(), libraries.end(),
                            [](const std::string& n) { return n.starts_with("libQt6Widgets"); }));
    // The log goes to the window, not to standard output.
    EXPECT_EQ(kivo.output().find("Script started"), std::string::npos) << kivo.output();
    EXPECT_EQ(kivo.stop(SIGTERM), 0) << kivo.output();
}

}  // namespace
}  // namespace kivo::test

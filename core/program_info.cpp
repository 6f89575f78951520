/*
 * Builds the standard command line answers of the programs and decides from the environment
 * whether a window can open. The functions keep no state; usageError and noDisplay write to
 * standard error and return an exit status, leaving it to the caller to exit.
 */
#include "core/program_info.h"

#include <cstdio>
#include <cstdlib>

namespace kivo::program {

namespace {
bool set(const char* name) {
    const char* v = std::getenv(name);
    // A variable set to an empty text counts as not set.
    return v != nullptr && *v != '\0';
}
}  // namespace

std::string versionLine(std::string_view program, std::string_view packageVersion) {
    std::string line(program);
    line += ' ';
    line += packageVersion;
    line += " (KIVO ";
    line += kSystemVersion;
    line += ')';
    return line;
}

int usageError(std::string_view program, std::string_view message, std::string_view usage) {
    std::string text(program);
    text += ": ";
    text += message;
    text += '\n';
    text += usage;
    if (!usage.empty() && usage.back() != '\n') text += '\n';
    text += "(see ";
    text += program;
    text += " --help)\n";
    std::fputs(text.c_str(), stderr);
    return 2;
}

bool canOpenWindows() {
    // An explicit platform choice outranks the displays: with "xcb" a Wayland display alone is not
    // enough. Prefixes are compared, so "wayland-egl" counts as Wayland.
    if (const char* platform = std::getenv("QT_QPA_PLATFORM"); platform && *platform) {
        const std::string_view p(platform);
        if (p.starts_with("xcb")) return set("DISPLAY");
        if (p.starts_with("wayland")) return set("WAYLAND_DISPLAY");
        return true;  // offscreen, minimal, vnc, eglfs, linuxfb: no desktop needed
    }
    return set("DISPLAY") || set("WAYLAND_DISPLAY");
}

int noDisplay(std::string_view program) {
    // A string_view need not end in a zero byte, hence the explicit length.
    std::fprintf(stderr,
                 "%.*s: no display to open the window on (DISPLAY and WAYLAND_DISPLAY are not "
                 "set); run it on the desktop, or with QT_QPA_PLATFORM=offscreen for tests\n",
                 static_cast<int>(program.size()), program.data());
    return 1;
}

}  // namespace kivo::program

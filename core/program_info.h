// What every KIVO program says about itself on its command line, written once so that all of
// them answer alike: the version line, a mistake in the arguments, and a window program started
// where no window can open.
//
// Each program's main() calls these before it creates its Qt application object; nothing here
// touches Qt or keeps state.
#pragma once

#include <string>
#include <string_view>

namespace kivo::program {

// The system's own version text, also sent in datagrams and announcements.
inline constexpr const char* kSystemVersion = "Ver 8.0 B2";

// "kivo 0.1 (KIVO Ver 8.0 B2)": the package version and the system's version on one line.
std::string versionLine(std::string_view program, std::string_view packageVersion);

// A wrong option or value: writes "program: message", the usage and where the help is to
// standard error; returns the exit status of every such mistake, 2.
int usageError(std::string_view program, std::string_view message, std::string_view usage);

// Whether a window program can open its window here: Qt's platform is chosen by
// QT_QPA_PLATFORM (offscreen, vnc, ...) or an X11 or Wayland display is named.
bool canOpenWindows();
// Writes one line saying why no window can open; returns the exit status for it, 1.
int noDisplay(std::string_view program);

}  // namespace kivo::program

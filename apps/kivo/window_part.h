// The main window "KIVO" as a loadable part (kivo_window.so): kivo loads it (dlopen) only when
// it opens its window, so a run without one maps no GUI library (Qt Gui and Widgets, X11, xcb,
// fonts, GL). The part holds the window and its dialogs (ui/kivo) and creates the program's
// QApplication; the runtime, its parts and the event loop stay in the program, whose symbols the
// part uses (the program exports them).
//
// Found beside the program (the build tree) or in ../lib/kivo/ (an installed tree), by the one
// C entry point below. Main thread only.
#pragma once

class QCoreApplication;

namespace kivo {
class Runtime;
namespace devices {
class DeviceLayer;
}
}  // namespace kivo

#define KIVO_WINDOW_PART_FILE "kivo_window.so"
#define KIVO_WINDOW_PART_ENTRY "kivo_window_part"

extern "C" {

struct KivoWindowPart {
    // The application object of a program with windows (a QApplication that does not quit when
    // its last window closes: the window hides to the notification area). argc and argv outlive
    // it.
    QCoreApplication* (*createApplication)(int& argc, char** argv);
    // Makes and shows the main window on the runtime, which outlives it; the handle is for the
    // calls below.
    void* (*openWindow)(kivo::Runtime& runtime);
    // Connects the window's "Config Devices" and "Multi-Scripts" to their dialogs, once the
    // runtime's device layer exists.
    void (*installLinkDialogs)(void* window, kivo::Runtime& runtime,
                               kivo::devices::DeviceLayer& layer);
    void (*closeWindow)(void* window);
};

using KivoWindowPartEntry = const KivoWindowPart* (*)();
}

// The entry point of kivo_window.so (see window_part.h).
#include "apps/kivo/window_part.h"

#include <QApplication>
#include <type_traits>

#include "ui/kivo/link_dialogs.h"
#include "ui/kivo/main_window.h"

namespace {

// Takes argc by reference because QApplication keeps that reference for its whole life; a local
// copy would dangle.
QCoreApplication* createApplication(int& argc, char** argv) {
    auto* app = new QApplication(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    return app;
}

// The handle is the plain MainWindow pointer, and the functions below cast it back to exactly that
// type.
void* openWindow(kivo::Runtime& runtime) {
    auto* window = new kivo::MainWindow(runtime);
    window->show();
    return window;
}

void installLinkDialogs(void* window, kivo::Runtime& runtime, kivo::devices::DeviceLayer& layer) {
    kivo::installLinkDialogs(*static_cast<kivo::MainWindow*>(window), runtime, layer);
}

// The handle is dead after this; a null one does nothing.
void closeWindow(void* window) {
    delete static_cast<kivo::MainWindow*>(window);
}

// Filled by position, so the order must match the fields of KivoWindowPart.
constexpr KivoWindowPart kPart{createApplication, openWindow, installLinkDialogs, closeWindow};

}  // namespace

// C linkage keeps the name unmangled, as KIVO_WINDOW_PART_ENTRY spells it. The table is static and
// lasts as long as the library is loaded.
extern "C" __attribute__((visibility("default"))) const KivoWindowPart* kivo_window_part() {
    return &kPart;
}

// The declaration the program looks the entry point up by.
static_assert(std::is_same_v<decltype(&kivo_window_part), KivoWindowPartEntry>);

// Connects the main window's "Config Devices" and "Multi-Scripts" buttons (and the double click
// on its device list) to their dialogs. The device link dialog reads the cards of the running
// device layer, the device lines and the script of the running Runtime when it opens.
// Main thread; the window, the runtime and the layer outlive the connection.
#pragma once

namespace kivo {
class MainWindow;
class Runtime;
namespace devices {
class DeviceLayer;
}

void installLinkDialogs(MainWindow& window, Runtime& runtime, devices::DeviceLayer& layer);

}  // namespace kivo

/*
 * Gives the main window two functions, each of which builds a dialog from the runtime's present
 * state and runs it until it closes.
 */
#include "ui/kivo/link_dialogs.h"

#include "devices/device_layer.h"
#include "devices/device_links.h"
#include "runtime/compile_step.h"
#include "runtime/runtime.h"
#include "ui/kivo/config_devices_dialog.h"
#include "ui/kivo/main_window.h"
#include "ui/kivo/multi_scripts_dialog.h"

namespace kivo {

void installLinkDialogs(MainWindow& window, Runtime& runtime, devices::DeviceLayer& layer) {
    // The model is built anew at each opening, so it follows the script and device lines loaded at
    // that moment. The dialog's result is not passed back to the window.
    window.setConfigDevicesDialog([&window, &runtime, &layer](QWidget* parent) {
        devices::DeviceLinks model(
            devices::DeviceLinks::workingList(layer, runtime.settings().deviceLines),
            devices::ScriptCards::of(runtime.script()));
        // In empty script mode a fixed text takes the place of the script's path.
        ConfigDevicesDialog::Files files{scriptFullName(runtime.configurationFileName()),
                                         runtime.emptyScriptMode()
                                             ? std::string(kEmptyScriptText)
                                             : scriptFullName(runtime.scriptFileName()),
                                         kVersionText};
        ConfigDevicesDialog dialog(
            std::move(model), std::move(files), window.messageBoxes(),
            [&runtime] { return runtime.starting(); }, parent);
        dialog.exec();
    });
    window.setMultiScriptsDialog([&window, &runtime](QWidget* parent) {
        MultiScriptsDialog dialog(runtime.configurationFileName(), window.messageBoxes(), parent);
        dialog.exec();
    });
}

}  // namespace kivo

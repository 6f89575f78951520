// The headless commands of kivo for the multiple scripts and the device links, for cockpit PCs
// without a desktop. They run the logic of the "Multiple Scripts" and "KIVO Config Devices"
// dialogs, print what the dialogs show, and end:
//
//   kivo --scripts-list | --scripts-load NAME... | --scripts-unload [NAME...]
//        | --scripts-idx SCRIPT KIND OLD NEW | --scripts-save | --scripts-single
//        [--reload] [--ini FILE]
//   kivo --devices-list | --devices-link CARD IDX [MODULES] | --devices-clear
//        [--devices-defaults] [--wait SECONDS] [--ini FILE]
#pragma once

namespace kivo {

// True when the command line starts with one of these commands.
bool isLinkCommand(int argc, char** argv);
// Runs it; returns the exit status (0 done, 1 failed, 2 a wrong command line).
int runLinkCommand(int argc, char** argv);

}  // namespace kivo

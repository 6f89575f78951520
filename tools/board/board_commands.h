// The commands of kivo_board, each writing what it has to say to `out` and its problems to
// `err`, and returning the program's exit status: 0 done, 1 failed (no board, a board file with
// errors, avrdude failed).
#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "devices/boards/board_kinds.h"

namespace kivo::board_tool {

// list: the boards on the USB serial ports (udev) and on `ports`, each with its firmware and
// serial number.
int listBoards(const std::vector<std::string>& ports, bool scanUsb, std::ostream& out,
               std::ostream& err);

// check FILE: the board file's errors, every one; a summary of the board when there are none.
int checkBoardFile(const std::string& path, std::ostream& out, std::ostream& err);

// serial PORT N: writes the serial number into the board's EEPROM.
int setBoardSerial(const std::string& port, int serial, std::ostream& out, std::ostream& err);

// watch PORT: configures the board from its board file (the file given, or the one with the
// board's serial number in `boardsFolder`) and prints every change of its pins with what the
// runtime would see, until `stop` is set or `seconds` have passed (0: no limit).
int watchBoard(const std::string& port, const std::string& boardFile,
               const std::string& boardsFolder, int seconds, const std::atomic<bool>& stop,
               std::ostream& out, std::ostream& err);

// flash PORT: the avrdude command line that writes `hexFile` into a board of `kind`.
// programmerBaud 0: the bootloader's usual speed (115200).
std::vector<std::string> avrdudeArguments(const devices::boards::BoardKind& kind,
                                          const std::string& port, const std::string& hexFile,
                                          int programmerBaud);
// The bundled firmware for `kind` ("firmware/kivo_board_mega2560.hex" among the program's data).
std::string bundledFirmware(const devices::boards::BoardKind& kind);
// Writes the firmware with avrdude (started with an argument list, its output passed through).
// kindWord empty: the kind the running firmware reports. dryRun: prints the command only.
int flashBoard(const std::string& port, const std::string& kindWord, const std::string& hexFile,
               int programmerBaud, bool dryRun, std::ostream& out, std::ostream& err);

}  // namespace kivo::board_tool

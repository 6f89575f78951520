// The board file: boards/NAME.board beside kivo.ini says which board (by its serial number) it
// describes and which pin is which input, encoder, output, analogue channel, servo or display.
// The runtime sends it to the board as the board's configuration; the board is then an
// expansion card whose inputs, outputs and digits are the numbers written here.
//
//   # comment (from "#" to the end of the line)
//   board mega2560 | uno | nano
//   serial N                                        0 to 9999: the board it describes
//   baud 115200 | 1000000                           optional: the board's speed
//   switch pin P input N                            N: 0 to 287
//   encoder pins A B input N [detent 1|2|4]         inputs N and N+1; default detent 4
//   output pin P output N [inverted]                N: 0 to 255
//   analog pin P channel C                          C: 1 to 4; P an analogue pin
//   servo pin P servo S [min US max US]             S: 1 to 8; P a PWM pin; 1000 to 2000 us
//   display din P clk P cs P chips K digits F[-L] [intensity I]
//                                                   K: 1 to 8 chips of 8 digits from digit F;
//                                                   L defaults to F + 8K - 1; I: 0 to 15 (8)
//
// Words are read in any case; pins are numbers or analogue names (A0). Every error is kept, each
// naming the file, the line and, where one is concerned, the pin; a file with errors is not used.
//
// Plain values, no I/O except readBoardFile and loadBoardFolder.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "devices/boards/board_kinds.h"
#include "firmware/board/kivo_board/board_frame.h"

namespace kivo::devices::boards {

inline constexpr int kMaxSerial = 9999;
inline constexpr int kMaxInput = 287;  // 4 modules of 72 inputs
inline constexpr int kMaxOutput = 255;
inline constexpr int kMaxDigit = 255;  // 4 modules of 64 digits
inline constexpr int kAnalogChannels = 4;
inline constexpr int kMaxServo = kivo_board::kMaxServos;  // servos 1 to 8
inline constexpr int kMaxChips = 8;
inline constexpr int kDigitsPerChip = 8;
inline constexpr int kShortestPulse = 400;  // us, the limits of the servo pulse range
inline constexpr int kLongestPulse = 2600;
inline constexpr int kSlowBaud = 115200;
inline constexpr int kFastBaud = 1000000;
// Per expansion card module, as the device layer counts them.
inline constexpr int kInputsPerModule = 72;
inline constexpr int kOutputsPerModule = 64;
inline constexpr int kDigitsPerModule = 64;

// The values are the item kinds of CONFIG_ITEM.
enum class ItemKind : std::uint8_t { Switch = 1, Encoder, Output, Analog, Servo, Display };

struct BoardItem {
    ItemKind kind = ItemKind::Switch;
    int line = 0;                         // line in the file
    std::array<int, 3> pins{-1, -1, -1};  // encoder: A, B; display: DIN, CLK, CS
    // switch: input; encoder: first input; output: output; analog: channel; servo: servo;
    // display: first digit.
    int number = 0;
    int detent = 4;  // encoder: transitions per detent
    bool inverted = false;
    int shortestUs = 1000;  // servo pulse range
    int longestUs = 2000;
    int chips = 1;  // display
    int lastDigit = 0;
    int intensity = 8;

    int pinCount() const;
    // The display's digits as the board maps them: chips × 8 from the first.
    int lastMappedDigit() const { return number + chips * kDigitsPerChip - 1; }

    bool operator==(const BoardItem&) const = default;
};

struct BoardFile {
    std::string path;  // as given, for messages
    const BoardKind* kind = nullptr;
    int serial = -1;
    int baud = 0;  // 0: not written
    std::vector<BoardItem> items;

    // The expansion card modules the highest input, output and digit need (at least 1).
    int modules() const;
};

struct BoardFileError {
    std::string file;
    int line = 0;     // 0: the file as a whole
    std::string pin;  // "54 (A0)", empty when no pin is concerned
    std::string message;

    // "boards/panel.board, line 12, pin 54 (A0): ..."
    std::string text() const;
};

struct BoardFileResult {
    BoardFile file;
    std::vector<BoardFileError> errors;
    bool ok() const { return errors.empty(); }
};

// Reads the text of the board file `path`.
BoardFileResult parseBoardFile(std::string_view text, const std::string& path);
// Reads the file (a regular file of at most 64 KiB).
BoardFileResult readBoardFile(const std::string& path);
// The file in its plain form: the lines in the order above, one item a line, options only where
// they differ from the defaults. Reading it back gives the same board.
std::string formatBoardFile(const BoardFile& file);

// Every *.board file of a folder, in name order.
struct BoardFolder {
    std::vector<BoardFile> files;  // the usable ones
    std::vector<BoardFileError> errors;

    const BoardFile* bySerial(int serial) const;
};
// A missing folder gives no files and no errors. Files with errors are left out, and so are two
// files that describe the same serial number (an error names both).
BoardFolder loadBoardFolder(const std::string& folder);
// The boards folder beside a settings file: "<folder of kivo.ini>/boards".
std::string boardFolderFor(const std::string& settingsFile);

}  // namespace kivo::devices::boards

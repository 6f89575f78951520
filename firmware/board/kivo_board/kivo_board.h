// The KIVO board firmware: one program for the Mega 2560 and the Uno/Nano that speaks the line
// protocol of board_frame.h (docs/boards.md) on UART0 and gets its whole pin configuration from
// the runtime.
//
// Built two ways: as the sketch kivo_board.ino in the Arduino IDE (the core's main() calls
// setup() and loop(), which call these), or with plain avr-gcc and firmware/board/main.cpp.
// Either way the firmware uses avr-libc only: its own USART0 interrupts, Timer1 for servos,
// Timer2 for the 1 kHz scan tick and the PCINT interrupts for encoders; it leaves Timer0 (and
// its overflow interrupt) to the Arduino core.
#ifndef KIVO_BOARD_H
#define KIVO_BOARD_H

#include <stdint.h>

namespace kivo_board {

const uint8_t kFirmwareMajor = 1;
const uint8_t kFirmwareMinor = 0;

// Where the serial number lives in EEPROM (u16; erased EEPROM, 0xFFFF, reads as serial 0).
const uint16_t kSerialAddress = 0;

}  // namespace kivo_board

// Sets the hardware up and sends IDENT (configured = 0).
void kivoBoardSetup();
// One pass of the main loop: received frames, then the reports.
void kivoBoardLoop();

#endif  // KIVO_BOARD_H

// UART0 to the runtime: interrupt-driven rings in both directions and the frames of
// board_frame.h on top of them.
//
// The receive interrupt fills a ring that the main loop drains; the data-register-empty
// interrupt drains the send ring that the main loop fills. Only the main loop calls these
// functions.
#ifndef KIVO_SERIAL_LINK_H
#define KIVO_SERIAL_LINK_H

#include <stdint.h>

#ifndef KIVO_BAUD
#define KIVO_BAUD 115200UL
#endif

namespace kivo_board {

// The longest frame the board sends: two zeros around COBS(code, payload, CRC).
const uint8_t kLongestFrame = 48 + 3 + 2 + 2;

void serialBegin();
// Takes one received byte; false when none is waiting.
bool serialRead(uint8_t& byte);
// Free bytes in the send ring; the reporting code sends only when a frame fits, so that it never
// waits while commands arrive.
uint8_t serialSendRoom();
// Sends one frame, waiting for room when the ring is full.
void sendFrame(uint8_t code, const uint8_t* payload, uint8_t size);

}  // namespace kivo_board

#endif  // KIVO_SERIAL_LINK_H

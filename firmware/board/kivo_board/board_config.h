// The pin configuration the runtime sends: CONFIG_CLEAR, CONFIG_ITEMs, CONFIG_END.
//
// Items are checked as they arrive, against the board's pins and against each other; the first
// refused item is remembered and every later one ignored until CONFIG_END reports it. Only a
// configuration without a refused item is started. A CONFIG_ITEM that arrives while a
// configuration runs stops it first, as CONFIG_CLEAR does.
#ifndef KIVO_BOARD_CONFIG_H
#define KIVO_BOARD_CONFIG_H

#include <stdint.h>

namespace kivo_board {

// Stops every input and output, every pin back to input, nothing configured.
void configClear();
// One CONFIG_ITEM payload: item kind, then the kind's fields.
void configItem(const uint8_t* payload, uint8_t size);
// Starts the configuration when no item was refused; returns the CONFIG_DONE status and sets
// `item` to the refused item's index (items count from 0 after CONFIG_CLEAR; 0 when none).
uint8_t configEnd(uint8_t& item);
bool configured();

// Input number of the switch on port index `portIndex`, bit `bit`.
uint16_t switchInput(uint8_t portIndex, uint8_t bit);
// Every pin of output `output` to `on` (inverted outputs the other way); unknown outputs are
// ignored.
void driveOutput(uint16_t output, bool on);

}  // namespace kivo_board

#endif  // KIVO_BOARD_CONFIG_H

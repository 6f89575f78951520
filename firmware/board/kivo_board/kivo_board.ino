// KIVO board firmware as an Arduino sketch: open this folder in the Arduino IDE, choose
// "Arduino Mega or Mega 2560" or "Arduino Uno" (or Nano), and upload. The code is in the .cpp
// files beside this one and uses avr-libc only; see kivo_board.h.
#include "kivo_board.h"

void setup() {
    kivoBoardSetup();
}

void loop() {
    kivoBoardLoop();
}

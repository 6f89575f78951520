// The KIVO board firmware built with plain avr-gcc (firmware/CMakeLists.txt): the sketch's
// sources from kivo_board/ with this main() in place of the Arduino core's.
#include "kivo_board/kivo_board.h"

int main() {
    kivoBoardSetup();
    for (;;)
        kivoBoardLoop();
}

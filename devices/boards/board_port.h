// What the device layer knows of a board: the place its outputs, digits and servos go. The board
// link (board_link.h) implements it; a c_device of a board refers to its link through it, beside
// the USB handle and the bus device of the other cards.
#pragma once

namespace kivo::devices {

class BoardPort {
public:
    virtual ~BoardPort() = default;
    // Called by c_exp from set-variable, on any thread with the variable lock held: each records
    // the value and returns at once; the link sends it from the main thread.
    virtual void setOutput(int output, int value) = 0;
    virtual void setDigit(int digit, int code) = 0;
    virtual void setServo(int servo, int position) = 0;
};

}  // namespace kivo::devices

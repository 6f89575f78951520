/*
 * Drives the motors by dead reckoning: each tick compares a motor's target angle with the position
 * counted here, queues a limited number of steps and adds them to that position. Bindings and
 * input reports supply the steps per revolution and the active flag, without which a motor stands
 * still. Commands collect in report_, and flush sends it once per tick and then resets it.
 */
#include "devices/cards/c_stp.h"

#include <algorithm>
#include <cstdlib>

#include "core/value_math.h"
#include "devices/c_device.h"

namespace kivo::devices {

namespace {

constexpr int64_t kFullTurn = 36000;  // hundredths of a degree
constexpr int64_t kHalfTurn = 18000;
constexpr std::uint8_t kReverse = 64;  // added to the command base for a backward step
constexpr std::uint8_t kModeHold = 192;

int64_t roundToSteps(double x) {
    int64_t out = 0;
    return roundToInt64(x, out) ? out : 0;
}

}  // namespace

int64_t stepperStepsToTarget(int32_t target, int32_t perRevolution, int32_t position) {
    const int64_t f = perRevolution;
    const int64_t g = position;
    const int64_t b = target;
    const int64_t t = roundToSteps(static_cast<double>(b) * static_cast<double>(f) / 36000.0);
    // With 1000 steps per revolution, position 900 and target 1000 (10 degrees), t is 28 and a is
    // 32400. The difference of -31400 is more than half a turn back, so the result is 28 + 1000 -
    // 900 = 128 steps forward through 0. A perRevolution of 0 would divide by zero here; motion
    // skips such motors.
    const int64_t a = roundToSteps(36000.0 * static_cast<double>(g) / static_cast<double>(f));
    const int64_t delta = b - a;
    if (delta < -kHalfTurn) return t + f - g;
    if (delta < 0) return t - g;
    if (delta > kHalfTurn) return t - (g + f);
    if (delta > 0) return t - g;
    return 0;
}

c_stp::c_stp(c_device& owner, DriverServices& services)
    : AuxDriver(owner, services), ad_(std::make_unique<c_ad>(owner, owner.caps.analogInputs)) {
    clearImage();
}

void c_stp::clearImage() {
    std::fill(report_.begin() + 1, report_.end(), std::uint8_t{0});
    report_[7] = 128;
}

void c_stp::bindStepper(int ioNumber, int mode, int posL, int posC, int posR) {
    if (!validMotor(ioNumber)) return;
    Motor& m = motorRef(ioNumber);
    m.mode = mode;
    m.base = static_cast<std::uint8_t>(posL & 0xFF);
    if (posC != 0) m.perRevolution = posC;
    m.limit = posR;
}

void c_stp::setStepperTarget(int motor, int32_t target) {
    if (!validMotor(motor)) return;
    motorRef(motor).target = target >= 0 ? target : low32(kFullTurn - static_cast<int64_t>(target));
}

void c_stp::initialiseSteppers() {
    std::array<std::uint8_t, kReportSize> init{};
    for (int m = 1; m <= kMotors; ++m) {
        init[static_cast<std::size_t>(2 * m - 1)] = motor(m).mode == 1 ? kModeHold : 0;
    }
    init[7] = 3;
    send(init);
    // These commands only go into report_, so they leave with the next flush, after the mode
    // report sent above.
    for (int m = 1; m <= kMotors; ++m) {
        if (motor(m).base != 0) queueStep(m, static_cast<std::uint8_t>(motor(m).base - 128), 0);
    }
}

void c_stp::queueStep(int motor, std::uint8_t command, std::uint8_t count) {
    if (!validMotor(motor)) return;
    // Motor 2 uses bytes 3 and 4. A second command for the same motor before the flush replaces
    // the first.
    report_[static_cast<std::size_t>(2 * motor - 1)] = command;
    report_[static_cast<std::size_t>(2 * motor)] = count;
    report_[7] = 3;
    dirty_ = true;
}

void c_stp::inputReport(std::span<const std::uint8_t> data) {
    if (data.size() >= 2 && data[0] >= 1 && data[0] <= 4) ad_->setChannel(data[0], data[1]);
    ad_->setChannel(4, 0);
    ad_->setChannel(5, 0);
    for (int m = 1; m <= kMotors; ++m) {
        const std::size_t lo = static_cast<std::size_t>(2 * m);
        if (lo + 1 >= data.size()) break;
        const int32_t word = data[lo] | (data[lo + 1] << 8);
        // A zero word changes nothing: a motor that has become active stays so.
        if (word == 0) continue;
        Motor& motor = motorRef(m);
        motor.active = 1;
        if (motor.perRevolution == 0) motor.perRevolution = word;
    }
    ad_->markChanged();
}

void c_stp::motion() {
    for (int m = 1; m <= kMotors; ++m) {
        Motor& motor = motorRef(m);
        const int64_t f = motor.perRevolution;
        if (!motor.active || f <= 0) continue;
        const int64_t h = stepperStepsToTarget(motor.target, motor.perRevolution, motor.position);
        // The clamp keeps the count within its one byte; a limit of 0 or less holds the motor
        // still.
        const int64_t limit = std::clamp<int64_t>(motor.limit, 0, kMaxStepsPerTick);
        const int64_t n = std::min<int64_t>(h < 0 ? -h : h, limit);
        if (n <= 0) continue;
        const int64_t moved = motor.position + (h < 0 ? -n : n);
        // The double modulo keeps the position in 0 to f - 1 when stepping back through 0: with f
        // = 200, position 10 less 30 steps is -20, stored as 180.
        motor.position = static_cast<int32_t>(((moved % f) + f) % f);
        const auto command = static_cast<std::uint8_t>(motor.base + (h < 0 ? kReverse : 0));
        queueStep(m, command, static_cast<std::uint8_t>(n));
    }
}

void c_stp::flush() {
    if (!dirty_) return;
    send(report_);
    // Without this reset the next report would repeat the step counts just sent for motors that
    // have no new command.
    clearImage();
    dirty_ = false;
}

void c_stp::tick(const DriverStep&) {
    motion();
    flush();
}

}  // namespace kivo::devices

// What the bridge's cycle needs from a simulator back end (X-Plane over UDP, FlightGear's
// generic output and telnet port): the simulator's values as they arrive, writes and commands
// towards the simulator, periodic work (subscriptions, polls, resubscription) and a clean goodbye.
//
// A back end is logic only: bytes come in through its own received(...) call and go out
// through the sender it was given, so tests and fuzz targets drive it without sockets. It
// lives on the bridge's one thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace kivo::simbridge {

using Clock = std::chrono::steady_clock;

// One simulator variable of the mapping file (items with the same path share one).
struct SimVariable {
    std::string path;
    bool read = false;     // its value is mirrored into offsets (in, both)
    bool command = false;  // a command (cmd items), fired instead of written
};

struct BackendEvents {
    // A value of variable `variable` (index into the back end's variable list) arrived.
    std::function<void(std::size_t variable, double value)> value;
    std::function<void(const std::string& line)> log;
};

class SimBackend {
public:
    virtual ~SimBackend() = default;
    // Called at the cycle rate.
    virtual void tick(Clock::time_point now) = 0;
    virtual void write(std::size_t variable, double value, Clock::time_point now) = 0;
    virtual void fire(std::size_t variable, Clock::time_point now) = 0;
    // Leaving (normal exit or SIGTERM): stop the simulator's traffic. `pause` is called
    // between bursts so that a simulator that takes a limited number of requests per frame
    // gets them all.
    virtual void stop(const std::function<void()>& pause) = 0;
};

}  // namespace kivo::simbridge

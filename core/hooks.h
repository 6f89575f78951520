// Small interfaces through which the core reaches the rest of the runtime. Each has a do-nothing
// default so that a core built alone (tests, tools) needs none of them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kivo {

struct TVariable;

// The runtime's log panel (or standard output when headless). Lines carry no time stamp.
class LogSink {
public:
    virtual ~LogSink() = default;
    virtual void log(std::string_view line) = 0;
};

// Messages that the desktop programs show as message boxes; tests capture them.
class UserMessages {
public:
    enum class Icon { Information, Warning, Error };
    virtual ~UserMessages() = default;
    virtual void show(Icon icon, std::string_view caption, std::string_view text) = 0;
};

// Announces a changed value to the ZELP server's subscribers of the variable. Called with the
// variable lock held; it must never block (the server queues the text per connection).
class Announcer {
public:
    virtual ~Announcer() = default;
    virtual void announce(const TVariable& v, int32_t value) = 0;
};

// Outputs of set-variable that are not card drivers: the two ZELP client links, sounds and key
// sequences. Called with the variable lock held; implementations queue and return.
class LinkOutputs {
public:
    virtual ~LinkOutputs() = default;
    // link 0 or 1: send "Arn.Resp:<remoteNumber>=<value>:" if that link is connected.
    virtual void sendToZelpLink(int /*link*/, int /*remoteNumber*/, int32_t /*value*/) {}
    virtual void soundOutput(int /*soundNumber*/, bool /*stop*/) {}
    // SETSOUND: frequency and volume -1 keep the current value; already clamped by the caller.
    virtual void setSound(int /*soundNumber*/, int /*frequency*/, int /*volume*/, int /*pan*/) {}
    virtual void keySequence(int /*sequenceNumber*/) {}
};

}  // namespace kivo

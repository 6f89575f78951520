// A Script with fakes for every hook, built in memory, for the propagation, executor and function
// tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/executor.h"
#include "core/script.h"
#include "core/script_builder.h"

namespace kivo::testing {

class CapturingLog : public LogSink {
public:
    // The view is copied into a string, so a line can still be compared after the caller's buffer
    // is gone.
    void log(std::string_view line) override { lines.emplace_back(line); }
    std::vector<std::string> lines;
};

class RecordingAnnouncer : public Announcer {
public:
    void announce(const TVariable& v, int32_t value) override {
        // Only the number is kept, not a reference to the variable. All variables share one list,
        // so the order between them can be checked as well as the values that of() picks out.
        announced.emplace_back(v.number, value);
    }
    // The values announced for variable n, in order.
    std::vector<int32_t> of(int n) const {
        std::vector<int32_t> values;
        for (const auto& [number, value] : announced) {
            if (number == n) values.push_back(value);
        }
        return values;
    }
    std::vector<std::pair<int, int32_t>> announced;
};

// Records every output call as one line of text, so tests compare what was sent.
class RecordingLinks : public LinkOutputs {
public:
    void sendToZelpLink(int link, int remote, int32_t value) override {
        // For example, link 1, remote 30 and value 5 give "zelp 1 30=5".
        calls.push_back("zelp " + std::to_string(link) + " " + std::to_string(remote) + "=" +
                        std::to_string(value));
    }
    void soundOutput(int sound, bool stop) override {
        calls.push_back((stop ? "stop " : "play ") + std::to_string(sound));
    }
    void setSound(int sound, int f, int v, int p) override {
        calls.push_back("setsound " + std::to_string(sound) + " f" + std::to_string(f) + " v" +
                        std::to_string(v) + " p" + std::to_string(p));
    }
    void keySequence(int n) override { calls.push_back("keys " + std::to_string(n)); }
    std::vector<std::string> calls;
};

class RecordingCard : public CardDriver {
public:
    explicit RecordingCard(CardClass cls) : cls_(cls) {}
    CardClass cardClass() const override { return cls_; }
    void setOutput(int io, bool on) override { add("out", io, on); }
    void showNumber(int first, int count, int32_t v) override { add("number", first, count, v); }
    void showSpecial(int first, int count, int code) override {
        add("special", first, count, code);
    }
    void setServo(int io, int p) override { add("servo", io, p); }
    void setMotor(int io, int32_t v, int accel) override { add("motor", io, v, accel); }
    void setConfigByte(int io, std::uint8_t v) override { add("config", io, v); }
    void setStepperTarget(int ch, int32_t t) override { add("stepper", ch, t); }
    void setUsbServo(int s, int p, std::string_view type) override {
        add("usbservo", s, p);
        // add() formats its arguments with std::to_string, which takes no text, so the type is
        // appended to the line add() has just pushed. The two statements must stay in this order.
        calls.back() += " " + std::string(type);
    }
    void setRelay(int r, bool on) override { add("relay", r, on); }
    void setDcMotor(int m, int32_t v) override { add("dcmotor", m, v); }
    std::vector<std::string> calls;

private:
    // The fold expression appends the arguments from left to right, each after a space. A bool
    // prints as 0 or 1 and a byte as a number, so setOutput(3, true) gives "out 3 1".
    template <typename... Args>
    void add(const char* what, Args... args) {
        std::string line = what;
        ((line += " " + std::to_string(args)), ...);
        calls.push_back(line);
    }
    CardClass cls_;
};

// Names parameterised cases after the `name` member of their parameter.
struct CaseName {
    // P needs a `name` member that converts to std::string. GoogleTest wants the names to be
    // unique and free of spaces and punctuation.
    template <typename P>
    std::string operator()(const ::testing::TestParamInfo<P>& param) const {
        return param.param.name;
    }
};

class ScriptFixture : public ::testing::Test {
protected:
    ScriptFixture() {
        // The constructor body runs after every member is built, so the addresses handed over
        // belong to finished objects.
        script.setLog(&log);
        script.setAnnouncer(&announcer);
        script.setLinkOutputs(&links);
    }

    TVariable& var(int n) { return *script.variable(n); }
    int32_t value(int n) { return script.variable(n)->value; }
    // Goes through setVariable() instead of writing `value`, so a test gets whatever the script
    // does on an assignment.
    void set(int n, int32_t v) { script.setVariable(var(n), v); }
    void tick(int count = 1) {
        for (int i = 0; i < count; ++i)
            script.tickTimedWork();
    }

    // On the heap: a Script holds 10000 slots, too large for a test object or a stack frame.
    std::unique_ptr<Script> scriptOwner = std::make_unique<Script>();
    // Members are initialised in declaration order: the owner must stay above this reference, and
    // the reference above the builder that uses it.
    Script& script = *scriptOwner;
    ScriptBuilder build{script};
    CapturingLog log;
    RecordingAnnouncer announcer;
    RecordingLinks links;
};

}  // namespace kivo::testing

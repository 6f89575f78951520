// Arbitrary bytes through the server's line framing and line handling (subscriptions, writes
// through set-variable, probes, requests) and through the client's framing and pair parsing.
// The input is cut into segments at every byte 0xFF, so that lines also arrive split.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/script.h"
#include "net/zelp_codec.h"
#include "net/zelp_session.h"

namespace {

class Sink : public kivo::ZelpSessionSink {
public:
    void send(std::string_view lines) override { sent += lines.size(); }
    void log(std::string_view) override {}
    void requestReload() override {}
    void requestExit() override {}
    std::size_t sent = 0;
};

class Subscriber : public kivo::VariableSubscriber {};

// Counts announcements so that the subscriber lists are walked as the server would walk them.
class CountingAnnouncer : public kivo::Announcer {
public:
    void announce(const kivo::TVariable& v, int32_t) override { count += v.subscribers.size(); }
    std::size_t count = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static kivo::Script script;
    static CountingAnnouncer announcer;
    script.setAnnouncer(&announcer);
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    Subscriber self;
    Sink sink;
    kivo::ZelpSession session(self, sink, "fuzz");
    kivo::zelp::ClientFramer client;
    std::string_view rest = input;
    bool open = true;
    while (!rest.empty()) {
        const std::size_t cut = rest.find('\xff');
        const std::string_view segment = rest.substr(0, cut);
        rest = cut == std::string_view::npos ? std::string_view{} : rest.substr(cut + 1);
        if (open) open = session.receive(script, segment) == kivo::ZelpSession::Outcome::Open;
        if (open && segment.empty()) session.silentPeriod();
        client.feed(segment);
        std::string line;
        while (client.next(line)) {
            if (line.starts_with(kivo::zelp::kResp)) {
                (void)kivo::zelp::parsePairList(
                    std::string_view(line).substr(kivo::zelp::kResp.size()));
            }
        }
    }
    // The closed handling must leave no entry of this connection behind.
    session.unsubscribeAll(script);
    for (int n = 0; n < kivo::kVariableCount; ++n) {
        for (auto* s : script.variable(n)->subscribers) {
            if (s == &self) __builtin_trap();
        }
    }
    return 0;
}

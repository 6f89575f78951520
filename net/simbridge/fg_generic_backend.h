// The fg-generic back end. FlightGear's values come from its generic output: one UDP datagram
// per frame at the map's rate, one field per property of the map's protocol (see
// fg_generic_protocol.h). Writes ("set path value") and commands ("run name") go over one TCP
// connection to FlightGear's telnet (props) port in data mode, where FlightGear answers neither.
//
// Why not read over telnet: FlightGear's props server sends at most 512 bytes per poll and drops
// every message that does not fit its 16 KB output buffer. With the instrument outputs that are
// written every frame subscribed, changes of radios and switches and the answers to get were
// lost for good. The generic output carries every value in every frame, tied properties too, so
// a lost datagram costs one frame and the last value always arrives.
//
// Nothing here waits for an answer. A write counts as done when the generic output shows the
// value; one that does not show within kConfirm is set again, kSends times in all (the telnet
// connection was replaced meanwhile, FlightGear was busy loading). Commands are never repeated.
// Properties for which FlightGear has no value (empty fields: the loaded aircraft lacks them)
// are listed in the log once each, in one line per frame that finds new ones. A property counts
// as lacking once its field has stayed empty for kLacking of arriving output, since FlightGear
// sends while it still loads and its instruments and systems fill their properties later.
//
// Logic only, on the bridge's thread: the sockets' owner calls connected(), disconnected(),
// telnetReceived() and genericReceived(); lines go out through the sender, with CR LF added
// there.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "net/simbridge/log_limiter.h"
#include "net/simbridge/sim_backend.h"
#include "net/simbridge/telnet_lines.h"

namespace kivo::simbridge {

class FgGenericBackend : public SimBackend {
public:
    using Sender = std::function<void(std::string_view line)>;  // a line without its CR LF
    static constexpr std::chrono::milliseconds kConfirm{400};
    static constexpr int kSends = 3;
    static constexpr std::chrono::seconds kSilence{3};
    static constexpr std::chrono::seconds kLacking{10};

    // `genericPort` only names the port in log lines.
    FgGenericBackend(std::vector<SimVariable> variables, std::uint16_t genericPort, Sender send,
                     BackendEvents events);

    // The telnet connection.
    void connected(Clock::time_point now);
    void disconnected();
    void telnetReceived(std::span<const std::uint8_t> bytes, Clock::time_point now);
    // A datagram of the generic output from FlightGear's address; true when it is a line of
    // this map's protocol.
    bool genericReceived(std::span<const std::uint8_t> datagram, Clock::time_point now);

    void tick(Clock::time_point now) override;
    void write(std::size_t variable, double value, Clock::time_point now) override;
    void fire(std::size_t variable, Clock::time_point now) override;
    void stop(const std::function<void()>& pause) override;

    bool isConnected() const { return connected_; }
    // Lines of the map's protocol are arriving.
    bool receiving() const { return receiving_; }
    const std::vector<std::string>& protocolProperties() const { return properties_; }
    const std::string& signature() const { return signature_; }
    // Writes sent and not yet seen in the generic output.
    std::size_t unconfirmedWrites() const { return pending_.size(); }

    // A value as set sends it: the shortest text that reads back as the same double.
    static std::string formatValue(double value);

private:
    struct PendingWrite {
        double value = 0;
        int sends = 0;
        Clock::time_point due{};  // when it is set again
    };
    void sendSet(std::size_t variable, PendingWrite& write, Clock::time_point now);
    void frame(const std::vector<std::string_view>& fields, Clock::time_point now);

    std::vector<SimVariable> variables_;
    std::uint16_t genericPort_;
    Sender send_;
    BackendEvents events_;
    std::vector<std::string> properties_;
    std::vector<std::size_t> variableOfField_;
    std::string signature_;
    std::vector<bool> listedMissing_;  // per field: already named as lacking a value
    std::vector<std::optional<Clock::time_point>> emptySince_;  // per field
    std::map<std::size_t, PendingWrite> pending_;
    TelnetLines lines_;
    bool connected_ = false;
    bool started_ = false;
    bool receiving_ = false;
    bool silenceLogged_ = false;  // the current outage of the generic output was logged
    Clock::time_point since_{};   // first tick, or the last line of the map's protocol
    LogLimiter otherProtocol_;
    LogLimiter notANumber_;
    LogLimiter telnetText_;
    LogLimiter notTaken_;
    LogLimiter notConnected_;
};

}  // namespace kivo::simbridge

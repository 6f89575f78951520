// The runtime's simulator link: ties the script's simulator-write and simulator-read lists to
// offsets of the server through an OffsetClient, in the refresh phases of the poll tick:
//   write  every write-list variable whose write-pending flag is set, one exchange each;
//   read   every read-list variable in one exchange;
//   apply  set-variable of each read value, marked as coming from the simulator;
// and Connect (open, status texts, retry) when the link is not open. A failed Connect is
// followed by a pause (ReconnectBackoff: 0.5 s doubling to 8 s, back to 0.5 s once the server
// answers), during which neither the poll nor the one-second tick tries the server again.
//
// The exchanges run on the link's worker thread (sim_link_worker.h): refresh(), connect() and
// retry() hand the work over and return at once, and the outcome is applied by collect() on the
// main thread: at the next poll, or as soon as it is ready when a result notifier posts
// collect() to the main thread. While the worker still waits for a slow server, a poll hands
// over nothing new: the values the script changes meanwhile stay pending and go out with the
// next cycle. Writes that did not reach the server (time-out, server gone) are pending again,
// unless the script has set a newer value, so the last value still reaches the simulator once
// it answers again.
//
// Owned by SimLinkPart (or a test) and used on the main thread only; the variable lock is
// taken around each access to a variable, never across an exchange with the server.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/reconnect_backoff.h"
#include "net/sim/offset_client.h"
#include "net/sim/sim_link_worker.h"

namespace kivo {
class LogSink;
class Script;
struct TVariable;
}  // namespace kivo

namespace kivo::sim {

// Status keys of the main window's simulator panel (also reported by "INFO3" to "INFO5").
inline constexpr std::string_view kStatusKey = "fsuipc.status";
inline constexpr std::string_view kVersionKey = "fsuipc.version";
inline constexpr std::string_view kSimulatorKey = "fsuipc.simulator";
inline constexpr std::string_view kStatusDisabled = "Disabled";
inline constexpr std::string_view kStatusNotConnected = "Active - Not connected";

// One variable of a link list with its offset decoded from the declaration.
struct LinkedOffset {
    TVariable* variable = nullptr;
    std::uint32_t offset = 0;
    std::int32_t length = 0;
    bool isSigned = false;  // typeText "1"
    std::int32_t decimals = 0;
    std::array<std::uint8_t, 8> readBuffer{};
};

// The offset of a declaration: decimal, or hexadecimal after a leading "$"; nullopt when the
// text is neither or lies beyond 0xFFFF.
std::optional<std::uint32_t> parseOffsetText(std::string_view text);

class SimulatorLink {
public:
    using StatusSink = std::function<void(std::string_view key, std::string_view text)>;
    using Now = std::function<std::chrono::steady_clock::time_point()>;

    // `now`: the clock of the pauses between Connect attempts (tests); the steady clock if empty.
    SimulatorLink(SimTransportFactory factory = {}, OffsetClient::Sleeper sleeper = {},
                  Now now = {});
    ~SimulatorLink();

    // Where log lines and status texts go; both optional.
    void setOutputs(LogSink* log, StatusSink status);
    // Closes the link and takes new settings; shows "Disabled" or "Active - Not connected".
    void configure(OffsetClientOptions options, bool disabled);
    // Takes the script's link lists. Variables whose length is not 1, 2, 4 or 8 or whose offset
    // cannot be read are left out, one log line each.
    void bind(Script& script);
    void unbind();

    void connect();  // Connect: Close unless open, Open(any), status texts (at once)
    void refresh();  // the poll tick: write, read and apply phases, then Connect if not open
                     // and the pause after the last failed Connect is over
    void retry();    // the one-second tick: Connect while a retry is wanted and the pause is over
    void close();    // never waits: an exchange in progress is aborted

    // Called on the worker thread when an outcome is ready; it should make the main thread
    // call collect() soon. Without one, outcomes are applied at the next refresh().
    void setResultNotifier(std::function<void()> notify);
    // Applies every outcome the worker has finished (main thread).
    void collect();
    // Waits until the worker is idle, then collects; false when the time ran out (tests).
    bool settle(std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // The worker is exchanging with the server or has work waiting.
    bool busy() const { return worker_->busy(); }

    bool isOpen() const { return open_; }
    bool isDisabled() const { return disabled_; }
    bool retryWanted() const { return retryWanted_; }
    // Failed Connect attempts in a row since the server last answered.
    int failedConnects() const { return backoff_.failures(); }
    SimResult lastResult() const { return lastResult_; }
    const std::vector<LinkedOffset>& writes() const { return writes_; }
    const std::vector<LinkedOffset>& reads() const { return reads_; }

private:
    void submit(bool connectFirst);
    void requeue(const std::vector<SimCycle::Write>& writes);
    void apply(const SimCycleResult& result);
    void connected(const SimCycleResult& result);
    void showStatus(std::string_view text);
    void log(const std::string& line);
    void applyPhase();
    bool connectDue() const { return now_() >= nextConnect_; }

    std::unique_ptr<SimLinkWorker> worker_;
    LogSink* log_ = nullptr;
    StatusSink status_;
    Script* script_ = nullptr;
    std::vector<LinkedOffset> writes_;
    std::vector<LinkedOffset> reads_;
    bool open_ = false;
    bool retryWanted_ = true;
    bool disabled_ = false;
    SimResult lastResult_ = SimResult::Ok;
    std::string shownStatus_;
    Now now_;
    ReconnectBackoff backoff_;
    std::chrono::steady_clock::time_point nextConnect_{};
};

}  // namespace kivo::sim

// The simulator link's worker thread. It owns the offset client and makes every exchange with
// the server, so that a server that stops answering (alive but hung) never holds up the main
// thread: the main thread hands it one cycle of plain offsets and bytes, goes on at once, and
// takes the outcome back later. The worker never touches the script's variables.
//
// Owned by SimulatorLink and driven from the main thread; the worker thread lives from
// construction to destruction. close() and reconfigure() abort an exchange in progress (the
// abort signal ends its waits), so a reload or an exit never waits for a hung server.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/sim/abort_signal.h"
#include "net/sim/offset_client.h"

namespace kivo::sim {

// One piece of work: Connect, the write and read phases of a refresh, or both.
struct SimCycle {
    struct Write {
        std::size_t index = 0;  // in the link's write list
        std::int32_t value = 0;
        std::uint32_t offset = 0;
        std::uint32_t length = 0;
        std::array<std::uint8_t, 8> bytes{};
    };
    struct Read {
        std::uint32_t offset = 0;
        std::uint32_t length = 0;
    };
    bool connect = false;        // Connect first (Close unless open, then Open)
    bool connectIfLost = false;  // Connect after the exchanges when the link is not open
    std::vector<Write> writes;   // one exchange each
    std::vector<Read> reads;     // in as few exchanges as the queue allows
};

struct SimCycleResult {
    std::optional<SimResult> connected;  // the outcome of the cycle's Connect, if it ran one
    std::uint16_t simulatorVersion = 0;
    std::uint32_t moduleVersion = 0;
    std::optional<SimResult> failure;  // the failed exchange that closed the link
    std::string serverError;           // the server's own text for that failure, if any
    // Writes that never reached the server (it timed out, went away, or the link was not open).
    std::vector<SimCycle::Write> unsent;
    bool readsDone = false;  // readBytes holds every read of the cycle, in order
    std::vector<std::array<std::uint8_t, 8>> readBytes;
    bool open = false;  // the link after the cycle
};

class SimLinkWorker {
public:
    SimLinkWorker(SimTransportFactory factory, OffsetClient::Sleeper sleeper);
    ~SimLinkWorker();
    SimLinkWorker(const SimLinkWorker&) = delete;
    SimLinkWorker& operator=(const SimLinkWorker&) = delete;

    // Called on the worker thread whenever a result is ready to be taken.
    void setResultNotifier(std::function<void()> notify);

    // Aborts what runs, drops what waits and every result not yet taken, and closes the link;
    // with options, the client is made anew with them.
    void reconfigure(OffsetClientOptions options);
    void close();

    // Hands over a cycle; false when one is already waiting to run.
    bool submit(SimCycle cycle);
    // A cycle runs or waits.
    bool busy() const;
    // The oldest result not yet taken.
    std::optional<SimCycleResult> takeResult();
    // Waits until no cycle runs or waits; false when the time ran out.
    bool waitIdle(std::chrono::milliseconds timeout);

private:
    void run();
    void restart(std::unique_lock<std::mutex>& lock);
    SimCycleResult work(const SimCycle& cycle);
    void connect(SimCycleResult& result);
    void writePhase(const SimCycle& cycle, SimCycleResult& result);
    void readPhase(const SimCycle& cycle, SimCycleResult& result);
    void fail(SimCycleResult& result, SimResult r);

    SimTransportFactory factory_;
    OffsetClient::Sleeper sleeper_;
    AbortSignal abort_;

    // Shared with the main thread, under mutex_.
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::uint64_t generation_ = 1;  // bumped by close() and reconfigure()
    std::uint64_t clientGeneration_ = 0;
    std::optional<OffsetClientOptions> options_;  // new settings not yet taken up
    std::optional<SimCycle> waiting_;
    bool running_ = false;
    bool stopping_ = false;
    std::deque<SimCycleResult> results_;
    std::function<void()> notify_;

    // The worker thread's own.
    std::unique_ptr<OffsetClient> client_;
    bool linkOpen_ = false;

    std::thread thread_;
};

}  // namespace kivo::sim

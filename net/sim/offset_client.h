// The simulator offset client: Open, Read, Write, Process and Close against kivo_simserver,
// with the result codes of sim_codes.h. Read and Write only queue requests; Process sends the
// whole queue in one exchange, copies each read result to its destination and empties the
// queue. Blocking: Process waits for the server (up to tries x time-out), Open pauses after
// each handshake attempt; raising the options' abort signal ends every such wait at once (the
// call then fails as timed out).
//
// Owned by its user (the runtime's simulator link, the server's command line, tests) and used
// from one thread; not thread-safe.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "net/sim/abort_signal.h"
#include "net/sim/sim_codes.h"
#include "net/sim/sim_endpoint.h"
#include "net/sim/sim_protocol.h"
#include "net/sim/sim_transport.h"

namespace kivo::sim {

// Queue accounting of one Process: a read takes 16 bytes plus its length, a write 12 bytes
// plus its length, and 4 bytes stay free for the end mark.
inline constexpr std::size_t kQueueCapacity = 32512;
inline constexpr std::size_t kReadCost = 16;
inline constexpr std::size_t kWriteCost = 12;
inline constexpr std::size_t kEndMark = 4;
inline constexpr std::uint16_t kClientLibraryVersion = 1004;

struct OffsetClientOptions {
    SimEndpoint endpoint;
    int processTries = 10;
    std::chrono::milliseconds tryTimeout{2000};
    std::chrono::milliseconds retryPause{100};
    int openAttempts = 5;
    std::chrono::milliseconds openPause{100};
    // Ends the waits early while raised; nullptr: none. Must outlive the client.
    const AbortSignal* abort = nullptr;
};

class OffsetClient {
public:
    using Sleeper = std::function<void(std::chrono::milliseconds)>;

    explicit OffsetClient(OffsetClientOptions options, SimTransportFactory factory = {},
                          Sleeper sleeper = {});
    ~OffsetClient();
    OffsetClient(const OffsetClient&) = delete;
    OffsetClient& operator=(const OffsetClient&) = delete;

    // requestedSimulator 0 accepts any simulator.
    SimResult open(std::uint16_t requestedSimulator = 0);
    // `destination` must stay valid until the next process() or close().
    SimResult read(std::uint32_t offset, std::uint32_t length, void* destination);
    SimResult write(std::uint32_t offset, std::uint32_t length, const void* source);
    SimResult process();
    void close();  // allowed in any state

    bool isOpen() const { return open_; }
    std::uint16_t simulatorVersion() const { return simulatorVersion_; }
    std::uint32_t moduleVersion() const { return moduleVersion_; }
    // The text of the last error frame the server sent (for log lines), else empty.
    const std::string& lastServerError() const { return lastServerError_; }
    const OffsetClientOptions& options() const { return options_; }

private:
    SimResult exchange();
    void clearQueue();
    bool aborted() const { return options_.abort != nullptr && options_.abort->raised(); }

    struct PendingRead {
        std::uint32_t length;
        void* destination;
    };

    OffsetClientOptions options_;
    SimTransportFactory factory_;
    Sleeper sleep_;
    std::unique_ptr<SimTransport> transport_;  // set from a successful connect to Close
    bool open_ = false;                        // the handshake succeeded
    std::uint16_t simulatorVersion_ = 0;
    std::uint32_t moduleVersion_ = 0;
    RequestBuilder queue_;
    std::vector<PendingRead> reads_;
    std::size_t queuedBytes_ = 0;
    std::uint32_t sequence_ = 0;
    std::vector<std::uint8_t> reply_;
    std::string lastServerError_;
};

}  // namespace kivo::sim

// How the offset client reaches the server: one request frame out, one reply frame back.
// The socket transport is the real one; tests give the client a factory that makes fakes
// (a server that never answers, a broken connection, a garbled reply).
// A transport is owned by one OffsetClient and used from that client's thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "net/sim/sim_endpoint.h"

namespace kivo::sim {

class AbortSignal;

class SimTransport {
public:
    enum class Status {
        Ok,        // a complete reply frame is in `reply`
        TimedOut,  // nothing (or only part of a reply) arrived in time
        Failed,    // the system reported an error: refused, reset, closed by the server
        BadReply,  // the bytes received are not a frame of the protocol
    };
    virtual ~SimTransport() = default;
    // Establishes the connection; false when nobody listens at the endpoint.
    virtual bool connect() = 0;
    // True when the server is reached over the network rather than a local socket.
    virtual bool isRemote() const = 0;
    // Sends one request frame and waits up to `timeout` for one reply frame (header and
    // payload). A broken connection is re-established first. After anything but Ok the
    // connection is dropped, so no late reply can be mistaken for the next one's.
    virtual Status exchange(std::span<const std::uint8_t> request, std::vector<std::uint8_t>& reply,
                            std::chrono::milliseconds timeout) = 0;
    virtual void close() = 0;
    // Waits end early (as a time-out) while `signal` is raised; nullptr: no such signal. The
    // signal outlives the transport. Transports that never wait may ignore it.
    virtual void setAbortSignal(const AbortSignal* signal) { (void)signal; }
};

using SimTransportFactory = std::function<std::unique_ptr<SimTransport>(const SimEndpoint&)>;

// The socket transport over a Unix-domain socket or TCP (with TCP_NODELAY).
std::unique_ptr<SimTransport> makeSocketTransport(const SimEndpoint& endpoint);

}  // namespace kivo::sim

// The server side of one client connection: turns the byte stream received from the client
// into frames, runs each request against the shared offset space and appends the reply frames
// to an output buffer. A frame that cannot be trusted for framing (wrong magic, wrong version,
// oversized payload) gets an error reply and asks the caller to close the connection after
// sending it; a well-framed but malformed request gets an error reply and the connection stays.
// Owned by the server loop; one per connection.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "net/sim/offset_space.h"

namespace kivo::sim {

class SimSession {
public:
    explicit SimSession(OffsetSpace& space) : space_(space) {}

    // Replies waiting beyond this size stop the processing of further buffered frames, so a
    // client that sends requests but never reads its replies cannot grow the server's memory.
    static constexpr std::size_t kMaxPendingOutput = 2 * 1024 * 1024;

    // Consumes received bytes (possibly none, to go on with frames buffered earlier) and
    // appends replies to `out` while it holds less than kMaxPendingOutput. Returns false once
    // the connection must be closed (after `out` is sent); later input is ignored.
    bool receive(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& out);
    // True when a complete frame waits for `out` to drain.
    bool hasBufferedFrame() const;
    // Bytes of a frame received only in part (a client that disconnects leaves them behind).
    std::size_t pendingInput() const { return in_.size(); }

private:
    OffsetSpace& space_;
    std::vector<std::uint8_t> in_;
    bool closing_ = false;
};

}  // namespace kivo::sim

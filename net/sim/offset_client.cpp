/*
 * Queues reads and writes and carries them out together in one request and reply. read() and
 * write() append to queue_ and charge queuedBytes_, and read() also notes its destination in
 * reads_. process() passes the batch to exchange(), which sends it with retries, checks the reply
 * and copies the data out in queue order. open() runs its handshake through these same calls, so
 * they depend on transport_ being set and not on open_.
 */
#include "net/sim/offset_client.h"

#include <bit>
#include <cstring>
#include <thread>

#include "net/sim/offset_space.h"

namespace kivo::sim {

// Read results are copied as raw bytes, and the offset space is little-endian.
static_assert(std::endian::native == std::endian::little);

OffsetClient::OffsetClient(OffsetClientOptions options, SimTransportFactory factory,
                           Sleeper sleeper)
    : options_(std::move(options)), factory_(std::move(factory)), sleep_(std::move(sleeper)) {
    if (!factory_) factory_ = makeSocketTransport;
    if (!sleep_) {
        // The signal comes from options_, since the parameter has already been moved from. The
        // lambda holds the pointer itself and not `this`.
        sleep_ = [abort = options_.abort](std::chrono::milliseconds d) {
            if (abort != nullptr) {
                abort->sleepFor(d);
            } else {
                std::this_thread::sleep_for(d);
            }
        };
    }
}

OffsetClient::~OffsetClient() {
    close();
}

void OffsetClient::close() {
    if (transport_) transport_->close();
    transport_.reset();
    open_ = false;
    // Reads still queued are dropped here and their destinations stay unwritten.
    clearQueue();
}

void OffsetClient::clearQueue() {
    queue_.clear();
    reads_.clear();
    queuedBytes_ = 0;
}

SimResult OffsetClient::open(std::uint16_t requestedSimulator) {
    if (transport_) return SimResult::AlreadyOpen;
    lastServerError_.clear();
    transport_ = factory_(options_.endpoint);
    // Set before connect(), so the signal is already in place while connecting.
    if (transport_) transport_->setAbortSignal(options_.abort);
    if (!transport_ || !transport_->connect()) {
        // close() also resets transport_; otherwise the next open() would answer AlreadyOpen.
        close();
        return SimResult::NoServer;
    }

    std::uint32_t moduleVersion = 0;
    std::uint32_t simulatorWord = 0;
    for (int attempt = 0; attempt < options_.openAttempts; ++attempt) {
        read(kModuleVersionOffset, 4, &moduleVersion);
        read(kSimulatorWordOffset, 4, &simulatorWord);
        if (attempt == 0) {
            std::uint16_t library = kClientLibraryVersion;
            // Queued behind both reads because these two bytes overlap the upper half of the
            // simulator word. A server that runs entries in order reads the word before this write
            // touches it.
            write(kClientVersionOffset, 2, &library);
        }
        SimResult r = process();
        if (r != SimResult::Ok) {
            close();
            return r;
        }
        sleep_(options_.openPause);
        // Tested before the abort signal, so a handshake that already has both words goes on even
        // if the signal was raised during the pause.
        if (moduleVersion != 0 && simulatorWord != 0) break;
        if (aborted()) {
            close();
            return SimResult::TimedOut;
        }
    }

    // Words still zero after the last attempt fail here too. For example, 0xFADE0008 carries the
    // mark 0xFADE above and simulator number 8 below.
    if (moduleVersion < kMinimumModuleVersion || (simulatorWord >> 16) != kHandshakeMark) {
        // Asked before close(), which destroys the transport.
        const bool remote = transport_->isRemote();
        close();
        return remote ? SimResult::WrongRemoteModule : SimResult::WrongVersion;
    }
    auto simulator = static_cast<std::uint16_t>(simulatorWord & 0xFFFF);
    if (requestedSimulator != 0 && simulator != requestedSimulator) {
        close();
        return SimResult::WrongSimulator;
    }
    moduleVersion_ = moduleVersion;
    simulatorVersion_ = simulator;
    open_ = true;
    return SimResult::Ok;
}

SimResult OffsetClient::read(std::uint32_t offset, std::uint32_t length, void* destination) {
    if (!transport_) return SimResult::NotOpen;
    // The end mark is tested but not charged, so its 4 bytes stay free whatever is added later. On
    // an empty queue the longest read is 32512 - 16 - 4 = 32492 bytes.
    if (queuedBytes_ + kReadCost + std::size_t{length} + kEndMark > kQueueCapacity) {
        return SimResult::QueueFull;
    }
    queue_.addRead(offset, length);
    reads_.push_back({length, destination});
    queuedBytes_ += kReadCost + length;
    return SimResult::Ok;
}

SimResult OffsetClient::write(std::uint32_t offset, std::uint32_t length, const void* source) {
    if (!transport_) return SimResult::NotOpen;
    if (queuedBytes_ + kWriteCost + std::size_t{length} + kEndMark > kQueueCapacity) {
        return SimResult::QueueFull;
    }
    queue_.addWrite(offset, {static_cast<const std::uint8_t*>(source), length});
    queuedBytes_ += kWriteCost + length;
    return SimResult::Ok;
}

SimResult OffsetClient::process() {
    if (!transport_) return SimResult::NotOpen;
    if (queue_.empty()) return SimResult::NoRequests;
    SimResult r = exchange();
    // The queue is emptied after a failure as well, so a caller that wants to try again must queue
    // its requests anew.
    clearQueue();
    return r;
}

SimResult OffsetClient::exchange() {
    // One number serves all tries of this batch, and the next batch gets another, so a late reply
    // to an earlier batch is refused below.
    const std::uint32_t sequence = ++sequence_;
    const std::vector<std::uint8_t> request = queue_.frame(sequence);
    SimTransport::Status status = SimTransport::Status::TimedOut;
    for (int attempt = 0; attempt < options_.processTries; ++attempt) {
        if (attempt > 0) sleep_(options_.retryPause);
        if (aborted()) return SimResult::TimedOut;
        status = transport_->exchange(request, reply_, options_.tryTimeout);
        // A timed-out or failed try is repeated, but a bad reply ends the loop. With the defaults,
        // ten tries that run to their 2000 ms limit and nine pauses of 100 ms take 20.9 s.
        if (status == SimTransport::Status::Ok || status == SimTransport::Status::BadReply) break;
    }
    if (status == SimTransport::Status::TimedOut) return SimResult::TimedOut;
    if (status == SimTransport::Status::Failed) return SimResult::SendFailed;
    if (status == SimTransport::Status::BadReply) return SimResult::BadData;

    FrameHeader header;
    // The exact size check must come before the span below, which trusts payloadLength to lie
    // within reply_.
    if (decodeHeader(reply_, header, kMaxReplyPayload) != ErrorCode::None ||
        reply_.size() != kHeaderSize + header.payloadLength || header.sequence != sequence) {
        return SimResult::BadData;
    }
    std::span<const std::uint8_t> payload(reply_.data() + kHeaderSize, header.payloadLength);
    if (header.type == FrameType::Error) {
        ErrorCode code{};
        // The server's own text is preferred, and the standard text of the code fills in when it
        // sent none. The text then stays until another error frame or the next open().
        if (decodeError(payload, code, lastServerError_) && lastServerError_.empty()) {
            lastServerError_ = std::string(errorCodeText(code));
        }
        return SimResult::BadData;
    }
    if (header.type != FrameType::Reply) return SimResult::BadData;

    // The reply is matched to the reads by order and length alone: reads of 4 and 2 bytes need
    // exactly 6 bytes, the second starting at 4. Checking the sum before copying leaves every
    // destination unchanged on a mismatch.
    std::size_t expected = 0;
    for (const PendingRead& r : reads_)
        expected += r.length;
    if (payload.size() != expected) return SimResult::BadData;
    std::size_t at = 0;
    for (const PendingRead& r : reads_) {
        if (r.destination != nullptr && r.length > 0) {
            std::memcpy(r.destination, payload.data() + at, r.length);
        }
        // Advances for a null destination too, or the later reads would get the wrong bytes.
        at += r.length;
    }
    return SimResult::Ok;
}

}  // namespace kivo::sim

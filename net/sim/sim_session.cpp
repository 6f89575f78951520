/*
 * Cuts a client's byte stream into frames and answers each in order of arrival. Bytes collect in
 * in_ until a whole frame is there, and what is left stays for the next receive();
 * hasBufferedFrame() tells the caller whether calling again without new bytes can make progress.
 */
#include "net/sim/sim_session.h"

namespace kivo::sim {

bool SimSession::receive(std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>& out) {
    if (closing_) return false;
    in_.insert(in_.end(), bytes.begin(), bytes.end());
    std::size_t at = 0;
    while (in_.size() - at >= kHeaderSize && out.size() < kMaxPendingOutput) {
        // Made anew for each frame, so the error reply to a bad magic carries sequence 0 and not
        // that of the frame before.
        FrameHeader header;
        std::span<const std::uint8_t> rest(in_.data() + at, in_.size() - at);
        ErrorCode error = decodeHeader(rest, header, kMaxRequestPayload);
        if (error != ErrorCode::None) {
            // The stream cannot be re-synchronised after a bad header: answer and close.
            std::vector<std::uint8_t> reply =
                encodeError(header.sequence, error, errorCodeText(error));
            out.insert(out.end(), reply.begin(), reply.end());
            closing_ = true;
            in_.clear();
            return false;
        }
        if (rest.size() - kHeaderSize < header.payloadLength) break;  // wait for the rest
        std::span<const std::uint8_t> payload = rest.subspan(kHeaderSize, header.payloadLength);
        std::vector<std::uint8_t> reply = header.type == FrameType::Request
                                              ? space_.execute(header.sequence, payload)
                                              : encodeError(header.sequence, ErrorCode::BadType,
                                                            errorCodeText(ErrorCode::BadType));
        out.insert(out.end(), reply.begin(), reply.end());
        at += kHeaderSize + header.payloadLength;
    }
    // Erased once after the loop, because rest and payload point into in_ while frames are
    // processed.
    in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(at));
    return true;
}

bool SimSession::hasBufferedFrame() const {
    if (closing_ || in_.size() < kHeaderSize) return false;
    FrameHeader header;
    // A bad header counts as waiting, since receive() still has to answer it and close.
    if (decodeHeader(in_, header, kMaxRequestPayload) != ErrorCode::None) return true;
    return in_.size() - kHeaderSize >= header.payloadLength;
}

}  // namespace kivo::sim

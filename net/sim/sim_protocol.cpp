/*
 * Translates between byte buffers and the structures of the offset protocol, in both directions.
 * To send, RequestBuilder gathers entries in a payload that starts with their running count, and
 * frame() puts a header before a copy of it; encodeReply and encodeError build their frames on the
 * same appendHeader. To receive, decodeHeader comes first, because its payload length tells the
 * caller which bytes to pass to decodeRequest or decodeError.
 */
#include "net/sim/sim_protocol.h"

namespace kivo::sim {

namespace {
constexpr std::uint8_t kMagic[4] = {'K', 'S', 'I', 'M'};
}

std::string_view errorCodeText(ErrorCode code) {
    switch (code) {
        case ErrorCode::None:
            return "no error";
        case ErrorCode::BadMagic:
            return "not a simulator offset frame";
        case ErrorCode::BadVersion:
            return "unsupported protocol version";
        case ErrorCode::TooLarge:
            return "frame too large";
        case ErrorCode::BadType:
            return "unexpected frame type";
        case ErrorCode::Malformed:
            return "malformed request";
        case ErrorCode::OutOfRange:
            return "offset outside the 65536-byte offset space";
    }
    // Reached by a number outside the enumeration, which decodeError can produce because it casts
    // the received code unchecked.
    return "unknown error";
}

ErrorCode decodeHeader(std::span<const std::uint8_t> bytes, FrameHeader& out,
                       std::size_t maxPayload) {
    if (bytes.size() < kHeaderSize) return ErrorCode::Malformed;
    for (int i = 0; i < 4; ++i) {
        if (bytes[static_cast<std::size_t>(i)] != kMagic[i]) return ErrorCode::BadMagic;
    }
    // The fields are filled before the version and size checks, so a caller can still answer with
    // the frame's sequence; on BadMagic `out` stays untouched.
    out.version = getU16(&bytes[4]);
    out.type = static_cast<FrameType>(getU16(&bytes[6]));
    out.sequence = getU32(&bytes[8]);
    out.payloadLength = getU32(&bytes[12]);
    if (out.version != kProtocolVersion) return ErrorCode::BadVersion;
    if (out.payloadLength > maxPayload) return ErrorCode::TooLarge;
    return ErrorCode::None;
}

void appendHeader(std::vector<std::uint8_t>& out, const FrameHeader& header) {
    // Kept as an index because resize may move the storage; the pointer is taken only afterwards.
    std::size_t at = out.size();
    out.resize(at + kHeaderSize);
    std::uint8_t* p = out.data() + at;
    for (int i = 0; i < 4; ++i)
        p[i] = kMagic[i];
    putU16(p + 4, header.version);
    putU16(p + 6, static_cast<std::uint16_t>(header.type));
    putU32(p + 8, header.sequence);
    putU32(p + 12, header.payloadLength);
}

void RequestBuilder::clear() {
    // The first four bytes are the entry count, so a cleared builder already holds a valid payload
    // of zero entries.
    payload_.assign(4, 0);
    count_ = 0;
}

void RequestBuilder::addRead(std::uint32_t offset, std::uint32_t length) {
    std::size_t at = payload_.size();
    payload_.resize(at + kEntryHeaderSize);
    std::uint8_t* p = payload_.data() + at;
    p[0] = static_cast<std::uint8_t>(Op::Read);
    p[1] = p[2] = p[3] = 0;
    putU32(p + 4, offset);
    putU32(p + 8, length);
    // The count is rewritten with every entry, so payload() and frame() are consistent at any
    // moment; a single read makes a payload of 4 + 12 = 16 bytes.
    putU32(payload_.data(), ++count_);
}

void RequestBuilder::addWrite(std::uint32_t offset, std::span<const std::uint8_t> data) {
    std::size_t at = payload_.size();
    payload_.resize(at + kEntryHeaderSize);
    std::uint8_t* p = payload_.data() + at;
    p[0] = static_cast<std::uint8_t>(Op::Write);
    p[1] = p[2] = p[3] = 0;
    putU32(p + 4, offset);
    putU32(p + 8, static_cast<std::uint32_t>(data.size()));
    payload_.insert(payload_.end(), data.begin(), data.end());
    // The insert may have moved the payload, so the count is stored through a fresh data() and not
    // through p.
    putU32(payload_.data(), ++count_);
}

std::vector<std::uint8_t> RequestBuilder::frame(std::uint32_t sequence) const {
    std::vector<std::uint8_t> out;
    out.reserve(kHeaderSize + payload_.size());
    appendHeader(out, {kProtocolVersion, FrameType::Request, sequence,
                       static_cast<std::uint32_t>(payload_.size())});
    out.insert(out.end(), payload_.begin(), payload_.end());
    return out;
}

ErrorCode decodeRequest(std::span<const std::uint8_t> payload, std::vector<RequestEntry>& entries) {
    entries.clear();
    if (payload.size() < 4) return ErrorCode::Malformed;
    const std::uint32_t count = getU32(payload.data());
    // Every entry needs at least its header, so a count beyond that is a lie; checking it first
    // keeps a hostile count from reserving memory.
    if (count > (payload.size() - 4) / kEntryHeaderSize) return ErrorCode::Malformed;
    entries.reserve(count);

    std::size_t at = 4;
    std::size_t replyBytes = 0;
    ErrorCode result = ErrorCode::None;
    for (std::uint32_t i = 0; i < count; ++i) {
        // The count check assumed bare headers, but write data uses up bytes too: 28 bytes with a
        // count of 2 pass it, yet a first write carrying 12 bytes leaves nothing for the second
        // header.
        if (payload.size() - at < kEntryHeaderSize) {
            result = ErrorCode::Malformed;
            break;
        }
        const std::uint8_t* p = payload.data() + at;
        RequestEntry e;
        e.offset = getU32(p + 4);
        e.length = getU32(p + 8);
        at += kEntryHeaderSize;
        if (p[1] != 0 || p[2] != 0 || p[3] != 0) {
            result = ErrorCode::Malformed;
            break;
        }
        if (p[0] == static_cast<std::uint8_t>(Op::Read)) {
            e.op = Op::Read;
            replyBytes += e.length;
        } else if (p[0] == static_cast<std::uint8_t>(Op::Write)) {
            e.op = Op::Write;
            if (payload.size() - at < e.length) {
                result = ErrorCode::Malformed;
                break;
            }
            // Borrowed, not copied: the payload must outlive the entries.
            e.data = payload.subspan(at, e.length);
            at += e.length;
        } else {
            result = ErrorCode::Malformed;
            break;
        }
        // Range errors are remembered but decoding goes on, so that a batch that is also
        // malformed further on reports the malformation.
        if (result == ErrorCode::None &&
            (e.offset > kOffsetSpaceSize || e.length > kOffsetSpaceSize - e.offset)) {
            // Testing the offset first keeps the subtraction from wrapping, and no sum can
            // overflow: offset 65535 with length 2 fails as 2 > 1, while offset 65536 with length
            // 0 passes.
            result = ErrorCode::OutOfRange;
        }
        // Sixteen reads of 65536 bytes fill the limit of 1048576 exactly; a seventeenth exceeds
        // it. An earlier range error is kept.
        if (replyBytes > kMaxReplyPayload && result == ErrorCode::None)
            result = ErrorCode::TooLarge;
        entries.push_back(e);
    }
    // Bytes left over after the last counted entry also make the request malformed.
    if (result == ErrorCode::None && at != payload.size()) result = ErrorCode::Malformed;
    if (result != ErrorCode::None) entries.clear();
    return result;
}

std::vector<std::uint8_t> encodeReply(std::uint32_t sequence, std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> out;
    out.reserve(kHeaderSize + data.size());
    appendHeader(out, {kProtocolVersion, FrameType::Reply, sequence,
                       static_cast<std::uint32_t>(data.size())});
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

std::vector<std::uint8_t> encodeError(std::uint32_t sequence, ErrorCode code,
                                      std::string_view text) {
    std::vector<std::uint8_t> out;
    // The payload length covers the four code bytes and the text: "frame too large" has 15
    // characters, giving 19.
    appendHeader(out, {kProtocolVersion, FrameType::Error, sequence,
                       static_cast<std::uint32_t>(4 + text.size())});
    std::size_t at = out.size();
    out.resize(at + 4);
    putU32(out.data() + at, static_cast<std::uint32_t>(code));
    out.insert(out.end(), text.begin(), text.end());
    return out;
}

bool decodeError(std::span<const std::uint8_t> payload, ErrorCode& code, std::string& text) {
    // On false, code and text keep their old values; exactly four bytes are accepted and give an
    // empty text.
    if (payload.size() < 4) return false;
    code = static_cast<ErrorCode>(getU32(payload.data()));
    text.assign(payload.begin() + 4, payload.end());
    return true;
}

}  // namespace kivo::sim

// The wire format between the simulator offset client and kivo_simserver. One request frame
// carries a whole batch of reads and writes; the reply frame carries the bytes of every read in
// request order, or an error code with a text. All integers are little-endian.
//
//   frame   = magic "KSIM" | u16 version (1) | u16 type | u32 sequence | u32 payload length |
//   payload request payload = u32 entry count | entries entry   = u8 op (1 read, 2 write) | 3 zero
//   bytes | u32 offset | u32 length | write: length bytes reply payload   = the read bytes,
//   concatenated in request order error payload   = u32 error code | text
//
// The codec takes and returns bytes and knows nothing of sockets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::sim {

inline constexpr std::size_t kOffsetSpaceSize = 65536;
inline constexpr std::size_t kHeaderSize = 16;
inline constexpr std::size_t kEntryHeaderSize = 12;
inline constexpr std::uint16_t kProtocolVersion = 1;
// Largest request payload a server accepts and largest read data a reply may carry; a client's
// batch never comes near either (its queue holds at most 32512 bytes).
inline constexpr std::size_t kMaxRequestPayload = 256 * 1024;
inline constexpr std::size_t kMaxReplyPayload = 1024 * 1024;

enum class FrameType : std::uint16_t { Request = 1, Reply = 2, Error = 3 };
enum class Op : std::uint8_t { Read = 1, Write = 2 };

enum class ErrorCode : std::uint32_t {
    None = 0,
    BadMagic = 1,    // not a frame of this protocol; the server closes the connection
    BadVersion = 2,  // a protocol version this server does not speak
    TooLarge = 3,    // payload or reply above the limits; the server closes the connection
    BadType = 4,     // a frame type other than Request sent to the server
    Malformed = 5,   // entry count, op, padding or lengths do not add up
    OutOfRange = 6,  // offset + length beyond the 65536-byte offset space
};
std::string_view errorCodeText(ErrorCode code);

struct FrameHeader {
    std::uint16_t version = kProtocolVersion;
    FrameType type = FrameType::Request;
    std::uint32_t sequence = 0;
    std::uint32_t payloadLength = 0;
};

// Reads a header from the first kHeaderSize bytes. BadMagic, BadVersion and TooLarge (payload
// above maxPayload) are reported; the type is not checked here.
ErrorCode decodeHeader(std::span<const std::uint8_t> bytes, FrameHeader& out,
                       std::size_t maxPayload);
void appendHeader(std::vector<std::uint8_t>& out, const FrameHeader& header);

// One entry of a decoded request; data points into the decoded payload (writes only).
struct RequestEntry {
    Op op = Op::Read;
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
    std::span<const std::uint8_t> data;
};

// Builds the payload of a request frame entry by entry; the client's queue is one of these.
class RequestBuilder {
public:
    RequestBuilder() { clear(); }
    void clear();
    void addRead(std::uint32_t offset, std::uint32_t length);
    void addWrite(std::uint32_t offset, std::span<const std::uint8_t> data);
    std::uint32_t entryCount() const { return count_; }
    bool empty() const { return count_ == 0; }
    // The complete frame: header with the given sequence, then the payload.
    std::vector<std::uint8_t> frame(std::uint32_t sequence) const;
    std::span<const std::uint8_t> payload() const { return payload_; }

private:
    std::vector<std::uint8_t> payload_;
    std::uint32_t count_ = 0;
};

// Decodes a request payload. Malformed when it does not add up; OutOfRange when an entry lies
// beyond the offset space; TooLarge when the reads would need a reply above kMaxReplyPayload.
// Nothing is decoded partially: on error `entries` is left empty.
ErrorCode decodeRequest(std::span<const std::uint8_t> payload, std::vector<RequestEntry>& entries);

// Reply frames.
std::vector<std::uint8_t> encodeReply(std::uint32_t sequence, std::span<const std::uint8_t> data);
std::vector<std::uint8_t> encodeError(std::uint32_t sequence, ErrorCode code,
                                      std::string_view text);
// Splits an error payload; false when it is shorter than its code.
bool decodeError(std::span<const std::uint8_t> payload, ErrorCode& code, std::string& text);

// Little-endian helpers shared by the codec, the server and the conversions.
inline void putU16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void putU32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline std::uint16_t getU16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t getU32(const std::uint8_t* p) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

}  // namespace kivo::sim
